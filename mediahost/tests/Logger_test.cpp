/*
 * Tests of the logger and of the log settings: a Logger opened on a file in a fresh temporary
 * folder writes each line as a time, a level tag, the message and a short source location; levels
 * below the threshold are dropped; appending keeps old text while overwriting starts afresh; a
 * failed open silences everything. The settings tests write an ini file, load it into
 * Mediahost::Settings and apply it to the shared Mediahost logger.
 */
#include "Logger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "HttpTestPeer.h"
#include "Mediahost.h"
#include "TestEnv.h"

namespace mediahost {
namespace {

using test::readFile;

class LoggerTest : public ::testing::Test {
 protected:
  beamora::test::TempDir dir_;
  std::filesystem::path log_ = dir_.path() / "mdh.log";
};

TEST_F(LoggerTest, LineCarriesTimeTagMessageAndLocation) {
  Logger logger;
  // The arguments are the path, the threshold level and the append flag; 0 means the file opened.
  ASSERT_EQ(logger.open(log_.c_str(), kLogInfo, false), 0);
  // Only the file name after the last separator, backslash or slash, is kept in the location, so
  // this prints [QHTTP.cpp:42].
  LogPrint(&logger, "C:\\src\\mediahost\\QHTTP.cpp", 42, kLogInfo, "MDHInit: port=%d", 8080);
  LogPrint(&logger, "/src/mediahost/QSocket.cpp", 7, kLogError, "%s:%d: bye\n", "1.2.3.4", 5);
  const std::string text = readFile(log_);
  // The offset just past the first line end, which splits the text into its two lines.
  const size_t first = text.find('\n') + 1;
  EXPECT_TRUE(test::isLogLine(text.substr(0, first), "INFO  | MDHInit: port=8080 [QHTTP.cpp:42]\n"))
      << text;
  // A message that ends in its own newline keeps it, so its location starts the next text line.
  EXPECT_TRUE(test::isLogLine(text.substr(first), "ERROR | 1.2.3.4:5: bye\n [QSocket.cpp:7]\n"))
      << text;
  // Bytes written count the text without the line ends that close each line.
  EXPECT_EQ(logger.bytesWritten(), text.size() - 2);
}

TEST_F(LoggerTest, LevelsFilterAndTag) {
  struct Case {
    int level;
    const char* tag;
  } cases[] = {{kLogFatal, "FATAL "}, {kLogAlert, "ALERT "}, {kLogCrit, "CRIT  "},
               {kLogError, "ERROR "}, {kLogWarn, "WARN  "},  {kLogNotice, "NOTICE"},
               {kLogInfo, "INFO  "},  {kLogDebug, "DEBUG "}, {650, "UNKNOWN"}};
  Logger logger;
  ASSERT_EQ(logger.open(log_.c_str(), kLogInfo, false), 0);
  for (const Case& c : cases) {
    EXPECT_STREQ(logLevelTag(c.level), c.tag);
    LogPrint(&logger, __FILE__, __LINE__, c.level, "line");
    const bool written = readFile(log_).find(std::string(c.tag) + "| line") != std::string::npos;
    // A lower number is more severe: with the threshold at INFO, only levels up to kLogInfo reach
    // the file.
    EXPECT_EQ(written, c.level <= kLogInfo) << c.level;
  }
}

TEST_F(LoggerTest, LevelNamesIgnoreCase) {
  EXPECT_EQ(logLevelFromName("debug"), kLogDebug);
  EXPECT_EQ(logLevelFromName("DEBUG"), kLogDebug);
  EXPECT_EQ(logLevelFromName("Notice"), kLogNotice);
  EXPECT_EQ(logLevelFromName("crit"), kLogCrit);
  EXPECT_EQ(logLevelFromName("verbose"), std::nullopt);
  EXPECT_EQ(logLevelFromName(""), std::nullopt);
}

TEST_F(LoggerTest, AppendKeepsAndOverwriteStartsAfresh) {
  std::ofstream(log_) << "old line\n";
  Logger logger;
  ASSERT_EQ(logger.open(log_.c_str(), kLogInfo, true), 0);
  LogPrint(&logger, __FILE__, __LINE__, kLogInfo, "new");
  // rfind from position 0 returning 0 means the file still starts with the old line.
  EXPECT_EQ(readFile(log_).rfind("old line\n", 0), 0u);
  ASSERT_EQ(logger.open(log_.c_str(), kLogInfo, false), 0);
  LogPrint(&logger, __FILE__, __LINE__, kLogInfo, "fresh");
  const std::string text = readFile(log_);
  EXPECT_EQ(text.find("old line"), std::string::npos);
  EXPECT_NE(text.find("fresh"), std::string::npos);
}

TEST_F(LoggerTest, UnopenableFileSilencesTheLog) {
  Logger logger;
  // The folders do not exist, so open fails with -10, and afterwards not even FATAL is enabled.
  EXPECT_EQ(logger.open((dir_.path() / "no" / "such" / "x.log").c_str(), kLogDebug, true), -10);
  EXPECT_FALSE(logger.enabled(kLogFatal));
  LogPrint(&logger, __FILE__, __LINE__, kLogFatal, "lost");
  EXPECT_EQ(logger.bytesWritten(), 0u);
}

TEST_F(LoggerTest, LongMessagesAreNotCutAndThreadsDoNotInterleave) {
  Logger logger;
  ASSERT_EQ(logger.open(log_.c_str(), kLogInfo, false), 0);
  const std::string path(3000, 'p');
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 100; ++i) {
        LogPrint(&logger, __FILE__, 1, kLogInfo, "t%d %s", t, path.c_str());
      }
    });
  }
  for (auto& th : threads) th.join();
  std::istringstream lines(readFile(log_));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // The time prefix takes 13 characters and "INFO  | " takes 8, so characters 21 to 23 hold the
    // "tN " that opens the message.
    const std::string thread = line.size() > 24 ? line.substr(21, 3) : "";
    ASSERT_TRUE(thread == "t0 " || thread == "t1 " || thread == "t2 " || thread == "t3 ");
    ASSERT_TRUE(test::isLogLine(line, "INFO  | " + thread + path + " [Logger_test.cpp:1]"))
        << line.substr(0, 80);
  }
  // 4 threads times 100 lines: any cut or interleaved line would have failed the checks above or
  // changed this count.
  EXPECT_EQ(count, 400);
}

