#include "CKVControlSound.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "beamora/audio/PulseSinks.h"
#include "beamora/base/Format.h"
#include "beamora/base/OsCode.h"
#include "beamora/base/RegistryStore.h"
#include "beamora/base/Text.h"

using beamora::audio::PulseConnection;
using beamora::audio::PulseSink;
using beamora::base::Format;
using beamora::base::RegistryKey;
using beamora::base::Utf8ToWide;
using beamora::base::WideToUtf8;

struct IMMDeviceCollection {
  std::unique_ptr<PulseConnection> pulse;
  std::vector<PulseSink> sinks;
};

namespace {

constexpr wchar_t kKeyPath[] = L"SOFTWARE\\Korva";
// Set by RecordSound, removed by RestoreSound: while it stands the saved states are the user's
// own and a new start must not overwrite them with the muted states of the broken session.
constexpr wchar_t kSessionMarker[] = L"AudioSessionRecorded";
// The default endpoint's friendly name from before the switch to the virtual audio device. The
// marker covers it too: a sender that died mid-session left the virtual device as the default,
// and the next start must keep the user's device, not that one, as the one to switch back to.
constexpr wchar_t kSessionDefault[] = L"AudioSessionDefault";
// The endpoint volume as the saved percentages express it: a scalar of 0 to 1.
constexpr int kMaxVolumePercent = 100;
// Most saved positions RestoreSound looks at; far beyond any real count of endpoints.
constexpr int kMaxSavedEndpoints = 1024;
// Longest label: a buffer of 128 wide characters with its terminator.
constexpr size_t kMaxLabelChars = 127;
// Friendly names are compared and returned as a 256-character buffer holds them.
constexpr size_t kMaxFriendlyNameChars = 255;
// Capacity the saved values are read with.
constexpr uint32_t kValueCapacity = 260;

// Failure codes in the form the diagnostics print them: the audio facility's HRESULT with the
// sound server's error number in its low bits.
constexpr long kAudioFailure = static_cast<long>(0x88890000u);
constexpr long kNotFound = static_cast<long>(0x80070490u);
constexpr long kInsufficientBuffer = static_cast<long>(0x8007007Au);
constexpr long kNullPointer = static_cast<long>(0x80004003u);

long Failure(int pulse_error) { return kAudioFailure | (pulse_error & 0xFFFF); }

template <typename... Args>
void Print(std::string_view format, const Args&... args) {
  fputs(Format(format, args...).c_str(), stdout);
  fflush(stdout);
}

std::wstring FriendlyName(const PulseSink& sink) {
  std::wstring name = Utf8ToWide(sink.description);
  if (name.size() > kMaxFriendlyNameChars) name.resize(kMaxFriendlyNameChars);
  return name;
}

bool IsVirtualAudioDevice(const PulseSink& sink) {
  return FriendlyName(sink) == kVirtualAudioDeviceName;
}

std::wstring Indexed(const wchar_t* prefix, int index) { return prefix + std::to_wstring(index); }

// A saved text as the values were always read: a value that is missing, of another type, too
// long for the capacity or without its terminating NUL reads as empty.
std::wstring ReadText(const RegistryKey& key, const std::wstring& name) {
  char data[kValueCapacity];
  uint32_t size = sizeof data;
  uint32_t type = 0;
  if (!key.IsOpen() || key.QueryValue(name, &type, data, &size) != 0) return {};
  if (type != beamora::base::kRegSz && type != beamora::base::kRegExpandSz &&
      type != beamora::base::kRegMultiSz) {
    return {};
  }
  if (size < 2 || size % 2 != 0 || data[size - 1] != 0 || data[size - 2] != 0) return {};
  std::wstring text = beamora::base::Utf16LeToWide(std::string_view(data, size - 2));
  return text.substr(0, text.find(L'\0'));
}

bool HasValue(const RegistryKey& key, const std::wstring& name) {
  uint32_t size = 0;
  return key.IsOpen() && key.QueryValue(name, nullptr, nullptr, &size) == 0;
}

// Readers only open the key. Writers create it: on a profile where nothing made it yet (a new
// user's first start switches the sound before anything else writes there), a key that is only
// opened records neither the user's states nor the session, and a crash in that session leaves
// its muted states to be recorded at the next start as if they were the user's own.
enum class KeyUse { kRead, kWrite };

RegistryKey OpenKey(KeyUse use) {
  RegistryKey key;
  if (use == KeyUse::kWrite)
    RegistryKey::Create(kKeyPath, &key);
  else
    RegistryKey::Open(kKeyPath, &key);
  return key;
}

// Connects and lists the active endpoints, printing why when it cannot.
std::unique_ptr<IMMDeviceCollection> OpenCollection() {
  int error = 0;
  auto collection = std::make_unique<IMMDeviceCollection>();
  collection->pulse = PulseConnection::Open("Tonekeeper", &error);
  if (!collection->pulse) {
    Print("Unable to instantiate device enumerator: %x\n", Failure(error));
    return nullptr;
  }
  if ((error = collection->pulse->ListSinks(&collection->sinks)) != 0) {
    Print("Unable to retrieve device collection: %x\n", Failure(error));
    return nullptr;
  }
  return collection;
}

struct SavedState {
  std::wstring device;
  bool mute = false;
  std::optional<int> volume;  // percent, when a readable one was saved
};

std::optional<int> ParsePercent(const std::wstring& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  int value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return std::nullopt;
    value = value * 10 + (c - L'0');
  }
  return value;
}

