/*
 * Chooses the capture source: a factory installed with SetCaptureSourceFactory wins. Otherwise
 * BEAMORA_SHOTR_SOURCE picks wayland, x11 or synthetic. Any other value, or none, tries Wayland
 * and then a reachable X display, and ends in the synthetic source with the default script. The
 * factory is copied under the mutex and called after the lock is released.
 */
#include "shotrkit/CaptureSource.h"

#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

#include "shotrkit/ShotrWayland.h"
#include "shotrkit/ShotrX11.h"
#include "shotrkit/SyntheticCaptureSource.h"

namespace {

std::mutex& FactoryMutex() {
  static std::mutex m;
  return m;
}
CaptureSourceFactory& Factory() {
  static CaptureSourceFactory f;
  return f;
}

}  // namespace

void SetCaptureSourceFactory(CaptureSourceFactory factory) {
  std::lock_guard<std::mutex> lock(FactoryMutex());
  // An empty factory clears the override, so MakeCaptureSource goes back to the environment
  // choice.
  Factory() = std::move(factory);
}

std::unique_ptr<CaptureSource> MakeCaptureSource() {
  CaptureSourceFactory f;
  {
    std::lock_guard<std::mutex> lock(FactoryMutex());
    f = Factory();
  }
  if (f) return f();
  const char* env = std::getenv("BEAMORA_SHOTR_SOURCE");
  const std::string_view choice = env ? env : "";
  if (choice == "wayland") return MakeWaylandCaptureSource();
  if (choice == "x11") return MakeX11CaptureSource();
  // Only "synthetic" skips both probes; an unset or unknown value goes through them.
  if (choice != "synthetic") {
    // A Wayland session's X server (Xwayland) sees only its own clients: the compositor's screen
    // cast shows the whole desktop.
    if (WaylandCaptureAvailable()) return MakeWaylandCaptureSource();
    if (X11DisplayReachable()) return MakeX11CaptureSource();
  }
  return std::make_unique<SyntheticCaptureSource>(CaptureScript::Default());
}
