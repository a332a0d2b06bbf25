/*
 * Routes presentation sound on older systems by starting external helper programs and steering
 * them through the registry and a window message. StartMixerHelper decides whether a stereo
 * recording source is used and publishes that as a registry flag. Without one, StartTunesetHelper
 * and StartAudioSwitch run Tuneset on worker threads, press apply in its card picker window, and
 * start the core-audio and repeater helpers whose paths the registry holds. Every helper passes
 * IsTrustedProgram first and runs detached with its standard streams sent to null. Workers live in
 * workers_ under mutex_, and WaitUntil returns early once the destructor sets stopping_.
 */
#include "LegacyAudioRouting.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "AudioRouting.h"
#include "LogPrint.h"
#include "beamora/audio/PulseSinks.h"
#include "beamora/base/Process.h"
#include "beamora/base/ProcessList.h"
#include "beamora/base/RegistryStore.h"
#include "beamora/base/SystemError.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/WindowRegistry.h"

namespace {

using beamora::base::RegistryKey;
using namespace std::chrono_literals;

constexpr wchar_t kKorvaKey[] = L"SOFTWARE\\KORVA";
constexpr wchar_t kRepeaterKey[] = L"SOFTWARE\\KORVA\\AudioRepeater";
constexpr wchar_t kMixerFlagKey[] = L"SOFTWARE\\korva";
// The helpers' paths are read up to this many characters, as the installation writes them.
constexpr size_t kMostPathChars = 260;

// Limits for Tuneset's window to appear, for it to close after apply, and for each core-audio run
// to end.
constexpr auto kTunesetStartWait = 1500ms;
constexpr auto kTunesetApplyWait = 4000ms;
constexpr auto kCoreAudioWait = 1000ms;
// Conditions are checked about every 20 ms, so a 1500 ms wait makes roughly 75 checks.
constexpr auto kPollStep = 20ms;

// Owned by root or by this effective user, and writable by neither group nor others.
bool TrustedEntry(const struct stat& st) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Ended: gone from /proc, or a zombie its reaper has not collected yet.
bool ProcessGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  // The state letter follows the last ')' and a space, because the name in parentheses may itself
  // hold ')' or spaces; for '12 (a) b) Z 1' the letter is Z. An unreadable file counts as ended.
  const size_t end = text.rfind(')');
  return end == std::string::npos || end + 2 >= text.size() || text[end + 2] == 'Z' ||
         text[end + 2] == 'X';
}

bool CardpickerShown() {
  return beamora::ui::WindowRegistry::FindWindow(L"", kCardpickerTitle).has_value();
}

// The running program's file name, or empty if its link cannot be read; Tuneset gets it as its
// only argument.
std::string SelfName() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
}

}  // namespace

bool IsTrustedProgram(const std::string& path) {
  // Only absolute paths are accepted; realpath then resolves links, so every check below is made
  // on the real file.
  if (path.empty() || path.front() != '/') return false;
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return false;
  const std::filesystem::path file(real);
  ::free(real);
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !TrustedEntry(st) ||
      ::access(file.c_str(), X_OK) != 0)
    return false;
  // Each folder from the file's own up to the root must pass; one that cannot be stat'ed fails the
  // whole path.
  for (std::filesystem::path folder = file.parent_path();; folder = folder.parent_path()) {
    if (::stat(folder.c_str(), &st) != 0) return false;
    // A shared folder with the sticky bit (/tmp) lets no one else rename or remove what it holds,
    // and what it holds on the way down is checked itself.
    const bool sticky_shared =
        (st.st_mode & S_ISVTX) != 0 && (st.st_uid == 0 || st.st_uid == ::geteuid());
    if (!TrustedEntry(st) && !sticky_shared) return false;
    if (folder == folder.root_path()) return true;
  }
}

int FindTunesetProcess() {
  // Returns 1 as soon as one process of that name is still running, zombies aside, else 0.
  for (const auto& p : beamora::base::FindProcessesByName(kTunesetProgram))
    if (!ProcessGone(p.pid)) return 1;
  return 0;
}

pid_t ShellOpenHidden(const std::string& file, const std::vector<std::string>& parameters) {
  // Returns 0 when the file is not trusted or cannot be started, else the child's pid; the path
  // itself is the first argument.
  if (!IsTrustedProgram(file)) return 0;
  std::vector<std::string> argv{file};
  argv.insert(argv.end(), parameters.begin(), parameters.end());
  beamora::base::SpawnOptions options;
  options.stdin_to = beamora::base::StdioTarget::Null();
  options.stdout_to = beamora::base::StdioTarget::Null();
  options.stderr_to = beamora::base::StdioTarget::Null();
  pid_t pid = 0;
  return beamora::base::StartDetached(argv, options, &pid) == 0 ? pid : 0;
}

