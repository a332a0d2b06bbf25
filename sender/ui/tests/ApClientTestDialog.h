#pragma once
// What the AP-client dialog tests share: the dialog client over a real presentation client, a
// kind-21 dialog that runs a probe once it is up and meets the nested dialogs it opens, and the
// choice of a row in the access-point list it opens.

#include <functional>
#include <string>
#include <vector>

#include "ApClientKind.h"
#include "CKVCommonDlg.h"
#include "DialogClient.h"
#include "QZSClient.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/Dialog.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui::test {

// What the main window hands its dialogs: the receiver's name and its client's calls.
class ClientDialogClient : public DialogClient {
 public:
  explicit ClientDialogClient(QZSClient& client) : client_(client) {}
  std::string DeviceName8() const override { return "Lobby"; }
  std::string LoginCode8() const override { return "1234"; }
  std::wstring NetworkName() const override { return L"Lobby-AP"; }
  bool BuiltInCode() const override { return false; }
  bool IsBusy() const override { return client_.IsBusy(); }
  int ForwardMessage(uint32_t id, const std::string& text, std::string& reply) override {
    reply.clear();
    return client_.ForwardMessage(id, text, reply);
  }
  void StopPlayImage() override { client_.StopPlayImage(); }

 private:
  QZSClient& client_;
};

// Runs probe once the dialog is up, then ends it unless the probe did. The nested dialog a
// probe expects is met from inside its own loop, once it has disabled this dialog (its owner):
// its kind and message are recorded, then it goes to `nested`, or is ended with OK.
class ApDialog : public CKVCommonDlg {
 public:
  static constexpr beamora::ui::UINT kProbe = beamora::ui::WM_APP + 78;
  static constexpr beamora::ui::UINT kNested = beamora::ui::WM_APP + 79;
  // Runs on_marker on the dialog's thread.
  static constexpr beamora::ui::UINT kMarker = beamora::ui::WM_APP + 90;
  // DoModal's result when the probe left the dialog open.
  static constexpr intptr_t kStillOpen = 99;

  using CKVCommonDlg::CKVCommonDlg;
  std::function<void(ApDialog&)> probe;
  std::function<void(CKVCommonDlg&)> nested;
  std::function<void()> on_marker;
  std::vector<std::wstring> messages;  // texts of the nested dialogs met
  std::vector<DialogKind> nested_kinds;
  bool ended = false;

  bool Enabled(int id) { return beamora::ui::IsWindowEnabled(Item(id)); }
  bool Checked(int id) {
    return beamora::ui::SendMessage(Item(id), beamora::ui::BM_GETCHECK, 0, 0) == 1;
  }
  int Security() {
    return static_cast<int>(beamora::ui::SendMessage(Item(205), beamora::ui::CB_GETCURSEL, 0, 0));
  }
  std::wstring Text(int id) { return beamora::ui::GetWindowText(Item(id)); }
  void Type(int id, const std::wstring& text) { beamora::ui::SetWindowText(Item(id), text); }
  void Choose(int item) {
    beamora::ui::SendMessage(Item(205), beamora::ui::CB_SETCURSEL, item, 0);
    ApClient()->OnSecurityChange();
  }
  // Ticks Enable (on) or Disable, as a click on it does.
  void SwitchOn(bool on) {
    beamora::ui::SendMessage(Item(2003), beamora::ui::BM_SETCHECK, on ? 1 : 0, 0);
    beamora::ui::SendMessage(Item(2004), beamora::ui::BM_SETCHECK, on ? 0 : 1, 0);
    if (on)
      ApClient()->OnEnable();
    else
      ApClient()->OnDisable();
  }
  // The next nested dialog is met; messages served before it comes are no sign of it.
  void ExpectNested() { expecting_ = true; }

 protected:
  bool OnInitDialog() override {
    const bool r = CKVCommonDlg::OnInitDialog();
    beamora::ui::PostMessage(m_hWnd, kProbe, 0, 0);
    return r;
  }
  void OnOK() override {
    ended = true;
    CKVCommonDlg::OnOK();
  }
  beamora::ui::LRESULT WindowProc(beamora::ui::UINT message, beamora::ui::WPARAM w,
                                  beamora::ui::LPARAM l) override {
    if (message == beamora::ui::WM_ENABLE && w == 0 && expecting_) {
      expecting_ = false;
      beamora::ui::PostMessage(m_hWnd, kNested, 0, 0);
    }
    if (message == kMarker) {
      if (on_marker) on_marker();
      return 0;
    }
    if (message == kProbe) {
      if (probe) probe(*this);
      if (!ended) EndDialog(kStillOpen);
      return 0;
    }
    if (message == kNested) {
      auto* inner = dynamic_cast<CKVCommonDlg*>(beamora::ui::GetActiveModalDialog());
      if (inner && inner != this) {
        nested_kinds.push_back(inner->Kind());
        const CKVin* text = inner->FindChild("MESSAGE_SUBTITLE_TEXT");
        messages.push_back(text ? text->m_strCaption : L"");
        if (nested)
          nested(*inner);
        else
          inner->EndDialog(beamora::ui::IDOK);
      } else {
        beamora::ui::PostMessage(m_hWnd, kNested, 0, 0);
      }
      return 0;
    }
    return CKVCommonDlg::WindowProc(message, w, l);
  }

 private:
  bool expecting_ = false;
};

// Selects the access-point row whose SSID is ssid in an access-point list and confirms it.
inline void ChooseAccessPoint(CKVCommonDlg& list, const std::wstring& ssid) {
  namespace bui = beamora::ui;
  bui::HWND h = list.Item(1009);
  const int n = static_cast<int>(bui::SendMessage(h, bui::LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    bui::LVITEM it;
    it.iSubItem = 0;
    bui::SendMessage(h, bui::LVM_GETITEMTEXTW, i, reinterpret_cast<bui::LPARAM>(&it));
    bui::LVITEM s;
    s.mask = bui::LVIF_STATE;
    s.stateMask = bui::LVIS_SELECTED;
    s.state = std::wstring(it.pszText) == ssid ? bui::LVIS_SELECTED : 0;
    bui::SendMessage(h, bui::LVM_SETITEMSTATE, i, reinterpret_cast<bui::LPARAM>(&s));
  }
  list.DispatchCommand(10261);
}

}  // namespace beamora::sender::ui::test
