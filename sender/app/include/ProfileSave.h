#pragma once
// The main window's save of the connection it just made: section "1" of the profile file
// becomes this connection, and every other section stays as it was (the user's other saved
// profiles). The file holds Wi-Fi keys, so it is written 0600 inside a 0700 folder, and replaced
// atomically: a reader sees the old file or the new one. The login code is never saved. GUI
// thread.

#include <filesystem>
#include <string>

#include "ProfileStore.h"

// What a save writes; empty texts are left out.
struct ProfileToSave {
  std::wstring profileName;
  std::wstring ssid;
  std::wstring serverIp;  // dotted IPv4 text
  std::wstring userName;
  std::wstring wifiKey;
  // The Wi-Fi switch of this connection joined ssid: only then is it saved.
  bool ssidUsed = false;
};

// The network name that stands for "no switch" (kExistingNetwork) is never saved.
using beamora::sender::ui::kExistingNetwork;

// <local application-data folder>/Beamora_Sender/profile.ini
std::filesystem::path ProfileFilePath();

// Replaces section "1" of file with profile (keys ProfileName, SSID, ServerIP, UserName, WPAKey).
// False, with the file unchanged, when the profile has no name, or when the file exists but cannot
// be read or the new one cannot be written.
[[nodiscard]] bool SaveProfileSection(const std::filesystem::path& file,
                                      const ProfileToSave& profile);
