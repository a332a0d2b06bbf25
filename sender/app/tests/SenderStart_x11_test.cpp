// beamora-sender's starts against a running sender and a stand-in "Plivon" program: exit codes,
// the command file's bytes, the windows that stay, and the messages the stand-in gets.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "ChildProgram.h"
#include "TestEnv.h"
#include "XServer.h"
#include "beamora/ui/WindowRegistry.h"

namespace {

namespace fs = std::filesystem;
using beamora::test::ChildProgram;
using beamora::ui::WindowRegistry;

using beamora::test::ReadFileText;

using beamora::test::ScopedEnv;

std::string Sender() { return (beamora::test::BinaryDir() / "bin" / "beamora-sender").string(); }

// Waits for the running sender's window to be found (or to be gone); a sanitizer build on a busy
// machine may take many seconds to come up.
bool WaitSenderWindow(bool present) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (WindowRegistry::FindWindow(L"Beamora Sender", L"").has_value() == present) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class SenderStartTest : public ::testing::Test {
 protected:
  void SetUp() override { BEAMORA_REQUIRE_DISPLAY(); }

  std::unique_ptr<ChildProgram> StartRunning() {
    auto running = std::make_unique<ChildProgram>(std::vector<std::string>{Sender()});
    EXPECT_TRUE(WaitSenderWindow(true));
    return running;
  }
  int Run(const std::vector<std::string>& args) {
    std::vector<std::string> argv{Sender()};
    argv.insert(argv.end(), args.begin(), args.end());
    int status = -1;
    beamora::test::RunProgram(argv, &status);
    return status;
  }
  fs::path CommandFile() const { return data_.path() / "kelto" / "commandline.txt"; }

  beamora::test::TempDir data_;
  ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().c_str()};
  // Each test has its own runtime folder, so the senders of tests running side by side never
  // see each other's mutex or windows.
  beamora::test::TempDir runtime_;
  bool private_ = (fs::permissions(runtime_.path(), fs::perms::owner_all), true);
  ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
  ScopedEnv firewall_{"PORTWARDEN_RECORD", (data_.path() / "portwarden.txt").c_str()};
};

// Starts while a sender runs: each ends at once, the running one stays, and what each handed
// over is taken by the running sender (the file's bytes are the Plivon test's).
TEST_F(SenderStartTest, SecondStartsBesideARunningSender) {
  auto running = StartRunning();
  // The codec libraries come from the program's lib folder at start.
  const std::string maps = ReadFileText("/proc/" + std::to_string(running->pid()) + "/maps");
  EXPECT_NE(maps.find("/lib/libstillcodec.so"), std::string::npos);
  EXPECT_NE(maps.find("/lib/libmotionenc.so"), std::string::npos);
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::optional<std::string> file;  // nullopt: not written by this start
  } cases[] = {
      {"firewall only", {"CreateFireWall"}, std::nullopt},
      {"lower-case firewall", {"createfirewall"}, ""},
      {"marker", {"/kelto"}, std::nullopt},
      {"empty", {}, std::nullopt},
      {"stop", {"-X", "10.0.0.3"}, "Action=Stop\nIP=10.0.0.3"},
  };
  for (const auto& c : cases) {
    fs::remove(CommandFile());
    EXPECT_EQ(Run(c.args), 0) << c.name;
    if (c.file) {
      EXPECT_TRUE(fs::is_directory(CommandFile().parent_path())) << c.name;
      EXPECT_TRUE(beamora::test::WaitFor([&] { return !fs::exists(CommandFile()); }, 30000))
          << c.name;
    } else {
      EXPECT_FALSE(fs::exists(CommandFile())) << c.name;
    }
    EXPECT_FALSE(running->WaitExit(std::chrono::milliseconds(0))) << c.name;
  }
  // Firewall-only starts never make the folder of the command file's
  // (checked once above by the missing file); the running sender still answers.
  EXPECT_TRUE(WaitSenderWindow(true));
}

// "-K" a moment after a first start, while that start is still coming up (or racing it for the
// mutex): whichever of the two becomes the sender carries the exit out, and both end.
TEST_F(SenderStartTest, ExitHandedOverWhileTheSenderStartsEndsIt) {
  for (const int delay_ms : {0, 50, 200}) {
    ChildProgram first({Sender()});
    ASSERT_TRUE(first.started());
    // The gap between the two starts is the scenario itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    EXPECT_EQ(Run({"-K"}), 0) << delay_ms << " ms";
    const auto status = first.WaitExit(std::chrono::seconds(30));
    ASSERT_TRUE(status) << "the sender still runs after -K " << delay_ms << " ms after its start";
    EXPECT_TRUE(status->success()) << delay_ms << " ms";
    EXPECT_FALSE(fs::exists(CommandFile())) << delay_ms << " ms";
    EXPECT_TRUE(WaitSenderWindow(false)) << delay_ms << " ms";
  }
}

