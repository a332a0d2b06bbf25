// The command hand-over end to end: a running beamora-sender is driven by second starts with
// switches, against receiver-sim on a loopback address of its own (command side on the login's
// port, image side on 515). Each action must reach the receiver once, and the command file must
// be gone after each read. A start whose command must wait for a sender that is still starting
// leaves a waiting mark; whatever stands at the mark's path, the command is carried out, nothing
// at that path is followed, and nothing of the hand-over is left behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "ChildProgram.h"
#include "CommandReceiver.h"
#include "ImageChannel.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "XServer.h"
#include "beamora/base/File.h"
#include "beamora/base/NamedMutex.h"
#include "beamora/ui/WindowRegistry.h"

namespace {

namespace fs = std::filesystem;
using beamora::sim::CommandReceiver;
using beamora::sim::ImageChannel;
using beamora::sim::LoggedFrame;
using beamora::test::ChildProgram;
using beamora::test::ScopedEnv;
using beamora::ui::WindowRegistry;

constexpr char kReceiver[] = "127.0.47.1";
// Request codes: login (old and extended), start with acknowledgements, stop.
constexpr uint8_t kLoginEx = 0x92, kLogin = 0x84, kStart = 0x8C, kStop = 0x88;
constexpr auto kWait = std::chrono::seconds(30);

std::string Sender() { return (beamora::test::BinaryDir() / "bin" / "beamora-sender").string(); }

bool Contains(const beamora::sim::Bytes& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// The sender's folders and the stand-ins' records, the test's own: the data folder, a runtime
// folder no other user may enter, and Wi-Fi that a manager runs and that sees no network, so the
// start-up search's switch joins nothing and asks nothing. (Wi-Fi that nothing manages would say
// so in a message first.)
struct SenderHome {
  fs::path CommandFile() const { return data_.path() / "kelto" / "commandline.txt"; }

  beamora::test::TempDir data_;
  ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().c_str()};
  beamora::test::ScopedEnv wifi_{"BEAMORA_WLANJOIN_FIXTURE",
                                 (data_.path() / "no-networks.txt").string()};
  beamora::test::TempDir runtime_;
  bool private_ = (fs::permissions(runtime_.path(), fs::perms::owner_all), true);
  ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
  ScopedEnv firewall_{"PORTWARDEN_RECORD", (data_.path() / "portwarden.txt").c_str()};
};

class CommandHandOverTest : public ::testing::Test, protected SenderHome {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_DISPLAY();
    // A receiver of protocol 298 that takes the frame-buffer request and JPEG blocks.
    beamora::sim::CommandReceiverOptions options;
    options.address = kReceiver;
    options.ports = {3268};
    options.login_code = "1234";
    options.record.name = "Hand-over room";
    options.record.protocol_version = 298;
    options.caps.codings = {2};
    options.caps.image_width = options.caps.width = 640;
    options.caps.image_height = options.caps.height = 480;
    options.caps.flags1 = 0x08;
    options.caps.tail.assign(256, 0);
    beamora::sim::ImageChannelOptions image;
    image.address = kReceiver;
    image.ports = {515};
    image.handshake = true;
    image.frame_width = 640;
    image.frame_height = 480;
    command_ = std::make_unique<CommandReceiver>(options);
    image_ = std::make_unique<ImageChannel>(image);
    if (command_->Start() != 0 || image_->Start() != 0) {
      GTEST_SKIP() << "receiver-sim cannot take ports 3268 and 515 on " << kReceiver;
    }
  }
  void TearDown() override {
    if (image_) image_->Stop();
    if (command_) command_->Stop();
  }

