// The start-up decisions: which command lines are handed over, to whom, and when this process
// becomes the running sender. The platform double records every outside call in order.
#include "MainApp.h"

#include <gtest/gtest.h>

#include "beamora/base/SystemError.h"
#include "beamora/ui/Messages.h"

namespace {

using beamora::sender::CKVinMainApp;
using beamora::sender::StartupPlatform;
using Args = std::vector<std::string>;

// Each wide character is cut down to one char, so only plain ASCII names such as "Plivon" and
// "Beamora Sender" come out readable in the recorded calls.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Windows: "Plivon" (pid 1), its "Plivon_common" windows (pid 1, handles 10, 11, ...), a running
// sender (pid 2). Closing a common window removes it. A sender that is still starting holds the
// mutex but has no window yet: its window is found from the window_from'th search on (0: never),
// and it takes a waiting mark itself when mark_taken.
class RecordingPlatform : public StartupPlatform {
 public:
  RecordingPlatform(bool plivon, int commons, bool running, int window_from = 1,
                    bool mark_taken = false)
      : plivon_(plivon),
        commons_(commons),
        running_(running),
        window_from_(window_from),
        mark_taken_(mark_taken) {}

  int SaveCommandFile(const Args& args) override {
    std::string line;
    for (const std::string& arg : args) line += (line.empty() ? "" : " ") + arg;
    calls.push_back("save " + line);
    return save_fails_ ? beamora::base::kErrorDiskFull : 0;
  }
  // Answers from the constructor's flags only. It records every search, found or not, so the
  // expected lists show each look the start-up takes.
  std::optional<Window> FindWindow(const std::wstring& class_name,
                                   const std::wstring& title) override {
    calls.push_back("find " + Narrow(class_name) + "/" + Narrow(title));
    if (class_name == L"Plivon" && title == L"Plivon" && plivon_) return Window{1, 1};
    // The handle is 9 plus the count still open. With two commons the first search gives 11; after
    // a Close it gives 10; after another it finds nothing.
    if (class_name == L"Plivon" && title == L"Plivon_common" && commons_ > 0) {
      return Window{1, static_cast<uint64_t>(9 + commons_)};
    }
    // Thanks to short-circuiting, sender_searches_ only counts searches made while a sender runs
    // and window_from is positive. With window_from 2, the first such search misses and the second
    // returns pid 2, handle 5.
    if (class_name == L"Beamora Sender" && title.empty() && running_ && window_from_ > 0 &&
        ++sender_searches_ >= window_from_)
      return Window{2, 5};
    return std::nullopt;
  }
  // The LPARAM is not recorded, and every post succeeds. The message is recorded as a plain
  // number, which is why the restore line pairs 274 with SC_RESTORE.
  bool Post(const Window& window, unsigned message, uintptr_t wParam, intptr_t) override {
    calls.push_back("post " + std::to_string(window.pid) + ":" + std::to_string(window.handle) +
                    " " + std::to_string(message) + "/" + std::to_string(wParam));
    return true;
  }
  void Hide(const Window& window) override {
    calls.push_back("hide " + std::to_string(window.handle));
  }
  void Close(const Window& window) override {
    calls.push_back("close " + std::to_string(window.handle));
    // Lowering the count makes the next Plivon_common search return the next lower handle, or
    // nothing at zero. CommonWindowThatStays relies on this never reaching zero.
    --commons_;
  }
  void Sleep(unsigned ms) override { calls.push_back("sleep " + std::to_string(ms)); }
  int TakeMutex() override {
    calls.push_back("mutex");
    // A running sender holds the mutex, so this start is told it already exists. RunMainWindow
    // clears running_, so later searches find no sender.
    return running_ ? beamora::base::kErrorAlreadyExists : 0;
  }
  int MarkCommandWaiting() override {
    calls.push_back("mark");
    return mark_fails_ ? beamora::base::kErrorAccessDenied : 0;
  }
  // True means this start took its own waiting mark back. False means the sender that came up has
  // already taken it.
  bool TakeCommandWaitingMark() override {
    calls.push_back("take mark");
    return !mark_taken_;
  }
  void RunMainWindow(bool readCommandFile) override {
    calls.push_back(readCommandFile ? "run, reading the command file" : "run");
    running_ = false;  // our own window is gone when the loop returns
  }
  void Tell(const std::string& line) override { calls.push_back("tell " + line); }
  void FailMarks() { mark_fails_ = true; }
  void FailSaves() { save_fails_ = true; }

  std::vector<std::string> calls;

