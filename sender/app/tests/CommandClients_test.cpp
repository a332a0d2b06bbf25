// The hand-over's reading side: the command file taken once, its values in order, and the seven
// actions on command clients that answer like receivers (status follows login, start, pause and
// playback).
#include "CommandClients.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CKVQZSClientEx.h"
#include "CommandHandOver.h"
#include "Logger.h"
#include "RecordingClient.h"
#include "TestEnv.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/Resources.h"
#include "beamora/ui/skin/Skin.h"

namespace {

namespace fs = std::filesystem;
using beamora::sender::CommandClients;
using beamora::sender::CommandFileLines;
using beamora::sender::CommandRunner;
using beamora::sender::TakeCommandFile;

// Binary mode writes the text byte for byte, so the "\n" separators reach the file untranslated.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// A client whose status follows what it was asked, like a receiver that takes every request.
class ReceiverLikeClient : public RecordingClient {
 public:
  // The two bytes are written into the receiver record on every connect, at offset 81 and at
  // kBuiltInCodeOffset; connectResult is what every connect returns.
  ReceiverLikeClient(uint8_t byte81, uint8_t byte97, int connectResult)
      : byte81_(byte81), byte97_(byte97), connect_(connectResult) {}
  // The call is recorded through the base class first, so CallsOf sees it, and then the record the
  // runner reads afterwards is filled in.
  int ConnectToDeviceThruIP(uint32_t ip, ReceiverRecord& record, int timeoutSeconds) override {
    RecordingClient::ConnectToDeviceThruIP(ip, record, timeoutSeconds);
    record.bytes[81] = byte81_;
    record.bytes[ReceiverRecord::kBuiltInCodeOffset] = byte97_;
    return connect_;
  }
  // A negative login value fails the call and leaves the status as it was; otherwise the status
  // becomes 0.
  int Login(uint32_t ip, const char* user, const char* code) override {
    RecordingClient::Login(ip, user, code);
    if (login < 0) return login;
    status_ = 0;
    return 0;
  }
  // Status reads bypass the base class, so they never show up in CallsOf.
  int GetStatus() override { return status_; }
  int StartPlayImage(uint8_t position) override {
    RecordingClient::StartPlayImage(position);
    if (start < 0) return start;
    status_ = 1;
    return 0;
  }
  int PausePlayImage() override {
    RecordingClient::PausePlayImage();
    status_ = 2;
    return 0;
  }
  // Only a presenting (1) or paused (2) status drops back to 0; a playing file (3) keeps its
  // status.
  int StopPlayImage() override {
    RecordingClient::StopPlayImage();
    if (status_ == 1 || status_ == 2) status_ = 0;
    return 0;
  }
  int PlayVideoFileW(const wchar_t* path, bool findPort, bool transcode) override {
    RecordingClient::PlayVideoFileW(path, findPort, transcode);
    status_ = 3;
    return 0;
  }
  // Copied in by the fixture's factory when the client is made, so a later change reaches only
  // clients made after it.
  int login = 0;  // what Login and StartPlayImage answer when it is a failure
  int start = 0;

 private:
  uint8_t byte81_, byte97_;
  int connect_;
  // Stays 200 until a login succeeds.
  int status_ = 200;
};

// CommandClients is built on first use with a factory that makes a ReceiverLikeClient from the
// fixture's current settings and keeps a raw pointer to it.
class CommandRunnerTest : public ::testing::Test {
 protected:
  CommandClients& Clients() {
    if (!clients_) {
      clients_ = std::make_unique<CommandClients>([this]() -> std::unique_ptr<QZSClient> {
        auto client = std::make_unique<ReceiverLikeClient>(byte81_, byte97_, connect_);
        client->login = login_;
        client->start = start_;
        made_.push_back(client.get());
        return client;
      });
    }
    return *clients_;
  }
  // A fresh CommandRunner serves each command, with "desk" as the desktop user's name and the
  // current log, which is null outside the logging test; only the clients carry over between
  // commands.
  beamora::sender::CommandOutcome Run(const std::string& text) {
    CommandRunner runner(Clients(), "desk", log_);
    const beamora::sender::CommandOutcome outcome = runner.Run(text);
    if (outcome.exit) ++exits_;
    return outcome;
  }
  // The calls of the client made n-th, without the status reads.
  std::vector<std::string> CallsOf(size_t n, const std::string& name) {
    // An n past the clients made gives an empty list, so checking a client that was never made
    // reads as no calls instead of indexing out of range.
    return n < made_.size() ? made_[n]->CallsOf(name) : std::vector<std::string>{};
  }