  bool WaitSenderWindow(bool present) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (std::chrono::steady_clock::now() < end) {
      if (WindowRegistry::FindWindow(L"Beamora Sender", L"").has_value() == present) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // A second start with args; its exit status.
  int HandOver(const std::vector<std::string>& args) {
    std::vector<std::string> argv{Sender()};
    argv.insert(argv.end(), args.begin(), args.end());
    int status = -1;
    beamora::test::RunProgram(argv, &status);
    return status;
  }
  int Requests(uint8_t code) { return command_->log().Count(LoggedFrame::Direction::kIn, code); }
  bool WaitRequests(uint8_t code, int count) {
    return command_->log().WaitForFrames(LoggedFrame::Direction::kIn, code, count, kWait);
  }
  // The payload of the last request of code.
  beamora::sim::Bytes LastPayload(uint8_t code) {
    beamora::sim::Bytes last;
    for (const LoggedFrame& f : command_->log().Snapshot()) {
      if (f.direction == LoggedFrame::Direction::kIn && f.kind == LoggedFrame::Kind::kFrame &&
          f.code == code)
        last = f.payload;
    }
    return last;
  }
  std::string Log() {
    std::string lines;
    for (const LoggedFrame& f : command_->log().Snapshot()) lines += f.Describe() + "\n";
    return lines;
  }
  std::unique_ptr<CommandReceiver> command_;
  std::unique_ptr<ImageChannel> image_;
  beamora::test::Watchdog watchdog_{std::chrono::seconds(110), "command hand-over test"};
};

TEST_F(CommandHandOverTest, SecondStartsDriveTheRunningSender) {
  ChildProgram running({Sender()});
  ASSERT_TRUE(WaitSenderWindow(true));
  // (The start-up search goes on meanwhile and opens its login dialog whenever it ends: the
  // hand-over's actions do not wait for it.)

  // Present at position 2 as alice with code 1234.
  EXPECT_EQ(HandOver({"-P", kReceiver, "-o", "2", "-u", "alice", "-c", "1234"}), 0);
  ASSERT_TRUE(WaitRequests(kStart, 1)) << Log();
  const beamora::sim::Bytes login =
      Requests(kLoginEx) > 0 ? LastPayload(kLoginEx) : LastPayload(kLogin);
  EXPECT_TRUE(Contains(login, "alice"));
  EXPECT_TRUE(Contains(login, "1234"));
  EXPECT_EQ(LastPayload(kStart), beamora::sim::Bytes{2});
  EXPECT_TRUE(image_->WaitForRecords(1, kWait));
  EXPECT_FALSE(fs::exists(CommandFile()));

  // Pause (the image side holds its blocks; the receiver is not asked), then, as the client is
  // paused now, a start full screen.
  EXPECT_EQ(HandOver({"-F", kReceiver}), 0);
  EXPECT_EQ(HandOver({"-F", kReceiver}), 0);
  ASSERT_TRUE(WaitRequests(kStart, 2));
  EXPECT_EQ(LastPayload(kStart), beamora::sim::Bytes{0x80});
  EXPECT_FALSE(fs::exists(CommandFile()));

  // Stop. (A start from paused may stop the receiver's presentation first: count from here.)
  const int stopsBefore = Requests(kStop);
  EXPECT_EQ(HandOver({"-X", kReceiver}), 0);
  ASSERT_TRUE(WaitRequests(kStop, stopsBefore + 1));
  EXPECT_FALSE(fs::exists(CommandFile()));
  // Wait for the image side to be closed too, so that no stop is still on its way.
  const int stops = Requests(kStop);

  // A bare read request finds no file and replays nothing: the next hand-over's start comes with
  // no stop before it.
  const auto window = WindowRegistry::FindWindow(L"Beamora Sender", L"");
  ASSERT_TRUE(window);
  EXPECT_TRUE(WindowRegistry::PostMessage(*window, 0x0111 /* WM_COMMAND */, 10291, 0));
  EXPECT_EQ(HandOver({"-P", kReceiver, "-c", "1234"}), 0);
  ASSERT_TRUE(WaitRequests(kStart, 3));
  EXPECT_EQ(LastPayload(kStart), beamora::sim::Bytes{0x80});
  EXPECT_EQ(Requests(kStop), stops);
  EXPECT_EQ(Requests(kLoginEx) + Requests(kLogin), 1);  // the command client stayed logged in

  // Exit: everything stops and the running sender ends.
  EXPECT_EQ(HandOver({"-K"}), 0);
  const auto status = running.WaitExit(kWait);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success()) << "code " << status->code << ", signal " << status->signal;
  EXPECT_GT(Requests(kStop), stops);
  EXPECT_FALSE(fs::exists(CommandFile()));
}

// What stands at the waiting mark's path before the command comes.
enum class InTheWay { kLink, kFifo, kEmptyFolder, kFolder };
struct MarkCase {
  const char* name;
  InTheWay thing;
  bool senderStarting;  // the command goes to a sender that is still starting; else to none
};
void PrintTo(const MarkCase& c, std::ostream* os) { *os << c.name; }

class CommandWaitingMarkTest : public ::testing::TestWithParam<MarkCase>, protected SenderHome {
 protected:
  void SetUp() override { BEAMORA_REQUIRE_DISPLAY(); }

