/*
 * Drives the dialog page where the receiver is set to join a home router as a client. Load queries
 * the receiver through the dialog client, parses the reply with ParseApClientReply, and fills the
 * enable and disable radios, the SSID edit, the security combo and the key edit. OnCommand then
 * keeps those controls' enabled states in step with the radios and the combo. OnPickHomeRouter
 * scans nearby networks and lets the user choose one in a nested access-point dialog, remembering
 * its SSID, channel and cipher. Apply, reached from the apply button or from Enter, validates the
 * input and sends it; on acceptance it ends the dialog, hands the key to the host and tells the
 * receiver to reboot.
 */
#include "ApClientKind.h"

#include "AccessPointList.h"
#include "ApClientCodec.h"
#include "CKVCommonDlg.h"
#include "CommonDlgControls.h"
#include "NetworkScan.h"
#include "beamora/base/Text.h"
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
constexpr int kApplyButton = 10334;
constexpr int kPickButton = 10336;

// Null-tolerant: a control that Item did not find is skipped rather than passed on.
void Enable(HWND h, bool on) {
  if (h) bui::EnableWindow(h, on);
}
std::string Utf8Of(HWND h) { return h ? base::WideToUtf8(bui::GetWindowText(h)) : std::string(); }

// The combo index is the ApSecurity value because Load adds the texts in enum order. No selection
// (CB_ERR), a missing combo, or an index past the items reads as kDisable.
ApSecurity SelectedSecurity(HWND combo) {
  const auto index = combo ? bui::SendMessage(combo, bui::CB_GETCURSEL, 0, 0) : bui::CB_ERR;
  if (index < 0 || index >= kApSecurityCount) return ApSecurity::kDisable;
  return static_cast<ApSecurity>(index);
}

