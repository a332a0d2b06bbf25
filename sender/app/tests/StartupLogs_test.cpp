// The log folder each start empties, the registry's LogPath, the diagnostics program's start,
// and which messages of other processes reach the main window.
#include "StartupLogs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "Logger.h"
#include "MainApp.h"
#include "MainDlg.h"
#include "MainWindowCommands.h"
#include "TestEnv.h"
#include "UnwritableRegistry.h"
#include "beamora/base/RegistryStore.h"
#include "beamora/base/SystemError.h"
#include "beamora/ui/Messages.h"

namespace {

namespace fs = std::filesystem;
namespace ui = beamora::ui;
using beamora::sender::CleanLogFolder;
using beamora::sender::LogFolder;
using beamora::sender::WriteStartupLogs;

using beamora::test::ScopedEnv;

using beamora::test::ReadFileText;

// The stored size of "LogPath" (UTF-16 with its NUL), or -1 when there is none.
int LogPathBytes() {
  beamora::base::RegistryKey key;
  if (beamora::base::RegistryKey::Open(L"SOFTWARE\\KORVA", &key) != 0) return -1;
  uint32_t size = 0;
  if (key.QueryValue(L"LogPath", nullptr, nullptr, &size) != 0) return -1;
  return static_cast<int>(size);
}

class StartupLogsTest : public ::testing::Test {
 protected:
  // A data folder whose path holds a blank, so the diagnostics program's argument does too.
  fs::path Data() const { return data_.path() / "my data"; }
  void SetUp() override { fs::create_directories(Data()); }

  beamora::test::TempDir data_;
  ScopedEnv xdg_{"XDG_DATA_HOME", (data_.path() / "my data").c_str()};
};

TEST_F(StartupLogsTest, CleanDeletesRegularFilesOnly) {
  const fs::path folder = LogFolder();
  EXPECT_EQ(folder, Data() / "Beamora_Sender" / "log");
  // Missing: made, private.
  ASSERT_EQ(CleanLogFolder(folder), 0);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  std::ofstream(folder / "Deskcast_App.log") << "old run";
  fs::create_directory(folder / "sub");
  std::ofstream(folder / "sub" / "kept.txt") << "kept";
  const fs::path outside = data_.path() / "precious.txt";
  std::ofstream(outside) << "precious";
  fs::create_symlink(outside, folder / "link.log");

  ASSERT_EQ(CleanLogFolder(folder), 0);
  EXPECT_FALSE(fs::exists(folder / "Deskcast_App.log"));
  EXPECT_EQ(ReadFileText(folder / "sub" / "kept.txt"), "kept");
  EXPECT_EQ(ReadFileText(outside), "precious");
}

// A log folder replaced by a link is not followed: what it points at is left whole.
TEST_F(StartupLogsTest, LinkedLogFolderIsNotEmptied) {
  const fs::path elsewhere = data_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "file.txt") << "mine";
  fs::create_directories(Data() / "Beamora_Sender");
  fs::create_directory_symlink(elsewhere, Data() / "Beamora_Sender" / "log");
  CleanLogFolder(LogFolder());
  EXPECT_EQ(ReadFileText(elsewhere / "file.txt"), "mine");
}

