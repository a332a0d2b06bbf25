// The log line format, level filtering and sinks.

#include "Logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "LogPrint.h"
#include "TestEnv.h"

namespace {

// Reads the whole log file into one string, newlines included.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Strips the leading "hh:mm:ss.mmm " of every line after checking its shape.
std::string WithoutTimes(const std::string& text) {
  // Each of the 13 characters is checked against kShape: a '0' there accepts any digit, and every
  // other character must match exactly. For example, "12:34:56.789 " passes, while "12:34:56,789 "
  // fails at index 8.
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
    // Every kept line is ended with "\n" again, so a last line without one still compares as a
    // full line.
    out << line.substr(13) << "\n";
  }
  return out.str();
}

// There is no SetUp: each test opens logger_ itself, with the level, append mode and cap that it
// needs.
class LoggerTest : public ::testing::Test {
 protected:
  beamora::test::TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "sdk.log";
  Logger logger_;
};

// A line is the tag padded to six characters, "| ", the message, then " [leaf:line]". Both '/' and
// '\\' paths lose their folders. The "%s" in a file name is printed as it is, so the name is never
// used as a format. LogPrintPlain adds no location at all.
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
  // Only the eight multiples of 100 from 0 to 700 have tags, and each is six characters wide. A
  // level between them, such as 650, or one below them, such as -1, gets the seven-character
  // "UNKNOWN".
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
  // A line is written when its level is at most the logger's level. For example, logger 600 drops
  // a line at 650, but logger 700 keeps it. Each case reopens with append off, so the file holds
  // that case's line or nothing.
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
  // A file in a folder that does not exist makes open return -10 and leaves the logger without a
  // sink. After that, even a fatal line goes nowhere, and no file is created.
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

mode_t ModeOf(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  // Keeps the permission bits together with the setuid, setgid and sticky bits, so 0600 must match
  // exactly.
  return st.st_mode & 07777;
}

// The numbers of the "line N" messages in a log text, in order.
std::vector<int> LineNumbers(const std::string& text) {
  std::vector<int> numbers;
  std::stringstream in(WithoutTimes(text));
  std::string line;
  while (std::getline(in, line)) {
    EXPECT_TRUE(line.starts_with("INFO  | line ")) << line;
    // The prefix "INFO  | line " is 13 characters long. stoi then reads the digits and stops at
    // the space before the padding.
    numbers.push_back(std::stoi(line.substr(13)));
  }
  return numbers;
}

// A flood of lines keeps the file under its cap plus one line, in two files at most: the newest
// lines whole and in order, the older ones in "<file>.1"; both private to the user.
TEST_F(LoggerTest, AFloodIsCappedInTheFileAndOnePrevious) {
  // Under umask 022 a plain new file would be 0644, so the 0600 checks below show that the logger
  // sets the mode itself.
  const ::mode_t old_mask = ::umask(022);
  constexpr uint64_t kCap = 4096;
  logger_.SetSizeCap(kCap);
  ASSERT_EQ(0, logger_.open(file_.c_str(), LogLevel::kInfo, true));
  const std::string padding(100, 'p');
  constexpr int kLines = 1000;  // about 30 caps' worth
  for (int i = 0; i < kLines; ++i)
    LogPrintPlain(logger_, LogLevel::kInfo, "line %d %s", i, padding.c_str());
  ::umask(old_mask);

  const std::filesystem::path previous = Logger::PreviousFileName(file_.string());
  EXPECT_EQ(previous, dir_.path() / "sdk.log.1");
  const std::string longest = "00:00:00.000 INFO  | line 999 " + padding + "\n";
  // A line is written whole before the file is moved aside, so each file may go over the cap by at
  // most its longest line.
  EXPECT_LE(std::filesystem::file_size(file_), kCap + longest.size());
  EXPECT_LE(std::filesystem::file_size(previous), kCap + longest.size());
  // Exactly two entries in the folder means that no third file such as "sdk.log.1.1" or
  // "sdk.log.2" was kept.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()),
                          std::filesystem::directory_iterator()),
            2);
  EXPECT_EQ(ModeOf(file_), 0600u);
  EXPECT_EQ(ModeOf(previous), 0600u);
  // Nothing lost between the two files, and the last line is the newest.
  std::vector<int> numbers = LineNumbers(ReadFile(previous));
  const std::vector<int> current = LineNumbers(ReadFile(file_));
  numbers.insert(numbers.end(), current.begin(), current.end());
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.back(), kLines - 1);
  for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
}

