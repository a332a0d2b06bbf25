// The audio routing's choices, and the legacy mixer's recording side over the sound server.
#include "AudioRouting.h"

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <memory>

#include "EnvironmentInfo.h"
#include "beamora/audio/PulseSinks.h"
#include "beamora/base/RegistryStore.h"
#include "beamora/base/Text.h"

namespace {

// Uppercases each character with the C library's locale-dependent towupper, so that the name
// matches below ignore case.
std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return text;
}

}  // namespace

// Looks only at the first kMostAnalogSources names. Any name containing STEREO beats every MONO
// name, and the first match wins within each word. For example, {"Line", "Mic Mono", "Stereo Mix"}
// gives 2. With names but no match the answer is 0; with no names it is -1.
int ChooseAnalogSource(const std::vector<std::wstring>& names) {
  const size_t n = std::min(names.size(), kMostAnalogSources);
  if (n == 0) return -1;
  for (const wchar_t* word : {L"STEREO", L"MONO"})
    for (size_t i = 0; i < n; ++i)
      if (Upper(names[i]).find(word) != std::wstring::npos) return static_cast<int>(i);
  return 0;
}

// Counts items from the other end. With 5 items, source 1 gives item 3; a source outside
// 0..itemCount-1 gives -1.
int MuxItemFor(int sourceIndex, int itemCount) {
  if (sourceIndex < 0 || sourceIndex >= itemCount) return -1;
  return itemCount - 1 - sourceIndex;
}

// Returns the first device that is not skipped, or an empty string when every device is skipped or
// there are none.
std::wstring ChooseRepeaterOutput(const std::vector<std::wstring>& devices, int osCode) {
  // OS codes 13 to 15 skip the "Virtual Audio Driver" devices; any other code skips the "Virtual
  // Cable " ones instead.
  const bool current = osCode >= 13 && osCode <= 15;
  for (const std::wstring& d : devices) {
    if (current && d.find(L"Virtual Audio Driver") != std::wstring::npos) continue;
    // The trailing space is part of the 14 characters, so a device named only "Virtual Cable" is
    // not skipped.
    if (!current && Upper(d.substr(0, 14)) == L"VIRTUAL CABLE ") continue;
    return d;
  }
  return {};
}

// rfind at position 0 is a case-sensitive prefix test, and both names need the prefix.
bool ArePreferredDevicesVirtual(const std::wstring& record, const std::wstring& playback) {
  return record.rfind(L"Virtual", 0) == 0 && playback.rfind(L"Virtual", 0) == 0;
}

// --- The legacy mixer over the sound server ---

namespace {

using beamora::audio::PulseConnection;
using beamora::audio::PulseSource;
using beamora::base::RegistryKey;

constexpr wchar_t kKorvaKey[] = L"SOFTWARE\\korva";
// The note of a selection that is still to be put back.
constexpr wchar_t kNoteSource[] = L"MixerSessionSource";  // the default source before it
constexpr wchar_t kNoteLine[] = L"MixerSessionLine";      // the source whose volume it set
// 0x10000 stands for full volume, so 0.5 is stored as 32768.
constexpr wchar_t kNoteVolume[] = L"MixerSessionVolume";  // that volume before, of 0x10000

// The text is lowercased but the word is not, so the word must be given in lowercase.
bool Contains(const std::string& text, const char* word) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(word) != std::string::npos;
}

bool IsMicrophone(const PulseSource& s) {
  return s.form_factor == "microphone" || s.form_factor == "headset" || s.form_factor == "webcam" ||
         Contains(s.active_port, "mic");
}

// Callers treat a null result as no sound server; the error code is dropped.
std::unique_ptr<PulseConnection> Connect() {
  int error = 0;
  return PulseConnection::Open("Beamora Sender mixer", &error);
}