class SettingsTest : public LoggerTest {
 protected:
  std::filesystem::path ini_ = dir_.path() / "qzs.ini";
};

TEST_F(SettingsTest, KeysAndDefaults) {
  // Section and key match ignoring case, and the value is trimmed; MDH_LogAppend is true when
  // absent or "TRUE", and "yes" counts as false.
  struct Case {
    const char* ini;  // null: no file
    int level;
    bool append;
    const char* file;
  } cases[] = {
      {nullptr, kLogInfo, true, ""},
      {"[Other]\nMDH_LogLevel=DEBUG\n", kLogInfo, true, ""},
      {"[MDH]\nMDH_LogLevel=debug\n", kLogDebug, true, ""},
      {"[mdh]\nmdh_loglevel = Warn \n", kLogWarn, true, ""},
      {"[MDH]\nMDH_LogLevel=chatty\n", kLogInfo, true, ""},  // unknown names keep INFO
      {"[MDH]\nMDH_LogAppend=TRUE\n", kLogInfo, true, ""},
      {"[MDH]\nMDH_LogAppend=yes\n", kLogInfo, false, ""},
      {"[MDH]\nMDH_LogAppend=false\n", kLogInfo, false, ""},
      {"[MDH]\nMDH_LogFile=C:\\logs\\mdh.log\n", kLogInfo, true, "C:\\logs\\mdh.log"},
  };
  for (const Case& c : cases) {
    // Removing the ini file first makes sure the no-file case does not read the previous case's
    // file.
    std::filesystem::remove(ini_);
    if (c.ini) std::ofstream(ini_) << c.ini;
    const Mediahost::Settings s = Mediahost::loadSettings(ini_);
    EXPECT_EQ(s.logLevel, c.level) << (c.ini ? c.ini : "(no file)");
    EXPECT_EQ(s.logAppend, c.append) << (c.ini ? c.ini : "(no file)");
    EXPECT_EQ(s.logFile, c.file) << (c.ini ? c.ini : "(no file)");
  }
}

TEST_F(SettingsTest, EmptyLogFileWritesNoInfoLineAnywhere) {
  // Default settings have an empty log file, which leaves the logger at ERROR, so an INFO line
  // goes neither to the file nor to stderr.
  Mediahost::applySettings(Mediahost::Settings{}, dir_.path());
  Logger& logger = Mediahost::logger();
  EXPECT_EQ(logger.level(), kLogError);
  EXPECT_FALSE(logger.enabled(kLogInfo));
  testing::internal::CaptureStderr();
  MDH_LOG("MDHInit: port=%d\n", 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(logger.bytesWritten(), 0u);
}

TEST_F(SettingsTest, RelativeLogFileLivesInTheProgramFolder) {
  Mediahost::Settings settings;
  settings.logFile = ".\\logs\\mdh.log";
  settings.logLevel = kLogDebug;
  // The folder is made first, because open fails on a missing folder.
  std::filesystem::create_directory(dir_.path() / "logs");
  Mediahost::applySettings(settings, dir_.path());
  MDH_LOG("hello");
  EXPECT_NE(readFile(dir_.path() / "logs" / "mdh.log").find("INFO  | hello [Logger_test.cpp:"),
            std::string::npos);
  Mediahost::logger().close();
  // The settings file is qzs.ini beside the program, which is the folder holding the test binary.
  EXPECT_EQ(Mediahost::settingsFile(), Mediahost::programFolder() / "qzs.ini");
  EXPECT_TRUE(std::filesystem::exists(Mediahost::programFolder() / "mediahost_tests"));
}

}  // namespace
}  // namespace mediahost
