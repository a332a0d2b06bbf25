#pragma once
// A wireless network in sight as the dialogs show and pick it. The Wi-Fi library's own records
// become these where that library is called, so no header of the toolkit names the library.

#include <functional>
#include <string>
#include <vector>

namespace beamora::sender::ui {

struct AccessPoint {
  std::string ssid;
  std::string adapter;  // the network adapter that sees it
  int quality = 0;      // signal quality 0..100
  int secured = 0;      // 1 when the network needs a key
  int auth = -1;        // authentication kind; -1 unknown
  int channel = -1;     // below 1 unknown
  int cipher = -1;      // -1 unknown
};

// Lists the networks in sight; runs on a worker thread, never on the window's. An empty lister
// stands for the Wi-Fi library.
using AccessPointLister = std::function<std::vector<AccessPoint>()>;

}  // namespace beamora::sender::ui
