// Kind 21: the receiver's Wi-Fi client settings, read from and sent to the receiver as text
// through the presentation client's forward messages.

#include "ApClientCodec.h"
#include "CKVCommonDlg.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;
using bui::HWND;

namespace {

constexpr int kIdEnable = 2003;
constexpr int kIdDisable = 2004;
constexpr int kIdSsid = 1005;
constexpr int kIdSecurity = 205;
constexpr int kIdKey = 1010;

bool Checked(HWND h) { return h && bui::SendMessage(h, bui::BM_GETCHECK, 0, 0) == 1; }
void Enable(HWND h, bool on) {
  if (h) bui::EnableWindow(h, on);
}
std::string Utf8Of(HWND h) { return h ? base::WideToUtf8(bui::GetWindowText(h)) : std::string(); }

ApSecurity SelectedSecurity(HWND combo) {
  const auto index = combo ? bui::SendMessage(combo, bui::CB_GETCURSEL, 0, 0) : bui::CB_ERR;
  if (index < 0 || index >= kApSecurityCount) return ApSecurity::kDisable;
  return static_cast<ApSecurity>(index);
}

}  // namespace

void CKVCommonDlg::LoadApClientSettings() {
  for (int id : {kIdEnable, kIdDisable, kIdSsid, kIdSecurity, kIdKey}) Enable(Item(id), false);
  if (!m_pClient) return;
  HWND combo = Item(kIdSecurity);
  if (combo && bui::SendMessage(combo, bui::CB_GETCOUNT, 0, 0) == 0) {
    for (int i = 0; i < kApSecurityCount; ++i) {
      const std::wstring text = base::Utf8ToWide(ApSecurityText(static_cast<ApSecurity>(i)));
      bui::SendMessage(combo, bui::CB_ADDSTRING, 0, reinterpret_cast<bui::LPARAM>(text.c_str()));
    }
  }
  if (combo) bui::SendMessage(combo, bui::CB_SETCURSEL, 0, 0);

  // A busy client would hand back an empty answer that reads as "not supported" at best.
  std::string reply;
  if (m_pClient->IsBusy() ||
      m_pClient->ForwardMessage(kApClientMessageId, std::string(kApClientQuery), reply) != 0)
    reply.clear();
  const ApClientSettings settings = ParseApClientReply(reply);
  m_bApSupported = settings.supported;
  m_bApEnabled = settings.supported && settings.enabled;
  if (!m_bApSupported) return;

  Enable(Item(kIdEnable), true);
  Enable(Item(kIdDisable), true);
  Enable(Item(kIdSsid), m_bApEnabled);
  Enable(Item(kIdSecurity), m_bApEnabled);
  if (HWND h = Item(kIdSsid)) bui::SetWindowText(h, base::Utf8ToWide(settings.essid));
  const ApSecurity item = ApSecurityForModeCode(settings.mode_code);
  if (combo) bui::SendMessage(combo, bui::CB_SETCURSEL, static_cast<int>(item), 0);
  bui::SendMessage(Item(kIdEnable), bui::BM_SETCHECK, m_bApEnabled ? 1 : 0, 0);
  bui::SendMessage(Item(kIdDisable), bui::BM_SETCHECK, m_bApEnabled ? 0 : 1, 0);
  if (HWND h = Item(kIdKey)) bui::SetWindowText(h, base::Utf8ToWide(settings.key));
  Enable(Item(kIdKey), m_bApEnabled && item != ApSecurity::kDisable);
}

void CKVCommonDlg::OnApClientEnable() {
  if (!Checked(Item(kIdEnable))) return;
  Enable(Item(kIdSsid), true);
  Enable(Item(kIdSecurity), true);
  Enable(Item(kIdKey), SelectedSecurity(Item(kIdSecurity)) != ApSecurity::kDisable);
  m_bApEnabled = true;
}

void CKVCommonDlg::OnApClientDisable() {
  for (int id : {kIdSsid, kIdSecurity, kIdKey}) Enable(Item(id), false);
  m_bApEnabled = false;
}

void CKVCommonDlg::OnApClientSecurityChange() {
  if (SelectedSecurity(Item(kIdSecurity)) == ApSecurity::kDisable) {
    Enable(Item(kIdKey), false);
    if (HWND h = Item(kIdKey)) bui::SetWindowText(h, L"");
  } else if (m_bApEnabled) {
    Enable(Item(kIdKey), true);
  }
}

bool CKVCommonDlg::ValidateApClientInput() {
  if (!Checked(Item(kIdEnable))) return true;
  // The receiver counts the SSID in the UTF-8 bytes it is sent as.
  if (!ApClientSsidValid(Utf8Of(Item(kIdSsid)))) {
    ShowMessage(Translate(L"Info"), Translate(L"SSID has wrong format"), 0);
    return false;
  }
  if (!ApClientKeyValid(SelectedSecurity(Item(kIdSecurity)), Utf8Of(Item(kIdKey)))) {
    ShowMessage(Translate(L"Info"), Translate(L"Encryption key has wrong format"), 0);
    return false;
  }
  return true;
}

bool CKVCommonDlg::ApplyApClientSettings() {
  if (!m_pClient || !m_bApSupported) return false;
  const bool enabled = Checked(Item(kIdEnable));
  if (enabled && !ValidateApClientInput()) return false;
  ApClientConfiguration config;
  config.enabled = enabled;
  config.ssid = Utf8Of(Item(kIdSsid));
  config.key = Utf8Of(Item(kIdKey));
  config.code = ChooseApMode(SelectedSecurity(Item(kIdSecurity)), config.key).code;
  config.channel = m_nApChannel;

  m_pClient->StopPlayImage();
  std::string reply;
  if (m_pClient->IsBusy()) return false;
  if (m_pClient->ForwardMessage(kApClientMessageId, ApClientConfigurationText(config), reply) != 0)
    return false;
  if (!ApClientAccepted(reply)) return false;

  m_pClient->StopPlayImage();
  const std::string key = enabled ? config.key : std::string();
  // The PC's own fixed profile of the receiver's network no longer matches once the receiver
  // reboots; it goes now, as the dialog that would have waited for it ends here.
  if (m_pHost) m_pHost->DeleteFixProfile(m_pClient->DeviceName8(), kFixProfile);
  OnOK();
  if (m_pHost) {
    m_pHost->StoreReceiverWifiKey(key);
    m_pHost->OnConfiguredReceiver();
  }
  std::string ignored;
  m_pClient->ForwardMessage(kApClientMessageId, std::string(kApClientReboot), ignored);
  if (m_pHost) m_pHost->StartReceiverQueryTimer();
  return true;
}

}  // namespace beamora::sender::ui