  // With both bytes at zero, the record refuses a login without a code; either byte set allows
  // one, as the login test shows.
  uint8_t byte81_ = 0, byte97_ = 0;
  int connect_ = 0, login_ = 0, start_ = 0;
  Logger* log_ = nullptr;
  // made_ points into clients owned here, so every reset of clients_ is paired with made_.clear().
  std::unique_ptr<CommandClients> clients_;
  std::vector<ReceiverLikeClient*> made_;
  int exits_ = 0;
};

// The user name is fixed, and the keys come in the order the runner reads them, because each value
// takes the next line whatever its key.
std::string Presentation(const std::string& ip, const std::string& id, const std::string& code) {
  return "Action=Presentation\nIP=" + ip + "\nID=" + id + "\nName=alice\nLoginCode=" + code;
}

// A code needs four digits. An address group with a leading zero is refused. An ID such as 2
// passes through as the position, while an empty ID, or an unknown one given with a code, becomes
// full screen (128). A missing code still makes a client but starts nothing.
TEST_F(CommandRunnerTest, PresentationRules) {
  const struct {
    const char* name;
    std::string file;
    size_t clients;                   // command clients made
    std::vector<std::string> starts;  // the first client's StartPlayImage calls
  } cases[] = {
      {"three-digit code", Presentation("10.0.0.1", "2", "123"), 0, {}},
      {"leading zero in a group", Presentation("10.0.07.1", "2", "1234"), 0, {}},
      {"position 2", Presentation("10.0.0.1", "2", "1234"), 1, {"StartPlayImage 2"}},
      {"no position is full screen",
       Presentation("10.0.0.1", "", "1234"),
       1,
       {"StartPlayImage 128"}},
      {"unknown position with a code",
       Presentation("10.0.0.1", "7", "1234"),
       1,
       {"StartPlayImage 128"}},
      {"unknown position without a code", Presentation("10.0.0.1", "7", ""), 0, {}},
      {"no code, none optional", Presentation("10.0.0.1", "1", ""), 1, {}},
  };
  for (const auto& c : cases) {
    // Both are reset, so Clients() rebuilds an empty container for each case.
    clients_.reset();
    made_.clear();
    Run(c.file);
    EXPECT_EQ(Clients().size(), c.clients) << c.name;
    EXPECT_EQ(CallsOf(0, "StartPlayImage"), c.starts) << c.name;
  }
}

// An action that is not carried out says why, with the address or file the reason names; each
// step of every action is in the log, the login code never.
TEST_F(CommandRunnerTest, EveryActionNotCarriedOutSaysWhy) {
  using namespace beamora::sender;
  beamora::test::TempDir dir;
  const fs::path movie = dir.path() / "clip.mp4";
  WriteFile(movie, "x");
  const std::string missing = (dir.path() / "missing.mp4").string();
  const std::string video = "\nName=alice\nLoginCode=1234";
  // about carries the address, position or path that the reason names. It stays empty on success
  // and when the reason is the code itself.
  const struct {
    const char* name;
    std::string file;
    int connect, login, start;
    unsigned whyNot;
    std::string about;
    const char* logged;  // the last step in the log
  } cases[] = {
      {"login", "Action=Login\nIP=10.0.0.1\nLoginCode=1234", 0, 0, 0, 0, "",
       "Login 10.0.0.1: done"},
      {"address", "Action=Login\nIP=10.0.07.1\nLoginCode=1234", 0, 0, 0, kCommandBadAddressText,
       "10.0.07.1", "not an address"},
      {"code", "Action=Login\nIP=10.0.0.1\nLoginCode=12a4", 0, 0, 0, kCommandBadCodeText, "",
       "not a login code"},
      {"unreachable", "Action=Login\nIP=10.0.0.1\nLoginCode=1234", -5, 0, 0,
       kCommandUnreachableText, "10.0.0.1", "the receiver cannot be reached"},
      {"login refused", Presentation("10.0.0.1", "0", "1234"), 0, -6528101, 0,
       kCommandLoginRefusedText, "10.0.0.1", "the login failed (-6528101)"},
      {"no code", Presentation("10.0.0.1", "1", ""), 0, 0, 0, kCommandNeedsCodeText, "10.0.0.1",
       "the receiver needs a login code"},
      {"three digits", Presentation("10.0.0.1", "1", "123"), 0, 0, 0, kCommandBadCodeText, "",
       "not a login code"},
      {"position", Presentation("10.0.0.1", "7", ""), 0, 0, 0, kCommandBadPositionText, "7",
       "not a screen position"},
      {"start refused", Presentation("10.0.0.1", "2", "1234"), 0, 0, -6528302,
       kCommandNotCarriedOutText, "10.0.0.1", "the presentation did not start (-6528302)"},
      {"presenting", Presentation("10.0.0.1", "2", "1234"), 0, 0, 0, 0, "",
       "Presentation 10.0.0.1: presenting at position 2"},
      {"missing file", "Action=Video\nIP=10.0.0.1\nPath=" + missing + video, 0, 0, 0,
       kCommandNoFileText, missing, "the file cannot be opened"},
      {"playing", "Action=Video\nIP=10.0.0.1\nPath=" + movie.string() + video, 0, 0, 0, 0, "",
       "Video 10.0.0.1: playing the file"},
      {"stop of nothing", "Action=Stop\nIP=10.0.0.1", 0, 0, 0, kCommandNothingStartedText,
       "10.0.0.1", "no command started anything there"},
      {"pause of nothing", "Action=Pause\nIP=10.0.0.1", 0, 0, 0, kCommandNothingStartedText,
       "10.0.0.1", "no command started anything there"},
      {"unknown action", "Action=Dance", 0, 0, 0, 0, "", "Dance: nothing to do"},
  };
  for (const auto& c : cases) {
    clients_.reset();
    made_.clear();
    connect_ = c.connect;
    login_ = c.login;
    start_ = c.start;
    const fs::path file = dir.path() / "app.log";
    Logger log;
    ASSERT_EQ(log.open(file.c_str(), LogLevel::kDebug, false), 0);
    // The fixture hands log_ to each new runner. It is set back to null before the Logger leaves
    // scope, so no later Run writes to it.
    log_ = &log;
    const CommandOutcome outcome = Run(c.file);
    log_ = nullptr;
    EXPECT_EQ(outcome.whyNot, c.whyNot) << c.name;
    EXPECT_EQ(outcome.about, c.about) << c.name;
    EXPECT_FALSE(outcome.exit) << c.name;
    const std::string text = beamora::test::ReadFileText(file);
    // The text is cut at its final newline, and then the part after the previous newline is kept.
    // For "a\nb\n" this gives "b"; for a single line "b\n" the second search fails, npos + 1 wraps
    // to 0, and "b" is kept whole.
    std::string last = text.substr(0, text.find_last_of('\n'));
    last = last.substr(last.find_last_of('\n') + 1);
    EXPECT_NE(last.find(c.logged), std::string::npos) << c.name << ": " << text;
    // The literal code must not appear anywhere in the log, whichever step ended the action.
    EXPECT_EQ(text.find("1234"), std::string::npos) << c.name << ": the code is logged";
  }
}

TEST_F(CommandRunnerTest, LoginWithoutCodeNeedsTheRecordToAllowIt) {
  const struct {
    uint8_t byte81, byte97;
    bool login;
  } cases[] = {{1, 0, true}, {0, 1, true}, {0, 0, false}};
  for (const auto& c : cases) {
    clients_.reset();
    made_.clear();
    byte81_ = c.byte81;
    byte97_ = c.byte97;
    Run("Action=Login\nIP=10.0.0.9\nLoginCode=");
    ASSERT_EQ(made_.size(), 1u);
    EXPECT_EQ(made_[0]->CallsOf("Login").size(), c.login ? 1u : 0u)
        << int(c.byte81) << " " << int(c.byte97);
    // The connect is always made, with the address as inet_addr's value and 10 as the timeout,
    // before the record decides about the login.
    EXPECT_EQ(made_[0]->CallsOf("ConnectToDeviceThruIP"),
              std::vector<std::string>{"ConnectToDeviceThruIP " +
                                       std::to_string(::inet_addr("10.0.0.9")) + " 10"});
  }
  // The desktop user's name stands in for a missing one.
  EXPECT_EQ(made_.size(), 1u);
  byte81_ = 1;
  clients_.reset();
  made_.clear();
  // With no Name line, Login receives "desk", and the recorded call shows the code as "****".
  Run("Action=Login\nIP=10.0.0.9\nLoginCode=1234");
  EXPECT_EQ(
      made_[0]->CallsOf("Login"),
      std::vector<std::string>{"Login " + std::to_string(::inet_addr("10.0.0.9")) + " desk ****"});
}

// Each presentation makes a client and logs it in, even one past the fourth; the limit holds back
// the start, not the client, so five exist.
TEST_F(CommandRunnerTest, AtMostFourCommandClientsPresent) {
  for (int i = 1; i <= 5; ++i) Run(Presentation("10.0.0." + std::to_string(i), "0", "1234"));
  ASSERT_EQ(made_.size(), 5u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(CallsOf(i, "StartPlayImage").size(), 1u) << i;
  EXPECT_EQ(CallsOf(4, "Login").size(), 1u);
  EXPECT_TRUE(CallsOf(4, "StartPlayImage").empty());
  // One stops: the fifth may present now, and the same client is used again.
  Run("Action=Stop\nIP=10.0.0.2");
  // Stop calls both StopVideoFile and StopPlayImage, whatever the client was doing.
  EXPECT_EQ(CallsOf(1, "StopVideoFile").size(), 1u);
  EXPECT_EQ(CallsOf(1, "StopPlayImage").size(), 1u);
  Run(Presentation("10.0.0.5", "3", "1234"));
  EXPECT_EQ(CallsOf(4, "StartPlayImage"), std::vector<std::string>{"StartPlayImage 3"});
  EXPECT_EQ(CallsOf(4, "Login").size(), 1u);  // still logged in
  EXPECT_EQ(made_.size(), 5u);
}

// The second Pause resumes with StartPlayImage 128, not the earlier position 2, so the position is
// not kept across a pause.
TEST_F(CommandRunnerTest, PauseTwiceResumesFullScreen) {
  Run(Presentation("10.0.0.1", "2", "1234"));
  Run("Action=Pause\nIP=10.0.0.1");
  Run("Action=Pause\nIP=10.0.0.1");
  EXPECT_EQ(CallsOf(0, "PausePlayImage").size(), 1u);
  EXPECT_EQ(CallsOf(0, "StartPlayImage"),
            (std::vector<std::string>{"StartPlayImage 2", "StartPlayImage 128"}));
  // An address without a client does nothing and makes none.
  Run("Action=Pause\nIP=10.0.0.2");
  Run("Action=Stop\nIP=10.0.0.2");
  // Pause and Stop only look clients up by address and never make one.
  EXPECT_EQ(Clients().size(), 1u);
}

TEST_F(CommandRunnerTest, OneVideoAtATime) {
  beamora::test::TempDir dir;
  const fs::path movie = dir.path() / "a movie.mp4";
  WriteFile(movie, "x");
  const std::string tail = "\nName=alice\nLoginCode=1234";
  Run("Action=Video\nIP=10.0.0.1\nPath=" + (dir.path() / "missing.mp4").string() + tail);
  EXPECT_TRUE(CallsOf(0, "PlayVideoFileW").empty());
  Run("Action=Video\nIP=10.0.0.1\nPath=" + movie.string() + tail);
  // The path is passed whole, blanks included, followed by the two recorded arguments 1 and 0.
  EXPECT_EQ(CallsOf(0, "PlayVideoFileW"),
            std::vector<std::string>{"PlayVideoFileW " + movie.string() + " 1 0"});
  Run("Action=Video\nIP=10.0.0.2\nPath=" + movie.string() + tail);
  EXPECT_TRUE(CallsOf(1, "PlayVideoFileW").empty());
  // Pause on a playing client pauses the file.
  Run("Action=Pause\nIP=10.0.0.1");
  EXPECT_EQ(CallsOf(0, "PauseResumeVideoFile").size(), 1u);
}

// StopAll stops every client without exiting. Exit stops them all again and reports exit, so each
// client sees two calls of each stop.
TEST_F(CommandRunnerTest, StopAllAndExit) {
  Run(Presentation("10.0.0.1", "1", "1234"));
  Run(Presentation("10.0.0.2", "2", "1234"));
  Run("Action=StopAll");
  EXPECT_EQ(exits_, 0);
  Run("Action=Exit");
  EXPECT_EQ(exits_, 1);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(CallsOf(i, "StopPlayImage").size(), 2u) << i;
    EXPECT_EQ(CallsOf(i, "StopVideoFile").size(), 2u) << i;
  }
  // Unknown or lower-case actions do nothing.
  Run("Action=exit");
  Run("Action=");
  Run("");
  EXPECT_EQ(exits_, 1);
}

TEST_F(CommandRunnerTest, ClientsAreBoundedAndFailedConnectsDropped) {
  connect_ = -5;
  EXPECT_EQ(Clients().Create("10.0.0.1"), -1);
  EXPECT_EQ(Clients().size(), 0u);
  EXPECT_EQ(made_.size(), 1u);  // made, asked, and dropped
  connect_ = 0;
  for (size_t i = 0; i < beamora::sender::kMostCommandClients; ++i) {
    EXPECT_EQ(Clients().Create("10.0.1." + std::to_string(i)), static_cast<int>(i));
  }
  EXPECT_EQ(Clients().Create("10.0.2.1"), -1);
  EXPECT_EQ(Clients().Create("10.0.1.3"), 3);
  EXPECT_EQ(Clients().Find("10.0.1.3"), 3);
  EXPECT_EQ(Clients().Find("10.0.1.03"), -1);
}

// The hand-over's thread: a read request never waits for an action (one blocked on its receiver
// included), actions run one at a time in the order asked on a thread of their own, and what the
// window must do comes back as notes after a notice.
class BlockingConnectClient : public RecordingClient {
 public:
  // Holds references to the state owned by the checking thread; connect blocks on them until that
  // thread sets the flag.
  BlockingConnectClient(std::mutex& mutex, std::condition_variable& cv, bool& open)
      : mutex_(mutex), cv_(cv), open_(open) {}
  int ConnectToDeviceThruIP(uint32_t ip, ReceiverRecord& record, int timeoutSeconds) override {
    RecordingClient::ConnectToDeviceThruIP(ip, record, timeoutSeconds);
    std::unique_lock lock(mutex_);
    // The wait rechecks open_ under the lock, so a notify that comes before the wait is not lost.
    cv_.wait(lock, [this] { return open_; });
    return 0;
  }
  // Login succeeds without being recorded.
  int Login(uint32_t, const char*, const char*) override { return 0; }

