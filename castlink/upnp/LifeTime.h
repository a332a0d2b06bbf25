#pragma once
// The chain's timers. An entry runs its callback once, on the chain thread, in the first chain
// round at or after its expiry; entries with equal expiry run newest first. Removing an entry
// (by its data key) runs its destroy callback instead, also when it has already been taken out
// for expiry in the current round. Time is the process tick clock (64-bit milliseconds, so
// nothing wraps), which tests replace with a fake clock.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "ChainObject.h"

namespace castlink {

class Chain;

// The current time of the process tick clock as seconds and microseconds (milliseconds times
// 1000), for rules in whole seconds ("10 s since the last announcement").
struct UpnpTime {
  int64_t seconds = 0;
  int64_t microseconds = 0;
};
UpnpTime GetCurrentTime();

class LifeTime : public ChainObject {
 public:
  using Callback = std::function<void()>;

  // A LifeTime placed on the chain (the chain's own one is made by Chain::CreateChain).
  static LifeTime* CreateLifeTime(Chain& chain);
  explicit LifeTime(Chain& chain) : chain_(chain) {}

  // Schedules callback after delay_ms. data identifies the entry for LifeTimeRemove (several
  // entries may share it); it is never dereferenced. destroy (may be empty) runs instead of the
  // callback when the entry is removed or flushed. Any thread. After the chain has ended the
  // entry is not kept: destroy runs at once.
  void LifeTimeAdd(const void* data, uint32_t delay_ms, Callback callback, Callback destroy = {});
  // Removes every entry with this data and runs their destroy callbacks (on the caller's
  // thread for waiting entries, on the chain thread for entries already due in this round).
  // Any thread.
  void LifeTimeRemove(const void* data);
  // Runs the destroy callback of every entry and empties the list.
  void LifeTimeFlush();
  // Number of waiting entries.
  size_t size() const;

  // LifeTimeCheck: runs the due entries and lowers *block_ms to the next expiry.
  void PreSelect(SelectSets& sets, uint32_t* block_ms) override;
  void Destroy() override;

 private:
  struct Entry {
    const void* data = nullptr;
    Callback callback;
    Callback destroy;
    bool removed = false;
  };

  Chain& chain_;
  mutable std::mutex mutex_;
  // Sorted by expiry (ms of the tick clock); among equal keys the newest comes first.
  std::multimap<uint64_t, Entry> entries_;
  // Entries taken out for expiry in the running round, not yet run.
  std::deque<Entry> expiring_;
  bool ended_ = false;
};

}  // namespace castlink
