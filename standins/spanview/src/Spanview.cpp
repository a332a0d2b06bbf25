// The virtual-display entry points over the display's RandR outputs: the "driver" is usable when
// the X display has a virtual output (free, or attached by this library), activating attaches it
// right of the primary, deactivating takes it down, and the device name is that output's name.
#include <string>

#include "beamora/display/DisplayTopology.h"

namespace {

constexpr int kEFail = static_cast<int>(0x80004005u);

// The virtual output this library attached, else the first free one; empty when there is none.
std::string VirtualOutputName() {
  DisplayTopology& topology = DisplayTopology::Instance();
  const int attached = topology.FindExtendedDisplayNumber();
  const auto devices = topology.ListDevices();
  if (attached > 0 && static_cast<size_t>(attached) <= devices.size())
    return devices[static_cast<size_t>(attached) - 1].name;
  for (const DisplayDevice& d : devices)
    if (!d.attached && DisplayTopology::IsVirtualOutputName(d.name)) return d.name;
  return {};
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int DetectMDriver(int) {
  return DisplayTopology::Instance().Available() && !VirtualOutputName().empty() ? 1 : 0;
}

__attribute__((visibility("default"))) int ActivateMDriver(int) {
  return DisplayTopology::Instance().AttachExtendedScreen() ? 0 : kEFail;
}

__attribute__((visibility("default"))) int DeactivateMDriver(int) {
  return DisplayTopology::Instance().DetachExtendedSource() ? 0 : kEFail;
}

// The caller keeps the text until the next call.
__attribute__((visibility("default"))) const char* InstanceToDeviceName(int) {
  static thread_local std::string name;
  name = VirtualOutputName();
  return name.empty() ? nullptr : name.c_str();
}

// Bound by the sender and never called: the mode is the primary's.
__attribute__((visibility("default"))) int SetBitCount(int) { return 0; }
__attribute__((visibility("default"))) int SetDisplayMode(int) { return 0; }

}  // extern "C"
