// The user's sound after beamora-sender ends in a way nobody chose. The sender switches the
// default output to the virtual audio device and mutes the user's speakers as it starts; however
// it ends (a termination signal, a hang-up, the X server going away with the session; a kill on
// a profile where it never ran before, or a signal while the sound server is stuck, both
// repaired by the next start), the user gets back the default output, its mute state and its
// volume. A termination signal during the start itself may end the program at once only while
// the sound is still the user's: from the switch on it ends the program in order. Each case runs
// the real program against a private PulseAudio server and a private X server on a new user's
// profile.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "ChildProgram.h"
#include "PulseServer.h"
#include "SessionEnd.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "XServer.h"
#include "XvfbServer.h"
#include "beamora/ui/WindowRegistry.h"

namespace {

namespace fs = std::filesystem;
using beamora::test::ChildProgram;
using beamora::test::PulseServer;
using beamora::test::ScopedEnv;
using beamora::test::TempDir;
using beamora::ui::WindowRegistry;
using namespace std::chrono_literals;

constexpr int kUserVolume = 60;  // a level pactl sets exactly, below full scale

enum class End { kTerm, kHangUp, kDisplayGone, kKillThenNextStart, kTermWhileSoundStuck };

struct EndCase {
  const char* name;
  End end;
  const char* test_name;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class SenderSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_PULSE(pulse_,
                          {{"speakers", "Speakers"}, {"vad", "Line 1 (Virtual Audio Driver)"}});
    pulse_.UseFromThisProcess();
    pulse_.SetVolumePercent("speakers", kUserVolume);
    xvfb_ = std::make_unique<beamora::test::XvfbServer>("1024x768x24");
    if (!xvfb_->ok()) GTEST_SKIP() << xvfb_->error();
  }

  // The user's own sound: the speakers are the default output, heard at the user's level.
  void ExpectTheUsersSound(const char* when) {
    EXPECT_EQ(pulse_.DefaultSink(), "speakers") << when;
    EXPECT_FALSE(pulse_.Muted("speakers")) << when;
    EXPECT_EQ(pulse_.VolumePercent("speakers"), kUserVolume) << when;
    EXPECT_FALSE(pulse_.Muted("vad")) << when;
  }

  // Starts the sender and waits until it has switched the sound and shows its window.
  std::unique_ptr<ChildProgram> StartSender() {
    auto sender = std::make_unique<ChildProgram>(
        std::vector<std::string>{(beamora::test::BinaryDir() / "bin" / "beamora-sender").string()},
        true);
    const bool up = beamora::test::WaitFor(
        [&] {
          return WindowRegistry::FindWindow(L"Beamora Sender", L"").has_value() &&
                 pulse_.DefaultSink() == "vad" && pulse_.Muted("speakers");
        },
        30000);
    EXPECT_TRUE(up) << "the sender did not come up with the sound switched; default "
                    << pulse_.DefaultSink() << ", window "
                    << WindowRegistry::FindWindow(L"Beamora Sender", L"").has_value()
                    << ", running " << !sender->WaitExit(0ms).has_value() << ", said:\n"
                    << (up ? "" : sender->ReadAll(1s));
    return sender;
  }

  // Starts the sender once more, lets it switch the sound and closes it as a user does.
  void StartAndCloseAgain() {
    // Until the registry has noticed, the last sender's window would be taken for the next.
    ASSERT_TRUE(beamora::test::WaitFor(
        [] { return !WindowRegistry::FindWindow(L"Beamora Sender", L"").has_value(); }, 30000));
    auto sender = StartSender();
    ASSERT_FALSE(HasFailure());
    const auto window = WindowRegistry::FindWindow(L"Beamora Sender", L"");
    ASSERT_TRUE(window);
    ASSERT_TRUE(WindowRegistry::PostMessage(*window, 0x0010 /* WM_CLOSE */, 0, 0));
    ExpectOrderlyEnd(*sender);
  }

  // Waits for the sender to end by itself, in order.
  void ExpectOrderlyEnd(ChildProgram& sender) {
    const auto status = sender.WaitExit(30s);
    ASSERT_TRUE(status) << "the sender did not end";
    EXPECT_TRUE(status->success()) << "code " << status->code << ", signal " << status->signal;
  }

  beamora::test::Watchdog watchdog_{120s, "sender sound test"};
  PulseServer pulse_;
  std::unique_ptr<beamora::test::XvfbServer> xvfb_;
  // A new user: nothing of the sender's is in this profile yet.
  TempDir data_;
  ScopedEnv dataHome_{"XDG_DATA_HOME", data_.path().string()};
  TempDir runtime_;
  bool private_ = (fs::permissions(runtime_.path(), fs::perms::owner_all), true);
  ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  ScopedEnv firewall_{"PORTWARDEN_RECORD", (data_.path() / "portwarden.txt").string()};
};

class SenderSoundAtEndTest : public SenderSoundTest,
                             public ::testing::WithParamInterface<EndCase> {};