TEST_F(StartupLogsTest, LoggingOnStartsDiagnosticsWithOneArgument) {
  beamora::test::TempDir program;
  const fs::path record = program.path() / "args.txt";
  {
    std::ofstream stub(program.path() / "audiopick");
    stub << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" << record.string() << ".tmp\"\nmv \""
         << record.string() << ".tmp\" \"" << record.string() << "\"\n";
  }
  fs::permissions(program.path() / "audiopick", fs::perms::owner_all);
  ASSERT_EQ(CleanLogFolder(LogFolder()), 0);

  std::ofstream(LogFolder() + "/Deskcast_App.log") << "a line of the run before\n";
  Logger logger;
  const auto result = WriteStartupLogs(true, program.path().string(), logger);
  EXPECT_EQ(result.audiopick, 0);
  EXPECT_EQ(result.app_log, LogFolder() + "/Deskcast_App.log");
  // The two header lines, in the log's own line form, and the file is the logger's from now on.
  std::istringstream lines(ReadFileText(result.app_log));
  std::string first, second, third;
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_NE(
      first.find(" DEBUG | ================== Deskcast Log ================== [StartupLogs.cpp:"),
      std::string::npos)
      << first;
  EXPECT_NE(second.find(" DEBUG | This program is compiled on "), std::string::npos) << second;
  EXPECT_FALSE(std::getline(lines, third)) << third;
  EXPECT_EQ(logger.level(), 700);
  EXPECT_EQ(logger.sink(), Logger::Sink::kFile);
  struct stat st {};
  ASSERT_EQ(::stat(result.app_log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(LogPathBytes(), static_cast<int>(2 * (LogFolder().size() + 1)));
  // The stub renames its record into place as its last step: wait for that marker.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadFileText(record), "1\n" + LogFolder() + "/System.log\n");
}

// A link left in the log folder under the log's name (the clean-up leaves links alone) does not
// lead the log elsewhere: the file it names stays as it is and nothing is logged.
TEST_F(StartupLogsTest, LinkNamedAsTheLogIsNotFollowed) {
  beamora::test::TempDir program;
  ASSERT_EQ(CleanLogFolder(LogFolder()), 0);
  const fs::path outside = data_.path() / "precious.txt";
  std::ofstream(outside) << "precious";
  fs::create_symlink(outside, fs::path(LogFolder()) / "Deskcast_App.log");
  Logger logger;
  const auto result = WriteStartupLogs(true, program.path().string(), logger);
  EXPECT_EQ(result.app_log, "");
  EXPECT_EQ(logger.sink(), Logger::Sink::kNone);
  EXPECT_EQ(ReadFileText(outside), "precious");
}

TEST_F(StartupLogsTest, LoggingOffWritesEmptyLogPathAndStartsNothing) {
  beamora::test::TempDir program;  // no diagnostics program in it: a start would fail
  Logger logger;
  const auto result = WriteStartupLogs(false, program.path().string(), logger);
  EXPECT_EQ(logger.sink(), Logger::Sink::kNone);
  EXPECT_EQ(result.audiopick, 0);
  EXPECT_EQ(result.app_log, "");
  EXPECT_EQ(LogPathBytes(), 2);
  EXPECT_FALSE(fs::exists(fs::path(LogFolder()) / "Deskcast_App.log"));
}

// A registry that takes no write: LogPath's failure is the caller's to see, and with logging on
// the log says it with the store's reason.
TEST_F(StartupLogsTest, AnUnwrittenLogPathIsReportedAndLogged) {
  for (const bool logging : {false, true}) {
    SCOPED_TRACE(logging ? "logging" : "not logging");
    beamora::test::TempDir program;  // no diagnostics program: its start fails, unlooked at
    ASSERT_EQ(CleanLogFolder(LogFolder()), 0);
    const beamora::test::UnwritableRegistry unwritable;
    Logger logger;
    const auto result = WriteStartupLogs(logging, program.path().string(), logger);
    EXPECT_EQ(result.log_path, beamora::base::kErrorAccessDenied);
    EXPECT_EQ(LogPathBytes(), -1);
    const std::string log = logging ? ReadFileText(result.app_log) : std::string();
    EXPECT_EQ(log.find("LogPath was not written: Access is denied. (error 5)") != std::string::npos,
              logging)
        << log;
  }
}

TEST(MainWindowFilterTest, OtherProcessesReachOnlyTheHandOverMessages) {
  using beamora::sender::MainWindowAcceptsFrom;
  const pid_t self = 100, other = 200;
  const struct {
    unsigned message;
    uintptr_t wParam;
    intptr_t lParam;
    bool from_other;
  } cases[] = {
      {ui::WM_COMMAND, 10291, 0, true},
      {ui::WM_COMMAND, 10296, 10297, true},
      {ui::WM_COMMAND, 10296, 1, false},
      {ui::WM_COMMAND, 2015, 0, false},   // the menu's exit
      {ui::WM_COMMAND, 50011, 0, false},  // a worker's notice
      {ui::WM_COMMAND, 50013, 0, false},  // the exit without a question, for a signal caught
      {ui::WM_COMMAND, 50000, 50006, false},
      {ui::WM_CLOSE, 0, 0, true},
      {ui::WM_SYSCOMMAND, ui::SC_RESTORE, 0, true},
      {ui::WM_SYSCOMMAND, 0xF060, 0, false},  // SC_CLOSE
      {ui::WM_USER + 1, 0, 0, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MainWindowAcceptsFrom(other, self, c.message, c.wParam, c.lParam), c.from_other)
        << c.message << "/" << c.wParam;
    EXPECT_TRUE(MainWindowAcceptsFrom(self, self, c.message, c.wParam, c.lParam));
  }
}

}  // namespace
