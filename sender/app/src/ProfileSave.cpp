/*
 * Saves the current connection profile as section "1" of profile.ini in the local app data folder.
 * The file is loaded if present, the section is replaced and only non-empty fields are written.
 * The result replaces the file in one step, readable by the owner only.
 */
#include "ProfileSave.h"

#include <system_error>

#include "beamora/base/IniFile.h"
#include "beamora/base/Paths.h"
#include "beamora/base/Text.h"

namespace base = beamora::base;

namespace {
constexpr char kSection[] = "1";
}  // namespace

std::filesystem::path ProfileFilePath() {
  return std::filesystem::path(base::LocalAppDataFolder()) / "Beamora_Sender" / "profile.ini";
}

bool SaveProfileSection(const std::filesystem::path& file, const ProfileToSave& profile) {
  // Without a profile name nothing is written.
  if (profile.profileName.empty()) return false;
  base::IniFile ini;
  std::error_code error;
  if (std::filesystem::exists(file, error)) {
    // A file we cannot read is not replaced: it holds the user's other profiles.
    std::optional<base::IniFile> loaded = base::IniFile::Load(file);
    if (!loaded) return false;
    ini = std::move(*loaded);
  } else if (error) {
    return false;
  }
  // Removing the section first keeps fields that are now empty from keeping old values.
  ini.RemoveSection(kSection);
  bool ok = ini.Set(kSection, "ProfileName", base::WideToUtf8(profile.profileName));
  // The SSID is stored only when it was actually joined and is not the existing-network marker.
  if (!profile.ssid.empty() && profile.ssid != kExistingNetwork && profile.ssidUsed) {
    ok = ok && ini.Set(kSection, "SSID", base::WideToUtf8(profile.ssid));
  }
  if (!profile.serverIp.empty()) {
    ok = ok && ini.Set(kSection, "ServerIP", base::WideToUtf8(profile.serverIp));
  }
  if (!profile.userName.empty()) {
    ok = ok && ini.Set(kSection, "UserName", base::WideToUtf8(profile.userName));
  }
  if (!profile.wifiKey.empty()) {
    ok = ok && ini.Set(kSection, "WPAKey", base::WideToUtf8(profile.wifiKey));
  }
  // A text that cannot stand on one line is not written half.
  if (!ok) return false;
  // The folder is created owner-only (0700) and the file written 0600; any nonzero result means
  // failure.
  if (base::CreateFolderTree(file.parent_path().string(), 0700) != 0) return false;
  return base::ReplaceFileAtomically(file.string(), ini.Serialize(), 0600) == 0;
}
