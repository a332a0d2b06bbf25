#pragma once
// The main window as the host of every popup dialog it opens: the program's translations, the
// receiver's edition, the Wi-Fi values of the settings file and the receiver list's refresh all
// come from the window. The window owns one for its lifetime; dialogs borrow it while they run.
// Translations may be asked from any thread (the start-up picture runs on its own); everything
// else on the GUI thread.

#include <string>
#include <utility>
#include <vector>

#include "DialogHost.h"

namespace beamora::sender {

class CKVinMainDlg;

class MainDialogHost : public beamora::sender::ui::DialogHost {
 public:
  explicit MainDialogHost(CKVinMainDlg& window) : window_(window) {}
  MainDialogHost(const MainDialogHost&) = delete;
  MainDialogHost& operator=(const MainDialogHost&) = delete;

  std::wstring TranslateWide(const std::wstring& english) override;
  bool IsRalvexEdition() const override;
  // The receiver Wi-Fi client dialog runs with a host of its own (the settings menu's), which
  // owns these steps.
  void StartReceiverQueryTimer() override {}
  void OnConfiguredReceiver() override {}
  void DeleteFixProfile(const std::string&, const std::string&) override {}
  std::string WifiSetting(const std::string& key) override;
  std::string StoredWifiKey(const std::string& network, const std::string& ssid) override;
  void QueryReceiverInfo(std::vector<std::pair<std::wstring, std::string>>& servers) override;

 private:
  CKVinMainDlg& window_;
};

}  // namespace beamora::sender
