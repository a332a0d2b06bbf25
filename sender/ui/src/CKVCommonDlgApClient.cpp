// Kind 21: the receiver's Wi-Fi client settings, read from and sent to the receiver as text
// through the presentation client's forward messages.

#include <atomic>
#include <cstring>

#include <boost/thread/thread.hpp>

#include "ApClientCodec.h"
#include "CKVCommonDlg.h"
#include "beamora/base/Event.h"
#include "beamora/base/Text.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/Input.h"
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

// What the facts thread shares with the dialog. Only one such thread runs for a dialog: a new
// pick joins the one before, and a result whose generation is not the current one is dropped.
struct CKVCommonDlg::FactsState {
  struct Shared {
    base::Event done{base::Event::Mode::kAutoReset};
    std::atomic<bool> finished{false};
    RouterPick result;  // written before finished is set, read only after
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  boost::thread thread;
  unsigned generation = 0;
};

void CKVCommonDlg::EndFactsWait() {
  if (m_facts) m_facts->shared->done.Set();
}

void CKVCommonDlg::JoinFacts() {
  if (!m_facts) return;
  // The library answers from what its last listing found: this never waits on the network.
  if (m_facts->thread.joinable()) m_facts->thread.join();
  m_facts.reset();
}

CKVCommonDlg::RouterPick CKVCommonDlg::PickHomeRouter() {
  RouterPick pick;
  const bui::HCURSOR old = bui::SetCursor(bui::LoadCursor(nullptr, bui::IDC_WAIT));
  auto wlan = std::make_shared<CWlanjoin>();
  APList found;
  if (m_listAccessPoints)
    m_listAccessPoints(found);
  else
    wlan->ListAP(found, 1);
  bui::SetCursor(old);
  if (found.empty()) {
    ShowMessage(Translate(L"Info"), Translate(L"Your wireless adaptor might be disabled."), 0);
    return pick;
  }
  CKVCommonDlg chooser(19, m_pHost, m_hWnd);
  NestFrom(chooser);
  chooser.m_scanned = std::move(found);
  if (chooser.DoModal() != bui::IDOK) return pick;
  const int row = chooser.m_nSelected;
  if (row < 0 || static_cast<size_t>(row) >= chooser.m_shown.size()) return pick;
  const SAPInfo entry = chooser.m_shown[static_cast<size_t>(row)];

  JoinFacts();
  static std::atomic<unsigned> generations{0};
  m_facts = std::make_shared<FactsState>();
  m_facts->generation = ++generations;
  auto shared = m_facts->shared;
  const bool from_library = !m_listAccessPoints;
  // The thread owns copies and the library object: it never touches the dialog.
  m_facts->thread = boost::thread([shared, entry, wlan, from_library] {
    RouterPick facts;
    facts.ssid.assign(entry.szSSID, strnlen(entry.szSSID, sizeof entry.szSSID));
    facts.secured = entry.nSecured;
    if (from_library) {
      facts.auth = wlan->GetAvailableNetworkAuth(entry.szNetwork, entry.szSSID);
      facts.channel = wlan->GetAvailableNetworkChannel(entry.szNetwork, entry.szSSID);
      facts.cipher = wlan->GetAvailableNetworkCipher(entry.szNetwork, entry.szSSID);
    } else {
      facts.auth = entry.nAuth;
      facts.channel = entry.nChannel;
      facts.cipher = entry.nCipher;
    }
    shared->result = std::move(facts);
    shared->finished.store(true);
    shared->done.Set();
  });
  const unsigned generation = m_facts->generation;
  bui::PumpedWaitForEvent(shared->done, base::kInfinite, bui::PumpMode::kAllMessages);
  // The dialog ended meanwhile, or a later pick took over: this result is no longer wanted.
  if (!m_facts || m_facts->generation != generation || !shared->finished.load()) return pick;
  pick = shared->result;
  JoinFacts();
  return pick;
}

void CKVCommonDlg::OnPickHomeRouter() {
  if (!Checked(Item(kIdEnable))) return;
  const RouterPick pick = PickHomeRouter();
  if (pick.ssid.empty()) return;
  if (HWND h = Item(kIdSsid)) bui::SetWindowText(h, base::Utf8ToWide(pick.ssid));
  if (pick.ssid != m_strApPicked)
    if (HWND h = Item(kIdKey)) bui::SetWindowText(h, L"");
  m_strApPicked = pick.ssid;
  m_nApChannel = pick.channel;
  m_nApCipher = pick.cipher;
  HWND combo = Item(kIdSecurity);
  if (pick.secured) {
    const ApSecurity item = ApSecurityForRouter(pick.auth, pick.cipher);
    if (combo) bui::SendMessage(combo, bui::CB_SETCURSEL, static_cast<int>(item), 0);
    Enable(combo, true);
    Enable(Item(kIdKey), true);
  } else {
    if (combo) bui::SendMessage(combo, bui::CB_SETCURSEL, 0, 0);
    if (HWND h = Item(kIdKey)) bui::SetWindowText(h, L"");
    Enable(Item(kIdKey), false);
  }
}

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
