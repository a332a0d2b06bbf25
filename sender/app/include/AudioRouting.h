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
