#include "BarBeneath.h"

#include <algorithm>

#include "CKVin.h"
#include "SkinDrawing.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/Graphics.h"
#include "beamora/ui/Surface.h"

namespace beamora::sender {

namespace bui = beamora::ui;

BarBeneath::~BarBeneath() { Release(); }

bool BarBeneath::Holds(const bui::RECT& strip, unsigned generation) const {
  return dc_ && generation_ == generation && strip_.left == strip.left && strip_.top == strip.top &&
         strip_.right == strip.right && strip_.bottom == strip.bottom;
}

void BarBeneath::Keep(bui::HDC back, const bui::RECT& strip, unsigned generation) {
  const int w = strip.right - strip.left, h = strip.bottom - strip.top;
  if (!dc_ || width_ < w || height_ < h) {
    Release();
    dc_.reset(bui::CreateCompatibleDC(back));
    bitmap_.reset(bui::CreateCompatibleBitmap(back, w, h));
    oldBitmap_ = bui::SelectObject(dc_, bitmap_);
    width_ = w;
    height_ = h;
  }
  bui::BitBlt(dc_, 0, 0, w, h, back, strip.left, strip.top, bui::SRCCOPY);
  strip_ = strip;
  generation_ = generation;
}

void BarBeneath::Restore(bui::HDC back, const bui::RECT& part) const {
  bui::BitBlt(back, part.left, part.top, part.right - part.left, part.bottom - part.top, dc_,
              part.left - strip_.left, part.top - strip_.top, bui::SRCCOPY);
}

// A drag goes back and forth over the same lengths: a fill's picture is stretched once per length
// and then drawn as it is. It is stretched where a full redraw stretches it (the sampling follows
// the place) onto cleared pixels, so that drawn 1:1 over the bar it gives what a full redraw
// gives. Only lengths within the bar's way are kept (at most some 0.7 MB for the time bar).
const bui::Image* BarBeneath::StretchedFill(bui::HDC back, const beamora::sender::ui::CKVin& fill,
                                            const beamora::sender::ui::SkinLayoutRecord& r,
                                            int length) {
  const bui::Image* image = fill.BitmapImage();
  if (!image || length <= 0 || r.x < 0 || r.y < 0 || length > r.w + 8) return nullptr;
  if (fillSource_ != fill.m_pImage) {
    fillSource_ = fill.m_pImage;
    fills_.clear();
  }
  if (static_cast<size_t>(length) >= fills_.size()) fills_.resize(length + 1);
  std::shared_ptr<const bui::Image>& slot = fills_[length];
  if (slot) return slot.get();
  // Cleared, not a compatible bitmap's opaque black: the fill's cut corners stay transparent.
  const std::shared_ptr<bui::Surface> cleared = bui::Surface::Create(r.x + length, r.y + 10);
  if (!cleared) return nullptr;
  const bui::OwnedBitmap bitmap(bui::CreateBitmapFromSurface(*cleared));
  if (!bitmap) return nullptr;
  const bui::OwnedDC dc(bui::CreateCompatibleDC(back));
  bui::HGDIOBJ old = bui::SelectObject(dc, bitmap);
  bui::ImageAttributes keyed;
  keyed.SetColorKey(beamora::sender::ui::kMagentaKey, beamora::sender::ui::kMagentaKey);
  bui::Graphics g(dc);
  g.DrawImage(*image, bui::RECT{r.x, r.y, r.x + length, r.y + 10},
              bui::RECT{0, 0, image->width(), image->height()}, &keyed);
  std::shared_ptr<bui::Surface> drawn = bui::GetBitmapSurface(bitmap);
  std::shared_ptr<bui::Surface> pixels = bui::Surface::Create(length, 10);
  if (drawn && pixels && drawn->width() >= r.x + length && drawn->height() >= r.y + 10) {
    drawn->Flush();
    pixels->Flush();
    for (int y = 0; y < 10; ++y) std::copy_n(drawn->Row(r.y + y) + r.x, length, pixels->Row(y));
    pixels->MarkDirty();
    slot = bui::Image::FromSurface(std::move(pixels));
  }
  bui::SelectObject(dc, old);
  return slot.get();
}

void BarBeneath::Release() {
  if (dc_) bui::SelectObject(dc_, oldBitmap_);
  dc_.reset();
  bitmap_.reset();
  oldBitmap_ = nullptr;
  width_ = height_ = 0;
  strip_ = {0, 0, 0, 0};
  generation_ = 0;
  drawnAt = -1;
  fillSource_.reset();
  fills_.clear();
}

}  // namespace beamora::sender