bool SessionStands(const RegistryKey& key) {
  return key.IsOpen() && ReadText(key, kSessionMarker) == L"true";
}

std::vector<SavedState> ReadSavedStates(const RegistryKey& key) {
  std::vector<SavedState> saved;
  for (int i = 0; i < kMaxSavedEndpoints; ++i) {
    const std::wstring mute_name = Indexed(L"AudioCurrentMute", i);
    const std::wstring device_name = Indexed(L"AudioCurrentDevice", i);
    if (!HasValue(key, mute_name) && !HasValue(key, device_name)) break;
    saved.push_back({ReadText(key, device_name), ReadText(key, mute_name) == L"true",
                     ParsePercent(ReadText(key, Indexed(L"AudioCurrentVolume", i)))});
  }
  return saved;
}

}  // namespace

CKVControlSound::CKVControlSound() : os_type_(DetectOSType()) {}

CKVControlSound& CKVControlSound::operator=(const CKVControlSound& other) {
  os_type_ = other.os_type_;
  return *this;
}

CKVControlSound::EOSType CKVControlSound::DetectOSType() {
  // The enumeration is the platform's OS-code numbering, value for value.
  return static_cast<EOSType>(beamora::base::GetOSCode());
}

wchar_t* CKVControlSound::GetDeviceName(IMMDeviceCollection* collection, unsigned int index) {
  if (!collection || index >= collection->sinks.size()) {
    Print("Unable to get device %d: %x\n", index, kNotFound);
    return nullptr;
  }
  const PulseSink& sink = collection->sinks[index];
  std::wstring friendly = Utf8ToWide(sink.description);
  if (friendly.empty()) friendly = L"Unknown";
  const std::wstring label = friendly + L" (" + Utf8ToWide(sink.name) + L")";
  if (label.size() > kMaxLabelChars) {
    Print("Unable to format friendly name for device %d : %x\n", index, kInsufficientBuffer);
    return nullptr;
  }
  auto* copy = static_cast<wchar_t*>(malloc((label.size() + 1) * sizeof(wchar_t)));
  if (!copy) {
    Print("Unable to allocate buffer for return\n");
    return nullptr;
  }
  wmemcpy(copy, label.c_str(), label.size() + 1);
  return copy;
}

void CKVControlSound::Mute(bool mute) {
  if (os_type_ < eOSWinVista || os_type_ > eOSWin8) return;
  std::unique_ptr<IMMDeviceCollection> collection = OpenCollection();
  if (!collection) return;
  for (unsigned int i = 0; i < collection->sinks.size(); ++i) {
    const PulseSink& sink = collection->sinks[i];
    // The label is only for the diagnostics: an endpoint without one is still muted.
    if (wchar_t* label = GetDeviceName(collection.get(), i)) {
      Print("Device to be muted has index: %d and name: %S\n", i, label);
      free(label);
    }
    // Muting a null sink silences its monitor too, so the presentation would carry silence.
    if (mute && IsVirtualAudioDevice(sink)) continue;
    if (int error = collection->pulse->SetSinkMute(sink.name, mute)) {
      Print("Unable to set mute state on endpoint: %x\n", Failure(error));
      return;
    }
    Print("Endpoint muted successfully!\n");
  }
}

void CKVControlSound::RecordSound() {
  if (os_type_ < eOSWinVista || os_type_ > eOSWin8) return;
  RegistryKey key = OpenKey(KeyUse::kWrite);
  if (SessionStands(key)) {
    Print("Sound states of an unrestored session kept\n");
    return;
  }
  std::unique_ptr<IMMDeviceCollection> collection = OpenCollection();
  if (!collection) return;
  const int count = static_cast<int>(collection->sinks.size());
  for (int i = 0; i < count; ++i) {
    const PulseSink& sink = collection->sinks[i];
    if (wchar_t* label = GetDeviceName(collection.get(), static_cast<unsigned int>(i))) {
      Print("Device to be muted has index: %d and name: %s\n", i, label);
      free(label);
    }
    const int percent = static_cast<int>(std::trunc(sink.volume * 100.0));
    Print("Get iGetLevelSclar: %d\n", percent);
    Print("Get GetMute: %d\n", sink.mute ? 1 : 0);
    if (!key.IsOpen()) continue;
    key.SetString(Indexed(L"AudioCurrentVolume", i), std::to_wstring(percent));
    key.SetString(Indexed(L"AudioCurrentMute", i), sink.mute ? L"true" : L"false");
    key.SetString(Indexed(L"AudioCurrentDevice", i), Utf8ToWide(sink.name));
  }
  if (!key.IsOpen()) return;
  // Names left from a recording with more endpoints would hand old states to sinks that were
  // not recorded this time.
  for (int i = count; i < kMaxSavedEndpoints; ++i) {
    if (key.DeleteValue(Indexed(L"AudioCurrentDevice", i)) != 0) break;
  }
  key.SetString(kSessionMarker, L"true");
}

