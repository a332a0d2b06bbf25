/*
 * A weak pointer to the one instance sits behind a process-wide mutex, so concurrent Acquires
 * share it and it dies with its last holder. The destructor stops and joins the chain thread
 * before it frees the chain and the control point, and RunOnChain blocks its caller until the
 * function has run on the chain.
 */
#include "SharedControlPoint.h"

#include <future>
#include <mutex>

#include "LifeTime.h"

namespace castlink {
namespace {

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

std::weak_ptr<SharedControlPoint>& Current() {
  static std::weak_ptr<SharedControlPoint> current;
  return current;
}

}  // namespace

std::shared_ptr<SharedControlPoint> SharedControlPoint::Acquire(int* error, bool ssdp) {
  if (error) *error = 0;
  std::lock_guard<std::mutex> hold(Lock());
  if (auto existing = Current().lock()) return existing;
  std::shared_ptr<SharedControlPoint> shared(new SharedControlPoint());
  shared->chain_ = Chain::CreateChain(error);
  if (!shared->chain_) return nullptr;
  shared->point_ = RendererControlPoint::Create(*shared->chain_, error, ssdp);
  if (!shared->point_) return nullptr;
  Chain* chain = shared->chain_.get();
  // The thread starts only after the control point exists, so Create runs before the chain does.
  shared->thread_ = std::thread([chain] { chain->RunChain(); });
  Current() = shared;
  return shared;
}

SharedControlPoint::~SharedControlPoint() {
  if (thread_.joinable()) {
    chain_->StopChain();
    thread_.join();
  }
  chain_.reset();
  point_.reset();
}

void SharedControlPoint::RunOnChain(const std::function<void()>& fn) {
  std::promise<void> done;
  auto future = done.get_future();
  chain_->lifetime().LifeTimeAdd(this, 0, [&] {
    fn();
    done.set_value();
  });
  // fn and done are captured by reference, so this wait keeps them alive until the chain has run
  // the lambda.
  future.wait();
}

}  // namespace castlink