// The list is cleared first, so a failed listing leaves it empty.
bool ListLines(PulseConnection& pulse, std::vector<MixerLine>* lines) {
  lines->clear();
  std::vector<PulseSource> sources;
  if (pulse.ListSources(&sources) != 0) return false;
  std::string defaultSink;
  pulse.DefaultSinkName(&defaultSink);
  std::vector<beamora::audio::PulseSink> sinks;
  pulse.ListSinks(&sinks);
  // If the default sink is not found, this stays kNoSink and every monitor source is skipped
  // below.
  uint32_t defaultSinkIndex = PulseSource::kNoSink;
  for (const auto& sink : sinks)
    if (sink.name == defaultSink) defaultSinkIndex = sink.index;
  for (const PulseSource& s : sources) {
    MixerLine line;
    line.source = s.name;
    line.name = beamora::base::Utf8ToWide(s.description);
    line.muted = s.mute;
    line.volume = s.volume;
    // Only the monitor of the default sink is kept, as the wave-out line; every other source is a
    // microphone or an analog line.
    if (s.monitor_of_sink != PulseSource::kNoSink) {
      if (s.monitor_of_sink != defaultSinkIndex) continue;
      line.type = MixerLineType::kWaveOut;
    } else {
      line.type = IsMicrophone(s) ? MixerLineType::kMicrophone : MixerLineType::kAnalog;
    }
    lines->push_back(std::move(line));
  }
  return true;
}

std::wstring ReadNoteText(const RegistryKey& key, const wchar_t* name) {
  char data[1024];
  uint32_t size = sizeof data;
  uint32_t type = 0;
  // Any failure yields an empty text, which PutBackNoted reads as nothing noted.
  if (key.QueryValue(name, &type, data, &size) != 0 || type != beamora::base::kRegSz) return {};
  // The value must be UTF-16 ending in a two-byte null, which is dropped before conversion;
  // anything after an embedded null is cut off.
  if (size < 2 || size % 2 != 0 || data[size - 1] != 0 || data[size - 2] != 0) return {};
  std::wstring text = beamora::base::Utf16LeToWide(std::string_view(data, size - 2));
  return text.substr(0, text.find(L'\0'));
}

bool NoteStands(const RegistryKey& key) {
  uint32_t size = 0;
  // The line value alone marks a note. It is written last and deleted last, so a half-written or
  // half-removed note never stands.
  return key.IsOpen() && key.QueryValue(kNoteLine, nullptr, nullptr, &size) == 0;
}

// Puts back what the note says and removes it; true when the default source is the noted one
// again (or none was noted).
bool PutBackNoted(RegistryKey& key) {
  const std::string source = beamora::base::WideToUtf8(ReadNoteText(key, kNoteSource));
  const std::string line = beamora::base::WideToUtf8(ReadNoteText(key, kNoteLine));
  uint32_t volume = 0, size = sizeof volume, type = 0;
  const bool haveVolume = key.QueryValue(kNoteVolume, &type, &volume, &size) == 0 &&
                          type == beamora::base::kRegDword && size == sizeof volume;
  auto pulse = Connect();
  // Without the sound server the note waits for a start that finds it.
  if (!pulse) return false;
  // The volume goes back only when both the line and its volume were noted.
  if (!line.empty() && haveVolume) pulse->SetSourceVolume(line, volume / 65536.0);
  const bool back = source.empty() || pulse->SetDefaultSource(source) == 0;
  // The note is removed even when the source could not be set, so a failed put-back is not tried
  // again.
  key.DeleteValue(kNoteSource);
  key.DeleteValue(kNoteVolume);
  key.DeleteValue(kNoteLine);
  return back;
}

}  // namespace

bool ListMixerLines(std::vector<MixerLine>* lines) {
  auto pulse = Connect();
  return pulse && ListLines(*pulse, lines);
}

int ChooseRecordingLine(const std::vector<MixerLine>& lines, MixerLineType target,
                        bool* analogSeen) {
  std::vector<int> analog;
  std::vector<std::wstring> names;
  int chosen = -1;
  // The loop stops at the first line of the target type, so only analog lines before it are
  // gathered and reported through analogSeen.
  for (size_t i = 0; i < lines.size() && chosen < 0; ++i) {
    if (lines[i].type == target) {
      chosen = static_cast<int>(i);
    } else if (lines[i].type == MixerLineType::kAnalog && analog.size() < kMostAnalogSources) {
      analog.push_back(static_cast<int>(i));
      names.push_back(lines[i].name);
    }
  }
  if (analogSeen) *analogSeen = !analog.empty();
  if (chosen >= 0) return chosen;
  const int pick = ChooseAnalogSource(names);
  return pick < 0 ? -1 : analog[static_cast<size_t>(pick)];
}

