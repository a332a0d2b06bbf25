#include "SenderSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include "Logger.h"
#include "QZSClient.h"
#include "beamora/base/File.h"
#include "beamora/base/IniFile.h"
#include "beamora/base/LibraryTable.h"
#include "beamora/base/OsCode.h"
#include "beamora/base/ParseInt.h"
#include "beamora/base/Paths.h"
#include "beamora/base/Text.h"
#include "shotrkit/DisplaySettings.h"

using beamora::base::GetWindowsVersionCode;
using beamora::base::IniFile;
using beamora::base::ParseIntStatus;
using beamora::base::ParseIntWhole;
using beamora::base::UniqueFd;
using beamora::base::Utf8ToWide;
using beamora::base::WideToUtf8;
using beamora::base::WriteAll;

namespace {

// Windows 8 and later: composition cannot be switched off, so the capture setting is left alone.
constexpr int kWindows8 = 15;
// Vista and 7: composition can be switched, through dwmapi.
bool HasSwitchableComposition(int code) { return code == 13 || code == 14; }

// Clamped ranges: what the users of these values can take.
constexpr int kJpegQualityMin = 1, kJpegQualityMax = 100;  // a JPEG quality in percent
constexpr int kCursorSizeMin = 1, kCursorSizeMax = 4;      // the menu's 1x to 4x
// The audio refresh timer: 0 is off; a shorter period than 10 s would keep re-routing audio.
constexpr int kAudioRefreshFreqMin = 10, kAudioRefreshFreqMax = 86400;
constexpr int kAudioRefreshSecMax = 10000;  // a pause within one refresh, at most 10 s
constexpr int kNormalJpegQuality = 65;

struct LevelName {
  const char* name;
  int level;
};
constexpr LevelName kLogLevels[] = {
    {"FATAL", LogLevel::kFatal}, {"ALERT", LogLevel::kAlert}, {"CRIT", LogLevel::kCrit},
    {"ERROR", LogLevel::kError}, {"WARN", LogLevel::kWarn},   {"NOTICE", LogLevel::kNotice},
    {"INFO", LogLevel::kInfo},   {"DEBUG", LogLevel::kDebug},
};
constexpr int kDefaultLogLevel = LogLevel::kInfo;  // also for a name that is no level

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// An integer setting: a number beyond [min, max] is taken as the bound it passed; an empty
// text, or one that is no number, leaves the member as it is.
void ReadInt(const std::wstring& text, int min, int max, int& member) {
  const auto parsed = ParseIntWhole<int>(WideToUtf8(text), min, max);
  if (parsed.status == ParseIntStatus::kOk || parsed.status == ParseIntStatus::kOutOfRange)
    member = parsed.value;
}

// Copies the template into a file that must not exist yet: O_EXCL makes the copy fail rather
// than replace a file another start put there first. A copy that fails half-way is removed.
bool CopyTemplate(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return false;
  UniqueFd file = UniqueFd::Open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!file) return false;
  bool ok = ::fchmod(file.get(), 0600) == 0 && WriteAll(file.get(), content.str());
  ok = ::fsync(file.get()) == 0 && ok;
  ok = ::close(file.Release()) == 0 && ok;
  if (!ok) ::unlink(to.c_str());
  return ok;
}

// Takes group and other access away from something of ours that holds a key.
void CloseToOthers(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
    ::chmod(path.c_str(), mode);
}

// Reads the keys of the section from one parse of the file.
class SettingsReader {
 public:
  explicit SettingsReader(const std::optional<IniFile>& ini) : ini_(ini) {}
  std::wstring Get(const char* key, const wchar_t* fallback) const {
    if (ini_) {
      if (std::optional<std::string> v = ini_->Get(SenderSettings::kSection, key))
        return Utf8ToWide(*v);
    }
    return fallback;
  }
  bool Bool(const char* key, const wchar_t* fallback) const {
    return Get(key, fallback) == L"true";
  }

 private:
  const std::optional<IniFile>& ini_;
};

