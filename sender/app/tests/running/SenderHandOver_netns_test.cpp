// A second start's command while the first start comes up: the real beamora-sender starts with a
// saved profile (its start-up opens the Quick Connect dialog and leaves it open, as a person who
// has not chosen yet does), and at a fixed time after that first start a second start hands over
// one of the actions a command line can carry. Every action is carried out at every time (the
// receiver hears the command, the application log says so), whatever the first start is doing
// at that moment: loading, opening its window, or waiting in its dialog.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "RunningSenderFixture.h"

namespace beamora::sender::test {
namespace {

using beamora::sim::LoggedFrame;
using beamora::test::ReadFileText;

constexpr char kCode[] = "1234";
// What the receiver hears: a login (plain or extended), a presentation start (the old request or
// the one with acknowledgements), a stop, a media file to play.
constexpr uint8_t kLogin = 0x84, kLoginEx = 0x92, kStartOld = 0x86, kStart = 0x8C, kStop = 0x88,
                  kPlayVideo = 0xA0;

enum class Action { kLogin, kPresent, kVideo, kStop, kPause, kStopAll, kExit };

struct ActionRow {
  Action action;
  const char* name;
  // The application log's line for the action carried out.
  const char* logged;
};

constexpr ActionRow kActions[] = {
    {Action::kLogin, "LogIn", "Command hand-over: Login %s: done"},
    {Action::kPresent, "Present", "Command hand-over: Presentation %s: presenting at position 128"},
    {Action::kVideo, "PlayAFile", "Command hand-over: Video %s: playing the file"},
    {Action::kStop, "Stop", "Command hand-over: Stop %s: stopped"},
    {Action::kPause, "Pause", "Command hand-over: Pause %s: paused"},
    {Action::kStopAll, "StopAll", "Command hand-over: StopAll: everything stopped"},
    {Action::kExit, "Exit", "Command hand-over: Exit: the program exits"},
};
// Milliseconds from the first start to the second.
constexpr int kOffsets[] = {0, 50, 100, 300, 700, 1500, 2000};

struct HandOverCase {
  ActionRow row;
  int offsetMs;
};
void PrintTo(const HandOverCase& c, std::ostream* os) {
  *os << c.row.name << " at " << c.offsetMs << " ms";
}

class HandOverFixture : public RunningSenderFixture {
 protected:
  void SetUp() override {
    RunningSenderFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ReceiverSetup receiver = PlainReceiver();
    receiver.loginCode = kCode;
    StartReceiver(receiver);
    if (HasFatalFailure()) return;
    address_ = net_->address(beamora::test::NetnsSide::kB);
    SwitchLoggingOn();
    // A saved profile: the start-up opens Quick Connect and waits in it.
    std::ofstream(SenderFolder() / "profile.ini")
        << "[1]\nProfileName=Room\nServerIP=" << address_ << "\nLoginCode=" << kCode << "\n";
    fs::permissions(SenderFolder() / "profile.ini", fs::perms::owner_read | fs::perms::owner_write);
    media_ = data_.path() / "clip.mp4";
    std::ofstream(media_) << std::string(4096, 'x');
  }

  void TearDown() override {
    // Whichever start became the running sender ends as a session's end ends it.
    for (auto* program : {&sender_, &second_, &third_}) {
      if (*program && !(*program)->WaitExit(0ms)) {
        kill((*program)->pid(), SIGTERM);
        EXPECT_TRUE((*program)->WaitExit(30000ms)) << "a start did not end at SIGTERM";
      }
      program->reset();
    }
    RunningSenderFixture::TearDown();
  }

  std::string AppLog() const { return ReadFileText(SenderFolder() / "log" / "Deskcast_App.log"); }
  std::string Logged(const char* format) const {
    std::string line = format;
    if (const size_t at = line.find("%s"); at != std::string::npos) line.replace(at, 2, address_);
    return line;
  }
  bool WaitForLog(const std::string& line) const {
    return WaitUntil([&] { return AppLog().find(line) != std::string::npos; }, 60000ms);
  }
  int Heard(uint8_t code) const { return sim_->log().Count(LoggedFrame::Direction::kIn, code); }
  bool WaitHeard(std::initializer_list<uint8_t> codes, int atLeast) const {
    return WaitUntil(
        [&] {
          int n = 0;
          for (uint8_t code : codes) n += Heard(code);
          return n >= atLeast;
        },
        60000ms);
  }
  // What a failed case shows: the application log and what the receiver heard.
  std::string Story() const {
    std::string frames;
    for (const LoggedFrame& f : sim_->log().Snapshot())
      if (f.direction == LoggedFrame::Direction::kIn) frames += f.Describe() + "\n";
    return "application log:\n" + AppLog() + "\nreceiver heard:\n" + frames;
  }

