#pragma once
// The photo gallery's slideshow performance score (HKCU "Software\Microsoft\Windows Photo
// Gallery\Slideshow", value "WinSATSCore"): saved once when the watcher starts, switched off on
// request and put back (or removed when there was none) afterwards.

#include <cstdint>

namespace panelwatch {

class SlideshowScore {
 public:
  // Reads the value as it is now (4 bytes); remembers whether it existed.
  void Save();
  // flag non-zero: sets the value to REG_DWORD 0 when the key exists (0 when it does not);
  // flag 0: writes the saved value back, or deletes it when none was saved. The registry result.
  int Set(int flag);

 private:
  bool existed_ = false;
  uint32_t saved_ = 0;
};

}  // namespace panelwatch
