#pragma once
// What the Castlink benchmarks share: a controller that notes when it found its renderer, the fake
// renderer made known to the process's control point, and median [lowest..highest] of a figure.

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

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

struct Spread {
  double median = 0, low = 0, high = 0;
};
inline Spread Of(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

}  // namespace castlink::bench
