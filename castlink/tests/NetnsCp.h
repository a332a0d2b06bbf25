#pragma once
// A control point with its SSDP client inside a test's network namespace: its sockets are made
// there and its chain thread enters the namespace before it runs.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "CpHarness.h"
#include "NetnsPair.h"

namespace castlink::test {

inline std::unique_ptr<CpHarness> StartCpIn(const beamora::test::NetnsPair& pair,
                                            beamora::test::NetnsSide side) {
  std::unique_ptr<CpHarness> harness;
  pair.RunIn(side, [&] { harness = std::make_unique<CpHarness>(true); });
  const std::string name = pair.name(side);
  harness->Start([name] {
    std::string why;
    EXPECT_TRUE(beamora::test::NetnsPair::EnterNetns(name, &why)) << why;
  });
  return harness;
}

// Searches every `every` until the device is reported (a peer that starts late misses the
// first search); null after the bound.
inline CpDevice* SearchUntilAdded(CpHarness& harness, const std::string& udn,
                                  std::chrono::milliseconds every = std::chrono::seconds(2),
                                  int rounds = 15) {
  for (int i = 0; i < rounds; ++i) {
    if (harness.events().WaitFor([&](const CpEvents& e) { return e.devices.count(udn) > 0; },
                                 every)) {
      return harness.events().Get().devices.at(udn);
    }
    harness.runner().RunOnChain([&] { harness.cp().SendMSearch(); });
  }
  return nullptr;
}

}  // namespace castlink::test
