// Error state, its rendering from the message table or the system's text, and its log line.

#include "KVErrorHandler.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "ErrorMessageTable.h"
#include "TestEnv.h"
#include "beamora/base/SystemError.h"

namespace {

// Reads the whole file through its stream buffer, so Log() returns everything the logger has
// written so far.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets a logger on a fresh file in its own temporary folder, opened at debug level with
// append off, so only this test's lines are in it. handler_ is pointed at that logger before any
// SetError.
class KVErrorHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, logger_.open(file_.c_str(), LogLevel::kDebug, false));
    handler_.SetLogger(&logger_);
  }
  std::string Log() { return ReadFile(file_); }

  // dir_ must stay declared before file_, because file_'s initialiser calls dir_.path() and
  // members are initialised in declaration order.
  beamora::test::TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "err.log";
  Logger logger_;
  KVErrorHandler handler_;
};

TEST_F(KVErrorHandlerTest, FreshObjectRendersOk) {
  KVErrorHandler fresh;
  EXPECT_EQ(0, fresh.GetErrorCode());
  EXPECT_STREQ(L"OK [:0]", fresh.GetErrorText());
}

TEST_F(KVErrorHandlerTest, TableRowWithParametersAndLocation) {
  // The directories of the source path are dropped, leaving "CmdClient.cpp:57". "Login" and "10"
  // fill the row's two %s places in order.
  handler_.SetError(-6528101, L"Login", L"10", 57, "/x/y/CmdClient.cpp");
  EXPECT_EQ(-6528101, handler_.GetErrorCode());
  const std::wstring expected =
      L"Login command failed to receive response packet within 10 seconds. [CmdClient.cpp:57]";
  EXPECT_EQ(expected, handler_.GetErrorText());
  EXPECT_STREQ(L"CmdClient.cpp:57", handler_.GetErrorLocation());
  const std::string log = Log();
  // One ERROR line, the text converted to 8 bits, without a position suffix of its own.
  EXPECT_EQ(1, std::count(log.begin(), log.end(), '\n'));
  EXPECT_NE(std::string::npos,
            log.find("ERROR | ErrorCode=-6528101 -> Login command failed to receive response "
                     "packet within 10 seconds. [CmdClient.cpp:57]\n"));
}

// Each row is rendered with both parameters, whatever its number of places. The "%s" count of its
// format decides which parameters must appear. For example, a one-place row must show FIRST but
// not SECOND.
TEST_F(KVErrorHandlerTest, EveryTableRowRendersWithItsParameters) {
  auto table = SenderMessageTable();
  // The system's 69 rows and two of our own (the malformed frame, the media server that cannot
  // serve the named machine alone).
  ASSERT_EQ(71u, table.size());
  std::set<int> codes;
  for (const ErrorMessageRow& row : table) {
    EXPECT_TRUE(codes.insert(row.code).second) << "duplicate " << row.code;
    EXPECT_LE(row.code, -6527001);
    EXPECT_GE(row.code, -6528906);
    KVErrorHandler h;
    h.SetError(row.code, L"FIRST", L"SECOND", 3, "t.cpp");
    std::wstring text = h.GetErrorText();
    std::string format = row.format;
    size_t places = 0;
    // Searching again from at + 2 steps past the match just found, so "%s%s" counts as two places.
    for (size_t at = format.find("%s"); at != std::string::npos; at = format.find("%s", at + 2))
      ++places;
    EXPECT_EQ(std::wstring::npos, text.find(L"%s")) << row.code;
    EXPECT_EQ(places >= 1, text.find(L"FIRST") != std::wstring::npos) << row.code;
    EXPECT_EQ(places >= 2, text.find(L"SECOND") != std::wstring::npos) << row.code;
    EXPECT_TRUE(text.ends_with(L" [t.cpp:3]")) << row.code;
  }
  // Rows whose exact text others rely on.
  const std::pair<int, const wchar_t*> kExact[] = {
      {-6527002, L"Function reentry is not allowed: FIRST [t.cpp:3]"},
      {-6528001, L"No TCP connection could be built to IP:FIRST Port:SECOND [t.cpp:3]"},
      {-6528002, L"The connection has been gracefully closed. [t.cpp:3]"},
      {-6528007, L"The peer sent a malformed or oversized frame. [t.cpp:3]"},
      {-6528322, L"Failed to create log file \"FIRST\" [t.cpp:3]"},
      {-6528321, L"Device returned fail on changing value -> name:FIRST, value:SECOND [t.cpp:3]"},
      {-6528801, L"Failed to build connection to the specified Sender address! [t.cpp:3]"},
  };
  for (auto [code, text] : kExact) {
    KVErrorHandler h;
    h.SetError(code, L"FIRST", L"SECOND", 3, "t.cpp");
    EXPECT_STREQ(text, h.GetErrorText()) << code;
  }
}

