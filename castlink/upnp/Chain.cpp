/*
 * Creates a chain with its LifeTime added first. RunChain then repeats rounds of PreSelect on
 * every object, one socket wait, and PostSelect on every object until it sees the terminate flag.
 * Each object's Destroy is called once, from RunChain or from the destructor.
 */
#include "Chain.h"

#include <cerrno>

#include "LifeTime.h"
#include "beamora/base/SystemError.h"

namespace castlink {

std::unique_ptr<Chain> Chain::CreateChain(int* error) {
  std::unique_ptr<Chain> chain(new Chain());
  if (!chain->wake_.valid()) {
    // The failed wake-up handle's errno is converted and negated, so callers get a negative number
    // and 0 means success.
    if (error) *error = -beamora::base::ErrnoToSystemError(errno);
    return nullptr;
  }
  chain->lifetime_ = LifeTime::CreateLifeTime(*chain);
  if (error) *error = 0;
  return chain;
}

Chain::~Chain() {
  DestroyObjects();
  // Objects are freed last-added first: later objects may borrow earlier ones (the sockets of a
  // web client, the chain's LifeTime).
  while (!objects_.empty()) objects_.pop_back();
}

void Chain::Append(std::unique_ptr<ChainObject> object) {
  std::lock_guard lock(objects_mutex_);
  objects_.push_back(std::move(object));
}

// The lock is taken per index so other threads can append during a round. The returned pointer
// stays valid because growing the vector moves only the unique_ptrs, not the objects.
ChainObject* Chain::ObjectAt(size_t index) {
  std::lock_guard lock(objects_mutex_);
  return index < objects_.size() ? objects_[index].get() : nullptr;
}

bool Chain::IsChainThread() const {
  return running_.load() && thread_id_.load() == std::this_thread::get_id();
}

void Chain::ForceUnblockChain() { wake_.Signal(); }

void Chain::StopChain() {
  terminate_.store(true);
  ForceUnblockChain();
}

int Chain::RunChain() {
  // exchange makes even a concurrent second call return -1 without touching the thread id.
  if (ran_.exchange(true)) return -1;
  thread_id_.store(std::this_thread::get_id());
  running_.store(true);
  SelectSets sets;
  while (!terminate_.load()) {
    sets.Clear();
    uint32_t block_ms = kMaxBlockMs;
    // Objects may be appended by the calls themselves; they join in list order.
    for (size_t i = 0; ChainObject* object = ObjectAt(i); ++i) object->PreSelect(sets, &block_ms);
    // A PreSelect callback may have called StopChain; this skips that round's wait and PostSelect.
    if (terminate_.load()) break;
    int result = beamora::net::WaitSockets(sets.entries(), block_ms, &wake_);
    if (result < 0) sets.ClearReady();
    for (size_t i = 0; ChainObject* object = ObjectAt(i); ++i) object->PostSelect(result, sets);
  }
  // Destroy runs while running_ is still true, so IsChainThread holds inside it.
  DestroyObjects();
  running_.store(false);
  return 0;
}

void Chain::DestroyObjects() {
  if (destroyed_) return;
  destroyed_ = true;
  for (size_t i = 0; ChainObject* object = ObjectAt(i); ++i) object->Destroy();
}

}  // namespace castlink