// The keys whose values the program keeps while it runs (values()): the start reads them with
// these built-in values for a missing key, and a write of one changes its kept value the same
// way. The source choice, the capture layer and the log are decided at the start only.
struct KeptKey {
  const char* key;
  const wchar_t* fallback;
  void (*take)(const std::wstring& text, SenderSettingsValues& v);
};
constexpr KeptKey kKeptKeys[] = {
    {"AutoWifi", L"true",
     [](const std::wstring& t, SenderSettingsValues& v) { v.autoWifi = t == L"true"; }},
    {"AutoPowerManager", L"true",
     [](const std::wstring& t, SenderSettingsValues& v) { v.autoPowerManager = t == L"true"; }},
    {"RebootCountdown", L"90",
     [](const std::wstring& t, SenderSettingsValues& v) {
       ReadInt(t, INT_MIN, INT_MAX, v.rebootCountdown);
     }},
    {"AudioRefreshFreq", L"360",
     [](const std::wstring& t, SenderSettingsValues& v) {
       ReadInt(t, 0, kAudioRefreshFreqMax, v.audioRefreshFreq);
       if (v.audioRefreshFreq > 0 && v.audioRefreshFreq < kAudioRefreshFreqMin)
         v.audioRefreshFreq = kAudioRefreshFreqMin;
     }},
    {"AudioRefreshSec", L"500",
     [](const std::wstring& t, SenderSettingsValues& v) {
       ReadInt(t, 0, kAudioRefreshSecMax, v.audioRefreshSec);
     }},
    {"StartFirst", L"true",
     [](const std::wstring& t, SenderSettingsValues& v) { v.startFirst = t == L"true"; }},
    {"TVExpandWidth", L"0",
     [](const std::wstring& t, SenderSettingsValues& v) {
       ReadInt(t, INT_MIN, INT_MAX, v.tvExpandWidth);
     }},
    {"TVExpandHeight", L"0",
     [](const std::wstring& t, SenderSettingsValues& v) {
       ReadInt(t, INT_MIN, INT_MAX, v.tvExpandHeight);
     }},
    {"IbQueueSize", L"0",
     [](const std::wstring& t, SenderSettingsValues& v) {
       ReadInt(t, INT_MIN, INT_MAX, v.ibQueueSize);
     }},
    {"JpegQuality", L"65",
     [](const std::wstring& t, SenderSettingsValues& v) {
       ReadInt(t, kJpegQualityMin, kJpegQualityMax, v.jpegQuality);
       v.bestQuality = v.jpegQuality != kNormalJpegQuality;
     }},
    {"Prebuffer", L"1000",
     [](const std::wstring& t, SenderSettingsValues& v) {
       ReadInt(t, INT_MIN, INT_MAX, v.prebuffer);
     }},
    {"AirProofQuestion", L"false",
     [](const std::wstring& t, SenderSettingsValues& v) { v.airProofQuestion = t == L"true"; }},
    {"ResolutionMode", L"Middle",
     [](const std::wstring& t, SenderSettingsValues& v) {
       v.resolutionMode = t == L"Middle" ? 2 : t == L"Large" ? 3 : 1;
     }},
    {"SpeedyMode", L"true",
     [](const std::wstring& t, SenderSettingsValues& v) { v.speedyMode = t == L"true"; }},
    {"CursorSize", L"2",
     [](const std::wstring& t, SenderSettingsValues& v) {
       ReadInt(t, kCursorSizeMin, kCursorSizeMax, v.cursorSize);
     }},
    // One of the three at most: a text that names none leaves none chosen.
    {"EncodingMode", L"0",
     [](const std::wstring& t, SenderSettingsValues& v) {
       v.encodingAuto = t == L"0";
       v.encodingDiffJpg = t == L"1";
       v.encodingH264 = t == L"2";
     }},
};

}  // namespace

SenderSettings::SenderSettings(std::string startFolder)
    : startFolder_(std::move(startFolder)),
      folder_(beamora::base::LocalAppDataFolder() + "/" + kFolderName),
      path_(folder_ + "/" + kFileName) {}

bool SenderSettings::PutFileInPlace() {
  if (beamora::base::CreateFolderTree(folder_, 0700) != 0) return false;
  CloseToOthers(folder_, 0700);
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    const std::string templ = startFolder_ + "/" + kFileName;
    // Another start may have made the file meanwhile: then it is there, and that is enough.
    if (!CopyTemplate(templ, path_) && ::stat(path_.c_str(), &st) != 0) return false;
  }
  CloseToOthers(path_, 0600);
  return true;
}

bool SenderSettings::FileStamp::operator==(const FileStamp& o) const {
  return device == o.device && inode == o.inode && size == o.size &&
         modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec &&
         changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
}

SenderSettings::FileStamp SenderSettings::StampOf(const struct stat& st) {
  return FileStamp{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

std::optional<SenderSettings::FileStamp> SenderSettings::StampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return StampOf(st);
}

const std::optional<IniFile>& SenderSettings::Current(bool* unreadable) const {
  if (unreadable) *unreadable = false;
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) {
    // Missing is an ordinary state (no template); anything else must not be written over.
    if (unreadable && errno != ENOENT) *unreadable = true;
    kept_.reset();
    keptStamp_.reset();
    return kept_;
  }
  if (keptStamp_ && *keptStamp_ == StampOf(st)) return kept_;
  kept_.reset();
  keptStamp_.reset();
  // The stamp kept is the one of the file actually read, taken from the open file.
  UniqueFd file = UniqueFd::Open(path_.c_str(), O_RDONLY);
  std::string content;
  bool ok = file && ::fstat(file.get(), &st) == 0;
  if (ok) {
    content.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      content.append(buffer, static_cast<size_t>(n));
    }
  }
  if (!ok) {
    if (unreadable) *unreadable = true;
    return kept_;
  }
  kept_ = IniFile::Parse(content);
  keptStamp_ = StampOf(st);
  return kept_;
}

