/*
 * Answers the popup dialogs' requests by passing them on to the main window's model, settings and
 * connection, or to the translation and Wi-Fi key lookups.
 */
#include "MainDialogHost.h"

#include "MainDlg.h"
#include "ReceiverConnection.h"
#include "ReceiverModel.h"
#include "SenderSettings.h"
#include "Translations.h"
#include "Wlanjoin.h"
#include "beamora/base/Text.h"

namespace beamora::sender {

// The leading :: calls the global translation function rather than this member, which would
// recurse.
std::wstring MainDialogHost::TranslateWide(const std::wstring& english) {
  return ::TranslateWide(english);
}

bool MainDialogHost::IsRalvexEdition() const { return window_.Model().IsRalvexEdition(); }

// Gives an empty string while the window has no settings; the key goes in as wide text and the
// value comes back as UTF-8.
std::string MainDialogHost::WifiSetting(const std::string& key) {
  SenderSettings* settings = window_.settings();
  if (!settings) return {};
  return beamora::base::WideToUtf8(settings->ReadSetting(beamora::base::Utf8ToWide(key)));
}

std::string MainDialogHost::StoredWifiKey(const std::string& network, const std::string& ssid) {
  CWlanjoin wlan;
  return wlan.GetWEPKey(network.c_str(), ssid.c_str());
}

void MainDialogHost::QueryReceiverInfo(std::vector<std::pair<std::wstring, std::string>>& servers) {
  window_.Connection().QueryReceiverInfo(servers);
}

}  // namespace beamora::sender
