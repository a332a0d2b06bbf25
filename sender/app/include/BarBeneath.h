#pragma once
// What lies beneath one of the bar's sliders (its fill and ball: the dock, the bar, the buttons
// beside it), kept from the first step of a drag on while nothing else is drawn into the back
// buffer, so that a step copies it back instead of drawing all of it again; and the slider's fill
// as it is drawn at each length. GUI thread; not copyable (it holds a memory DC and its bitmap).

#include <memory>
#include <vector>

#include "SkinLayoutRecord.h"
#include "beamora/ui/GdiHolders.h"
#include "beamora/ui/Image.h"

namespace beamora::sender::ui {
class CKVin;
}

namespace beamora::sender {

class BarBeneath {
 public:
  BarBeneath() = default;
  ~BarBeneath();
  BarBeneath(const BarBeneath&) = delete;
  BarBeneath& operator=(const BarBeneath&) = delete;

  // Whether the picture kept is strip of the back buffer as it stood at its copy count
  // generation (the back buffer's copies to the window count up whenever it is drawn).
  bool Holds(const beamora::ui::RECT& strip, unsigned generation) const;
  // Keeps strip of back as it is now, at copy count generation.
  void Keep(beamora::ui::HDC back, const beamora::ui::RECT& strip, unsigned generation);
  // Copies part (inside the kept strip) back to its place in back.
  void Restore(beamora::ui::HDC back, const beamora::ui::RECT& part) const;
  // The fill's picture stretched to length as a full redraw stretches it at the place of its
  // layout row r, made once per length from fill's image (back only makes the drawing context);
  // null when there is nothing to draw from or the length is beyond the bar's way.
  const beamora::ui::Image* StretchedFill(beamora::ui::HDC back,
                                          const beamora::sender::ui::CKVin& fill,
                                          const beamora::sender::ui::SkinLayoutRecord& r,
                                          int length);
  // Forgets the picture and the fills.
  void Release();

  // Where the kept strip shows the ball and the end of its fill; -1: not known.
  int drawnAt = -1;

 private:
  beamora::ui::OwnedBitmap bitmap_;  // before the DC holding it, which goes first
  beamora::ui::OwnedDC dc_;
  beamora::ui::HGDIOBJ oldBitmap_ = nullptr;
  int width_ = 0, height_ = 0;
  beamora::ui::RECT strip_{0, 0, 0, 0};
  unsigned generation_ = 0;
  std::shared_ptr<const beamora::ui::Image> fillSource_;
  std::vector<std::shared_ptr<const beamora::ui::Image>> fills_;
};

}  // namespace beamora::sender
