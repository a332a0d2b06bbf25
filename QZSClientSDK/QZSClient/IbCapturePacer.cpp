#include "IbCapturePacer.h"

#include <algorithm>

void IbCapturePacer::Reset() { *this = IbCapturePacer(); }

uint64_t IbCapturePacer::Average(uint64_t average, uint64_t sample) {
  return average == 0 ? sample : (3 * average + sample) / 4;
}

void IbCapturePacer::OnCodingStarted(uint64_t now) { codingStart_ = now; }

void IbCapturePacer::OnCodingEnded(uint64_t now) {
  if (codingStart_ != 0 && now >= codingStart_) coding_ = Average(coding_, now - codingStart_);
  codingStart_ = 0;
}

void IbCapturePacer::OnCaptureReturned(uint64_t now) { returned_ = now; }

void IbCapturePacer::OnPictureQueued(uint64_t now) {
  if (returned_ != 0 && now >= returned_) {
    // A capture that waited on a still screen or a frame-rate cap says nothing of its cost
    // beyond a coding time: more would only make every grab early.
    uint64_t cost = now - returned_;
    if (coding_ != 0) cost = std::min(cost, coding_);
    capture_ = Average(capture_, cost);
  }
  returned_ = 0;
}

uint64_t IbCapturePacer::NextGrabAt(uint64_t codingStart) const {
  if (coding_ == 0) return 0;
  const uint64_t ready = codingStart + coding_;
  const uint64_t lead = capture_ + capture_ / 4;
  return ready > lead ? ready - lead : 0;
}

uint64_t IbCapturePacer::StaleAt(uint64_t queuedAt) const { return queuedAt + coding_; }