  fs::path Beamora() const { return runtime_.path() / "beamora"; }
  fs::path Mark() const { return Beamora() / "commandline.waiting"; }
  // Whether some process holds the single-instance mutex.
  static bool MutexHeld() {
    const beamora::base::UniqueFd lock = beamora::base::UniqueFd::Open(
        beamora::base::NamedMutexFile("Beamora Sender").c_str(), O_RDONLY);
    return lock && flock(lock.get(), LOCK_EX | LOCK_NB) != 0;
  }
  // The names in the runtime folder's beamora folder that the hand-over made or left.
  std::vector<std::string> HandOverEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Beamora())) {
      const std::string name = e.path().filename().string();
      if (name.rfind("commandline", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  beamora::test::Watchdog watchdog_{std::chrono::seconds(110), "waiting mark test"};
};

TEST_P(CommandWaitingMarkTest, TheExitIsCarriedOutAndNothingIsFollowedOrLeft) {
  const MarkCase& c = GetParam();
  fs::create_directories(Beamora());
  fs::permissions(Beamora(), fs::perms::owner_all);
  const fs::path target = data_.path() / "target.txt";
  std::ofstream(target) << "keep";
  switch (c.thing) {
    case InTheWay::kLink:
      fs::create_symlink(target, Mark());
      break;
    case InTheWay::kFifo:
      ASSERT_EQ(mkfifo(Mark().c_str(), 0600), 0);
      break;
    case InTheWay::kEmptyFolder:
      fs::create_directory(Mark());
      break;
    case InTheWay::kFolder:
      fs::create_directory(Mark());
      std::ofstream(Mark() / "note.txt") << "mine";
      break;
  }
  std::unique_ptr<ChildProgram> running;
  if (c.senderStarting) {
    // The first start holds the mutex and is held before its window comes up.
    running = std::make_unique<ChildProgram>(std::vector<std::string>{Sender()});
    ASSERT_TRUE(beamora::test::WaitFor(MutexHeld, 30000)) << "the first start took no mutex";
    ASSERT_EQ(kill(running->pid(), SIGSTOP), 0);
    if (WindowRegistry::FindWindow(L"Beamora Sender", L"").has_value()) {
      kill(running->pid(), SIGCONT);
      GTEST_SKIP() << "the first start's window came up before it could be held";
    }
  }
  // The exit, handed over (to the starting sender) or carried out by this start itself.
  ChildProgram second({Sender(), "-K"}, true);
  if (c.senderStarting) {
    const std::string said = second.ReadAll(std::chrono::seconds(30));
    const auto status = second.WaitExit(kWait);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << said;
    // The mark is in place, a file of its own; the thing in the way was not followed, and what
    // it held is kept.
    struct stat mark {};
    ASSERT_EQ(lstat(Mark().c_str(), &mark), 0);
    EXPECT_TRUE(S_ISREG(mark.st_mode));
    if (c.thing == InTheWay::kFolder) {
      const fs::path aside = Mark().string() + ".aside-" + std::to_string(second.pid());
      EXPECT_EQ(beamora::test::ReadFileText(aside / "note.txt"), "mine");
      EXPECT_NE(said.find("set the folder " + Mark().string() + " aside"), std::string::npos)
          << said;
    }
    ASSERT_EQ(kill(running->pid(), SIGCONT), 0);
  }
  ChildProgram& sender = c.senderStarting ? *running : second;
  const auto status = sender.WaitExit(kWait);
  ASSERT_TRUE(status) << "the exit was not carried out";
  EXPECT_TRUE(status->success()) << "code " << status->code << ", signal " << status->signal;
  EXPECT_EQ(beamora::test::ReadFileText(target), "keep");
  EXPECT_FALSE(fs::exists(CommandFile()));
  // Nothing of the hand-over's is left: no mark, no taken or new one.
  std::vector<std::string> expected;
  if (!c.senderStarting) {
    // A start that carries out its own command needs no mark: the thing stays as it was.
    expected.push_back("commandline.waiting");
  } else if (c.thing == InTheWay::kFolder) {
    expected.push_back("commandline.waiting.aside-" + std::to_string(second.pid()));
  }
  EXPECT_EQ(HandOverEntries(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    ThingsInTheWay, CommandWaitingMarkTest,
    ::testing::Values(MarkCase{"LinkToAFile", InTheWay::kLink, true},
                      MarkCase{"Fifo", InTheWay::kFifo, true},
                      MarkCase{"EmptyFolder", InTheWay::kEmptyFolder, true},
                      MarkCase{"FolderWithAFile", InTheWay::kFolder, true},
                      MarkCase{"LinkWithNoSenderRunning", InTheWay::kLink, false},
                      MarkCase{"FifoWithNoSenderRunning", InTheWay::kFifo, false},
                      MarkCase{"FolderWithNoSenderRunning", InTheWay::kFolder, false}),
    [](const ::testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.name); });

}  // namespace
