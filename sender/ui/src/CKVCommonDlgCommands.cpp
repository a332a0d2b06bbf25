// The popup dialog's keys, the command dispatcher of its skinned buttons, the readers of its
// input fields and its nested dialogs.

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "CKVCommonDlg.h"
#include "CommonDlgControls.h"
#include "beamora/base/BuiltInLoginCode.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/Resources.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;
using bui::HWND;

namespace {

std::wstring TextOf(HWND h, size_t limit) { return FieldTextOf(h, limit); }
std::wstring AddressText(HWND h) { return AddressTextOf(h); }

}  // namespace

int CKVCommonDlg::IdOfElement(std::u16string_view name) const {
  for (int i = 0; i < kLayoutCapacity && !m_layout[i].IsTerminator(); ++i)
    if (m_layout[i].NameIs(name)) return m_layout[i].nId;
  return 0;
}

int CKVCommonDlg::SelectedRow() const {
  HWND list = Item(kIdList);
  if (!list) return -1;
  return static_cast<int>(bui::SendMessage(list, bui::LVM_GETNEXTITEM, static_cast<bui::WPARAM>(-1),
                                           bui::LVNI_SELECTED));
}

bool CKVCommonDlg::PreTranslateMessage(bui::MSG* msg) {
  if (msg->message != bui::WM_KEYDOWN || !m_hWnd) return CDialog::PreTranslateMessage(msg);
  if (msg->hwnd != m_hWnd && !bui::IsChild(m_hWnd, msg->hwnd)) return false;
  if (msg->wParam == bui::VK_TAB) {
    if (m_kind->OnTab()) return true;
    if (m_nKind == 7) {
      CycleFocus();
      return true;
    }
  }
  if (msg->wParam == bui::VK_RETURN) {
    switch (m_nKind) {
      case 1:
      case 2:
      case 4:
      case 6:
      case 14:
      case 15:
      case 18:
      case 19:
      case 20:
      case 21:
        EnterKey();
        // Whatever stays open swallows the key: the template's hidden OK must not end it.
        return true;
      default:
        // The focused control gets the key; the dialog itself does nothing.
        return false;
    }
  }
  return CDialog::PreTranslateMessage(msg);
}

void CKVCommonDlg::EnterKey() {
  if (m_kind->OnEnter()) return;
  switch (m_nKind) {
    case 1:
    case 2:
    case 19:
      // No row confirms nothing: the openers read the selected index as a row.
      ConfirmListRow(true);
      break;
    case 14:
      ConfirmProfileKey();
      break;
    case 15:
      ConfirmProfileChoice();
      break;
    case 18:
      ReadQuickConnectFields();
      OnOK();
      break;
    default:
      break;
  }
}

void CKVCommonDlg::CycleFocus() {
  // The profile editor's four fields.
  static constexpr int kCycle[] = {1011, 1005, kIdIpControl, 1010};
  m_nFocusPos = (m_nFocusPos + 1) % 4;
  bui::SetFocus(Item(kCycle[m_nFocusPos]));
}

void CKVCommonDlg::ReadQuickConnectFields() {
  m_quickProfile.ServerIP = AddressText(Item(kIdIpControl));
  m_quickProfile.SSID = TextOf(Item(1005), 63);
  m_quickProfile.UserName = TextOf(Item(1010), 63);
  m_quickProfile.LoginCode = base::Utf8ToWide(base::kBuiltInLoginCode);
}

void CKVCommonDlg::ConfirmProfileKey() {
  if (!CheckProfileKey()) return;
  m_currentProfile.WPAKey = m_strProfileKey;
  OnOK();
}

void CKVCommonDlg::ConfirmListRow(bool cancel_without_row) {
  if (!m_bListReady) return;
  const int row = SelectedRow();
  m_nSelected = row;
  if (row < 0 && cancel_without_row)
    OnCancel();
  else
    OnOK();
}

void CKVCommonDlg::ConfirmProfileChoice() {
  const int row = SelectedRow();
  if (row < 0 || static_cast<size_t>(row) >= m_profiles.size()) return;
  m_nSelected = row;
  m_currentProfile = m_profiles[static_cast<size_t>(row)];
  OnOK();
}

