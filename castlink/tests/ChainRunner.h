#pragma once
// Runs a chain on a thread of the test's own and lets the test step it: SyncChain returns once
// the chain has gone through complete rounds after the call, so whatever a due timer or a
// ready socket causes has happened (the marker that replaces "sleep, then check nothing
// happened").

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "Chain.h"
#include "LifeTime.h"

namespace castlink::test {

class ChainRunner {
 public:
  ChainRunner() : chain_(Chain::CreateChain()) {}
  ~ChainRunner() { Stop(); }
  ChainRunner(const ChainRunner&) = delete;
  ChainRunner& operator=(const ChainRunner&) = delete;

  Chain& chain() { return *chain_; }
  // on_thread runs first on the chain's thread (to enter a test's network namespace).
  void Start(std::function<void()> on_thread = {}) {
    thread_ = std::thread([this, on_thread] {
      if (on_thread) on_thread();
      chain_->RunChain();
    });
  }
  void Stop() {
    if (!thread_.joinable()) return;
    chain_->StopChain();
    thread_.join();
  }
  // Runs fn on the chain thread and waits for it.
  void RunOnChain(const std::function<void()>& fn) {
    std::promise<void> done;
    auto future = done.get_future();
    chain_->lifetime().LifeTimeAdd(this, 0, [&] {
      fn();
      done.set_value();
    });
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  }
  // Two whole rounds: timers due now have run, and what their round started (a connect, a
  // send) has been through one more wait.
  void SyncChain() {
    RunOnChain([] {});
    RunOnChain([] {});
  }

 private:
  std::unique_ptr<Chain> chain_;
  std::thread thread_;
};

}  // namespace castlink::test
