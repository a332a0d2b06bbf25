#pragma once
// How the running sender ends when nobody chose the exit: a termination signal (SIGTERM; SIGHUP
// when its terminal or session goes; SIGINT, Ctrl+C in a terminal) or the loss of its display
// (the session ended). Either way the main window's exit runs and puts back what the sender
// changed (the sound, the power hold and the screen saver, the display settings, the Wi-Fi), in
// bounded time: when the process has not ended kMostEndMs after the end began, it ends at once
// with a line on standard error, and what the exit could not put back is repaired by the next
// start, as after a crash.
//
// The signal handlers only write the signal's number into a pipe (nothing else is safe in a
// handler); a thread of this object reads it and hands the end to the main window through the
// notice the window gives (a posted message). A signal caught before the window gives its notice
// waits for it. A signal the starter ignores (nohup, a shell's background job) stays ignored.
// One object per process, made before the main window and gone after it; the handlers that
// were there before come back when it goes.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <thread>

namespace beamora::sender {

class SessionEnd {
 public:
  // Time from the end's start (the first signal, or Begin) to the process's forced end.
  static constexpr int kMostEndMs = 15000;
  static constexpr int kSignals[] = {SIGINT, SIGHUP, SIGTERM};

  // Run on this object's thread; must only hand the end over (post), never run it.
  using Notice = std::function<void()>;

  // bound: the time from the end's start to the forced end (tests shorten it).
  explicit SessionEnd(std::chrono::milliseconds bound = std::chrono::milliseconds(kMostEndMs));
  ~SessionEnd();
  SessionEnd(const SessionEnd&) = delete;
  SessionEnd& operator=(const SessionEnd&) = delete;

  // The window's notice (null: none any more). A signal caught before is handed over at once.
  void SetNotice(Notice notice);
  // An end that no signal started (the display went away): only the time bound starts.
  void Begin();
  // The first signal caught; 0 while none came.
  int caught() const { return caught_.load(); }

 private:
  void Run();
  void Deliver();

  const std::chrono::milliseconds bound_;
  int pipe_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  Notice notice_;
  bool pending_ = false;
  std::atomic<int> caught_{0};
  std::optional<std::chrono::steady_clock::time_point> deadline_;  // the watch thread's own
  struct sigaction previous_[std::size(kSignals)] = {};
};

}  // namespace beamora::sender
