#pragma once
// When the capture should grab the next whole picture for a coder that codes one at a time.
// Algorithm: just in time. The grab starts so that its picture is queued as the coder turns to
// it: the start of the coding under way + the coder's recent time per picture - the capture's
// recent cost (from its return to the queuing of its picture) and a quarter of it again, both
// exponential averages. A picture grabbed earlier would wait for the coder and be that much
// older when coded; one grabbed later would leave the coder idle, which costs more (a picture
// fewer per second) than the margin's wait costs the picture. A picture that waits longer than a
// coding time anyway (a key frame, a busy machine) is stale: the capture grabs again and the new
// picture replaces it.
//
// Times are microseconds on one monotonic clock. Not thread-safe: the owner's lock guards it.

#include <cstdint>

class IbCapturePacer {
 public:
  // Back to no estimates (a new run): the capture then goes at once.
  void Reset();
  // The coder took a picture at now / was done with it at now.
  void OnCodingStarted(uint64_t now);
  void OnCodingEnded(uint64_t now);
  // The capture callback returned at now (the next grab starts) / queued its picture at now.
  void OnCaptureReturned(uint64_t now);
  void OnPictureQueued(uint64_t now);

  // When the capture should return for its next grab while the coder codes the picture it took
  // at codingStart. 0 (at once) before the first estimate.
  uint64_t NextGrabAt(uint64_t codingStart) const;
  // When a picture queued at queuedAt and not yet taken is stale.
  uint64_t StaleAt(uint64_t queuedAt) const;

  uint64_t codingTime() const { return coding_; }
  uint64_t captureCost() const { return capture_; }

 private:
  // New figures weigh 1/4: a few pictures follow a change of scene or load, one outlier does
  // not swing the grab time by more than a quarter of itself.
  static uint64_t Average(uint64_t average, uint64_t sample);

  uint64_t coding_ = 0;   // the coder's time per picture
  uint64_t capture_ = 0;  // the capture's cost, at most a coding time
  uint64_t codingStart_ = 0;
  uint64_t returned_ = 0;  // 0: no grab under way that started at a known time
};
