// The audio routing's choices.
#include "AudioRouting.h"

#include <algorithm>
#include <cwctype>

namespace {

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
  return text;
}

}  // namespace

int ChooseAnalogSource(const std::vector<std::wstring>& names) {
  const size_t n = std::min(names.size(), kMostAnalogSources);
  if (n == 0) return -1;
  for (const wchar_t* word : {L"STEREO", L"MONO"})
    for (size_t i = 0; i < n; ++i)
      if (Upper(names[i]).find(word) != std::wstring::npos) return static_cast<int>(i);
  return 0;
}

int MuxItemFor(int sourceIndex, int itemCount) {
  if (sourceIndex < 0 || sourceIndex >= itemCount) return -1;
  return itemCount - 1 - sourceIndex;
}

std::wstring ChooseRepeaterOutput(const std::vector<std::wstring>& devices, int osCode) {
  const bool current = osCode >= 13 && osCode <= 15;
  for (const std::wstring& d : devices) {
    if (current && d.find(L"Virtual Audio Driver") != std::wstring::npos) continue;
    if (!current && Upper(d.substr(0, 14)) == L"VIRTUAL CABLE ") continue;
    return d;
  }
  return {};
}

bool ArePreferredDevicesVirtual(const std::wstring& record, const std::wstring& playback) {
  return record.rfind(L"Virtual", 0) == 0 && playback.rfind(L"Virtual", 0) == 0;
}