 private:
  bool plivon_;
  int commons_;
  bool running_;
  int window_from_;
  bool mark_taken_;
  bool mark_fails_ = false;
  bool save_fails_ = false;
  int sender_searches_ = 0;
};

// Each row gives the arguments, the platform's state and the exact ordered calls the start must
// make. An empty list, as in "firewall only", means the start makes no outside call at all.
TEST(MainAppTest, StartTable) {
  const std::string restore = "post 2:5 274/" + std::to_string(beamora::ui::SC_RESTORE);
  // The same post goes to Plivon's window (1:1) or to the running sender's (2:5), depending on who
  // receives the hand-over.
  const std::string read_plivon = "post 1:1 273/10291";
  const std::string read_running = "post 2:5 273/10291";
  const struct {
    const char* name;
    Args args;
    bool plivon;
    int commons;
    bool running;
    std::vector<std::string> calls;
    // These defaults let most rows omit the last two fields: the window is found on the first
    // search, and the mark is not taken by the sender.
    int window_from = 1;
    bool mark_taken = false;
  } cases[] = {
      {"firewall only", {"CreateFireWall"}, true, 1, true, {}},
      {"lower-case firewall is handed over",
       {"createfirewall"},
       false,
       0,
       false,
       {"save createfirewall", "find Plivon/Plivon", "mutex", "run, reading the command file",
        "find Beamora Sender/"}},
      {"marker: no command file",
       {"/kelto"},
       true,
       1,
       false,
       {"mutex", "run", "find Beamora Sender/"}},
      {"empty, sender running", {}, false, 0, true, {"mutex", "find Beamora Sender/", restore}},
      {"stop with Plivon",
       {"-X", "10.0.0.3"},
       true,
       2,
       true,
       {"save -X 10.0.0.3", "find Plivon/Plivon", "hide 1", "find Plivon/Plivon_common", "close 11",
        "sleep 1000", "find Plivon/Plivon_common", "close 10", "sleep 1000",
        "find Plivon/Plivon_common", "sleep 1000", read_plivon}},
      {"stop without Plivon, sender running",
       {"-X", "10.0.0.3"},
       false,
       0,
       true,
       {"save -X 10.0.0.3", "find Plivon/Plivon", "mutex", "find Beamora Sender/", restore,
        read_running}},
      {"stop, nothing running: this start carries it out",
       {"-X", "10.0.0.3"},
       false,
       0,
       false,
       {"save -X 10.0.0.3", "find Plivon/Plivon", "mutex", "run, reading the command file",
        "find Beamora Sender/"}},
      {"stop, sender starting: it reads the file once up",
       {"-X", "10.0.0.3"},
       false,
       0,
       true,
       {"save -X 10.0.0.3", "find Plivon/Plivon", "mutex", "find Beamora Sender/", "mark",
        "find Beamora Sender/"},
       0},
      {"stop, sender came up meanwhile and took the mark",
       {"-X", "10.0.0.3"},
       false,
       0,
       true,
       {"save -X 10.0.0.3", "find Plivon/Plivon", "mutex", "find Beamora Sender/", "mark",
        "find Beamora Sender/", "take mark", restore},
       2,
       true},
      {"stop, sender came up meanwhile without the mark",
       {"-X", "10.0.0.3"},
       false,
       0,
       true,
       {"save -X 10.0.0.3", "find Plivon/Plivon", "mutex", "find Beamora Sender/", "mark",
        "find Beamora Sender/", "take mark", restore, read_running},
       2},
      {"empty, sender starting: nothing to mark",
       {},
       false,
       0,
       true,
       {"mutex", "find Beamora Sender/"},
       0},
  };
  // Each row gets a fresh platform and app, so no search count or closed window carries over.
  // InitInstance is expected to return false in every row, including those that ran the main
  // window.
  for (const auto& c : cases) {
    RecordingPlatform platform(c.plivon, c.commons, c.running, c.window_from, c.mark_taken);
    CKVinMainApp app(platform);
    EXPECT_FALSE(app.InitInstance(c.args)) << c.name;
    EXPECT_EQ(platform.calls, c.calls) << c.name;
  }
}

// A start whose command cannot be marked as waiting tells the window itself once it is up, or
// says that it could not; one whose command file cannot be written says so and goes on.
TEST(MainAppTest, AnUnmarkedCommandIsNeverLostWithoutAWord) {
  {
    // The window turns up on the fourth search. With the mark failing, the start sleeps 100 ms
    // between looks, giving three sleeps, and then restores and posts to the found window.
    RecordingPlatform platform(false, 0, true, 4);
    platform.FailMarks();
    CKVinMainApp app(platform);
    app.InitInstance({"-K"});
    const std::vector<std::string> expected = {
        "save -K",
        "find Plivon/Plivon",
        "mutex",
        "find Beamora Sender/",
        "mark",
        "sleep 100",
        "find Beamora Sender/",
        "sleep 100",
        "find Beamora Sender/",
        "sleep 100",
        "find Beamora Sender/",
        "post 2:5 274/" + std::to_string(beamora::ui::SC_RESTORE),
        "post 2:5 273/10291"};
    EXPECT_EQ(platform.calls, expected);
  }
  {
    // A window_from of 0 means the window is never found. The looks stop after kMostWindowLooks
    // sleeps, and the last call tells that the command was not handed over.
    RecordingPlatform platform(false, 0, true, 0);
    platform.FailMarks();
    CKVinMainApp app(platform);
    app.InitInstance({"-K"});
    EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), "sleep 100"),
              CKVinMainApp::kMostWindowLooks);
    ASSERT_TRUE(platform.calls.back().starts_with("tell the command was not handed over"))
        << platform.calls.back();
  }
  {
    // The failed save is reported straight after the save call, at index 1. The hand-over still
    // goes on, ending with the post to the running sender.
    RecordingPlatform platform(false, 0, true);
    platform.FailSaves();
    CKVinMainApp app(platform);
    app.InitInstance({"-K"});
    ASSERT_GE(platform.calls.size(), 2u);
    EXPECT_TRUE(platform.calls[1].starts_with("tell the command file could not be written"))
        << platform.calls[1];
    EXPECT_EQ(platform.calls.back(), "post 2:5 273/10291");
  }
}

// A "Plivon_common" window that never closes does not hold the start-up for ever.
TEST(MainAppTest, CommonWindowThatStaysIsClosedABoundedNumberOfTimes) {
  // About a million commons cannot all close within the bound, so the sleeps count exactly
  // kMostCommonCloses. Plivon is still sent the command afterwards.
  RecordingPlatform platform(true, 1 << 20, false);
  CKVinMainApp app(platform);
  app.InitInstance({"-A"});
  EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), "sleep 1000"),
            CKVinMainApp::kMostCommonCloses);
  EXPECT_EQ(platform.calls.back(), "post 1:1 273/10291");
}

}  // namespace