  // The presentation that stop, pause and stop all act on: handed over at the case's time.
  void PresentFirst() {
    second_ = StartBeside({"-P", address_, "-c", kCode});
    ASSERT_TRUE(WaitHeard({kStart, kStartOld}, 1)) << Story();
    ASSERT_TRUE(WaitForLog(Logged(kActions[1].logged))) << Story();
  }

  std::string address_;
  fs::path media_;
  std::unique_ptr<beamora::test::ChildProgram> second_, third_;
};

class SenderHandOverTest : public HandOverFixture,
                           public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(SenderHandOverTest, TheActionIsCarriedOut) {
  const HandOverCase& c = GetParam();
  const auto first = std::chrono::steady_clock::now();
  LaunchSender();
  ASSERT_FALSE(HasFatalFailure());
  std::this_thread::sleep_until(first + std::chrono::milliseconds(c.offsetMs));
  switch (c.row.action) {
    case Action::kLogin:
      second_ = StartBeside({"-C", address_, kCode});
      EXPECT_TRUE(WaitHeard({kLogin, kLoginEx}, 1)) << Story();
      break;
    case Action::kPresent:
      second_ = StartBeside({"-P", address_, "-c", kCode});
      EXPECT_TRUE(WaitHeard({kStart, kStartOld}, 1)) << Story();
      break;
    case Action::kVideo:
      second_ = StartBeside({"-V", address_, media_.string(), "-c", kCode});
      EXPECT_TRUE(WaitHeard({kPlayVideo}, 1)) << Story();
      break;
    case Action::kStop:
    case Action::kStopAll: {
      ASSERT_NO_FATAL_FAILURE(PresentFirst());
      const int stops = Heard(kStop);
      third_ = c.row.action == Action::kStop ? StartBeside({"-X", address_}) : StartBeside({"-A"});
      EXPECT_TRUE(WaitHeard({kStop}, stops + 1)) << Story();
      break;
    }
    case Action::kPause:
      ASSERT_NO_FATAL_FAILURE(PresentFirst());
      third_ = StartBeside({"-F", address_});
      break;
    case Action::kExit:
      second_ = StartBeside({"-K"});
      for (auto* program : {&sender_, &second_}) {
        const auto status = (*program)->WaitExit(60000ms);
        ASSERT_TRUE(status) << "the sender did not end\n" << Story();
        EXPECT_TRUE(status->success()) << "code " << status->code << ", signal " << status->signal;
      }
      break;
  }
  EXPECT_TRUE(WaitForLog(Logged(c.row.logged))) << Story();
  // Nothing was refused on the way.
  EXPECT_EQ(AppLog().find("the user is told"), std::string::npos) << Story();
}

// An action the receiver refuses is not carried out, and the person is told why: a message over
// the bar (and the line it shows in the application log).
TEST_F(HandOverFixture, ARefusedActionIsToldToThePerson) {
  StartSender();  // past the start-up picture, with Quick Connect open
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(WaitWindowOfSize(350, 199)) << "no Quick Connect";
  second_ = StartBeside({"-P", address_, "-c", "9999"});
  const std::optional<ScreenWindow> message = WaitWindowOfSize(453, 148, 60000ms);
  ASSERT_TRUE(message) << "nothing told\n" << Story();
  Screenshot("sender-hand-over-refused");
  EXPECT_TRUE(
      WaitForLog("Command hand-over: the user is told: A command given to another start "
                 "of this program was not carried out:\nThe receiver " +
                 address_ + " did not take the login."))
      << Story();
  EXPECT_EQ(Heard(kStart) + Heard(kStartOld), 0);
  Click(message->x + 190 + 36, message->y + 115 + 11);  // OK
  EXPECT_TRUE(WaitWindowGone(*message));
}

std::vector<HandOverCase> Table() {
  std::vector<HandOverCase> cases;
  for (const ActionRow& row : kActions)
    for (int offset : kOffsets) cases.push_back({row, offset});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(ActionsAtOffsets, SenderHandOverTest, ::testing::ValuesIn(Table()),
                         [](const ::testing::TestParamInfo<HandOverCase>& info) {
                           return std::string(info.param.row.name) + "At" +
                                  std::to_string(info.param.offsetMs) + "ms";
                         });

}  // namespace
}  // namespace beamora::sender::test