// Reports the mute state of the first analog line; false when there is no server or no analog
// line.
bool MixerGetControl() {
  std::vector<MixerLine> lines;
  if (!ListMixerLines(&lines)) return false;
  for (const MixerLine& line : lines)
    if (line.type == MixerLineType::kAnalog) return line.muted;
  return false;
}

bool MixerSetControl(bool mute) {
  auto pulse = Connect();
  std::vector<MixerLine> lines;
  if (!pulse || !ListLines(*pulse, &lines)) return false;
  for (const MixerLine& line : lines)
    if (line.type == MixerLineType::kAnalog) return pulse->SetSourceMute(line.source, mute) == 0;
  return false;
}

// A key that fails to open is not open, so NoteStands gives false.
bool RecordingSourceNoted() {
  RegistryKey key;
  RegistryKey::Open(kKorvaKey, &key);
  return NoteStands(key);
}

bool RecoverRecordingSource() {
  RegistryKey key;
  if (RegistryKey::Open(kKorvaKey, &key) != 0 || !NoteStands(key)) return false;
  return PutBackNoted(key);
}

bool SelectStereoRecordingSource(EnvironmentInfo& record, bool restore) {
  RegistryKey key;
  if (RegistryKey::Open(kKorvaKey, &key) != 0) return false;
  if (restore) {
    // What the run changed goes back as it was, rather than to whichever microphone comes
    // first: the user's own choice of recording source is the one to keep.
    const bool back = NoteStands(key) && PutBackNoted(key);
    // Mutes the analog line again only if this run unmuted it; the return value covers only the
    // source.
    if (record.mixerLineMuted) {
      MixerSetControl(true);
      record.mixerLineMuted = false;
    }
    return back;
  }
  auto pulse = Connect();
  std::vector<MixerLine> lines;
  if (!pulse || !ListLines(*pulse, &lines)) return false;
  const int chosen = ChooseRecordingLine(lines, MixerLineType::kWaveOut);
  if (chosen < 0) return false;
  const MixerLine& line = lines[static_cast<size_t>(chosen)];
  // A note that stands belongs to a run that never restored: its values are the user's.
  if (!NoteStands(key)) {
    std::string before;
    pulse->DefaultSourceName(&before);
    // Rounds the fraction to the note's scale, so 0.75 becomes 49152.
    const auto volume = static_cast<uint32_t>(line.volume * 65536.0 + 0.5);
    // On a failed write, the values written so far are deleted, and the line value is never left
    // behind.
    if (key.SetString(kNoteSource, beamora::base::Utf8ToWide(before)) != 0 ||
        key.SetDword(kNoteVolume, volume) != 0 ||
        key.SetString(kNoteLine, beamora::base::Utf8ToWide(line.source)) != 0) {
      key.DeleteValue(kNoteSource);
      key.DeleteValue(kNoteVolume);
      return false;
    }
  }
  pulse->SetSourceVolume(line.source, kRecordingLineVolume / 65535.0);
  const int count = static_cast<int>(lines.size());
  // MuxItemFor and count - 1 - item cancel out: with 5 lines, chosen 1 gives item 3 and then index
  // 1 again.
  const int item = MuxItemFor(chosen, count);
  if (item >= 0 &&
      pulse->SetDefaultSource(lines[static_cast<size_t>(count - 1 - item)].source) == 0)
    return true;
  // When the chosen line cannot become the default, the first analog line is unmuted instead. Its
  // earlier state is kept so that a later restore can mute it again, and this path still returns
  // true.
  record.mixerLineMuted = MixerGetControl();
  if (record.mixerLineMuted) MixerSetControl(false);
  return true;
}