TEST_P(SenderSoundAtEndTest, TheUserGetsTheirSoundBack) {
  auto sender = StartSender();
  ASSERT_FALSE(HasFailure());
  switch (GetParam().end) {
    case End::kTerm:
      ASSERT_EQ(kill(sender->pid(), SIGTERM), 0);
      ExpectOrderlyEnd(*sender);
      break;
    case End::kHangUp:
      ASSERT_EQ(kill(sender->pid(), SIGHUP), 0);
      ExpectOrderlyEnd(*sender);
      break;
    case End::kDisplayGone:
      ASSERT_EQ(kill(xvfb_->pid(), SIGKILL), 0);
      ExpectOrderlyEnd(*sender);
      break;
    case End::kKillThenNextStart:
      ASSERT_EQ(kill(sender->pid(), SIGKILL), 0);
      ASSERT_TRUE(sender->WaitExit(10s));
      StartAndCloseAgain();
      break;
    case End::kTermWhileSoundStuck: {
      // The exit cannot reach the sound server: it still ends within its bound.
      const pid_t server = pulse_.pid();
      ASSERT_GT(server, 0);
      ASSERT_EQ(kill(server, SIGSTOP), 0);
      ASSERT_EQ(kill(sender->pid(), SIGTERM), 0);
      const auto ended =
          sender->WaitExit(std::chrono::milliseconds(beamora::sender::SessionEnd::kMostEndMs) + 5s);
      ASSERT_EQ(kill(server, SIGCONT), 0);
      ASSERT_TRUE(ended) << "the exit was not bounded";
      StartAndCloseAgain();
      break;
    }
  }
  ExpectTheUsersSound(GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, SenderSoundAtEndTest,
    ::testing::Values(EndCase{"SIGTERM", End::kTerm, "Terminated"},
                      EndCase{"SIGHUP", End::kHangUp, "HungUp"},
                      EndCase{"X server gone", End::kDisplayGone, "DisplayGone"},
                      EndCase{"kill -9, next start", End::kKillThenNextStart,
                              "KilledOnANewProfile"},
                      EndCase{"SIGTERM, sound server stuck, next start", End::kTermWhileSoundStuck,
                              "TerminatedWhileTheSoundServerIsStuck"}),
    [](const ::testing::TestParamInfo<EndCase>& info) {
      return std::string(info.param.test_name);
    });

// The moments of the start a signal is sent at: at once, or at what the sound server reports of
// the sender's start (pactl subscribe's lines).
struct StartSignalCase {
  const char* name;
  int signal;
  const char* event;  // the first event line holding this ends the wait; null: at once
  bool switched;      // the sound is switched by then: the end must be in order
};
void PrintTo(const StartSignalCase& c, std::ostream* os) { *os << c.name; }

class SenderSignalAtStartTest : public SenderSoundTest,
                                public ::testing::WithParamInterface<StartSignalCase> {
 protected:
  std::string SinkIndex(const std::string& sink) const {
    std::istringstream sinks(pulse_.Pactl({"list", "short", "sinks"}));
    for (std::string index, name, rest; sinks >> index >> name && std::getline(sinks, rest);)
      if (name == sink) return index;
    return "?";
  }
};

TEST_P(SenderSignalAtStartTest, TheSoundIsNeverLeftSwitched) {
  const StartSignalCase& c = GetParam();
  std::unique_ptr<ChildProgram> events;
  if (c.event != nullptr) {
    events = std::make_unique<ChildProgram>(
        std::vector<std::string>{"stdbuf", "-oL", "pactl", "subscribe"});
    // The subscription stands once it reports a change of the test's own (the virtual device's
    // volume, by a pactl of its own: a client that comes and goes). Its last report is the going
    // of that client: nothing of the test's is left to report after it.
    const std::string probe = "Event 'change' on sink #" + SinkIndex("vad");
    bool reported = false;
    for (int percent = 50; percent < 100 && !reported; ++percent) {
      pulse_.SetVolumePercent("vad", percent);
      reported = events->WaitLine(probe, 200ms).has_value();
    }
    ASSERT_TRUE(reported) << "pactl subscribe reports nothing";
    ASSERT_TRUE(events->WaitLine("Event 'remove' on client", 10s));
  }
  ChildProgram sender(
      std::vector<std::string>{(beamora::test::BinaryDir() / "bin" / "beamora-sender").string()},
      true);
  if (events) {
    std::string event = c.event;
    // A sink's event names it by its index.
    if (event.back() == '#') event += SinkIndex("speakers");
    ASSERT_TRUE(events->WaitLine(event, 30s)) << "the sound server did not see: " << event;
  }
  ASSERT_EQ(kill(sender.pid(), c.signal), 0);
  const auto status = sender.WaitExit(30s);
  ASSERT_TRUE(status) << "the sender did not end";
  if (c.switched) {
    EXPECT_TRUE(status->success()) << "code " << status->code << ", signal " << status->signal;
  } else {
    // Ended at once or in order; either way the sound is the user's.
    EXPECT_TRUE(status->success() || status->signal == c.signal)
        << "code " << status->code << ", signal " << status->signal;
  }
  ExpectTheUsersSound(c.name);
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SenderSignalAtStartTest,
    ::testing::Values(StartSignalCase{"SIGTERM at once", SIGTERM, nullptr, false},
                      StartSignalCase{"SIGHUP at once", SIGHUP, nullptr, false},
                      StartSignalCase{"SIGTERM as the sender reaches the sound server", SIGTERM,
                                      "Event 'new' on client", false},
                      StartSignalCase{"SIGTERM as the default output changes", SIGTERM,
                                      "Event 'change' on server", true},
                      StartSignalCase{"SIGHUP as the default output changes", SIGHUP,
                                      "Event 'change' on server", true},
                      StartSignalCase{"SIGTERM as the speakers are muted", SIGTERM,
                                      "Event 'change' on sink #", true}),
    [](const ::testing::TestParamInfo<StartSignalCase>& info) {
      std::string name;
      bool upper = true;
      for (const char* p = info.param.name; *p; ++p) {
        const char ch = *p;
        if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) {
          name += upper && ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 32) : ch;
          upper = false;
        } else {
          upper = true;
        }
      }
      return name;
    });

}  // namespace
