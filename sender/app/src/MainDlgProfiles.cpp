// The main window's side of the profile commands (menu 2022 and 2023): the window as the
// profile commands see it. What they do is SettingsAndProfiles'. GUI thread.
#include <memory>
#include <string>

#include "CKVCommonDlg.h"
#include "MainDialogHost.h"
#include "MainDlg.h"
#include "MainDlgIds.h"
#include "QZSClient.h"
#include "SettingsAndProfiles.h"

namespace beamora::sender {

class CKVinMainDlg::ProfileView : public ProfileWindow {
 public:
  explicit ProfileView(CKVinMainDlg& window) : w_(window) {}

  std::unique_ptr<ui::CKVCommonDlg> MakeDialog(int kind) override {
    auto dlg = std::make_unique<ui::CKVCommonDlg>(kind, &w_.PopupHost(), w_.m_hWnd);
    dlg->m_strFontFace = w_.m_strFontFace;
    dlg->m_bLayered = w_.m_bLayered;
    return dlg;
  }
  const ReceiverSelection& Connection() override { return w_.Connection().Selection(); }
  bool Connected() override { return w_.GetClientState() != QZSClient::kStatusDisconnected; }
  void Warn(const std::wstring& text) override {
    w_.ShowDialogText(kDialogWideMessage, kWarningTitleId, text);
  }

 private:
  CKVinMainDlg& w_;
};

bool CKVinMainDlg::OnSaveProfileAs() {
  ProfileView view(*this);
  return m_settings.SaveConnectionAs(view);
}

bool CKVinMainDlg::OnManageProfile() {
  ProfileView view(*this);
  return m_settings.ManageProfiles(view);
}

}  // namespace beamora::sender
