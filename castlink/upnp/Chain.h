#pragma once
// The UPnP chain: one thread runs RunChain, a loop around one socket wait over every object on
// the chain, with its timers (LifeTime, always the first object). Other threads hand work to
// chain objects under those objects' locks and wake the loop with ForceUnblockChain.
//
// Ownership: the chain owns its objects; AddToChain hands one over and returns a borrowed
// pointer that stays valid until the chain is freed. When RunChain returns (or the chain is freed
// without running) every object's Destroy has been called exactly once. A running chain is
// freed only after StopChain and the end of RunChain (the owner joins the chain thread first).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

#include "ChainObject.h"
#include "beamora/net/WakeUp.h"

namespace castlink {

class LifeTime;

class Chain {
 public:
  // With nothing scheduled the loop blocks this long (one day) until a socket or a wake-up.
  static constexpr uint32_t kMaxBlockMs = 86400u * 1000u;

  // A chain with its LifeTime as first object, or null with *error set to the negated system
  // error number (the wake-up handle could not be made). Never ends the process.
  static std::unique_ptr<Chain> CreateChain(int* error = nullptr);
  ~Chain();
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  // Appends an object; any thread. Objects added while the chain runs take part from the next
  // round.
  template <typename T>
  T* AddToChain(std::unique_ptr<T> object) {
    static_assert(std::is_base_of_v<ChainObject, T>);
    T* borrowed = object.get();
    Append(std::move(object));
    return borrowed;
  }

  // Runs the loop on the calling thread until StopChain, then destroys every object. Returns 0,
  // or -1 when the chain already ran (a chain runs once).
  int RunChain();
  // Makes a running (or the next) socket wait return at once. Any thread.
  void ForceUnblockChain();
  // Sets the terminate flag and wakes the loop. Any thread.
  void StopChain();

  bool running() const { return running_.load(); }
  bool terminating() const { return terminate_.load(); }
  // True on the thread inside RunChain.
  bool IsChainThread() const;
  // The chain's timers.
  LifeTime& lifetime() { return *lifetime_; }

 private:
  Chain() = default;
  void Append(std::unique_ptr<ChainObject> object);
  ChainObject* ObjectAt(size_t index);
  void DestroyObjects();

  std::atomic<bool> terminate_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> ran_{false};
  std::atomic<std::thread::id> thread_id_{};
  beamora::net::WakeUp wake_;
  LifeTime* lifetime_ = nullptr;
  std::mutex objects_mutex_;
  std::vector<std::unique_ptr<ChainObject>> objects_;
  bool destroyed_ = false;
};

}  // namespace castlink