// A command that waited for a sender which ended before its window came up is not carried out
// by the next sender: that one reads only what was left for itself.
TEST_F(SenderStartTest, CommandLeftForAnEarlierSenderIsNotCarriedOut) {
  fs::create_directories(CommandFile().parent_path());
  std::ofstream(CommandFile()) << "Action=Exit";
  const fs::path mark = runtime_.path() / "beamora" / "commandline.waiting";
  fs::create_directories(mark.parent_path());
  std::ofstream(mark).flush();
  fs::last_write_time(mark, fs::file_time_type::clock::now() - std::chrono::hours(1));
  auto running = StartRunning();
  // The window is up: the mark was judged and taken away, and the exit was not read.
  EXPECT_TRUE(beamora::test::WaitFor([&] { return !fs::exists(mark); }, 30000));
  EXPECT_TRUE(fs::exists(CommandFile()));
  EXPECT_FALSE(running->WaitExit(std::chrono::milliseconds(0)));
}

// With "Plivon" up, the command goes to it: both common windows are closed, then it is told to
// read the file, and no sender starts.
TEST_F(SenderStartTest, HandOverToPlivon) {
  ChildProgram plivon(
      {(beamora::test::BinaryDir() / "tests" / "fake_plivon" / "fake_plivon").string(), "2"});
  ASSERT_TRUE(plivon.WaitLine("ready"));
  EXPECT_EQ(Run({"-X", "10.0.0.3"}), 0);
  EXPECT_EQ(ReadFileText(CommandFile()), "Action=Stop\nIP=10.0.0.3");
  EXPECT_TRUE(plivon.WaitLine("close Plivon_common"));
  EXPECT_TRUE(plivon.WaitLine("close Plivon_common"));
  EXPECT_EQ(plivon.WaitLine("command "), "Plivon 10291");
  EXPECT_FALSE(WindowRegistry::FindWindow(L"Beamora Sender", L"").has_value());
}

// A sender killed outright leaves no mutex behind: the next start runs.
TEST_F(SenderStartTest, StartAfterKillRuns) {
  auto first = StartRunning();
  ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
  ASSERT_TRUE(first->WaitExit(std::chrono::seconds(10)));
  ASSERT_TRUE(WaitSenderWindow(false));
  auto second = StartRunning();
  EXPECT_FALSE(second->WaitExit(std::chrono::milliseconds(0)));
}

// Closing the running sender from another process runs its exit: "Plivon_common" is told
// (10289) and the program ends; a menu command from another process is refused and changes
// nothing.
TEST_F(SenderStartTest, CloseFromAnotherProcessExits) {
  ChildProgram plivon(
      {(beamora::test::BinaryDir() / "tests" / "fake_plivon" / "fake_plivon").string(), "1"});
  ASSERT_TRUE(plivon.WaitLine("ready"));
  auto running = StartRunning();
  const auto window = WindowRegistry::FindWindow(L"Beamora Sender", L"");
  ASSERT_TRUE(window);
  EXPECT_FALSE(WindowRegistry::PostMessage(*window, 0x0111 /* WM_COMMAND */, 2015, 0));
  EXPECT_TRUE(WindowRegistry::PostMessage(*window, 0x0010 /* WM_CLOSE */, 0, 0));
  EXPECT_EQ(plivon.WaitLine("command "), "Plivon_common 10289");
  const auto status = running->WaitExit(std::chrono::seconds(10));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << "code " << status->code << ", signal " << status->signal;
  // The start let the program through the firewall once.
  EXPECT_EQ(ReadFileText(data_.path() / "portwarden.txt"), "KVOpenFirewall " + Sender() + "\n");
}

// Whether xdotool finds the sender's window among the viewable ones (by class: the start-up
// picture has the same title).
bool SenderVisible() {
  int status = -1;
  const std::string out = beamora::test::RunProgram(
      {"xdotool", "search", "--onlyvisible", "--class", "^Beamora Sender$"}, &status);
  return status == 0 && !out.empty();
}

// An empty second start brings a minimised sender back; under a window manager, as a user has.
TEST_F(SenderStartTest, EmptyStartRestoresAMinimisedSender) {
  beamora::test::XServer server;
  BEAMORA_REQUIRE_XSERVER(server, 1024, 768, true);
  auto running = StartRunning();
  ASSERT_TRUE(beamora::test::WaitFor(SenderVisible));
  int status = -1;
  const std::string id = beamora::test::RunProgram(
      {"xdotool", "search", "--onlyvisible", "--class", "^Beamora Sender$"}, &status);
  ASSERT_EQ(status, 0);
  beamora::test::RunProgram({"xdotool", "windowminimize", id.substr(0, id.find('\n'))}, &status);
  ASSERT_EQ(status, 0);
  ASSERT_TRUE(beamora::test::WaitFor([] { return !SenderVisible(); }));
  EXPECT_EQ(Run({}), 0);
  EXPECT_TRUE(beamora::test::WaitFor(SenderVisible));
  EXPECT_FALSE(running->WaitExit(std::chrono::milliseconds(0)));
}

}  // namespace
