// The log line format, level filtering and sinks.

#include "Logger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "LogPrint.h"
#include "TestEnv.h"

namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Strips the leading "hh:mm:ss.mmm " of every line after checking its shape.
std::string WithoutTimes(const std::string& text) {
  auto isTime = [](const std::string& line) {
    // "hh:mm:ss.mmm "
    static const char kShape[] = "00:00:00.000 ";
    if (line.size() < 13) return false;
    for (int i = 0; i < 13; ++i) {
      bool digit = line[i] >= '0' && line[i] <= '9';
      if (kShape[i] == '0' ? !digit : line[i] != kShape[i]) return false;
    }
    return true;
  };
  std::stringstream in(text), out;
  std::string line;
  while (std::getline(in, line)) {
    EXPECT_TRUE(isTime(line)) << line;
    out << line.substr(13) << "\n";
  }
  return out.str();
}

class LoggerTest : public ::testing::Test {
 protected:
  beamora::test::TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "sdk.log";
  Logger logger_;
};

TEST_F(LoggerTest, LineFormatIsExact) {
  ASSERT_EQ(0, logger_.open(file_.c_str(), LogLevel::kDebug, false));
  LogPrint(logger_, "/src/QZPClient/ProtocolBase.cpp", 123, LogLevel::kInfo, "value %d %s", 7, "x");
  LogPrint(logger_, "C:\\work\\CmdClient.cpp", 9, LogLevel::kNotice, "win path");
  LogPrint(logger_, "odd%sname.cpp", 1, LogLevel::kDebug, "percent in file name");
  LogPrintPlain(logger_, LogLevel::kError, "ErrorCode=%d -> %s", -1, "t");
  EXPECT_EQ(
      "INFO  | value 7 x [ProtocolBase.cpp:123]\n"
      "NOTICE| win path [CmdClient.cpp:9]\n"
      "DEBUG | percent in file name [odd%sname.cpp:1]\n"
      "ERROR | ErrorCode=-1 -> t\n",
      WithoutTimes(ReadFile(file_)));
}

TEST_F(LoggerTest, TagsOfEveryLevel) {
  const std::pair<int, const char*> kTags[] = {
      {0, "FATAL "},   {100, "ALERT "}, {200, "CRIT  "}, {300, "ERROR "},  {400, "WARN  "},
      {500, "NOTICE"}, {600, "INFO  "}, {700, "DEBUG "}, {650, "UNKNOWN"}, {-1, "UNKNOWN"}};
  for (auto [level, tag] : kTags) EXPECT_STREQ(tag, Logger::LevelTag(level)) << level;
}

TEST_F(LoggerTest, LevelFiltering) {
  struct Case {
    int loggerLevel;
    int lineLevel;
    bool written;
  };
  const Case kCases[] = {
      {600, 700, false}, {600, 600, true}, {600, 500, true}, {600, 300, true},
      {600, 650, false}, {650, 650, true}, {700, 650, true}, {0, 0, true},
  };
  for (const Case& c : kCases) {
    ASSERT_EQ(0, logger_.open(file_.c_str(), c.loggerLevel, false));
    LogPrintPlain(logger_, c.lineLevel, "m");
    std::string text = ReadFile(file_);
    EXPECT_EQ(c.written, !text.empty()) << c.loggerLevel << " " << c.lineLevel;
    if (c.written) {
      EXPECT_EQ(std::string(Logger::LevelTag(c.lineLevel)) + "| m\n", WithoutTimes(text));
    }
  }
}

TEST_F(LoggerTest, AppendKeepsAndTruncateDrops) {
  ASSERT_EQ(0, logger_.open(file_.c_str(), LogLevel::kInfo, false));
  LogPrintPlain(logger_, LogLevel::kInfo, "one");
  ASSERT_EQ(0, logger_.open(file_.c_str(), LogLevel::kInfo, true));
  LogPrintPlain(logger_, LogLevel::kInfo, "two");
  EXPECT_EQ("INFO  | one\nINFO  | two\n", WithoutTimes(ReadFile(file_)));
  ASSERT_EQ(0, logger_.open(file_.c_str(), LogLevel::kInfo, false));
  LogPrintPlain(logger_, LogLevel::kInfo, "three");
  EXPECT_EQ("INFO  | three\n", WithoutTimes(ReadFile(file_)));
}

TEST_F(LoggerTest, NullFileWritesToStandardError) {
  ASSERT_EQ(0, logger_.open(nullptr, LogLevel::kDebug, false));
  ::testing::internal::CaptureStderr();
  LogPrint(logger_, "a/b.cpp", 5, LogLevel::kDebug, "to stderr");
  EXPECT_EQ("DEBUG | to stderr [b.cpp:5]\n",
            WithoutTimes(::testing::internal::GetCapturedStderr()));
}

TEST_F(LoggerTest, MissingFolderFailsAndStaysSilent) {
  std::filesystem::path bad = dir_.path() / "missing" / "x.log";
  EXPECT_EQ(-10, logger_.open(bad.c_str(), LogLevel::kDebug, false));
  EXPECT_EQ(Logger::Sink::kNone, logger_.sink());
  ::testing::internal::CaptureStderr();
  LogPrintPlain(logger_, LogLevel::kFatal, "nowhere");
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
  EXPECT_FALSE(std::filesystem::exists(bad));
}

TEST_F(LoggerTest, FreshLoggerIsSilent) {
  ::testing::internal::CaptureStderr();
  LogPrintPlain(logger_, LogLevel::kFatal, "nothing");
  EXPECT_EQ("", ::testing::internal::GetCapturedStderr());
}

}  // namespace
