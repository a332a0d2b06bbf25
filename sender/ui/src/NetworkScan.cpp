/*
 * Lists the access points on a worker thread. The worker fills found_ through the given lister, or
 * through the Wi-Fi library when none is given. Wait pumps every message until the thread ends or
 * stop_ is set. The destructor waits again, pumping only timers and paints, so the worker has
 * ended before the members are destroyed.
 */
#include "NetworkScan.h"

#include <cstring>

#include "Wlanjoin.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/Messages.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;

namespace {

// Reads at most size characters and stops at the first NUL, so a fixed field that is not
// terminated is not read past its array.
std::string Field(const char* text, size_t size) { return {text, strnlen(text, size)}; }

}  // namespace

std::vector<AccessPoint> ListAccessPointsOfLibrary() {
  CWlanjoin wlan;
  APList list;
  wlan.ListAP(list, 1);
  std::vector<AccessPoint> out;
  out.reserve(list.size());
  for (const SAPInfo& e : list) {
    AccessPoint ap;
    ap.ssid = Field(e.szSSID, sizeof e.szSSID);
    ap.adapter = Field(e.szNetwork, sizeof e.szNetwork);
    ap.quality = e.nQuality;
    ap.secured = e.nSecured;
    // The facts the library answers for a network from this listing, as a pick reports them.
    ap.auth = wlan.GetAvailableNetworkAuth(e.szNetwork, e.szSSID);
    ap.channel = wlan.GetAvailableNetworkChannel(e.szNetwork, e.szSSID);
    ap.cipher = wlan.GetAvailableNetworkCipher(e.szNetwork, e.szSSID);
    out.push_back(std::move(ap));
  }
  return out;
}

NetworkScan::NetworkScan(AccessPointLister lister)
    : worker_(std::make_unique<bui::WaitableThread>([this, lister = std::move(lister)] {
        // The lambda captures this. worker_ is declared after found_ and stop_, so both already
        // exist when the thread starts.
        found_ = lister ? lister() : ListAccessPointsOfLibrary();
      })) {}

NetworkScan::~NetworkScan() {
  // The library's own time-out bounds this; the windows keep painting meanwhile.
  bui::PumpedWaitForThread(*worker_, base::kInfinite, bui::PumpMode::kTimerAndPaint);
}

std::optional<std::vector<AccessPoint>> NetworkScan::Wait() {
  // Any result other than the thread finishing, such as Stop being set, gives nothing, and found_
  // is left alone.
  if (bui::PumpedWaitForThread(*worker_, stop_, base::kInfinite) != bui::WAIT_OBJECT_0)
    return std::nullopt;
  // found_ is read only after the wait has seen the worker end.
  return std::move(found_);
}

}  // namespace beamora::sender::ui