 private:
  std::mutex& mutex_;
  std::condition_variable& cv_;
  bool& open_;
};

TEST(CommandHandOverThread, ReadsNeverWaitAndNotesComeBackInOrder) {
  using beamora::sender::CommandHandOver;
  beamora::test::TempDir dir;
  const fs::path file = dir.path() / "commandline.txt";
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int notices = 0;
  std::thread::id actionThread;
  // The factory runs on the action thread, so actionThread records that thread for the later check
  // that actions leave the calling thread free.
  CommandHandOver handOver([&] {
    actionThread = std::this_thread::get_id();
    return std::make_unique<CommandClients>(
        [&] { return std::make_unique<BlockingConnectClient>(mutex, cv, open); });
  });
  // The second callback is the notice: it counts under the same mutex the client waits on and
  // wakes the checking thread.
  handOver.Start(
      nullptr,
      [&] {
        std::lock_guard lock(mutex);
        ++notices;
        cv.notify_all();
      },
      file.string());
  // A login whose receiver does not answer yet: the request returns at once all the same.
  WriteFile(file, "Action=Login\nIP=10.0.0.1\nLoginCode=1234");
  handOver.ReadCommandFile();
  // The wait is for the file to vanish, polling for up to ten seconds: the action thread takes the
  // file, then blocks in connect.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (fs::exists(file) && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(fs::exists(file)) << "the file was not taken";
  // Asked while the login waits: carried out after it, in order.
  WriteFile(file, "Action=Stop\nIP=10.0.0.07");
  const auto asked = std::chrono::steady_clock::now();
  // The request must return within 500 ms and leave the file in place, because the action thread
  // is still blocked and reads this file only when it reaches this request.
  handOver.ReadCommandFile();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));
  EXPECT_TRUE(fs::exists(file)) << "read before the action under way ended";
  {
    std::unique_lock lock(mutex);
    EXPECT_EQ(notices, 0);
    // Setting the flag under the lock and notifying lets the blocked connect return, so the queued
    // stop can run after the login.
    open = true;
    cv.notify_all();
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return notices == 1; }));
  }
  EXPECT_NE(actionThread, std::this_thread::get_id());
  // TakeNotes hands over the pending notes and empties the list, as the empty result after the
  // exit note shows.
  std::vector<CommandHandOver::Note> notes = handOver.TakeNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_FALSE(notes[0].exit);
  EXPECT_EQ(notes[0].whyNot, beamora::sender::kCommandBadAddressText);
  beamora::ui::RegisterStrings(beamora::ui::skin::StringTable());
  EXPECT_EQ(CommandHandOver::NoteText(notes[0]),
            L"A command given to another start of this program was not carried out:\n"
            L"10.0.0.07 is not a receiver's address.");
  WriteFile(file, "Action=Exit");
  handOver.ReadCommandFile();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return notices == 2; }));
  }
  notes = handOver.TakeNotes();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].exit);
  EXPECT_TRUE(handOver.TakeNotes().empty());
  handOver.Stop();
  // A second Stop is allowed.
  handOver.Stop();
  // Stopped: a request does nothing.
  WriteFile(file, "Action=Exit");
  handOver.ReadCommandFile();
  // Once stopped, a read request leaves the file on disk.
  EXPECT_TRUE(fs::exists(file));
}

