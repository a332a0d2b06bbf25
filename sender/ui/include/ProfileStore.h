#pragma once
// Connection profiles and the file that keeps them: "profile.ini" in the folder
// "Beamora_Sender" of the local application-data folder, one numbered section per profile
// ("1", "2", ... without gaps), keys ProfileName, SSID, ServerIP, UserName, LoginCode and WPAKey.
// The file holds Wi-Fi keys, so it is made 0600 inside a 0700 folder and always replaced whole
// and atomically: a reader sees the old file or the new one, never a part.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace beamora::sender::ui {

// One saved way to reach a receiver. Every text is empty when new.
struct ConnectionProfile {
  std::wstring ProfileName{};
  std::wstring SSID{};
  std::wstring ServerIP{};  // dotted IPv4 text
  std::wstring UserName{};
  std::wstring LoginCode{};
  std::wstring WPAKey{};
  bool operator==(const ConnectionProfile&) const = default;
};

// The network name that stands for "no switch": shown for a profile without one, never saved.
inline constexpr wchar_t kExistingNetwork[] = L"<<Existing Network>>";

// A profile name that reads back empty: no character but blanks (values are read trimmed).
bool IsBlankName(const std::wstring& name);

class ProfileStore {
 public:
  // The store of the user's profile file (DefaultFile()).
  ProfileStore();
  explicit ProfileStore(std::filesystem::path file) : file_(std::move(file)) {}

  // <local application-data folder>/Beamora_Sender/profile.ini
  static std::filesystem::path DefaultFile();
  const std::filesystem::path& File() const { return file_; }

  // Section "1" as the quick-connect path reads it: nullopt when the file, the section or its
  // ProfileName is missing or empty; a missing or empty ServerIP reads "0.0.0.0", every other
  // missing key an empty text.
  std::optional<ConnectionProfile> LoadFirst() const;
  // Sections "1", "2", ... up to the first without a ProfileName; missing keys read empty.
  std::vector<ConnectionProfile> LoadAll() const;
  // Replaces the file with the profiles that have a name (IsBlankName: none), numbered from "1" in
  // list order; empty values and every LoginCode stay unwritten. A list without a named profile
  // removes the file and gives false. False when the file could not be written; the old file is
  // then kept.
  [[nodiscard]] bool Save(const std::vector<ConnectionProfile>& profiles) const;
  // Removes the file; true when it is gone (also when there was none).
  bool Remove() const;

 private:
  std::filesystem::path file_;
};

}  // namespace beamora::sender::ui
