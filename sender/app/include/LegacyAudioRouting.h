#pragma once
// The presentation's audio routing on older systems (every OS code but 13, 14 and 15 of
// GetWindowsVersionCode; on those it is dormant): at start the legacy mixer records the PC's own
// output (AudioRouting.h), else the sound-device helper Tuneset is started; each presentation
// start tells the repeater which real device to play to and starts Tuneset, which its window
// "Cardpicker" is asked to apply (command 1032), and the audio repeater; the exit puts the
// recording source back.
//
// The helpers are outside programs: Tuneset from the program's folder, the repeater and the
// core-audio program from the paths the installation wrote to "SOFTWARE\KORVA". Each is started
// from an argument vector, never through a shell, and only from an absolute path that nobody
// but its owner (root or this user) can change (IsTrustedProgram).
//
// The waits between the helpers' steps end as soon as what they wait for has happened (the
// window is there, the helper is done) and never last longer than the bound each step has
// (Tuneset's start and apply, the core-audio program's run); the owner's destructor ends them and
// joins the threads.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EnvironmentInfo.h"

class Logger;

inline constexpr unsigned kCardpickerApply = 1032;
inline constexpr wchar_t kCardpickerTitle[] = L"Cardpicker";
inline constexpr char kTunesetProgram[] = "Tuneset";

// Whether path names a program that may be started: absolute, a regular executable file owned
// by root or this user, and neither it nor any folder above it writable by anyone else.
bool IsTrustedProgram(const std::string& path);
// 1 when a process named "Tuneset" runs, else 0.
int FindTunesetProcess();
// Starts file with parameters, detached, when IsTrustedProgram allows it; its process id, or 0
// when nothing was started.
pid_t ShellOpenHidden(const std::string& file, const std::vector<std::string>& parameters);

class LegacyAudioRouting {
 public:
  // osCode: GetWindowsVersionCode numbering. record: the environment record (copied; its OS
  // code is GetOSCode's). programFolder: where Tuneset is found.
  LegacyAudioRouting(int osCode, const EnvironmentInfo& record, std::string programFolder,
                     Logger* logger = nullptr);
  // Ends every wait and joins the threads.
  ~LegacyAudioRouting();
  LegacyAudioRouting(const LegacyAudioRouting&) = delete;
  LegacyAudioRouting& operator=(const LegacyAudioRouting&) = delete;

  // Start-up: puts back what a crashed run left selected, then on older codes selects the
  // recording source and writes "HaveMixer".
  void StartMixerHelper();
  // Start-up, after it: on older codes without a recording source, the Tuneset thread.
  void StartTunesetHelper();
  // A presentation started: SwitchAudioToVirtualDevice on a thread of its own.
  void StartAudioSwitch();
  void SwitchAudioToVirtualDevice();
  void SetRepeaterOutputDevice();
  // Whether the sound can be projected: a recording source was selected, or the preferred
  // devices (the default sink and source) are both virtual ones.
  bool FindVirtualAudioDevices();
  // Exit: the recording source goes back when one was selected.
  void RestoreMixerLine();
  // Waits until the threads started so far have ended (tests; the destructor does it too).
  void JoinThreads();

  bool stereoSource() const { return stereoSource_; }
  bool virtualAudio() const { return virtualAudio_; }
  bool switchBusy() const { return switchBusy_; }
  bool tunesetStarted() const { return tunesetStarted_; }
  bool dormant() const { return osCode_ >= 13 && osCode_ <= 15; }

 private:
  bool TunesetThreadProc();
  // Starts Tuneset and has its window apply the devices; log lines when log is set.
  void RunTuneset(bool log);
  // The installation's helper path under "SOFTWARE\KORVA" (empty when missing or unusable).
  static std::string HelperPath(const wchar_t* value);
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Waits up to limit for done(); false when it never came (or the routing ends).
  template <typename Done>
  bool WaitUntil(std::chrono::milliseconds limit, Done done);
  void StartThread(std::function<void()> body);

  const int osCode_;
  EnvironmentInfo record_;
  const std::string programFolder_;
  Logger* logger_;
  std::atomic<bool> audioPrograms_{true};
  std::atomic<bool> tunesetStarted_{false};
  std::atomic<bool> stereoSource_{false};
  std::atomic<bool> switchBusy_{false};
  std::atomic<bool> virtualAudio_{false};

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;
};
