/*
 * Hands records from the encode thread to the send thread through two slots indexed by counters.
 * built_ % 2 is the slot to fill next and released_ % 2 the slot to send next; their difference, 0
 * to 2, is the number of records waiting. One mutex and one condition variable serve both sides,
 * and every change notifies all waiters.
 */
#include "IbRecordSlots.h"

void IbRecordSlots::Allocate(size_t bytes) {
  for (Record& r : slots_) r.bytes.assign(bytes, 0);
}

void IbRecordSlots::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  built_ = released_ = 0;
  stopped_ = false;
}

IbRecordSlots::Record* IbRecordSlots::WaitFree() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Waits while both slots hold unsent records.
  changed_.wait(lock, [&] { return stopped_ || built_ - released_ < 2; });
  return stopped_ ? nullptr : &slots_[built_ % 2];
}

void IbRecordSlots::Publish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++built_;
  }
  changed_.notify_all();
}

IbRecordSlots::Record* IbRecordSlots::WaitReady() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return stopped_ || built_ != released_; });
  return stopped_ ? nullptr : &slots_[released_ % 2];
}

void IbRecordSlots::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A Release with nothing pending is ignored, so released_ never passes built_.
    if (built_ != released_) ++released_;
  }
  changed_.notify_all();
}

void IbRecordSlots::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  changed_.notify_all();
}

size_t IbRecordSlots::Pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  return built_ - released_;
}