void CKVControlSound::RestoreSound() {
  if (os_type_ < eOSWinVista || os_type_ > eOSWin8) return;
  std::unique_ptr<IMMDeviceCollection> collection = OpenCollection();
  if (!collection) return;
  RegistryKey key = OpenKey(KeyUse::kRead);
  const std::vector<SavedState> saved = ReadSavedStates(key);
  bool saved_by_name = false;
  for (const SavedState& state : saved) saved_by_name |= !state.device.empty();
  for (unsigned int i = 0; i < collection->sinks.size(); ++i) {
    const PulseSink& sink = collection->sinks[i];
    free(GetDeviceName(collection.get(), i));
    // States are matched by sink name, so endpoints that came or went in between do not shift
    // them; states saved without names fall back to the position.
    const SavedState* state = nullptr;
    if (saved_by_name) {
      const std::wstring name = Utf8ToWide(sink.name);
      for (const SavedState& candidate : saved) {
        if (candidate.device == name) {
          state = &candidate;
          break;
        }
      }
    } else if (i < saved.size()) {
      state = &saved[i];
    }
    // A user left muted by a failure must hear of it: the walk goes on for the other endpoints.
    if (int error = collection->pulse->SetSinkMute(sink.name, state && state->mute)) {
      Print("Unable to set mute state on endpoint: %x\n", Failure(error));
    }
    if (state && state->volume) {
      // A level above full scale (a sound server's amplification) comes back as full scale;
      // an endpoint already at that level is left as it is, so an amplified one stays so.
      const int wanted = std::min(*state->volume, kMaxVolumePercent);
      const int now =
          std::min(static_cast<int>(std::trunc(sink.volume * 100.0)), kMaxVolumePercent);
      if (now != wanted) {
        if (int error = collection->pulse->SetSinkVolume(sink.name, wanted / 100.0)) {
          Print("Unable to set volume on endpoint: %x\n", Failure(error));
        }
      }
    }
  }
  if (key.IsOpen()) key.DeleteValue(kSessionMarker);
}

namespace {

// Friendly name of the server's default sink; empty on any failure.
std::wstring CurrentDefaultName(PulseConnection* pulse) {
  std::string name;
  std::vector<PulseSink> sinks;
  if (pulse->DefaultSinkName(&name) != 0 || pulse->ListSinks(&sinks) != 0) return {};
  for (const PulseSink& sink : sinks) {
    if (sink.name == name) return FriendlyName(sink);
  }
  return {};
}

}  // namespace

std::wstring CKVControlSound::GetDefaultAudioDeviceName() {
  int error = 0;
  std::unique_ptr<PulseConnection> pulse = PulseConnection::Open("Tonekeeper", &error);
  if (!pulse) return {};
  std::wstring current = CurrentDefaultName(pulse.get());
  if (current == kVirtualAudioDeviceName) {
    // Left behind by a session that never restored: the user's device is the one saved then.
    RegistryKey key = OpenKey(KeyUse::kRead);
    if (SessionStands(key)) {
      std::wstring saved = ReadText(key, kSessionDefault);
      if (!saved.empty()) return saved;
    }
  }
  return current;
}

bool CKVControlSound::SetDefaultDevice(std::wstring name) {
  int error = 0;
  std::unique_ptr<PulseConnection> pulse = PulseConnection::Open("Tonekeeper", &error);
  if (!pulse) return false;
  if (name == kVirtualAudioDeviceName) {
    // Remember whose place the virtual device takes, unless a session that never restored
    // already did: by now the default it left is the virtual device itself.
    RegistryKey key = OpenKey(KeyUse::kWrite);
    const std::wstring current = CurrentDefaultName(pulse.get());
    if (key.IsOpen() && !SessionStands(key) && !current.empty() &&
        current != kVirtualAudioDeviceName) {
      key.SetString(kSessionDefault, current);
    }
  }
  std::vector<PulseSink> sinks;
  if (pulse->ListSinks(&sinks) != 0) return false;
  bool matched = false;
  for (const PulseSink& sink : sinks) {
    if (FriendlyName(sink) != name) continue;
    SetDefaultAudioPlaybackDevice(Utf8ToWide(sink.name).c_str());
    matched = true;
  }
  return matched;
}

long CKVControlSound::SetDefaultAudioPlaybackDevice(const wchar_t* id) {
  if (!id) return kNullPointer;
  int error = 0;
  std::unique_ptr<PulseConnection> pulse = PulseConnection::Open("Tonekeeper", &error);
  if (!pulse) return Failure(error);
  error = pulse->SetDefaultSink(WideToUtf8(id));
  return error ? Failure(error) : 0;
}
