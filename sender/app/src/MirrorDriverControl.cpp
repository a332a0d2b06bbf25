// The virtual extended screen: the topology on current systems, Spanview where it is installed.
#include "MirrorDriverControl.h"

#include <algorithm>
#include <vector>

#include "beamora/display/DisplayTopology.h"

MirrorDriverControl::MirrorDriverControl(int osCode, DisplayTopology& topology)
    : osCode_(osCode), topology_(topology) {}

// Init fails only when the system is unsupported or the library can't be loaded from the folder.
// Each entry point is looked up on its own and may come back empty, so every later call checks its
// function before using it. folder_ is kept even when the load fails.
bool MirrorDriverControl::Init(const std::string& folder) {
  if (!Supported()) return false;
  folder_ = folder;
  library_ = beamora::base::SharedLibrary::LoadFrom(folder, "spanview");
  if (!library_) return false;
  DeactivateMDriver = library_.Function<int(int)>("DeactivateMDriver");
  ActivateMDriver = library_.Function<int(int)>("ActivateMDriver");
  DetectMDriver = library_.Function<int(int)>("DetectMDriver");
  SetBitCount = library_.Function<int(int)>("SetBitCount");
  InstanceToDeviceName = library_.Function<const char*(int)>("InstanceToDeviceName");
  SetDisplayMode = library_.Function<int(int)>("SetDisplayMode");
  return true;
}

bool MirrorDriverControl::Detect() {
  if (!Supported()) return false;
  // On these systems there is no driver: Detect only records whether two or more displays are
  // already active, which Activate later reads.
  if (Windows7Or8()) {
    driver_ = false;
    twoDisplays_ = topology_.CountActiveDisplays() >= 2;
    return true;
  }
  if (!DetectMDriver) return false;
  // The library is asked twice. driver_ is only ever set to true here and never cleared, so an
  // earlier positive detection is kept.
  if (DetectMDriver(0) == 1) driver_ = true;
  return DetectMDriver(0) == 1;
}

int32_t MirrorDriverControl::AttachByTopology() {
  if (!topology_.AttachExtendedScreen()) return kEFail;
  const int number = FindExtendedDisplay();
  // The attach counts only when a display number other than 0 or -1 is found afterwards.
  return number != 0 && number != -1 ? 0 : kEFail;
}

int32_t MirrorDriverControl::Activate() {
  if (!Supported()) return kEFail;
  if (Windows7Or8()) {
    // With two displays already active there is nothing to attach, so the call succeeds at once.
    if (twoDisplays_) return 0;
    return AttachByTopology();
  }
  if (driver_) return ActivateMDriver ? ActivateMDriver(0) : kEFail;
  return AttachByTopology();
}

int32_t MirrorDriverControl::Deactivate() {
  if (!Supported()) return kEFail;
  // Without the driver the topology's detach is the whole answer: a library that is not there
  // has nothing to undo, so it cannot turn a good detach into a failure.
  if (!driver_) {
    // A screen that isn't attached counts as detached.
    const bool detached = !topology_.IsAttached() || topology_.DetachExtendedSource();
    if (!DeactivateMDriver) return detached ? 0 : kEFail;
    const int32_t r = DeactivateMDriver(0);
    // The library's answer stands only when the topology detach worked; otherwise the result is
    // kEFail.
    return detached ? r : kEFail;
  }
  return DeactivateMDriver ? DeactivateMDriver(0) : kEFail;
}

// The result is a 1-based position in the topology's device list, or a code. Without the driver,
// -2 means no extended device was found. With the driver, -1 means the library has no name lookup,
// -3 means it returned no name, and 0 means the name is not in the list. For example, devices
// [primary, mirroring, attached extended] give 3.
int MirrorDriverControl::FindExtendedDisplay() {
  if (!driver_) {
    if (Windows7Or8()) {
      int number = topology_.FindExtendedDisplayNumber();
      // With two active displays, a missing or zero number falls back to the topology's fallback
      // display.
      if (twoDisplays_ && number <= 0) number = topology_.FallbackDisplayNumber();
      return number;
    }
    const auto devices = topology_.ListDevices();
    for (size_t i = 0; i < devices.size(); ++i) {
      if (devices[i].attached && !devices[i].primary && !devices[i].mirroring) {
        extendedDisplay_ = static_cast<int>(i) + 1;
        return extendedDisplay_;
      }
    }
    return -2;
  }
  if (!InstanceToDeviceName) return -1;
  const char* name = InstanceToDeviceName(0);
  if (!name) return -3;
  const auto devices = topology_.ListDevices();
  for (size_t i = 0; i < devices.size(); ++i)
    if (devices[i].name == name) return static_cast<int>(i) + 1;
  return 0;
}

// This returns a code, not a count. On these systems it is 1 when two or more displays are active
// and 2 otherwise. Elsewhere it is 1 when an attached, non-primary, non-mirroring device exists
// (its number is stored in extendedDisplay_), 2 when only mirroring ones exist, and 4 when none
// do.
int MirrorDriverControl::CountDisplays() {
  if (Windows7Or8()) {
    twoDisplays_ = topology_.CountActiveDisplays() >= 2;
    return twoDisplays_ ? 1 : 2;
  }
  bool mirroringOnly = false;
  const auto devices = topology_.ListDevices();
  for (size_t i = 0; i < devices.size(); ++i) {
    if (!devices[i].attached || devices[i].primary) continue;
    if (!devices[i].mirroring) {
      extendedDisplay_ = static_cast<int>(i) + 1;
      return 1;
    }
    mirroringOnly = true;
  }
  return mirroringOnly ? 2 : 4;
}

// Both texts are compared as dot-separated runs of digits, with the shorter one padded with zeros.
// So "2.1" against "2.1.0" is equal and true, and "2.10" against "2.9" is true because 10 > 9.
// Either text being empty, or having any part that is empty, non-numeric or longer than 9 digits,
// gives false; so do "2." and "2..1". The 9-digit cap keeps stoul within range.
bool DriverVersionAtLeast(const std::string& installed, const std::string& lowest) {
  auto parts = [](const std::string& text, std::vector<unsigned long>* out) {
    if (text.empty()) return false;
    size_t at = 0;
    // Using <= lets the last part, which has no dot after it, be read; after that part, at becomes
    // size + 1 and the loop ends.
    while (at <= text.size()) {
      const size_t dot = std::min(text.find('.', at), text.size());
      const std::string part = text.substr(at, dot - at);
      if (part.empty() || part.size() > 9 ||
          part.find_first_not_of("0123456789") != std::string::npos)
        return false;
      out->push_back(std::stoul(part));
      at = dot + 1;
    }
    return true;
  };
  std::vector<unsigned long> a, b;
  if (!parts(installed, &a) || !parts(lowest, &b)) return false;
  a.resize(std::max(a.size(), b.size()));
  b.resize(a.size());
  // Vector comparison is lexicographic, so the first differing part decides.
  return a >= b;
}
