#pragma once
// The displays of the X screen as the extended screen sees them, over RandR: the sources are the
// CRTCs, the targets the outputs, the display devices the outputs in the server's order
// (device n is the n-th output, from 1; attached = it has a CRTC; primary = RandR's primary;
// a mirroring device is an output sharing its CRTC with an earlier one).
//
// The extended screen is an inactive forcible target: an output without a CRTC whose name marks
// it virtual ("VIRTUAL...", "DUMMY..."), never a real connector, since lighting up a port with
// nothing behind it would only move windows out of sight. Attaching gives it the primary's mode
// right of the primary on a free CRTC; detaching turns that CRTC off and takes back what the
// attach added. The attach is noted in the runtime folder, so a start after a crashed run takes
// the output back down (RecoverAfterCrash).
//
// One process-wide object; GUI thread. Every operation opens its own connection to the display
// named by DISPLAY; without one (or without RandR) every operation is inert (false, 0 or -1).

#include <cstdint>
#include <string>
#include <vector>

struct DisplaySource {
  uint32_t adapterLow = 0;  // the X screen number
  uint32_t adapterHigh = 0;
  uint32_t id = 0;     // the CRTC
  bool inUse = false;  // it has a mode and an output
  int width = 0, height = 0, bitsPerPixel = 0, x = 0, y = 0;
};

struct DisplayTarget {
  uint32_t adapterLow = 0;
  uint32_t adapterHigh = 0;
  uint32_t id = 0;      // the output
  uint32_t status = 0;  // kTargetInUse | kTargetForcible
};
inline constexpr uint32_t kTargetInUse = 0x1;
inline constexpr uint32_t kTargetForcible = 0x2;

struct DisplayDevice {
  std::string name;  // the output's name
  bool attached = false;
  bool primary = false;
  bool mirroring = false;
};

struct DisplaySettings {
  int bitsPerPixel = 0, width = 0, height = 0, x = 0, y = 0;
};

class DisplayTopology {
 public:
  static DisplayTopology& Instance();

  // Whether a display with RandR 1.2 answers.
  bool Available();
  // Attaches the first inactive forcible target; true when one was attached (also when one is
  // attached already). The primary display keeps its mode and place.
  bool AttachExtendedScreen();
  // Turns the attached source off; true when nothing is attached any more.
  bool DetachExtendedSource();
  // The device number of the attached source; 0 when nothing is attached or the source is no
  // longer in use (the attachment is then forgotten), -1 without RandR or when no device has
  // its name, -2 when its name cannot be read.
  int FindExtendedDisplayNumber();
  // The first attached, non-mirroring, non-primary device number (1..count), else 0.
  int FallbackDisplayNumber();
  // Active sources in use.
  int CountActiveDisplays();
  // The X screen's size now: the box all displays show parts of. False without a display.
  bool ScreenSize(int* width, int* height);
  // Display 0 is the primary.
  bool GetDisplaySettings(int display, DisplaySettings* out);
  bool IsAttached() const { return attached_; }

  std::vector<DisplaySource> ListSources();
  std::vector<DisplayTarget> ListTargets();
  std::vector<DisplayDevice> ListDevices();
  // The device number whose name equals name, -1 when none.
  int DeviceNumber(const std::string& name);

  // The capture's monitor (index into RandR's monitor list) that shows device display; -1 when
  // none does.
  int MonitorIndex(int display);

  // A run that ended without detaching left its note: the output it names goes down again (when
  // it still is the virtual output on this display). True when one was taken down.
  bool RecoverAfterCrash();
  // Where the note of an attach lives.
  static std::string NoteFile();

  // Whether an output name marks a virtual output.
  static bool IsVirtualOutputName(const std::string& name);

 private:
  DisplayTopology() = default;
  bool attached_ = false;
  uint32_t crtc_ = 0;
  uint32_t output_ = 0;
  uint32_t addedMode_ = 0;  // the mode the attach added to the output, 0 when none
};
