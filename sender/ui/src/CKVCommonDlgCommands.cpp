// The popup dialog's keys, the command dispatcher of its skinned buttons and its nested dialogs.

#include "CKVCommonDlg.h"
#include "CommonDlgControls.h"
#include "MessageKinds.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/Resources.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;
using bui::HWND;

// Walks the layout records until the terminator or kLayoutCapacity and returns the id of the first
// record with that name; with no match it returns 0.
int CKVCommonDlg::IdOfElement(std::u16string_view name) const {
  for (int i = 0; i < kLayoutCapacity && !m_layout[i].IsTerminator(); ++i)
    if (m_layout[i].NameIs(name)) return m_layout[i].nId;
  return 0;
}

// Searching from -1 means the list starts at its first row, so this is the first selected row; it
// is -1 when there is no list or nothing is selected.
int CKVCommonDlg::SelectedRow() const {
  HWND list = Item(kIdList);
  if (!list) return -1;
  return static_cast<int>(bui::SendMessage(list, bui::LVM_GETNEXTITEM, static_cast<bui::WPARAM>(-1),
                                           bui::LVNI_SELECTED));
}

// Only key-downs for this dialog or one of its children are handled here; key-downs for other
// windows return false without reaching the base class. Tab goes to the kind first, and the base
// class only sees it if the kind declines. Enter is passed through untouched unless the kind takes
// it.
bool CKVCommonDlg::PreTranslateMessage(bui::MSG* msg) {
  if (msg->message != bui::WM_KEYDOWN || !m_hWnd) return CDialog::PreTranslateMessage(msg);
  if (msg->hwnd != m_hWnd && !bui::IsChild(m_hWnd, msg->hwnd)) return false;
  if (msg->wParam == bui::VK_TAB) {
    if (m_kind->OnTab()) return true;
  }
  if (msg->wParam == bui::VK_RETURN) {
    if (!m_kind->TakesEnter()) return false;
    EnterKey();
    return true;
  }
  return CDialog::PreTranslateMessage(msg);
}

void CKVCommonDlg::EnterKey() { m_kind->OnEnter(); }

// Does nothing until the kind reports its list as ready. The row is stored in m_nSelected before
// closing so the caller can read it after DoModal. For example, with no selection and
// cancel_without_row true, m_nSelected becomes -1 and the dialog cancels.
void CKVCommonDlg::ConfirmListRow(bool cancel_without_row) {
  if (!m_kind->ListReady()) return;
  const int row = SelectedRow();
  m_nSelected = row;
  if (row < 0 && cancel_without_row)
    OnCancel();
  else
    OnOK();
}

// The kind gets each id first, and a value from it ends the dispatch. The fixed ids below decide
// how the dialog ends and what m_answer holds. Every branch here returns 0.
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
      m_answer = DialogAnswer::kClose;
      OnCancel();
      return 0;
    case 10218:
      m_answer = DialogAnswer::kOk;
      OnOK();
      return 0;
    case 10313:
      m_answer = DialogAnswer::kNone;
      OnCancel();
      return 0;
    case 10019:
    case 10021:
      OnCancel();
      return 0;
    case 10273:
    case 10275:
      // Here m_answer is written after OnCancel returns.
      OnCancel();
      m_answer = DialogAnswer::kNone;
      return 0;
    case 10223:
    case 10243:
    case 10247:
    case 10248:
    case 10258:
    case 10334:
    case 10336:
    case 10266:
    case 10203:
    case 10365:
    case 10269:
    case 10270:
    case 10271:
    case 10272:
      // The list, Wi-Fi client, key, login, profile and update kinds' own buttons: nothing for
      // any other kind.
      return 0;
    // Any id not listed above closes the dialog as OK.
    default:
      OnOK();
      return 0;
  }
}

// Skinned buttons dispatch by their own id, and the result is discarded.
void CKVCommonDlg::OnCommandButton(CKVin& button) { DispatchCommand(button.m_nID); }

// Runs a nested modal message dialog with this window as its parent, sharing this dialog's setup,
// and returns once it closes.
void CKVCommonDlg::ShowMessage(const std::wstring& title, const std::wstring& text, int icon) {
  CKVCommonDlg message(DialogKind::kMessage, m_setup, m_hWnd);
  message.Message()->SetRequest({.title = title, .text = text, .icon = icon});
  message.DoModal();
}

}  // namespace beamora::sender::ui
