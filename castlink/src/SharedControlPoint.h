#pragma once
// The process's one renderer control point with its chain and the chain's thread, shared by
// every controller of the process: the first Acquire makes them, the last holder's release stops
// the chain, joins its thread and frees them. Each controller registers its own client, so one
// controller going neither stops the chain for the others nor takes their callbacks away.

#include <memory>
#include <thread>

#include "Chain.h"
#include "RendererControlPoint.h"

namespace castlink {

class SharedControlPoint {
 public:
  // The running control point, made on first use; null with *error set when it cannot be made.
  // ssdp: whether the first maker searches by SSDP (tests without a namespace pass false); later
  // callers share what exists. Any thread.
  static std::shared_ptr<SharedControlPoint> Acquire(int* error = nullptr, bool ssdp = true);
  // Joins the chain thread: the last reference is never dropped on the chain thread itself.
  ~SharedControlPoint();
  SharedControlPoint(const SharedControlPoint&) = delete;
  SharedControlPoint& operator=(const SharedControlPoint&) = delete;

  RendererControlPoint& point() { return *point_; }
  Chain& chain() { return *chain_; }
  // Runs fn on the chain thread and waits for it (not from the chain thread).
  void RunOnChain(const std::function<void()>& fn);

 private:
  SharedControlPoint() = default;

  // Freed after the chain: the device-level control point on the chain calls into it until then.
  std::unique_ptr<RendererControlPoint> point_;
  std::unique_ptr<Chain> chain_;
  std::thread thread_;
};

}  // namespace castlink