LegacyAudioRouting::LegacyAudioRouting(int osCode, const EnvironmentInfo& record,
                                       std::string programFolder, Logger* logger)
    : osCode_(osCode), record_(record), programFolder_(std::move(programFolder)), logger_(logger) {}

// stopping_ is set under the lock so a waiting WaitUntil sees it between checks, and the notify
// cuts its sleep short; joining still waits for each body to return.
LegacyAudioRouting::~LegacyAudioRouting() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  JoinThreads();
}

void LegacyAudioRouting::JoinThreads() {
  // Threads are taken out under the lock and joined outside it: a body in WaitUntil needs mutex_
  // to see stopping_, so joining while holding it would hang.
  std::vector<Worker> workers;
  {
    const std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (Worker& w : workers) w.thread.join();
}

void LegacyAudioRouting::StartThread(std::function<void()> body) {
  const std::lock_guard lock(mutex_);
  if (stopping_) return;
  // Threads that have ended are joined here, so one run of presentations does not pile them up.
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (*it->done) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
  // The flag is shared by the thread and its record and set only after the body returns, so
  // joining a done thread does not wait on its work.
  auto done = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back({std::thread([body = std::move(body), done] {
                        body();
                        *done = true;
                      }),
                      done});
}

// Returns true once the condition holds, and false when the limit passes or stopping_ is set;
// stopping is checked before each poll.
template <typename Done>
bool LegacyAudioRouting::WaitUntil(std::chrono::milliseconds limit, Done done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return false;
    lock.unlock();
    // The condition runs without the lock, so a slow check such as a window lookup does not hold
    // up StartThread or the destructor.
    const bool now = done();
    lock.lock();
    if (now) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    wake_.wait_for(lock, kPollStep);
  }
}

void LegacyAudioRouting::Log(const char* format, ...) {
  if (logger_ == nullptr) return;
  char text[512];
  va_list args;
  va_start(args, format);
  // Longer messages are cut to 511 characters; the text then goes in as a %s argument, so any % in
  // it is printed as is.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The trace is the main window's: its lines carry the window's source name.
  LogPrint(*logger_, "KVinMainDlg", __LINE__, LogLevel::kDebug, "%s", text);
}

void LegacyAudioRouting::StartMixerHelper() {
  // Where the helpers are installed matters only when one is started (IsTrustedProgram then), so
  // no folder is probed here.
  RecoverRecordingSource();
  if (dormant()) return;
  // Chosen once here; StartTunesetHelper, FindVirtualAudioDevices and RestoreMixerLine read this
  // choice later.
  stereoSource_ = SelectStereoRecordingSource(record_, false);
  RegistryKey key;
  if (RegistryKey::Open(kMixerFlagKey, &key) != 0) return;
  // The helpers read the flag to choose their source: one they cannot read follows the default.
  if (const int error = key.SetString(L"HaveMixer", stereoSource_ ? L"true" : L"false"))
    Log("\tHaveMixer was not written: %s", beamora::base::SystemErrorLine(error).c_str());
}

void LegacyAudioRouting::StartTunesetHelper() {
  if (dormant()) return;
  tunesetStarted_ = true;
  if (stereoSource_) return;
  if (audioPrograms_) {
    record_.tunesetRun = true;
    StartThread([this] { TunesetThreadProc(); });
  }
}

void LegacyAudioRouting::StartAudioSwitch() {
  StartThread([this] { SwitchAudioToVirtualDevice(); });
}

void LegacyAudioRouting::RunTuneset(bool log) {
  if (log) Log("\tTuneset Start");
  const std::string tuneset = programFolder_ + "/" + kTunesetProgram;
  if (ShellOpenHidden(tuneset, {SelfName()}) == 0) return;
  if (!WaitUntil(kTunesetStartWait, CardpickerShown)) return;
  // Looked up again, since the window can close between the wait and here.
  const auto window = beamora::ui::WindowRegistry::FindWindow(L"", kCardpickerTitle);
  if (!window) return;
  if (log) Log("\tSend message to Tuneset to change device");
  beamora::ui::WindowRegistry::PostMessage(*window, beamora::ui::WM_COMMAND, kCardpickerApply, 0);
  // Tuneset closes its window once the devices are set.
  WaitUntil(kTunesetApplyWait, [] { return !CardpickerShown(); });
  if (log) Log("\tTuneset changed complete");
}