// Without SetSizeCap a flood still stops at the default cap.
TEST_F(LoggerTest, TheDefaultCapHolds) {
  ASSERT_EQ(0, logger_.open(file_.c_str(), LogLevel::kInfo, false));
  const std::string big(64 << 10, 'x');
  // Each line carries 65 536 bytes. Two caps' worth plus 8 lines forces at least one move aside.
  // The 64 bytes of slack cover the time, the tag and the newline, which add 22 bytes.
  const uint64_t lines = 2 * Logger::kDefaultSizeCap / big.size() + 8;
  for (uint64_t i = 0; i < lines; ++i) LogPrintPlain(logger_, LogLevel::kInfo, "%s", big.c_str());
  EXPECT_LE(std::filesystem::file_size(file_), Logger::kDefaultSizeCap + big.size() + 64);
  EXPECT_LE(std::filesystem::file_size(Logger::PreviousFileName(file_.string())),
            Logger::kDefaultSizeCap + big.size() + 64);
}

// A log left readable by others (an older run, a file the user made) is closed when opened.
TEST_F(LoggerTest, AnExistingLogBecomesPrivate) {
  std::ofstream(file_) << "old\n";
  std::filesystem::permissions(file_, std::filesystem::perms(0644));
  // Opening an existing 0644 file in append mode turns it into 0600 and keeps the "old" line at
  // its start.
  ASSERT_EQ(0, logger_.open(file_.c_str(), LogLevel::kInfo, true));
  EXPECT_EQ(ModeOf(file_), 0600u);
  LogPrintPlain(logger_, LogLevel::kInfo, "new");
  EXPECT_EQ(ReadFile(file_).substr(0, 4), "old\n");
}

// Two loggers appending to one file (as every client object does with the SDK's log): the cap
// still holds, and once one has moved the file aside the other writes to the new one.
TEST_F(LoggerTest, TwoLoggersOnOneFileShareTheCap) {
  // Each written line is about 1024 bytes. 2000 rounds of two lines make about 4 MB, which is
  // roughly 16 caps of 256 KiB, so both loggers see the file moved aside many times.
  constexpr uint64_t kCap = 256 << 10;
  Logger other;
  logger_.SetSizeCap(kCap);
  other.SetSizeCap(kCap);
  ASSERT_EQ(0, logger_.open(file_.c_str(), LogLevel::kInfo, true));
  ASSERT_EQ(0, other.open(file_.c_str(), LogLevel::kInfo, true));
  const std::string line(1000, 'y');
  for (int i = 0; i < 2000; ++i) {
    LogPrintPlain(logger_, LogLevel::kInfo, "a %s", line.c_str());
    LogPrintPlain(other, LogLevel::kInfo, "b %s", line.c_str());
  }
  const uint64_t slack = (64 << 10) + 2 * (line.size() + 32);
  EXPECT_LE(std::filesystem::file_size(file_), kCap + slack);
  EXPECT_LE(std::filesystem::file_size(Logger::PreviousFileName(file_.string())), kCap + slack);
  // "other" must now write to the file at file_'s path, not to the one that was renamed to ".1".
  LogPrintPlain(other, LogLevel::kInfo, "last of b");
  EXPECT_NE(ReadFile(file_).find("last of b"), std::string::npos);
}

}  // namespace
