#include "JpegRefreshHistory.h"

JpegRefreshHistory::JpegRefreshHistory() : pending_(DirtyRectList::kDefaultRowCost) {
  entries_.reserve(256);
}

void JpegRefreshHistory::Clear() {
  entries_.clear();
  pending_.clear();
}

void JpegRefreshHistory::Note(uint64_t now, bool fullQuality, const DirtyRect& rect) {
  entries_.push_back({now, fullQuality, rect});
}

const std::vector<DirtyRect>& JpegRefreshHistory::Collect(uint64_t now, const DirtyRect* band,
                                                          bool refreshBands) {
  pending_.clear();
  size_t expired = 0;
  for (const Entry& e : entries_) {
    const bool old = now - e.time > kStillMs;
    // Notes are in time order: from the first recent one on, none is old, and removing from an
    // empty list changes nothing. A busy screen keeps about a second of notes, all recent.
    if (!old && pending_.empty()) break;
    if (old && !e.fullQuality) {
      pending_.Add(e.rect);
    } else {
      pending_.Remove(e.rect);
    }
    if (old) ++expired;
  }
  // Notes are appended in time order, so the expired ones are the front of the list.
  entries_.erase(entries_.begin(), entries_.begin() + expired);
  if (refreshBands && !pending_.empty() && band != nullptr) {
    pending_.Remove(*band);
    entries_.push_back({now, false, *band});
  }
  return pending_.rects();
}

int JpegQualityFor(int64_t area, bool fullFrame, bool refresh, int setting) {
  // Small blocks cost little at full quality; 9,216 pixels is a 96 x 96 square.
  if (area < 9216 || fullFrame || refresh) return 100;
  // Up to 345,600 pixels (a quarter of 1440 x 960) a lower quality saves little and shows.
  if (area <= 345600 && setting < 80) return 80;
  return setting;
}
