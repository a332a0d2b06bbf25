#pragma once
// The wait after a media request while the receiver fills its pre-buffer: the client counts as
// busy until the receiver's notice says the buffer is full, the medium stops, or the wait runs
// out.
//
// Algorithm: a media request arms the gate before it asks (Arm), so a notice that overtakes the
// answer still counts. After a good answer a wait thread runs Run for a number of steps unless
// the notice already came (PrepareStart); the requesting thread returns once that thread has
// begun (WaitStarted), so IsWaiting holds from the request's return on. The notice (MarkDone),
// the medium's end and a close (Interrupt) end the wait early; after Interrupt the wait no
// longer counts at all, even before its thread wakes to notice, so a client that reported the
// close does not still look busy with the session it lost.
//
// Thread use: Arm and PrepareStart/WaitStarted on the requesting thread, MarkDone and Interrupt
// on the dispatcher or the caller's thread, Run on the wait thread; Waiting from any thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "BusyFlag.h"

class PreBufferWait {
 public:
  // One step of the wait; every step looks at the medium and the notice again.
  static constexpr uint32_t kStepMs = 30;
  // After PlayVideo or PlayAudio: 6 s, the time a receiver takes to fill an ordinary buffer.
  static constexpr int kMediaSteps = 200;
  // After SeekVideo: 2 s, a seek refills only part of it.
  static constexpr int kSeekSteps = 66;
  // Receivers that announce a long pre-buffer (capability flag 1, bit 0): 30 s.
  static constexpr int kLongSteps = 1000;
  // How long the requesting thread waits for the wait thread to begin.
  static constexpr int kStartWaitMs = 6000;

  void Arm();
  void MarkDone();
  // The medium ended or the connection closed: the wait is over.
  void Interrupt();
  // False (start no wait) when the notice has already come.
  bool PrepareStart();
  void WaitStarted();
  // Waits up to steps steps while stillPlaying() holds and the notice has not come.
  void Run(int steps, const std::function<bool()>& stillPlaying);
  bool Waiting() const { return waiting_ && !ended_; }

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool done_ = false;     // guarded by mutex_
  bool started_ = false;  // guarded by mutex_
  BusyFlag waiting_;
  std::atomic<bool> ended_{false};  // set by Interrupt, cleared for the next wait by PrepareStart
};
