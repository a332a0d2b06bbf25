#pragma once
// One listing of the networks in sight on a worker thread: the Wi-Fi library asks the system's
// network service and may take seconds, so the window thread waits for it while it keeps
// dispatching its messages.

#include <memory>
#include <optional>
#include <vector>

#include "AccessPoint.h"
#include "beamora/base/Event.h"
#include "beamora/ui/WaitableThread.h"

namespace beamora::sender::ui {

// The networks the Wi-Fi library sees, with the facts it keeps of each. Blocks.
std::vector<AccessPoint> ListAccessPointsOfLibrary();

class NetworkScan {
 public:
  // Starts the listing; an empty lister lists through the Wi-Fi library.
  explicit NetworkScan(AccessPointLister lister);
  // Waits for a listing that still runs, serving only timers and paints meanwhile.
  ~NetworkScan();
  NetworkScan(const NetworkScan&) = delete;
  NetworkScan& operator=(const NetworkScan&) = delete;

  // Waits while dispatching every message; the networks, or nothing when Stop came first.
  std::optional<std::vector<AccessPoint>> Wait();
  // From a message the wait dispatched: the owner has ended, its wait returns at once.
  void Stop() { stop_.Set(); }

 private:
  std::vector<AccessPoint> found_;  // written by the worker, read once it has ended
  base::Event stop_{base::Event::Mode::kManualReset};
  std::unique_ptr<beamora::ui::WaitableThread> worker_;
};

}  // namespace beamora::sender::ui
