#include "X11Damage.h"

namespace {

// More damaged rectangles than this in one period are fetched as their bounding box: each
// rectangle costs a request.
constexpr size_t kMaxDamageRects = 48;

}  // namespace

bool X11Damage::Start(Display* dpy, const X11Target& target) {
  target_ = target;
  box_ = DirtyRect::Empty();
  changed_.clear();
  int error_base = 0;
  if (!XDamageQueryExtension(dpy, &event_base_, &error_base)) return false;
  damage_ = XDamageCreate(dpy, target.drawable, XDamageReportRawRectangles);
  return damage_ != 0;
}

void X11Damage::Stop(Display* dpy) {
  if (damage_ != 0 && dpy != nullptr) XDamageDestroy(dpy, damage_);
  damage_ = 0;
}

bool X11Damage::OnEvent(const XEvent& event) {
  if (damage_ == 0 || event.type != event_base_ + XDamageNotify) return false;
  const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(event);
  // Root damage is in root coordinates: keep what falls on this monitor.
  const DirtyRect r = Clip(
      {d.area.x - target_.x, d.area.y - target_.y, d.area.x - target_.x + int(d.area.width) - 1,
       d.area.y - target_.y + int(d.area.height) - 1},
      {0, 0, target_.width - 1, target_.height - 1});
  if (r.IsEmpty()) return true;
  Union(box_, r);
  if (changed_.size() <= kMaxDamageRects) changed_.push_back(r);
  return true;
}

void X11Damage::Take(std::vector<DirtyRect>& changed) {
  if (changed_.size() > kMaxDamageRects) {
    changed_.assign(1, box_);
  } else if (changed_.size() > 1) {
    // Overlapping reports are fetched once; close ones together.
    merged_.clear();
    for (const DirtyRect& r : changed_) merged_.Add(r);
    changed_.assign(merged_.rects().begin(), merged_.rects().end());
  }
  box_ = DirtyRect::Empty();
  changed.swap(changed_);
  changed_.clear();
}
