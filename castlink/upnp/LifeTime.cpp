#include "LifeTime.h"

#include <vector>

#include "Chain.h"
#include "beamora/base/TickClock.h"

namespace castlink {

UpnpTime GetCurrentTime() {
  const uint64_t now = beamora::base::Clock().NowMs();
  return {static_cast<int64_t>(now / 1000), static_cast<int64_t>(now % 1000) * 1000};
}

LifeTime* LifeTime::CreateLifeTime(Chain& chain) {
  return chain.AddToChain(std::make_unique<LifeTime>(chain));
}

void LifeTime::LifeTimeAdd(const void* data, uint32_t delay_ms, Callback callback,
                           Callback destroy) {
  bool first = false;
  {
    std::unique_lock lock(mutex_);
    if (ended_) {
      lock.unlock();
      if (destroy) destroy();
      return;
    }
    const uint64_t expiry = beamora::base::Clock().NowMs() + delay_ms;
    // Before the first entry whose expiry is greater or equal: the newest of equals runs first.
    auto at = entries_.emplace_hint(entries_.lower_bound(expiry), expiry,
                                    Entry{data, std::move(callback), std::move(destroy)});
    first = at == entries_.begin();
  }
  // The wait of the running round was computed without this entry.
  if (first) chain_.ForceUnblockChain();
}

void LifeTime::LifeTimeRemove(const void* data) {
  std::vector<Callback> destroys;
  {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->second.data == data) {
        if (it->second.destroy) destroys.push_back(std::move(it->second.destroy));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
    // Only entries due in this very round are marked; nothing is remembered beyond the round,
    // so a removal of an absent entry can never cancel a later one with the same data.
    for (Entry& entry : expiring_) {
      if (entry.data == data) entry.removed = true;
    }
  }
  for (Callback& destroy : destroys) destroy();
}

void LifeTime::LifeTimeFlush() {
  std::vector<Callback> destroys;
  {
    std::lock_guard lock(mutex_);
    for (auto& [expiry, entry] : entries_) {
      if (entry.destroy) destroys.push_back(std::move(entry.destroy));
    }
    entries_.clear();
  }
  for (Callback& destroy : destroys) destroy();
}

size_t LifeTime::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void LifeTime::PreSelect(SelectSets& /*sets*/, uint32_t* block_ms) {
  const uint64_t now = beamora::base::Clock().NowMs();
  {
    std::lock_guard lock(mutex_);
    // Due means expiry <= now: a delay of 0 runs in the next round even within the same
    // millisecond, and the loop never spins waiting for the clock to tick.
    auto end = entries_.upper_bound(now);
    for (auto it = entries_.begin(); it != end; ++it) expiring_.push_back(std::move(it->second));
    entries_.erase(entries_.begin(), end);
  }
  // Callbacks run without the lock: they may add and remove timers.
  for (;;) {
    Entry entry;
    {
      std::lock_guard lock(mutex_);
      if (expiring_.empty()) break;
      entry = std::move(expiring_.front());
      expiring_.pop_front();
    }
    if (entry.removed) {
      if (entry.destroy) entry.destroy();
    } else if (entry.callback) {
      entry.callback();
    }
  }
  std::lock_guard lock(mutex_);
  if (entries_.empty()) return;
  const uint64_t later = beamora::base::Clock().NowMs();
  const uint64_t expiry = entries_.begin()->first;
  const uint64_t wait = expiry > later ? expiry - later : 0;
  if (wait < *block_ms) *block_ms = static_cast<uint32_t>(wait);
}

void LifeTime::Destroy() {
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  LifeTimeFlush();
}

}  // namespace castlink
