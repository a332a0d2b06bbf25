#pragma once
// What a popup dialog asks of the window that opens it (the main window): translations, the
// edition flag and the main window's steps. What the presentation client knows of the current
// receiver comes through DialogClient. The main window implements it; tests use
// RecordingDialogHost (testing/). Calls on the dialog's thread.

#include <cstdint>
#include <string>
#include <vector>

namespace beamora::sender::ui {

class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // A text translated by the program's catalogue; the English text when it has none.
  virtual std::wstring TranslateWide(const std::wstring& english) = 0;
  // The Ralvex edition flag of the main window.
  virtual bool IsRalvexEdition() const = 0;
  // The main window's timer 212 and the configured-receiver step, asked for by a dialog's
  // buttons.
  virtual void StartReceiverQueryTimer() = 0;
  virtual void OnConfiguredReceiver() = 0;
  // Removes the PC's fixed Wi-Fi profile of the receiver's network once the receiver took new
  // Wi-Fi client settings (the Wi-Fi join library's DeleteFixProfile).
  virtual void DeleteFixProfile(const std::string& receiver_name, const std::string& profile) = 0;
  // A Wi-Fi value of the settings file ("isKVZCFlag", "oldAPName", "SelectAPName"); empty when
  // unset.
  virtual std::string WifiSetting(const std::string& /*key*/) { return {}; }
  // The key the PC keeps for a Wi-Fi network (the Wi-Fi library's GetWEPKey); empty when none.
  virtual std::string StoredWifiKey(const std::string& /*network*/, const std::string& /*ssid*/) {
    return {};
  }
  // Keeps the Wi-Fi key a receiver took in the program's settings (never in a log line).
  virtual void StoreReceiverWifiKey(const std::string& /*key*/) {}
  // Asks the receivers again and puts what answered into servers (device name, address text).
  virtual void QueryReceiverInfo(std::vector<std::pair<std::wstring, std::string>>& /*servers*/) {}
};

}  // namespace beamora::sender::ui
