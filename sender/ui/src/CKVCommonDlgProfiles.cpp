// The profile kinds of the popup dialog: loading and saving the profile list, filling and
// reading the profile editor's fields, and the profile key check.

#include <arpa/inet.h>

#include "CKVCommonDlg.h"
#include "beamora/base/BuiltInLoginCode.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Resources.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;
using bui::HWND;

namespace {

std::wstring Masked(const std::wstring& code) {
  return base::IsBuiltInLoginCode(code) ? L"****" : code;
}

// An address control's value from dotted text; text that is no address shows 0.0.0.0 rather
// than the broadcast address an unchecked conversion gives.
bui::LPARAM AddressValue(const std::wstring& text) {
  in_addr a{};
  if (::inet_pton(AF_INET, base::WideToUtf8(text).c_str(), &a) != 1) return 0;
  const uint32_t host = ntohl(a.s_addr);
  return static_cast<bui::LPARAM>(host);
}

// The most a profile field keeps.
constexpr size_t kFieldChars = 63;

std::wstring FieldText(HWND h) { return h ? bui::GetWindowText(h) : std::wstring(); }

// "%s" of a translated text replaced by with.
std::wstring Filled(std::wstring text, const std::wstring& with) {
  if (const size_t at = text.find(L"%s"); at != std::wstring::npos) text.replace(at, 2, with);
  return text;
}

}  // namespace

bool CKVCommonDlg::LoadFirstProfile() {
  auto first = m_profileStore.LoadFirst();
  if (!first) return false;
  m_quickProfile = std::move(*first);
  return true;
}

int CKVCommonDlg::LoadProfiles() {
  m_profiles = m_profileStore.LoadAll();
  return static_cast<int>(m_profiles.size());
}

bool CKVCommonDlg::SaveProfiles() { return m_profileStore.Save(m_profiles); }

void CKVCommonDlg::FillProfileList() {
  HWND list = Item(1009);
  if (!list) return;
  bui::SendMessage(list, bui::LVM_DELETEALLITEMS, 0, 0);
  for (size_t i = 0; i < m_profiles.size(); ++i) {
    bui::LVITEM it;
    it.mask = bui::LVIF_TEXT;
    it.iItem = static_cast<int>(i);
    it.pszText = m_profiles[i].ProfileName;
    bui::SendMessage(list, bui::LVM_INSERTITEMW, 0, reinterpret_cast<bui::LPARAM>(&it));
  }
}

bool CKVCommonDlg::InitProfileFields(int mode) {
  if (m_nKind != 7) return false;
  const auto field = [&](std::u16string_view name) { return Item(IdOfElement(name)); };
  HWND name = field(u"PROFILE_SSID");
  HWND ssid = field(u"PROFILE_AP");
  HWND address = field(u"PROFILE_IPADDRESS");
  HWND user = field(u"PROFILE_USERNAME");
  HWND code = field(u"PROFILE_LOGINCODE");
  ConnectionProfile shown;
  if (mode == 0) {
    const bool switched = m_pHost && m_pHost->WifiSetting("isKVZCFlag") == "1";
    if (switched) {
      m_strProfileKey = base::Utf8ToWide(m_pHost->StoredWifiKey(
          m_pHost->WifiSetting("oldAPName"), m_pHost->WifiSetting("SelectAPName")));
      m_currentProfile.WPAKey = m_strProfileKey;
      shown.SSID = base::Utf8ToWide(m_pHost->WifiSetting("SelectAPName"));
    }
    if (m_pClient) shown.ProfileName = base::Utf8ToWide(m_pClient->DeviceName8());
    const uint32_t a = m_dwIPAddress;
    wchar_t text[16];
    std::swprintf(text, 16, L"%u.%u.%u.%u", a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF, a >> 24);
    shown.ServerIP = text;
    shown.UserName = m_strUserName.empty() ? m_strWindowsUser : m_strUserName;
    // Without a client there is no connection to describe: the code stays empty.
    if (m_pClient) {
      const std::wstring login = base::Utf8ToWide(m_pClient->LoginCode8());
      shown.LoginCode = login.empty() ? L"****" : Masked(login);
    }
  } else if (mode == 1) {
    shown = m_currentProfile;
    shown.LoginCode = Masked(shown.LoginCode);
  }
  if (name) bui::SetWindowText(name, shown.ProfileName);
  // No network of its own: the profile keeps whatever network the PC is on.
  if (ssid) bui::SetWindowText(ssid, shown.SSID.empty() ? kExistingNetwork : shown.SSID);
  if (address) bui::SendMessage(address, bui::IPM_SETADDRESS, 0, AddressValue(shown.ServerIP));
  if (user) bui::SetWindowText(user, shown.UserName);
  if (code) bui::SetWindowText(code, shown.LoginCode);
  return true;
}

