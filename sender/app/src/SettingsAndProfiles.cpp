/*
 * Holds the sender's settings object and the connection profile picked for use, and runs the two
 * profile dialogs. OpenSettings must run first: until then, and after CloseSettings, WriteSetting
 * returns false and FilterPrefixWord returns an empty string. SaveConnectionAs and ManageProfiles
 * each get a dialog from the ProfileWindow, with a ProfileDialogClient over the window's
 * connection. Each refuses to open when the profile file exists but cannot be loaded. After OK,
 * each writes the dialog's list back through the dialog's ProfileStore and warns if that write
 * fails. SaveCurrent writes the profile last passed to Choose as a single section.
 */
#include "SettingsAndProfiles.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "CKVCommonDlg.h"
#include "DialogClient.h"
#include "MainDlgIds.h"
#include "ProfileKinds.h"
#include "ProfileSave.h"
#include "SenderSettings.h"
#include "Translations.h"
#include "beamora/base/IniFile.h"

namespace beamora::sender {

namespace bui = beamora::ui;
using ui::CKVCommonDlg;
using ui::ConnectionProfile;
using ui::ProfileStore;

namespace {

// The connected receiver as the profile editor shows it.
class ProfileDialogClient : public ui::DialogClient {
 public:
  // Keeps a reference, not a copy, so the ReceiverSelection must outlive the client; both uses
  // below are locals that end with the dialog in the same function.
  explicit ProfileDialogClient(const ReceiverSelection& s) : s_(s) {}
  std::string DeviceName8() const override { return s_.deviceName8; }
  std::string LoginCode8() const override { return s_.loginCode8; }
  std::wstring NetworkName() const override { return s_.networkName; }
  // Any nonzero value counts as a built-in code.
  bool BuiltInCode() const override { return s_.builtInCode != 0; }

 private:
  const ReceiverSelection& s_;
};

// A profile file that exists but cannot be read would be replaced by the dialog's list, which
// then lacks every profile the file held: such a file is left alone.
bool ProfileFileUsable(const ProfileStore& store) {
  std::error_code ec;
  const auto status = std::filesystem::status(store.File(), ec);
  // A missing file is usable, because saving creates it and nothing is lost. This test comes
  // before the error check, since status reports a missing file through ec as well.
  if (status.type() == std::filesystem::file_type::not_found) return true;
  // A failed status call, a folder or any other non-regular entry is refused; a regular file must
  // then parse as an INI file to be usable.
  if (ec || status.type() != std::filesystem::file_type::regular) return false;
  return beamora::base::IniFile::Load(store.File()).has_value();
}

constexpr wchar_t kUnreadable[] = L"The profile file cannot be read. It is left as it is.";
constexpr wchar_t kNotSaved[] =
    L"The profiles could not be saved. The profile file is left as it "
    L"was.";

}  // namespace

SettingsAndProfiles::SettingsAndProfiles() = default;
SettingsAndProfiles::~SettingsAndProfiles() = default;

void SettingsAndProfiles::OpenSettings(const std::string& program_folder) {
  // Replacing settings_ destroys any earlier settings object; the values are loaded at once, so
  // readers see the file's contents right after this call.
  settings_ = std::make_unique<SenderSettings>(program_folder);
  settings_->LoadSettings();
}

void SettingsAndProfiles::CloseSettings() { settings_.reset(); }

bool SettingsAndProfiles::WriteSetting(const std::wstring& key, const std::wstring& value) {
  // Without settings nothing is written and the result is false.
  return settings_ && settings_->WriteSetting(key, value);
}

std::wstring SettingsAndProfiles::FilterPrefixWord() const {
  return settings_ ? settings_->values().filterPrefixWord : std::wstring();
}

void SettingsAndProfiles::Choose(const ConnectionProfile& profile) {
  current_ = profile;
  chosen_ = true;
}

// ssidUsed comes from the caller; the other fields are copied from current_, as set by Choose.
bool SettingsAndProfiles::SaveCurrent(bool ssidUsed) const {
  ProfileToSave profile;
  profile.profileName = current_.ProfileName;
  profile.ssid = current_.SSID;
  profile.serverIp = current_.ServerIP;
  profile.userName = current_.UserName;
  profile.wifiKey = current_.WPAKey;
  profile.ssidUsed = ssidUsed;
  return SaveProfileSection(ProfileFilePath(), profile);
}

bool SettingsAndProfiles::SaveConnectionAs(ProfileWindow& window) {
  // Without a connection there is nothing to save; the menu grays the entry then.
  if (!window.Connected()) return false;
  const ReceiverSelection& connection = window.Connection();
  ProfileDialogClient client(connection);
  // The store below is a reference into the dialog's setup, so it is valid only while dlg lives.
  const std::unique_ptr<CKVCommonDlg> dlg = window.MakeDialog(DialogKind::kProfileEditor, &client);
  const ui::ProfileStore& store = dlg->Setup().profiles;
  if (!ProfileFileUsable(store)) {
    window.Warn(TranslateWide(kUnreadable));
    return false;
  }
  ui::ProfileEditor& editor = *dlg->Editor();
  editor.SetRequest({.mode = ui::ProfileEditMode::kFromConnection,
                     // The new profile goes after the stored ones.
                     .list = store.LoadAll(),
                     .address = connection.address,
                     .userName = connection.userName});
  // Cancel or any result other than OK returns before the store is touched, so the file stays as
  // it was.
  if (dlg->DoModal() != bui::IDOK) return false;
  // The editor's result list is the stored profiles plus the new one, so saving it keeps the
  // existing entries.
  if (!store.Save(editor.Result().list)) {
    window.Warn(TranslateWide(kNotSaved));
    return false;
  }
  return true;
}

bool SettingsAndProfiles::ManageProfiles(ProfileWindow& window) {
  ProfileDialogClient client(window.Connection());
  const std::unique_ptr<CKVCommonDlg> dlg = window.MakeDialog(DialogKind::kProfileList, &client);
  const ui::ProfileStore& store = dlg->Setup().profiles;
  if (!ProfileFileUsable(store)) {
    window.Warn(TranslateWide(kUnreadable));
    return false;
  }
  if (dlg->DoModal() != bui::IDOK) return false;
  const std::vector<ConnectionProfile> profiles = dlg->Profiles()->Result().list;
  // named is true when at least one remaining profile has a non-blank name.
  const bool named = std::any_of(profiles.begin(), profiles.end(), [](const ConnectionProfile& p) {
    return !ui::IsBlankName(p.ProfileName);
  });
  // Every profile removed: the file goes with them, which is what the user asked for.
  if (store.Save(profiles) || !named) return true;
  window.Warn(TranslateWide(kNotSaved));
  return false;
}

}  // namespace beamora::sender
