/*
 * Runs the popup that asks for a Wi-Fi key twice. The two edit fields start masked with the check
 * box ticked, and toggling the box masks or shows both fields. OK and Enter both call Confirm,
 * which shows a message when the fields differ and beeps when the length fits no key type.
 * Otherwise Confirm stores the key in key_ and accepts. The captions insert the request's security
 * word into the loaded text.
 */
#include "WifiKeyEntry.h"

#include "CKVCommonDlg.h"
#include "CommonDlgControls.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Resources.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;
using bui::HWND;

namespace {

constexpr int kIdFirstKey = 1012;
constexpr int kIdSecondKey = 1013;
constexpr int kOkButton = 10266;
// The longest key the fields count.
constexpr size_t kKeyChars = 124;

std::wstring SecurityWord(int type) {
  switch (type) {
    case 0:
      return L"WEP";
    case 3:
      return L"WPA";
    case 6:
      return L"WPA2";
    default:
      // Other types give an empty word, so the caption's %s is simply removed.
      return L"";
  }
}

// Both fields are read with the same limit, so they compare on equal terms.
std::wstring TextOf(HWND h) { return FieldTextOf(h, kKeyChars); }

void Hide(HWND h, bool hidden) {
  // Masking needs both the password character and the ES_PASSWORD style. Passing 0 as the
  // character shows the text again.
  bui::SendMessage(h, bui::EM_SETPASSWORDCHAR, hidden ? L'*' : 0, 0);
  const auto style = bui::GetWindowLongPtr(h, bui::GWL_STYLE);
  bui::SetWindowLongPtr(
      h, bui::GWL_STYLE,
      hidden ? (style | bui::ES_PASSWORD) : (style & ~bui::LONG_PTR(bui::ES_PASSWORD)));
}

}  // namespace

bool WifiKeyEntry::IsWifiKeyLength(size_t n) {
  // 5 and 13: WEP keys as text; 10 and 26 as hex; 8..63 a WPA pass phrase; 64 a WPA hex key.
  return n == 5 || n == 10 || n == 13 || n == 26 || n == 64 || (n >= 8 && n <= 63);
}

bool WifiKeyEntry::KeysEqual() const {
  return TextOf(dialog_.Item(kIdFirstKey)) == TextOf(dialog_.Item(kIdSecondKey));
}

bool WifiKeyEntry::TakeConfirmedKey() {
  const std::wstring key = TextOf(dialog_.Item(kIdFirstKey));
  // The fields are read again here, so the stored key is what both fields show at the moment of
  // acceptance.
  if (key != TextOf(dialog_.Item(kIdSecondKey))) return false;
  if (!IsWifiKeyLength(key.size())) return false;
  key_ = key;
  return true;
}

void WifiKeyEntry::Confirm() {
  if (!KeysEqual()) {
    dialog_.ShowMessage(dialog_.Translate(bui::LoadString(65292)),
                        dialog_.Translate(bui::LoadString(65340)), 0);
    return;
  }
  // Equal fields with a length such as 7 or 65 only get a beep, and the dialog stays open.
  if (TakeConfirmedKey())
    dialog_.Accept();
  else
    bui::Beep(600, 100);
}

void WifiKeyEntry::OnHideCheck() {
  const bool checked = IsChecked(dialog_.Item(kIdCheck));
  for (int id : {kIdFirstKey, kIdSecondKey}) {
    HWND h = dialog_.Item(id);
    Hide(h, checked);
    // Changing the style alone does not repaint the field, so it is redrawn at once.
    bui::RedrawWindow(h, nullptr, bui::RDW_UPDATENOW | bui::RDW_ERASE | bui::RDW_INVALIDATE);
  }
}

std::optional<std::wstring> WifiKeyEntry::Caption(const SkinLayoutRecord& r, const std::wstring&) {
  if (!r.NameIs(u"AP_SUBTITLE_TEXT") && !r.NameIs(u"AP_KEY_TEXT")) return std::nullopt;
  const std::wstring f = bui::LoadString(r.NameIs(u"AP_KEY_TEXT") ? 65260 : 65259);
  std::wstring text = CKVCommonDlg::UseFormat(f, dialog_.Translate(f));
  // Only the first %s is replaced.
  if (const size_t at = text.find(L"%s"); at != std::wstring::npos)
    text.replace(at, 2, SecurityWord(request_.securityType));
  return text;
}

void WifiKeyEntry::SetUpEdit(const SkinLayoutRecord& r, HWND h) {
  if (!r.NameIs(u"AP_KEY") && !r.NameIs(u"AP_KEYCHECK")) return;
  bui::SetWindowText(h, request_.shownKey);
  // The request's key is filled in with its characters visible.
  Hide(h, false);
}

void WifiKeyEntry::OnInit() {
  // The characters start hidden, the check box saying so.
  for (int id : {kIdFirstKey, kIdSecondKey}) Hide(dialog_.Item(id), true);
  bui::SendMessage(dialog_.Item(kIdCheck), bui::BM_SETCHECK, 1, 0);
}

bool WifiKeyEntry::OnCommand(int id, int code) {
  if (code != bui::BN_CLICKED || id != kIdCheck) return false;
  OnHideCheck();
  return true;
}

std::optional<int> WifiKeyEntry::OnButton(int id) {
  if (id != kOkButton) return std::nullopt;
  Confirm();
  return 0;
}

bool WifiKeyEntry::OnEnter() {
  Confirm();
  return true;
}

}  // namespace beamora::sender::ui