int CKVCommonDlg::DispatchCommand(int id) {
  if (const std::optional<int> taken = m_kind->OnButton(id)) return *taken;
  switch (id) {
    case 10020:
    case 10261:
      ConfirmListRow(true);
      return 0;
    case 10202:
    case 10217:
    case 10242:
    case 10245:
    case 10253:
    case 10260:
    case 10262:
    case 10267:
    case 10333:
    case 10335:
    case 10364:
    case 30091:
      m_nResult = 2;
      OnCancel();
      return 0;
    case 10218:
      m_nResult = 1;
      OnOK();
      return 0;
    case 10313:
      m_nResult = 0;
      OnCancel();
      return 0;
    case 10019:
    case 10021:
      OnCancel();
      return 0;
    case 10273:
    case 10275:
      OnCancel();
      m_nResult = 0;
      return 0;
    case 10223:
    case 10258:
    case 10334:
    case 10336:
    case 10266:
    case 10203:
    case 10365:
      // The list, Wi-Fi client, key, login and update kinds' own buttons: nothing for any other
      // kind.
      return 0;
    case 10243:
      ConfirmProfileChoice();
      return 0;
    case 10247:
      EditProfileKey();
      return 0;
    case 10248:
      ConfirmProfileKey();
      return 0;
    case 10254:
      if (m_nKind == 7) {
        // A refused Save leaves the editor open with what was typed.
        if (!SaveProfileFields()) return 0;
      } else {
        ReadQuickConnectFields();
      }
      OnOK();
      return 0;
    case 10269:
      EditProfile(2);
      return 0;
    case 10270: {
      // Without a row there is nothing to remove.
      const int row = SelectedRow();
      if (row < 0 || static_cast<size_t>(row) >= m_profiles.size()) return 0;
      bui::SendMessage(Item(kIdList), bui::LVM_DELETEITEM, static_cast<bui::WPARAM>(row), 0);
      m_profiles.erase(m_profiles.begin() + row);
      return 0;
    }
    case 10271:
      EditProfile(1);
      return 0;
    case 10272:
      EditProfileList();
      return 0;
    default:
      OnOK();
      return 0;
  }
}

void CKVCommonDlg::OnCommandButton(CKVin& button) { DispatchCommand(button.m_nID); }

void CKVCommonDlg::NestFrom(CKVCommonDlg& nested) const {
  nested.m_strFontFace = m_strFontFace;
  nested.m_bLayered = m_bLayered;
  nested.m_pClient = m_pClient;
  nested.m_profileStore = m_profileStore;
  nested.m_listAccessPoints = m_listAccessPoints;
  std::copy(std::begin(m_version), std::end(m_version), nested.m_version);
}

void CKVCommonDlg::ShowMessage(const std::wstring& title, const std::wstring& text, int icon) {
  CKVCommonDlg message(10, m_pHost, m_hWnd);
  NestFrom(message);
  message.m_strTitle = title;
  message.m_strMessage = text;
  message.m_nIconSelector = icon;
  message.DoModal();
}

void CKVCommonDlg::EditProfileKey() {
  CKVCommonDlg key(14, m_pHost, m_hWnd);
  NestFrom(key);
  if (m_pHost && m_pHost->WifiSetting("isKVZCFlag") == "1")
    key.m_strProfileKey = base::Utf8ToWide(m_pHost->StoredWifiKey(
        m_pHost->WifiSetting("oldAPName"), m_pHost->WifiSetting("SelectAPName")));
  if (key.DoModal() == 1) m_currentProfile.WPAKey = key.m_strProfileKey;
}

void CKVCommonDlg::EditProfile(int mode) {
  CKVCommonDlg editor(7, m_pHost, m_hWnd);
  NestFrom(editor);
  editor.m_nProfileMode = mode;
  editor.m_profiles = m_profiles;
  if (mode == 1) {
    const int row = SelectedRow();
    if (row < 0 || static_cast<size_t>(row) >= m_profiles.size()) return;
    editor.m_nProfileIndex = row;
    editor.m_currentProfile = m_profiles[static_cast<size_t>(row)];
  }
  if (editor.DoModal() != 1) return;
  m_profiles = editor.m_profiles;
  FillProfileList();
}

void CKVCommonDlg::EditProfileList() {
  CKVCommonDlg list(13, m_pHost, m_hWnd);
  NestFrom(list);
  list.m_profiles = m_profiles;
  list.m_bProfilesGiven = 1;
  if (list.DoModal() != 1) return;
  m_profiles = list.m_profiles;
  FillProfileList();
  // A list with no named profile left removes the file, which is what the user asked for.
  const bool named =
      std::any_of(m_profiles.begin(), m_profiles.end(),
                  [](const ConnectionProfile& p) { return !IsBlankName(p.ProfileName); });
  if (SaveProfiles() || !named) return;
  ShowMessage(Translate(bui::LoadString(65292)),
              Translate(L"The profiles could not be saved. The profile file is left as it was."),
              kWarningIcon);
}

}  // namespace beamora::sender::ui
