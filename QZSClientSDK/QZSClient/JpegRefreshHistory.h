#pragma once
// Which parts of a JPEG picture must be sent again at full quality.
// Algorithm: every JPEG block sent is noted with its time and whether it went out at full
// quality. At the end of each frame, notes older than the stillness time leave the history:
// an area sent at reduced quality and not sent again since is added to the refresh list, one
// sent at full quality is removed from it; newer notes remove their area (it is still
// changing). With refresh bands on, the band of the frame's last block is taken out too and
// noted as sent, so a refresh never races the area being drawn. The list (a DirtyRectList with
// the image client's row cost) holds the rectangles to re-send.

#include <cstdint>
#include <vector>

#include "beamora/region/DirtyRectList.h"

class JpegRefreshHistory {
 public:
  // An area untouched this long is still: 1.1 s, a little over the one-second period in which a
  // viewer notices that text stays blurred.
  static constexpr uint64_t kStillMs = 1100;

  JpegRefreshHistory();

  void Clear();
  // A JPEG block sent (queued) at tick now.
  void Note(uint64_t now, bool fullQuality, const DirtyRect& rect);
  // The frame-end step. band is the frame's last block band (0, top, width - 1, bottom), or
  // null for a boundary block. Returns the rectangles to re-send, in order; valid until the
  // next call.
  const std::vector<DirtyRect>& Collect(uint64_t now, const DirtyRect* band, bool refreshBands);

  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    uint64_t time;
    bool fullQuality;
    DirtyRect rect;
  };
  std::vector<Entry> entries_;  // oldest first; capacity kept, so no allocation in steady state
  DirtyRectList pending_;
};

// The JPEG quality of a block: full quality for small areas (under 96 x 96), full frames and
// refreshes; otherwise the setting, but at least 80 up to a quarter of a 1440 x 960 picture.
int JpegQualityFor(int64_t area, bool fullFrame, bool refresh, int setting);
