#pragma once
// The foreground window as X shows it: the window manager's active window, its frame rectangle
// and the RandR monitor holding it.

#include <memory>

#include "PanelWatcher.h"
#include "beamora/watchers/X11Desktop.h"

namespace panelwatch {

class X11Probe : public DesktopProbe {
 public:
  std::optional<ForegroundWindow> Foreground() override;

 private:
  std::unique_ptr<beamora::watchers::X11Desktop> desktop_;
};

}  // namespace panelwatch
