#pragma once
// The choices of the presentation's audio routing on older systems, apart from the devices they
// are made on: which recording source records the PC's own output, which multiplexer item
// selects it, which playback device the repeater plays to, and whether the preferred devices
// are the virtual pair.

#include <string>
#include <vector>

// The collected analog sources hold at most this many; later ones are not considered.
inline constexpr size_t kMostAnalogSources = 8;

// Among the first kMostAnalogSources names: the first whose upper-case name holds "STEREO",
// else the first holding "MONO", else the first; -1 when there is none.
int ChooseAnalogSource(const std::vector<std::wstring>& names);

// The multiplexer item that selects source index among itemCount items (the list counts from
// its end); -1 when the source lies outside the list, so nothing is selected.
int MuxItemFor(int sourceIndex, int itemCount);

// The first playback device that is not the sender's own virtual one: on codes 13-15 one whose
// name holds "Virtual Audio Driver" is skipped, on other codes one whose name begins with
// "Virtual Cable " (any case). Empty when none is left.
std::wstring ChooseRepeaterOutput(const std::vector<std::wstring>& devices, int osCode);

// Both preferred devices are virtual ones (their names begin with "Virtual").
bool ArePreferredDevicesVirtual(const std::wstring& record, const std::wstring& playback);

// --- The legacy mixer's recording side, modelled on the sound server ---
//
// The mixer's wave-in destination lists the server's sources as its source lines, in the
// server's order: the monitor of the default sink is the wave-out line (it records the PC's own
// output), a source whose form factor or active port names a microphone is the microphone line,
// every other source of its own is an analog line, and the monitors of other sinks are no line
// of the destination. The multiplexer item selected is the default source; a line's volume
// control is its source's volume, full scale 0xFFFF.
//
// Selecting a source for the run notes what it changes first (the default source before it and
// the chosen source's volume, in the per-user registry under "SOFTWARE\korva", a key that is
// opened, never created): without the note nothing is changed, and the note lets the restore put
// back exactly that, or a later start after a crashed run (RecoverRecordingSource).

struct EnvironmentInfo;

enum class MixerLineType { kWaveOut, kMicrophone, kAnalog, kOther };

struct MixerLine {
  std::string source;  // the sound server's source name
  std::wstring name;   // the line's name: the source's description
  MixerLineType type = MixerLineType::kOther;
  bool muted = false;
  double volume = 0.0;  // 1.0 = full scale
};

// The volume the chosen line is set to, of 0xFFFF.
inline constexpr unsigned kRecordingLineVolume = 0x8000;

// The destination's source lines, or false when no sound server answers.
bool ListMixerLines(std::vector<MixerLine>* lines);

// Which line to select: the first line of the target type, else among the first
// kMostAnalogSources analog lines the stereo-mix style one (ChooseAnalogSource); -1 when there is
// neither. *analogSeen tells whether any analog line was collected.
int ChooseRecordingLine(const std::vector<MixerLine>& lines, MixerLineType target,
                        bool* analogSeen = nullptr);

// Makes the PC's own output the recording source for the run (restore false), or puts back what
// the run changed (restore true). True when a source was selected (or put back). When the
// multiplexer refuses the choice, the analog line is unmuted instead and whether it was muted is
// kept in the record, so the restore mutes it again.
bool SelectStereoRecordingSource(EnvironmentInfo& record, bool restore);
// The mute control of the first analog line: read (true when muted) and written.
bool MixerGetControl();
bool MixerSetControl(bool mute);
// Puts back what a run that never restored left selected; true when a note was found and put
// back. Nothing happens (and the sound server is not asked) without a note.
bool RecoverRecordingSource();
// Whether the note of an unrestored selection stands.
bool RecordingSourceNoted();
