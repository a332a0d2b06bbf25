#pragma once
// What the dialog cycle tests share: a dialog that ends itself from its own loop as soon as it
// is up, as a user's Cancel would, and the contents every kind is opened with.

#include <cstdint>
#include <functional>
#include <vector>

#include "CKVCommonDlg.h"
#include "LoginForm.h"
#include "MessageKinds.h"
#include "ProfileKinds.h"
#include "ReceiverList.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui::test {

class ClosingDlg : public CKVCommonDlg {
 public:
  static constexpr beamora::ui::UINT kClose = beamora::ui::WM_APP + 80;

  using CKVCommonDlg::CKVCommonDlg;
  // Runs once the window is made, before the dialog closes itself.
  std::function<void(beamora::ui::HWND)> on_init;

 protected:
  bool OnInitDialog() override {
    const bool r = CKVCommonDlg::OnInitDialog();
    if (on_init) on_init(m_hWnd);
    beamora::ui::PostMessage(m_hWnd, kClose, 0, 0);
    return r;
  }
  beamora::ui::LRESULT WindowProc(beamora::ui::UINT message, beamora::ui::WPARAM w,
                                  beamora::ui::LPARAM l) override {
    if (message == kClose) {
      EndDialog(beamora::ui::IDCANCEL);
      return 0;
    }
    return CKVCommonDlg::WindowProc(message, w, l);
  }
};

// A message, two receivers, two profiles and an address: what each kind shows of them.
inline void FillForCycles(CKVCommonDlg& dlg) {
  const std::vector<ConnectionProfile> profiles = {{.ProfileName = L"Office"},
                                                   {.ProfileName = L"Home"}};
  constexpr uint32_t kAddress = 0x1401A8C0;  // 192.168.1.20
  if (MessageKind* message = dlg.Message())
    message->SetRequest({.title = L"Warning", .text = L"The remote box did not answer."});
  if (ReceiverList* receivers = dlg.Receivers())
    receivers->SetRequest({{{L"Lobby", "192.168.1.20"}, {L"Hall", "192.168.1.21"}}});
  if (ProfileList* list = dlg.Profiles()) list->SetRequest({.list = profiles});
  if (ProfileEditor* editor = dlg.Editor())
    editor->SetRequest({.list = profiles, .address = kAddress});
  if (LoginForm* login = dlg.Login()) login->SetRequest({.address = kAddress});
  if (QuickConnect* quick = dlg.Quick()) quick->SetRequest({.address = kAddress});
}

}  // namespace beamora::sender::ui::test