std::string LegacyAudioRouting::HelperPath(const wchar_t* value) {
  RegistryKey key;
  if (RegistryKey::Open(kKorvaKey, &key) != 0) return {};
  // Room for 260 UTF-16 characters and the terminator: 522 bytes.
  char data[(kMostPathChars + 1) * 2];
  uint32_t size = sizeof data;
  uint32_t type = 0;
  if (key.QueryValue(value, &type, data, &size) != 0 || type != beamora::base::kRegSz) return {};
  // Unterminated or longer than the installation writes: no path.
  if (size < 2 || size % 2 != 0 || data[size - 1] != 0 || data[size - 2] != 0) return {};
  // The two terminator bytes are dropped and anything after an embedded nul is cut; 'a/b.exe'
  // stored as 16 bytes keeps 14 bytes, seven characters.
  std::wstring text = beamora::base::Utf16LeToWide(std::string_view(data, size - 2));
  return beamora::base::WideToUtf8(text.substr(0, text.find(L'\0')));
}

bool LegacyAudioRouting::TunesetThreadProc() {
  RunTuneset(false);
  RegistryKey key;
  // The key is opened only to learn that it exists; HelperPath opens it again for each value.
  if (RegistryKey::Open(kKorvaKey, &key) != 0) return false;
  const std::string repeater = HelperPath(L"audiorepeater");
  const std::string coreAudio = HelperPath(L"CoreAudio");
  if (record_.tunesetRun && (record_.osCode == 16 || record_.osCode == 17)) {
    // On codes 16 and 17 core-audio runs four times, three times with Mute and the last time
    // without, and each run is given up to a second to end before the next.
    for (int i = 0; i < 4; ++i) {
      const pid_t pid = ShellOpenHidden(
          coreAudio, i < 3 ? std::vector<std::string>{"Mute"} : std::vector<std::string>{});
      if (pid != 0) WaitUntil(kCoreAudioWait, [pid] { return ProcessGone(pid); });
    }
  }
  ShellOpenHidden(repeater, {});
  return true;
}

void LegacyAudioRouting::SwitchAudioToVirtualDevice() {
  // Raised for the whole switch, so BusyForExit reports true while it runs.
  switchBusy_ = true;
  // With Tuneset already running, nothing is written or started.
  if (FindTunesetProcess() == 1) {
    Log("\tTuneset is running");
  } else {
    Log("\tAudio device change start");
    SetRepeaterOutputDevice();
    RunTuneset(true);
    const std::string repeater = HelperPath(L"audiorepeater");
    Log("\tAudio Repeater file name:%s", repeater.c_str());
    Log("\tCore audio file name:%s", HelperPath(L"CoreAudio").c_str());
    ShellOpenHidden(repeater, {});
    Log("\tAudioRepeater start");
  }
  switchBusy_ = false;
  Log("\tStart audio presentation");
}

void LegacyAudioRouting::SetRepeaterOutputDevice() {
  RegistryKey key;
  if (RegistryKey::Open(kRepeaterKey, &key) != 0) return;
  int error = 0;
  auto pulse = beamora::audio::PulseConnection::Open("Beamora Sender", &error);
  std::vector<beamora::audio::PulseSink> sinks;
  if (!pulse || pulse->ListSinks(&sinks) != 0) return;
  std::vector<std::wstring> names;
  for (const auto& sink : sinks) names.push_back(beamora::base::Utf8ToWide(sink.description));
  // The chooser gets each sink's description and the OS code; an empty choice writes nothing.
  const std::wstring device = ChooseRepeaterOutput(names, osCode_);
  if (device.empty()) return;
  if (const int error = key.SetString(L"OutputDeviceName", device))
    Log("\tRepeater output device was not written: %s",
        beamora::base::SystemErrorLine(error).c_str());
}

bool LegacyAudioRouting::FindVirtualAudioDevices() {
  std::wstring playback, recording;
  int error = 0;
  if (auto pulse = beamora::audio::PulseConnection::Open("Beamora Sender", &error)) {
    std::string sink, source;
    pulse->DefaultSinkName(&sink);
    pulse->DefaultSourceName(&source);
    std::vector<beamora::audio::PulseSink> sinks;
    std::vector<beamora::audio::PulseSource> sources;
    pulse->ListSinks(&sinks);
    pulse->ListSources(&sources);
    for (const auto& s : sinks)
      if (s.name == sink) playback = beamora::base::Utf8ToWide(s.description);
    for (const auto& s : sources)
      if (s.name == source) recording = beamora::base::Utf8ToWide(s.description);
  }
  // With a stereo source the answer is true and virtualAudio_ is left as it was.
  if (stereoSource_) return true;
  virtualAudio_ = ArePreferredDevicesVirtual(recording, playback);
  return virtualAudio_;
}

void LegacyAudioRouting::RestoreMixerLine() {
  if (stereoSource_) SelectStereoRecordingSource(record_, true);
}