// Next consumes one line per call and returns its value only when that line starts with the key.
// "IP=" meets the LoginCode line and gets "", "LoginCode=" then meets the IP line, and after that
// nothing is left. Only the leading key is stripped, so "Path=/a/Path=b" keeps its inner "Path=".
TEST(CommandFileLines, ValuesInOrder) {
  CommandFileLines lines("Action=Login\nLoginCode=1234\nIP=10.0.0.1");
  EXPECT_EQ(lines.Next("Action="), "Login");
  // Each value takes the next line, whatever key it holds.
  EXPECT_EQ(lines.Next("IP="), "");
  EXPECT_EQ(lines.Next("LoginCode="), "");
  EXPECT_EQ(lines.Next("LoginCode="), "");
  CommandFileLines path("Path=/a/Path=b");
  EXPECT_EQ(path.Next("Path="), "/a/Path=b");
}

TEST(TakeCommandFile, ReadOnceAndLongLinesRefused) {
  beamora::test::TempDir dir;
  const std::string file = (dir.path() / "commandline.txt").string();
  EXPECT_FALSE(TakeCommandFile(file));
  WriteFile(file, "Action=Stop\nIP=10.0.0.3");
  EXPECT_EQ(TakeCommandFile(file), std::optional<std::string>("Action=Stop\nIP=10.0.0.3"));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(TakeCommandFile(file));  // a later read request finds nothing
  // A line of exactly kMostCommandLineBytes is accepted; one byte more is refused.
  const std::string longest(beamora::sender::kMostCommandLineBytes - 6,
                            'a');  // "Path=/" + it: 4096
  WriteFile(file, "Action=Video\nPath=/" + longest);
  EXPECT_TRUE(TakeCommandFile(file));
  WriteFile(file, "Action=Video\nPath=/" + longest + "x");
  // A refused file is still removed, and no other file is left behind in the folder.
  EXPECT_FALSE(TakeCommandFile(file));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::is_empty(dir.path()));
  fs::create_directory(file);
  // A directory at the path is refused rather than read.
  EXPECT_FALSE(TakeCommandFile(file));
}

