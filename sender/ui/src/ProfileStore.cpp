#include "ProfileStore.h"

#include <string_view>
#include <system_error>

#include "beamora/base/IniFile.h"
#include "beamora/base/Paths.h"
#include "beamora/base/Text.h"

namespace beamora::sender::ui {
namespace {

namespace fs = std::filesystem;
using beamora::base::IniFile;

// The readers took values into a 1024-character buffer; longer values are cut the same way.
constexpr size_t kValueChars = 1023;

std::wstring Value(const IniFile& ini, const std::string& section, std::string_view key) {
  // Every key is read as UTF-8, the user name included, so one encoding round-trips.
  std::wstring text = beamora::base::Utf8ToWide(ini.Get(section, key).value_or(""));
  if (text.size() > kValueChars) text.resize(kValueChars);
  return text;
}

ConnectionProfile Read(const IniFile& ini, const std::string& section) {
  ConnectionProfile p;
  p.ProfileName = Value(ini, section, "ProfileName");
  p.SSID = Value(ini, section, "SSID");
  p.ServerIP = Value(ini, section, "ServerIP");
  p.UserName = Value(ini, section, "UserName");
  p.LoginCode = Value(ini, section, "LoginCode");
  p.WPAKey = Value(ini, section, "WPAKey");
  return p;
}

}  // namespace

bool IsBlankName(const std::wstring& name) {
  return name.find_first_not_of(L" \t\v\f\r\n") == std::wstring::npos;
}

ProfileStore::ProfileStore() : file_(DefaultFile()) {}

fs::path ProfileStore::DefaultFile() {
  return fs::path(beamora::base::LocalAppDataFolder()) / "Beamora_Sender" / "profile.ini";
}

std::optional<ConnectionProfile> ProfileStore::LoadFirst() const {
  const auto ini = IniFile::Load(file_);
  if (!ini) return std::nullopt;
  ConnectionProfile p = Read(*ini, "1");
  if (p.ProfileName.empty()) return std::nullopt;
  if (p.ServerIP.empty()) p.ServerIP = L"0.0.0.0";
  return p;
}

std::vector<ConnectionProfile> ProfileStore::LoadAll() const {
  std::vector<ConnectionProfile> profiles;
  const auto ini = IniFile::Load(file_);
  if (!ini) return profiles;
  for (size_t n = 1;; ++n) {
    ConnectionProfile p = Read(*ini, std::to_string(n));
    if (p.ProfileName.empty()) break;
    profiles.push_back(std::move(p));
  }
  return profiles;
}

bool ProfileStore::Save(const std::vector<ConnectionProfile>& profiles) const {
  // A fresh document: the file is rewritten whole, like the delete-then-write it replaces, but
  // through one atomic rename so a failed write keeps every old profile.
  IniFile ini;
  size_t n = 0;
  for (const ConnectionProfile& p : profiles) {
    // A nameless profile cannot be read back (it would end the file); it is left out instead
    // of cutting off the profiles after it. Values are read trimmed, so a name of blanks only
    // is no name either.
    if (IsBlankName(p.ProfileName)) continue;
    const std::string section = std::to_string(++n);
    const auto put = [&](std::string_view key, const std::wstring& value) {
      if (value.empty()) return;
      std::string text = beamora::base::WideToUtf8(value);
      // An INI value is one line; a line break typed into a field would end it early.
      for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
      ini.Set(section, key, text);
    };
    put("ProfileName", p.ProfileName);
    put("SSID", p.SSID);
    put("ServerIP", p.ServerIP);
    put("UserName", p.UserName);
    put("WPAKey", p.WPAKey);
  }
  if (n == 0) {
    Remove();
    return false;
  }
  if (beamora::base::CreateFolderTree(file_.parent_path().string(), 0700) != 0) return false;
  const std::string text = ini.Serialize();
  return beamora::base::ReplaceFileAtomically(file_.string(), text, 0600) == 0;
}

bool ProfileStore::Remove() const {
  std::error_code ec;
  fs::remove(file_, ec);
  return !ec;
}

}  // namespace beamora::sender::ui