// The ';' rule of the home router SSID: the network name travels inside a ';'-separated text.
class NoSemicolonEdit : public bui::CWnd {
 protected:
  // Swallows a typed ';' before the edit sees it. ValidateInput still rejects any ';' through
  // ApClientSsidValid.
  bui::LRESULT WindowProc(bui::UINT message, bui::WPARAM wParam, bui::LPARAM lParam) override {
    if (message == bui::WM_CHAR && wParam == L';') return 0;
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

}  // namespace

ApClientKind::ApClientKind(CKVCommonDlg& dialog) : CommonDlgKind(dialog) {}

ApClientKind::~ApClientKind() = default;

std::optional<std::wstring> ApClientKind::Caption(const SkinLayoutRecord& r, const std::wstring&) {
  // The receiver's own network, as the client knows it.
  if (!r.NameIs(u"APCILENT_TV_SSID_VALUE")) return std::nullopt;
  const DialogClient* client = dialog_.Setup().client;
  return client ? client->NetworkName() : L"";
}

void ApClientKind::SetUpEdit(const SkinLayoutRecord& r, HWND h) {
  if (r.NameIs(u"APCILENT_HOMEAP_SSID")) {
    dialog_.FilterEdit(h, std::make_unique<NoSemicolonEdit>());
  } else if (r.NameIs(u"APCILENT_HOMEAP_PASSWORD")) {
    // 64 is the longest key ApClientKeyValid accepts, a hex WPA key.
    bui::SendMessage(h, bui::EM_LIMITTEXT, 64, 0);
    // The router's key, as the receiver reports it, is never shown in the clear.
    bui::SendMessage(h, bui::EM_SETPASSWORDCHAR, L'*', 0);
  }
}

bool ApClientKind::OnCommand(int id, int code) {
  if (code == bui::BN_CLICKED && id == kIdEnable) {
    OnEnable();
    return true;
  }
  if (code == bui::BN_CLICKED && id == kIdDisable) {
    OnDisable();
    return true;
  }
  if (code == bui::CBN_SELCHANGE && id == kIdSecurity) {
    OnSecurityChange();
    return true;
  }
  return false;
}

// 0 tells the dialog the button was handled without ending it; Apply ends the dialog itself
// through Accept. nullopt passes other ids on.
std::optional<int> ApClientKind::OnButton(int id) {
  if (id == kApplyButton) {
    // The forward messages block this thread until the receiver answers.
    bui::SetCursor(bui::LoadCursor(nullptr, bui::IDC_WAIT));
    // A refused configuration keeps the dialog open as it is.
    Apply();
    bui::SetCursor(bui::LoadCursor(nullptr, bui::IDC_ARROW));
    return 0;
  }
  if (id == kPickButton) {
    OnPickHomeRouter();
    return 0;
  }
  return std::nullopt;
}

bool ApClientKind::OnEnter() {
  // Its OK is the apply: ending with IDOK unsent would tell the opener the receiver took a
  // configuration it never saw.
  dialog_.DispatchCommand(kApplyButton);
  return true;
}

void ApClientKind::OnEnd() {
  // Stops a scan still running as the dialog ends, so PickHomeRouter's wait can return without a
  // result.
  if (pickScan_) pickScan_->Stop();
}

// Returns a pick with an empty ssid on every path that chooses nothing: a scan already under way,
// a dialog that ended, no networks found, a cancelled chooser, or no selection.
ApClientKind::RouterPick ApClientKind::PickHomeRouter() {
  RouterPick pick;
  if (pickScan_) return pick;  // a pick is under way: its list comes up once the scan ends
  const bui::HCURSOR old = bui::SetCursor(bui::LoadCursor(nullptr, bui::IDC_WAIT));
  pickScan_ = std::make_unique<NetworkScan>(dialog_.Setup().listAccessPoints);
  std::optional<std::vector<AccessPoint>> found = pickScan_->Wait();
  bui::SetCursor(old);
  if (!found) return pick;  // the dialog ended meanwhile; the listing is waited for as it goes
  // The scan is dropped only after a completed wait, so a second click during the wait hits the
  // guard above.
  pickScan_.reset();
  if (found->empty()) {
    dialog_.ShowMessage(dialog_.Translate(L"Info"),
                        dialog_.Translate(L"Your wireless adaptor might be disabled."), 0);
    return pick;
  }
  // The chooser is a modal dialog of the access-point kind, owned by this dialog's window and
  // seeded with the scan results.
  CKVCommonDlg chooser(DialogKind::kAccessPointChoice, dialog_.Setup(), dialog_.m_hWnd);
  chooser.Networks()->SetRequest({.scanned = std::move(*found)});
  if (chooser.DoModal() != bui::IDOK) return pick;
  const std::optional<AccessPoint> entry = chooser.Networks()->Result().network;
  if (!entry) return pick;
  pick.ssid = entry->ssid;
  pick.secured = entry->secured;
  pick.auth = entry->auth;
  pick.channel = entry->channel;
  pick.cipher = entry->cipher;
  return pick;
}

void ApClientKind::OnPickHomeRouter() {
  // Acts only while the Enable radio is checked; an empty SSID from PickHomeRouter means nothing
  // was chosen.
  if (!IsChecked(dialog_.Item(kIdEnable))) return;
  const RouterPick pick = PickHomeRouter();
  if (pick.ssid.empty()) return;
  if (HWND h = dialog_.Item(kIdSsid)) bui::SetWindowText(h, base::Utf8ToWide(pick.ssid));
  // The key is cleared only when the chosen network differs from the previous pick, so picking the
  // same router again keeps a typed key.
  if (pick.ssid != picked_)
    if (HWND h = dialog_.Item(kIdKey)) bui::SetWindowText(h, L"");
  picked_ = pick.ssid;
  // channel_ goes into the configuration that Apply sends.
  channel_ = pick.channel;
  cipher_ = pick.cipher;
  HWND combo = dialog_.Item(kIdSecurity);
  // A secured network presets the combo from its auth and cipher through ApSecurityForRouter. An
  // open one selects index 0 (Disable) and clears and greys the key.
  if (pick.secured) {
    const ApSecurity item = ApSecurityForRouter(pick.auth, pick.cipher);
    if (combo) bui::SendMessage(combo, bui::CB_SETCURSEL, static_cast<int>(item), 0);
    Enable(combo, true);
    Enable(dialog_.Item(kIdKey), true);
  } else {
    if (combo) bui::SendMessage(combo, bui::CB_SETCURSEL, 0, 0);
    if (HWND h = dialog_.Item(kIdKey)) bui::SetWindowText(h, L"");
    Enable(dialog_.Item(kIdKey), false);
  }
}

void ApClientKind::Load() {
  // Every control starts disabled, so all of them stay that way with no client or when the
  // receiver reports no support.
  for (int id : {kIdEnable, kIdDisable, kIdSsid, kIdSecurity, kIdKey})
    Enable(dialog_.Item(id), false);
  DialogClient* client = dialog_.Setup().client;
  if (!client) return;
  HWND combo = dialog_.Item(kIdSecurity);
  // Items are added only to an empty combo, so a repeated Load does not list them twice.
  if (combo && bui::SendMessage(combo, bui::CB_GETCOUNT, 0, 0) == 0) {
    for (int i = 0; i < kApSecurityCount; ++i) {
      const std::wstring text = base::Utf8ToWide(ApSecurityText(static_cast<ApSecurity>(i)));
      bui::SendMessage(combo, bui::CB_ADDSTRING, 0, reinterpret_cast<bui::LPARAM>(text.c_str()));
    }
  }
  if (combo) bui::SendMessage(combo, bui::CB_SETCURSEL, 0, 0);

  // A busy client would hand back an empty answer that reads as "not supported" at best.
  std::string reply;
  // A nonzero return from ForwardMessage counts as failure; the reply is then cleared so
  // ParseApClientReply sees an empty text.
  if (client->IsBusy() ||
      client->ForwardMessage(kApClientMessageId, std::string(kApClientQuery), reply) != 0)
    reply.clear();
  const ApClientSettings settings = ParseApClientReply(reply);
  supported_ = settings.supported;
  // enabled_ is never true without support.
  enabled_ = settings.supported && settings.enabled;
  if (!supported_) return;

  Enable(dialog_.Item(kIdEnable), true);
  Enable(dialog_.Item(kIdDisable), true);
  Enable(dialog_.Item(kIdSsid), enabled_);
  Enable(dialog_.Item(kIdSecurity), enabled_);
  if (HWND h = dialog_.Item(kIdSsid)) bui::SetWindowText(h, base::Utf8ToWide(settings.essid));
  const ApSecurity item = ApSecurityForModeCode(settings.mode_code);
  if (combo) bui::SendMessage(combo, bui::CB_SETCURSEL, static_cast<int>(item), 0);
  bui::SendMessage(dialog_.Item(kIdEnable), bui::BM_SETCHECK, enabled_ ? 1 : 0, 0);
  bui::SendMessage(dialog_.Item(kIdDisable), bui::BM_SETCHECK, enabled_ ? 0 : 1, 0);
  if (HWND h = dialog_.Item(kIdKey)) bui::SetWindowText(h, base::Utf8ToWide(settings.key));
  // The key edit needs both an enabled client and a security other than Disable, the same rule
  // OnEnable and OnSecurityChange keep.
  Enable(dialog_.Item(kIdKey), enabled_ && item != ApSecurity::kDisable);
}

void ApClientKind::OnEnable() {
  // The click is ignored unless the radio is now checked.
  if (!IsChecked(dialog_.Item(kIdEnable))) return;
  Enable(dialog_.Item(kIdSsid), true);
  Enable(dialog_.Item(kIdSecurity), true);
  Enable(dialog_.Item(kIdKey), SelectedSecurity(dialog_.Item(kIdSecurity)) != ApSecurity::kDisable);
  enabled_ = true;
}

void ApClientKind::OnDisable() {
  for (int id : {kIdSsid, kIdSecurity, kIdKey}) Enable(dialog_.Item(id), false);
  enabled_ = false;
}

void ApClientKind::OnSecurityChange() {
  // Choosing Disable clears and greys the key. Another item enables the key only while the client
  // is enabled, so with the Disable radio set it stays greyed.
  if (SelectedSecurity(dialog_.Item(kIdSecurity)) == ApSecurity::kDisable) {
    Enable(dialog_.Item(kIdKey), false);
    if (HWND h = dialog_.Item(kIdKey)) bui::SetWindowText(h, L"");
  } else if (enabled_) {
    Enable(dialog_.Item(kIdKey), true);
  }
}

bool ApClientKind::ValidateInput() {
  // A disabled client needs no input checks, because ApClientConfigurationBody echoes its values
  // through EchoField instead.
  if (!IsChecked(dialog_.Item(kIdEnable))) return true;
  // The receiver counts the SSID in the UTF-8 bytes it is sent as.
  if (!ApClientSsidValid(Utf8Of(dialog_.Item(kIdSsid)))) {
    dialog_.ShowMessage(dialog_.Translate(L"Info"), dialog_.Translate(L"SSID has wrong format"), 0);
    return false;
  }
  if (!ApClientKeyValid(SelectedSecurity(dialog_.Item(kIdSecurity)),
                        Utf8Of(dialog_.Item(kIdKey)))) {
    dialog_.ShowMessage(dialog_.Translate(L"Info"),
                        dialog_.Translate(L"Encryption key has wrong format"), 0);
    return false;
  }
  return true;
}

// Returns false and leaves the dialog open when there is no client or no support, or on bad input,
// a busy client, a failed send or a refusal.
bool ApClientKind::Apply() {
  DialogClient* client = dialog_.Setup().client;
  DialogHost* host = dialog_.Setup().host;
  if (!client || !supported_) return false;
  const bool enabled = IsChecked(dialog_.Item(kIdEnable));
  if (enabled && !ValidateInput()) return false;
  ApClientConfiguration config;
  config.enabled = enabled;
  config.ssid = Utf8Of(dialog_.Item(kIdSsid));
  config.key = Utf8Of(dialog_.Item(kIdKey));
  // When enabled, validation has already rejected every key length that would leave the code
  // empty.
  config.code = ChooseApMode(SelectedSecurity(dialog_.Item(kIdSecurity)), config.key).code;
  config.channel = channel_;

  client->StopPlayImage();
  std::string reply;
  if (client->IsBusy()) return false;
  if (client->ForwardMessage(kApClientMessageId, ApClientConfigurationText(config), reply) != 0)
    return false;
  if (!ApClientAccepted(reply)) return false;

  client->StopPlayImage();
  // The host stores an empty key when the client was switched off.
  const std::string key = enabled ? config.key : std::string();
  // The PC's own fixed profile of the receiver's network no longer matches once the receiver
  // reboots; it goes now, as the dialog that would have waited for it ends here.
  if (host) host->DeleteFixProfile(client->DeviceName8(), kFixProfile);
  // After acceptance the order is fixed: the fixed profile goes, the dialog is accepted, and the
  // host gets the key and the notice. Only then is the reboot sent, and its reply is ignored; the
  // query timer starts last.
  dialog_.Accept();
  if (host) {
    host->StoreReceiverWifiKey(key);
    host->OnConfiguredReceiver();
  }
  std::string ignored;
  client->ForwardMessage(kApClientMessageId, std::string(kApClientReboot), ignored);
  if (host) host->StartReceiverQueryTimer();
  return true;
}

}  // namespace beamora::sender::ui
