// The main window's Wi-Fi switch to the receiver's network and back.
#include <cstring>

#include "AccessPointList.h"
#include "CKVCommonDlg.h"
#include "MainDialogHost.h"
#include "MainWindowParts.h"
#include "SenderSettings.h"
#include "WifiJoin.h"
#include "WifiKeyEntry.h"
#include "beamora/base/Text.h"
#include "beamora/ui/MessagePump.h"

namespace beamora::sender {

namespace bui = beamora::ui;

namespace {

class WifiHost : public WifiJoinHost {
 public:
  explicit WifiHost(CKVinMainDlg& w) : w_(w) {}
  std::wstring ReadSetting(const std::wstring& key) override {
    return w_.settings() ? w_.settings()->ReadSetting(key) : std::wstring();
  }
  bool WriteSetting(const std::wstring& key, const std::wstring& value) override {
    return w_.settings() && w_.settings()->WriteSetting(key, value);
  }
  bool ChooseAccessPoint(const std::vector<SAPInfo>& rows, const std::wstring& prefix,
                         size_t* chosen) override {
    // The list opens with the networks the join has just scanned, strongest first; Refresh
    // shows them again.
    std::vector<ui::AccessPoint> shown;
    for (const SAPInfo& row : rows) {
      ui::AccessPoint ap;
      ap.ssid.assign(row.szSSID, strnlen(row.szSSID, sizeof row.szSSID));
      ap.adapter.assign(row.szNetwork, strnlen(row.szNetwork, sizeof row.szNetwork));
      ap.quality = row.nQuality;
      ap.secured = row.nSecured;
      ap.auth = row.nAuth;
      ap.channel = row.nChannel;
      ap.cipher = row.nCipher;
      shown.push_back(std::move(ap));
    }
    ui::CKVCommonDlg list(ui::DialogKind::kAccessPointList,
                          {.host = &w_.PopupHost(),
                           .fontFace = w_.Canvas().FontFace(),
                           .listAccessPoints = [shown] { return shown; }},
                          w_.m_hWnd);
    list.Networks()->SetRequest({.scanned = shown, .nameFilter = prefix});
    if (list.DoModal() != bui::IDOK) return false;
    const std::optional<ui::AccessPoint> picked = list.Networks()->Result().network;
    if (!picked) return false;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (std::string(rows[i].szSSID) == picked->ssid &&
          std::string(rows[i].szNetwork) == picked->adapter) {
        *chosen = i;
        return true;
      }
    }
    return false;
  }
  bool AskKey(int keyType, const std::wstring& shown, std::wstring* key) override {
    ui::CKVCommonDlg ask(ui::DialogKind::kNetworkKey,
                         {.host = &w_.PopupHost(), .fontFace = w_.Canvas().FontFace()}, w_.m_hWnd);
    // The texts name the key the network takes (WEP, WPA or WPA2); the fields start with the
    // key the user already has for it.
    ask.KeyEntry()->SetRequest({.securityType = keyType, .shownKey = shown});
    if (ask.DoModal() != bui::IDOK) return false;
    *key = ask.KeyEntry()->Result().key;
    return true;
  }

 private:
  CKVinMainDlg& w_;
};

}  // namespace

std::unique_ptr<WifiJoinHost> CKVinMainDlg::Parts::MakeWifiHost(CKVinMainDlg& window) {
  return std::make_unique<WifiHost>(window);
}

}  // namespace beamora::sender
