#pragma once
// What the Castlink benchmarks share: a controller that notes when it found its renderer, and the
// fake renderer made known to the process's control point.

#include <atomic>
#include <memory>

#include "Castlink.h"
#include "RendererSim.h"
#include "SharedControlPoint.h"

namespace castlink::bench {

struct Found : Castlink {
  ~Found() { Shutdown(); }
  std::atomic<bool> found{false};
  int OnFindingTheDMRByIP() override {
    found = true;
    return 0;
  }
  bool Waits() const { return response_->waiting(); }
  // The rounds that follow the connect's changes are over: the position poll and the state
  // listener both wait for the next change.
  bool Settled() const { return progress_asleep_ && listener_asleep_; }
};

// The process's control point without SSDP, with sim announced to it; null when either fails.
inline std::shared_ptr<SharedControlPoint> AnnounceFakeRenderer(beamora::sim::RendererSim& sim) {
  if (!sim.Start()) return nullptr;
  auto shared = SharedControlPoint::Acquire(nullptr, false);
  if (!shared) return nullptr;
  shared->RunOnChain([&] {
    shared->point().cp().OnDeviceAnnouncement(sim.config().udn, true, sim.Location(), 100000, 2);
  });
  return shared;
}

}  // namespace castlink::bench