TEST_F(KVErrorHandlerTest, SystemErrorRendersTheSystemText) {
  // A negated system number renders the system's own text with the parameter joined straight after
  // it, without a separator. The null second parameter adds nothing.
  handler_.SetError(-beamora::base::kWsaEConnRefused, L"extra", nullptr, 8, "a/b.cpp");
  const std::wstring system = beamora::base::SystemErrorText(beamora::base::kWsaEConnRefused);
  ASSERT_FALSE(system.empty());
  EXPECT_EQ(system + L"extra [b.cpp:8]", handler_.GetErrorText());
}

TEST_F(KVErrorHandlerTest, UnknownSystemNumberRendersTheParameterAlone) {
  // -999999 is neither a table row nor a known system number, so only the parameter and the
  // location remain.
  handler_.SetError(-999999, L"only this", nullptr, 1, "f.cpp");
  EXPECT_STREQ(L"only this [f.cpp:1]", handler_.GetErrorText());
}

// Setting code 0 writes no log line. The expected "OK [f.cpp:6]" keeps the earlier error's file
// name but takes the new line number 6.
TEST_F(KVErrorHandlerTest, CodeZeroClearsWithoutLogging) {
  handler_.SetError(-6527004, L"x", nullptr, 5, "f.cpp");
  const std::wstring before = handler_.GetErrorText();
  const std::string logBefore = Log();
  handler_.SetError(0, nullptr, nullptr, 6, "g.cpp");
  EXPECT_EQ(0, handler_.GetErrorCode());
  EXPECT_EQ(logBefore, Log());
  EXPECT_STREQ(L"OK [f.cpp:6]", handler_.GetErrorText());
  EXPECT_NE(before, handler_.GetErrorText());
}

TEST_F(KVErrorHandlerTest, CopyErrorCarriesTheLocation) {
  KVErrorHandler member;
  // The copy must carry the member's location "[ProtocolBase.cpp:411]" too, since the whole
  // rendered texts are compared.
  member.SetError(-6528006, nullptr, nullptr, 411, "/src/ProtocolBase.cpp");
  handler_.CopyError(member);
  EXPECT_EQ(-6528006, handler_.GetErrorCode());
  EXPECT_EQ(std::wstring(member.GetErrorText()), handler_.GetErrorText());
}

TEST_F(KVErrorHandlerTest, BackupAndRestore) {
  handler_.SetError(-6527007, nullptr, nullptr, 1, "a.cpp");
  // One error is saved. RestoreError brings it back over the later -6528004, together with its
  // text and location.
  handler_.BackupError();
  handler_.SetError(-6528004, nullptr, nullptr, 2, "b.cpp");
  handler_.RestoreError();
  EXPECT_EQ(-6527007, handler_.GetErrorCode());
  EXPECT_STREQ(L"System is busy now. Please retry later! [a.cpp:1]", handler_.GetErrorText());
}

TEST_F(KVErrorHandlerTest, EmbeddedLoggerIsSilentAndRestorable) {
  KVErrorHandler h;
  EXPECT_EQ(Logger::Sink::kNone, h.GetLogger()->sink());
  h.SetLogger(&logger_);
  EXPECT_EQ(&logger_, h.GetLogger());
  // Passing null does not keep logger_ installed; the test checks only that the logger returned is
  // a different one.
  h.SetLogger(nullptr);
  EXPECT_NE(&logger_, h.GetLogger());
}

}  // namespace
