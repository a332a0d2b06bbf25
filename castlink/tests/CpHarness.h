#pragma once
// A control point on a chain of the test's own, with hooks that record what it reports, for the
// tests of descriptions, SOAP actions and events against the fake renderer on loopback. No SSDP
// socket (announcements are handed to OnDeviceAnnouncement directly), so no root is needed.

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ChainRunner.h"
#include "MediaRendererCP.h"
#include "SsdpClient.h"
#include "Waiter.h"

namespace castlink::test {

struct CpEvents {
  std::vector<std::string> added;    // UDNs in report order
  std::vector<std::string> removed;  // UDNs
  std::map<std::string, CpDevice*> devices;
  std::vector<std::string> avt_last_change, rc_last_change, sink_protocol_info,
      source_protocol_info, connection_ids;
};

class CpHarness {
 public:
  explicit CpHarness(bool ssdp = false) {
    MediaRendererCP::Hooks hooks;
    hooks.deviceAddedHook = [this](CpDevice& device) {
      events_.Update([&](CpEvents& e) {
        e.added.push_back(device.udn);
        e.devices[device.udn] = &device;
      });
    };
    hooks.deviceRemovedHook = [this](CpDevice& device) {
      events_.Update([&](CpEvents& e) {
        e.removed.push_back(device.udn);
        e.devices.erase(device.udn);
      });
    };
    auto record = [this](std::vector<std::string> CpEvents::*list) {
      return [this, list](CpService&, const char* text) {
        events_.Update([&](CpEvents& e) { (e.*list).push_back(text); });
      };
    };
    hooks.avtransport_last_change = record(&CpEvents::avt_last_change);
    hooks.rendering_control_last_change = record(&CpEvents::rc_last_change);
    hooks.sink_protocol_info = record(&CpEvents::sink_protocol_info);
    hooks.source_protocol_info = record(&CpEvents::source_protocol_info);
    hooks.current_connection_ids = record(&CpEvents::connection_ids);
    int error = 0;
    cp_ = MediaRendererCP::CreateMediaRendererCP(runner_.chain(), std::move(hooks), &error, ssdp);
    EXPECT_EQ(error, 0);
  }
  void Start(std::function<void()> on_thread = {}) { runner_.Start(std::move(on_thread)); }

  ChainRunner& runner() { return runner_; }
  MediaRendererCP& cp() { return *cp_; }
  Shared<CpEvents>& events() { return events_; }

  void Announce(const std::string& udn, bool alive, const std::string& location,
                uint32_t max_age = 1800, int kind = SsdpClient::kNotify) {
    runner_.RunOnChain([&] { cp_->OnDeviceAnnouncement(udn, alive, location, max_age, kind); });
  }
  // The reported device of that UDN (null after the bound).
  CpDevice* WaitAdded(const std::string& udn) {
    events_.WaitFor([&](const CpEvents& e) { return e.devices.count(udn) > 0; });
    auto e = events_.Get();
    return e.devices.count(udn) ? e.devices[udn] : nullptr;
  }
  // Waits until n SUBSCRIBE answers (first ones and renewals) have been handled.
  void WaitSubscribeAnswers(int n) {
    for (int i = 0; i < 10000 && cp_->subscribe_answers() < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(cp_->subscribe_answers(), n);
  }
  int ReferenceCount(CpDevice* device) {
    int count = 0;
    runner_.RunOnChain([&] { count = cp_->ReferenceCount(device); });
    return count;
  }

 private:
  Shared<CpEvents> events_;
  ChainRunner runner_;  // after events_: its chain (and the hooks' calls) end first
  MediaRendererCP* cp_ = nullptr;
};

}  // namespace castlink::test