bool SenderSettings::LoadSettings() {
  if (!PutFileInPlace()) return false;
  // A write killed half-way left a whole copy of the file (the Wi-Fi key too) beside it.
  beamora::base::RemoveStaleTemporaries(path_);
  std::lock_guard<std::mutex> hold(fileLock_);
  const SettingsReader r(Current());
  SenderSettingsValues& v = values_;

  for (const KeptKey& k : kKeptKeys) k.take(r.Get(k.key, k.fallback), v);

  v.projectMode = false;  // every start begins with the main screen as the source

  if (GetWindowsVersionCode() == kWindows8) {
    v.capLayer = true;
  } else {
    BackupAccel();
    const bool asc = r.Bool("EnableASC", L"true");
    v.capLayer = asc;
    v.compositionOff = !asc;
    SetDwmComposition(!asc);
  }

  if (std::wstring w = r.Get("FilterPrefixWord", L""); !w.empty()) v.filterPrefixWord = w;
  if (std::wstring w = r.Get("ProjectorPrefixWord", L""); !w.empty()) v.projectorPrefixWord = w;
  v.logFile = WideToUtf8(r.Get("LogFile", L""));
  v.logAppend = SameNoCase(WideToUtf8(r.Get("LogAppend", L"true")), "true");
  const std::string level = WideToUtf8(r.Get("LogLevel", L"INFO"));
  v.logLevel = kDefaultLogLevel;
  for (const LevelName& l : kLogLevels) {
    if (SameNoCase(level, l.name)) {
      v.logLevel = l.level;
      break;
    }
  }
  if (!v.logFile.empty()) v.clientLog = true;
  v.maxFps = 30;
  return true;
}

std::wstring SenderSettings::ReadSetting(const std::wstring& key) const {
  std::lock_guard<std::mutex> hold(fileLock_);
  const std::optional<IniFile>& ini = Current();
  if (!ini) return {};
  return Utf8ToWide(ini->Get(kSection, WideToUtf8(key)).value_or(""));
}

bool SenderSettings::WriteSetting(const std::wstring& key, const std::wstring& value) {
  const std::string k = WideToUtf8(key), v = WideToUtf8(value);
  // The kept value follows even when the file does not take the key: this run goes by the
  // user's choice, and the write's failure is the caller's to report.
  for (const KeptKey& kept : kKeptKeys)
    if (SameNoCase(k, kept.key)) kept.take(value, values_);
  std::lock_guard<std::mutex> hold(fileLock_);
  bool unreadable = false;
  const std::optional<IniFile>& current = Current(&unreadable);
  if (unreadable) return false;  // there but unreadable: writing would lose its content
  if (current) {
    if (const std::optional<std::string> old = current->Get(kSection, k); old && *old == v)
      return true;
  }
  IniFile next = current ? *current : IniFile();
  if (!next.Set(kSection, k, v) || !next.Save(path_, beamora::base::kIniSecretFile)) return false;
  kept_ = std::move(next);
  keptStamp_ = StampOf(path_);
  return true;
}

bool SenderSettings::SaveWifiCredentials(const std::wstring& deviceName,
                                         const std::wstring& wifiKey) {
  const bool device = WriteSetting(L"DeviceNameByNSWCipher", deviceName);
  return WriteSetting(L"WifiKeyByNSWCipher", wifiKey) && device;
}

bool SenderSettings::SetDwmComposition(bool disable) {
  const int code = GetWindowsVersionCode();
  if (code >= kWindows8) return false;
  if (!HasSwitchableComposition(code)) return true;
  // Both return an HRESULT; 0 is success.
  using IsEnabledFn = long(int* enabled);
  using EnableFn = long(unsigned action);
  beamora::base::SharedLibrary dwm = beamora::base::LoadLibraryByName("dwmapi.dll");
  auto* is_enabled = dwm.Function<IsEnabledFn>("DwmIsCompositionEnabled");
  int enabled = 0;
  if (!is_enabled || is_enabled(&enabled) != 0) return true;
  auto* enable = dwm.Function<EnableFn>("DwmEnableComposition");
  if (enable) {
    if (enabled && disable) enable(0);
    if (!enabled && !disable) enable(1);
  }
  return true;
}

bool SenderSettings::ApplyStartFirst() {
  if (!values_.startFirst) return true;
  values_.startFirst = false;
  const bool written = WriteSetting(L"StartFirst", L"false");
  const int code = GetWindowsVersionCode();
  const bool asc = code == 13 || code == 14 || code == 15;
  values_.capLayer = asc;
  values_.compositionOff = !asc;
  return WriteSetting(L"EnableASC", asc ? L"true" : L"false") && written;
}

void SenderSettings::ApplyClientLog(QZSClient& client) const {
  if (!values_.clientLog) return;
  client.SetLog(values_.logFile.c_str(), values_.logLevel, values_.logAppend);
}
