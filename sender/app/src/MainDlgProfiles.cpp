// The main window's profile commands: the current connection saved as a new profile, and the
// profile list with its add, edit and remove. Both dialogs work on a copy of the stored profiles;
// the profile file is rewritten whole, and only when the dialog ends with OK. GUI thread.
#include <algorithm>
#include <optional>
#include <string>
#include <system_error>

#include "CKVCommonDlg.h"
#include "DialogClient.h"
#include "MainDialogHost.h"
#include "MainDlg.h"
#include "MainDlgIds.h"
#include "ProfileKinds.h"
#include "ProfileStore.h"
#include "QZSClient.h"
#include "SenderSettings.h"
#include "Translations.h"
#include "Wlanjoin.h"
#include "beamora/base/IniFile.h"
#include "beamora/base/Text.h"

namespace beamora::sender {

namespace bui = beamora::ui;
using beamora::sender::ui::CKVCommonDlg;
using beamora::sender::ui::ConnectionProfile;
using beamora::sender::ui::ProfileEditor;
using beamora::sender::ui::ProfileKind;
using beamora::sender::ui::ProfileStore;

namespace {

// The connected receiver as the profile editor shows it.
class ProfileDialogClient : public beamora::sender::ui::DialogClient {
 public:
  explicit ProfileDialogClient(const ReceiverSelection& s) : s_(s) {}
  std::string DeviceName8() const override { return s_.deviceName8; }
  std::string LoginCode8() const override { return s_.loginCode8; }
  std::wstring NetworkName() const override { return s_.networkName; }
  bool BuiltInCode() const override { return s_.builtInCode != 0; }

 private:
  const ReceiverSelection& s_;
};

// A profile file that exists but cannot be read would be replaced by the dialog's list, which
// then lacks every profile the file held: such a file is left alone.
bool ProfileFileUsable(const ProfileStore& store) {
  std::error_code ec;
  const auto status = std::filesystem::status(store.File(), ec);
  if (status.type() == std::filesystem::file_type::not_found) return true;
  if (ec || status.type() != std::filesystem::file_type::regular) return false;
  return beamora::base::IniFile::Load(store.File()).has_value();
}

}  // namespace

bool CKVinMainDlg::OnSaveProfileAs() {
  // Without a connection there is nothing to save; the menu grays the entry then.
  if (GetClientState() == QZSClient::kStatusDisconnected) return false;
  ProfileDialogClient client(Selection());
  CKVCommonDlg dlg(kDialogProfileEditor, &PopupHost(), m_hWnd);
  if (!ProfileFileUsable(dlg.m_profileStore)) {
    ShowDialogText(kDialogWideMessage, kWarningTitleId,
                   TranslateWide(L"The profile file cannot be read. It is left as it is."));
    return false;
  }
  dlg.m_pClient = &client;
  dlg.m_strFontFace = m_strFontFace;
  dlg.m_bLayered = m_bLayered;
  auto& editor = static_cast<ProfileEditor&>(*dlg.Profiles());
  editor.SetMode(ProfileEditor::kFromConnection);
  dlg.m_dwIPAddress = Selection().address;
  dlg.m_strUserName = Selection().userName;
  // The new profile goes after the stored ones.
  editor.LoadList();
  if (dlg.DoModal() != bui::IDOK) return false;
  if (!editor.SaveList()) {
    ShowDialogText(kDialogWideMessage, kWarningTitleId,
                   TranslateWide(L"The profiles could not be saved. The profile file is left as it "
                                 L"was."));
    return false;
  }
  return true;
}

bool CKVinMainDlg::OnManageProfile() {
  ProfileDialogClient client(Selection());
  CKVCommonDlg dlg(kDialogProfileList, &PopupHost(), m_hWnd);
  if (!ProfileFileUsable(dlg.m_profileStore)) {
    ShowDialogText(kDialogWideMessage, kWarningTitleId,
                   TranslateWide(L"The profile file cannot be read. It is left as it is."));
    return false;
  }
  dlg.m_pClient = &client;
  dlg.m_strFontFace = m_strFontFace;
  dlg.m_bLayered = m_bLayered;
  if (dlg.DoModal() != bui::IDOK) return false;
  ProfileKind& list = *dlg.Profiles();
  const std::vector<ConnectionProfile>& profiles = list.List();
  const bool named = std::any_of(profiles.begin(), profiles.end(), [](const ConnectionProfile& p) {
    return !beamora::sender::ui::IsBlankName(p.ProfileName);
  });
  // Every profile removed: the file goes with them, which is what the user asked for.
  if (list.SaveList() || !named) return true;
  ShowDialogText(kDialogWideMessage, kWarningTitleId,
                 TranslateWide(L"The profiles could not be saved. The profile file is left as it "
                               L"was."));
  return false;
}

}  // namespace beamora::sender
