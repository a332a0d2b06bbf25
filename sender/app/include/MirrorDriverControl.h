#pragma once
// The main window's control of the virtual extended screen. On codes 17 and 18 (GetOSCode) it
// works on the display topology alone; on older codes through the outside virtual-display
// library Spanview when it is installed beside the program ("libspanview.so" in the program
// folder, entry points taking one integer 0), else on the topology as well. GUI thread.

#include <cstdint>
#include <string>

#include "beamora/base/SharedLibrary.h"

class DisplayTopology;

inline constexpr int32_t kEFail = static_cast<int32_t>(0x80004005u);

// Whether the installed driver's dotted version is at least lowest, part by part as numbers
// ("1.0.10.0" is newer than "1.0.2.1"); a missing part is 0; empty or non-numeric text is no
// version.
bool DriverVersionAtLeast(const std::string& installed, const std::string& lowest);

class MirrorDriverControl {
 public:
  // osCode: GetOSCode numbering.
  MirrorDriverControl(int osCode, DisplayTopology& topology);

  // Keeps the folder and binds Spanview from it (codes 12..18); true when the library loaded.
  bool Init(const std::string& folder);
  bool Detect();
  // 0 or kEFail.
  int32_t Activate();
  int32_t Deactivate();
  // The extended display's device number; -1 without the name call, -2 none, -3 no name.
  int FindExtendedDisplay();
  // 1: two displays (or an extended one) are there; 2: fewer than two active displays (codes
  // 17, 18) or only a mirroring one; 4: no attached non-primary display.
  int CountDisplays();

  bool driverPresent() const { return driver_; }
  bool twoDisplays() const { return twoDisplays_; }
  int extendedDisplay() const { return extendedDisplay_; }

 private:
  bool Windows7Or8() const { return osCode_ == 17 || osCode_ == 18; }
  bool Supported() const { return osCode_ >= 12 && osCode_ <= 18; }
  // Attach on the topology and look the display up: 0 when a display number other than 0 and
  // -1 came out.
  int32_t AttachByTopology();

  using EntryPoint = int (*)(int);
  using NameEntryPoint = const char* (*)(int);
  EntryPoint DeactivateMDriver = nullptr;
  EntryPoint ActivateMDriver = nullptr;
  EntryPoint DetectMDriver = nullptr;
  EntryPoint SetBitCount = nullptr;
  NameEntryPoint InstanceToDeviceName = nullptr;
  EntryPoint SetDisplayMode = nullptr;
  beamora::base::SharedLibrary library_;
  int osCode_;
  int extendedDisplay_ = -1;
  std::string folder_;
  bool driver_ = false;
  bool twoDisplays_ = false;
  DisplayTopology& topology_;
};