// A command client's events reach no window: the bar follows the window's own client only.
class SilentConnectClient : public CKVQZSClientEx {
 public:
  // Connect succeeds at once and records nothing.
  int ConnectToDeviceThruIP(uint32_t, ReceiverRecord&, int) override { return 0; }
};

// The sink keeps the event names it receives; every other answer is fixed at zero or null.
class WindowSink : public MainDlgEventSink {
 public:
  void QZSClientEXDoEvent(const wchar_t* name) override { events.push_back(name); }
  uint8_t VideoStopFlag() const override { return 0; }
  uint8_t AudioRouteFlag1() const override { return 0; }
  uint8_t AudioRouteFlag2() const override { return 0; }
  beamora::ui::HWND MainWindowHandle() const override { return nullptr; }
  std::vector<std::wstring> events;
};

TEST(CommandClientEvents, StayAwayFromTheWindow) {
  // Clients made by CommandClients get the address text as their selection but no event sink, so
  // their event handlers have nothing to pass events to.
  CommandClients clients([] { return std::make_unique<SilentConnectClient>(); });
  ASSERT_EQ(clients.Create("10.0.0.1"), 0);
  auto& command = dynamic_cast<CKVQZSClientEx&>(clients.at(0));
  EXPECT_EQ(command.Selection().addressText, "10.0.0.1");
  command.OnStopVideo("http://x/", CmdClient::Tail{});
  command.OnStartPlayImage(1);
  command.OnConnectClose();
  // The window's own client still passes its media stop on.
  WindowSink window;
  SilentConnectClient own;
  // OnStopVideo reaches a window only once a sink is set; the sink then receives it by the name
  // "OnStopVideo".
  own.SetEventSink(&window, L"CKVinMainDlg");
  own.OnStopVideo("http://x/", CmdClient::Tail{});
  EXPECT_EQ(window.events, std::vector<std::wstring>{L"OnStopVideo"});
}

}  // namespace
