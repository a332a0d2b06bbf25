#include "X11Probe.h"

namespace panelwatch {
namespace {
// GetClassNameA's buffer: 260 bytes with the terminator.
constexpr size_t kMaxClassName = 259;
}  // namespace

std::optional<ForegroundWindow> X11Probe::Foreground() {
  // A display that went away is opened again on a later cycle.
  if (desktop_ && !desktop_->connected()) desktop_.reset();
  if (!desktop_) desktop_ = beamora::watchers::X11Desktop::Open();
  if (!desktop_) return std::nullopt;
  const Window window = desktop_->ActiveWindow();
  if (!desktop_->IsWindow(window)) return std::nullopt;
  const std::optional<beamora::watchers::Rect> rect = desktop_->WindowRect(window);
  if (!rect) return std::nullopt;
  const std::optional<beamora::watchers::Rect> monitor = desktop_->MonitorFromRect(*rect);
  if (!monitor) return std::nullopt;
  ForegroundWindow foreground;
  foreground.full_screen = *rect == *monitor;
  foreground.class_name = desktop_->ClassName(window).substr(0, kMaxClassName);
  return foreground;
}

}  // namespace panelwatch
