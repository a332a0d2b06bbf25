/*
 * Declares a dialog host for tests. Its answers come from public fields, and each side effect is
 * added as a line to requests, in call order.
 */
#pragma once
// The popup dialogs' host for tests and benchmarks.

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "DialogHost.h"

namespace beamora::sender::ui {

// A host for tests: fixed answers and a log of the requests.
class RecordingDialogHost : public DialogHost {
 public:
  std::wstring TranslateWide(const std::wstring& english) override {
    // The first matching pair wins, and a string with no match comes back unchanged in English.
    for (const auto& [from, to] : translations)
      if (from == english) return to;
    return english;
  }
  bool IsRalvexEdition() const override { return ralvex; }
  void StartReceiverQueryTimer() override { requests.push_back("timer 212"); }
  void OnConfiguredReceiver() override { requests.push_back("configured receiver"); }
  void DeleteFixProfile(const std::string& receiver_name, const std::string& profile) override {
    requests.push_back("delete fix profile " + receiver_name + " " + profile);
  }

  std::string WifiSetting(const std::string& key) override {
    for (const auto& [k, v] : wifi_settings)
      if (k == key) return v;
    // An unknown key gives an empty string.
    return {};
  }
  std::string StoredWifiKey(const std::string& network, const std::string& ssid) override {
    // The arguments only go into the log, and every call returns stored_key.
    requests.push_back("stored key " + network + " " + ssid);
    return stored_key;
  }
  void StoreReceiverWifiKey(const std::string& key) override {
    requests.push_back("store key");
    stored_receiver_key = key;
  }
  void QueryReceiverInfo(std::vector<std::pair<std::wstring, std::string>>& servers) override {
    requests.push_back("query receivers");
    // on_query runs before the answer is copied in, so a test can act while the dialog waits.
    // servers is replaced, not appended to.
    if (on_query) on_query();
    servers = receivers;
  }

  std::vector<std::pair<std::wstring, std::wstring>> translations;
  std::vector<std::pair<std::string, std::string>> wifi_settings;
  std::string stored_key;
  std::string stored_receiver_key;
  std::vector<std::pair<std::wstring, std::string>> receivers;
  // Runs inside each query of the receivers, while the dialog waits for it.
  std::function<void()> on_query;
  bool ralvex = false;
  std::vector<std::string> requests;
};

}  // namespace beamora::sender::ui