void CKVCommonDlg::InitProfileKeyFields() {
  for (std::u16string_view name : {u"PROFILE_KEY", u"PROFILE_KEYCHECK"})
    if (HWND h = Item(IdOfElement(name))) bui::SetWindowText(h, m_strProfileKey);
}

bool CKVCommonDlg::CheckProfileKey() {
  // The key edits of the key kind, whichever kind asks.
  LayoutArray key_layout{};
  int key_id = 1005, check_id = 1010;
  if (SelectLayoutTable(14, key_layout))
    for (const SkinLayoutRecord& r : key_layout) {
      if (r.IsTerminator()) break;
      if (r.NameIs(u"PROFILE_KEY")) key_id = r.nId;
      if (r.NameIs(u"PROFILE_KEYCHECK")) check_id = r.nId;
    }
  const std::wstring key = Item(key_id) ? bui::GetWindowText(Item(key_id)) : L"";
  const std::wstring check = Item(check_id) ? bui::GetWindowText(Item(check_id)) : L"";
  if (key != check) {
    bui::Beep(600, 100);
    return false;
  }
  m_strProfileKey = key;
  return true;
}

bool CKVCommonDlg::SaveProfileFields() {
  // Kind 7's Save: what was typed becomes a new entry, or replaces the edited one.
  ConnectionProfile p;
  p.ProfileName = FieldText(Item(1011));
  p.SSID = FieldText(Item(1005));
  p.UserName = FieldText(Item(1010));
  // Refused input is told and kept: the editor stays open with every field as it was, and the
  // list is not touched. The edits bind only typing; a text the program put there may be longer
  // than a profile keeps, and is not cut behind the user's back.
  const std::wstring warning = Translate(bui::LoadString(65292));
  if (IsBlankName(p.ProfileName)) {
    ShowMessage(warning, Translate(L"Please enter a profile name."), kWarningIcon);
    return false;
  }
  // Each field with the caption beside it.
  const std::pair<const std::wstring*, const wchar_t*> fields[] = {
      {&p.ProfileName, L"Profile"}, {&p.SSID, L"SSID"}, {&p.UserName, L"User Name"}};
  for (const auto& [text, caption] : fields) {
    if (text->size() <= kFieldChars) continue;
    ShowMessage(warning,
                Filled(Translate(L"%s is too long: a profile keeps at most 63 characters."),
                       Translate(caption)),
                kWarningIcon);
    return false;
  }
  if (p.SSID == kExistingNetwork) p.SSID.clear();
  bui::DWORD a = 0;
  if (HWND h = Item(1006)) bui::SendMessage(h, bui::IPM_GETADDRESS, 0, reinterpret_cast<bui::LPARAM>(&a));
  wchar_t text[16];
  std::swprintf(text, 16, L"%u.%u.%u.%u", (a >> 24) & 0xFF, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
                a & 0xFF);
  p.ServerIP = text;
  // The login code is not kept by the profile file's writer; the edited entry keeps its own.
  p.WPAKey = m_currentProfile.WPAKey;
  if (m_nProfileMode == 1 && m_nProfileIndex >= 0 &&
      static_cast<size_t>(m_nProfileIndex) < m_profiles.size()) {
    p.LoginCode = m_profiles[static_cast<size_t>(m_nProfileIndex)].LoginCode;
    m_profiles[static_cast<size_t>(m_nProfileIndex)] = p;
  } else {
    m_profiles.push_back(p);
  }
  m_currentProfile = p;
  return true;
}

}  // namespace beamora::sender::ui
