#include "ProfileKinds.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "CKVCommonDlg.h"
#include "CommonDlgControls.h"
#include "beamora/base/BuiltInLoginCode.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/Input.h"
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

// The buttons of the profile kinds.
constexpr int kChooseButton = 10243;
constexpr int kKeyButton = 10247;
constexpr int kOkButton = 10248;
constexpr int kSaveButton = 10254;
constexpr int kAddButton = 10269;
constexpr int kRemoveButton = 10270;
constexpr int kEditButton = 10271;
constexpr int kEditListButton = 10272;

// The profile editor's fields in Tab order.
constexpr int kEditorCycle[] = {1011, 1005, kIdIpControl, 1010};

}  // namespace

// ---- what every profile kind shares

void ProfileKind::GiveList(std::vector<ConnectionProfile> list) {
  list_ = std::move(list);
  listGiven_ = true;
}

int ProfileKind::LoadList() {
  list_ = dialog_.Setup().profiles.LoadAll();
  return static_cast<int>(list_.size());
}

bool ProfileKind::SaveList() { return dialog_.Setup().profiles.Save(list_); }

void ProfileKind::FillList() {
  HWND list = dialog_.Item(kIdList);
  if (!list) return;
  bui::SendMessage(list, bui::LVM_DELETEALLITEMS, 0, 0);
  for (size_t i = 0; i < list_.size(); ++i) {
    bui::LVITEM it;
    it.mask = bui::LVIF_TEXT;
    it.iItem = static_cast<int>(i);
    it.pszText = list_[i].ProfileName;
    bui::SendMessage(list, bui::LVM_INSERTITEMW, 0, reinterpret_cast<bui::LPARAM>(&it));
  }
}

bool ProfileKind::CheckKey() {
  // The key edits of the key kind, whichever kind asks.
  LayoutArray key_layout{};
  int key_id = 1005, check_id = 1010;
  if (CKVCommonDlg::SelectLayoutTable(DialogKind::kProfileKey, key_layout))
    for (const SkinLayoutRecord& r : key_layout) {
      if (r.IsTerminator()) break;
      if (r.NameIs(u"PROFILE_KEY")) key_id = r.nId;
      if (r.NameIs(u"PROFILE_KEYCHECK")) check_id = r.nId;
    }
  const std::wstring key = FieldText(dialog_.Item(key_id));
  const std::wstring check = FieldText(dialog_.Item(check_id));
  if (key != check) {
    bui::Beep(600, 100);
    return false;
  }
  key_ = key;
  return true;
}

void ProfileKind::ConfirmKey() {
  if (!CheckKey()) return;
  current_.WPAKey = key_;
  dialog_.Accept();
}

std::wstring ProfileKind::SwitchedNetworkKey() const {
  DialogHost* host = dialog_.Setup().host;
  if (!host || host->WifiSetting("isKVZCFlag") != "1") return {};
  return base::Utf8ToWide(
      host->StoredWifiKey(host->WifiSetting("oldAPName"), host->WifiSetting("SelectAPName")));
}

// ---- the profile editor

void ProfileEditor::SetRequest(ProfileEditorRequest request) {
  request_ = std::move(request);
  GiveList(request_.list);
  SetCurrent(request_.current);
}

void ProfileEditor::FillFields() {
  const auto field = [&](std::u16string_view name) {
    return dialog_.Item(dialog_.IdOfElement(name));
  };
  HWND name = field(u"PROFILE_SSID");
  HWND ssid = field(u"PROFILE_AP");
  HWND address = field(u"PROFILE_IPADDRESS");
  HWND user = field(u"PROFILE_USERNAME");
  HWND code = field(u"PROFILE_LOGINCODE");
  ConnectionProfile shown;
  if (request_.mode == ProfileEditMode::kFromConnection) {
    if (DialogHost* host = dialog_.Setup().host; host && host->WifiSetting("isKVZCFlag") == "1") {
      SetKey(SwitchedNetworkKey());
      MutableCurrent().WPAKey = Key();
      shown.SSID = base::Utf8ToWide(host->WifiSetting("SelectAPName"));
    }
    const DialogClient* client = dialog_.Setup().client;
    if (client) shown.ProfileName = base::Utf8ToWide(client->DeviceName8());
    const uint32_t a = request_.address;
    wchar_t text[16];
    std::swprintf(text, 16, L"%u.%u.%u.%u", a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF, a >> 24);
    shown.ServerIP = text;
    shown.UserName = request_.userName.empty() ? dialog_.WindowsUser() : request_.userName;
    // Without a client there is no connection to describe: the code stays empty.
    if (client) {
      const std::wstring login = base::Utf8ToWide(client->LoginCode8());
      shown.LoginCode = login.empty() ? L"****" : Masked(login);
    }
  } else if (request_.mode == ProfileEditMode::kEdit) {
    shown = Current();
    shown.LoginCode = Masked(shown.LoginCode);
  }
  if (name) bui::SetWindowText(name, shown.ProfileName);
  // No network of its own: the profile keeps whatever network the PC is on.
  if (ssid) bui::SetWindowText(ssid, shown.SSID.empty() ? kExistingNetwork : shown.SSID);
  if (address) bui::SendMessage(address, bui::IPM_SETADDRESS, 0, AddressValue(shown.ServerIP));
  if (user) bui::SetWindowText(user, shown.UserName);
  if (code) bui::SetWindowText(code, shown.LoginCode);
}

bool ProfileEditor::SaveFields() {
  ConnectionProfile p;
  p.ProfileName = FieldText(dialog_.Item(1011));
  p.SSID = FieldText(dialog_.Item(1005));
  p.UserName = FieldText(dialog_.Item(1010));
  // Refused input is told and kept: the editor stays open with every field as it was, and the
  // list is not touched. The edits bind only typing; a text the program put there may be longer
  // than a profile keeps, and is not cut behind the user's back.
  const std::wstring warning = dialog_.Translate(bui::LoadString(65292));
  if (IsBlankName(p.ProfileName)) {
    dialog_.ShowMessage(warning, dialog_.Translate(L"Please enter a profile name."), kWarningIcon);
    return false;
  }
  // Each field with the caption beside it.
  const std::pair<const std::wstring*, const wchar_t*> fields[] = {
      {&p.ProfileName, L"Profile"}, {&p.SSID, L"SSID"}, {&p.UserName, L"User Name"}};
  for (const auto& [text, caption] : fields) {
    if (text->size() <= kFieldChars) continue;
    dialog_.ShowMessage(
        warning,
        Filled(dialog_.Translate(L"%s is too long: a profile keeps at most 63 characters."),
               dialog_.Translate(caption)),
        kWarningIcon);
    return false;
  }
  if (p.SSID == kExistingNetwork) p.SSID.clear();
  p.ServerIP = AddressTextOf(dialog_.Item(kIdIpControl));
  // The login code is not kept by the profile file's writer; the edited entry keeps its own.
  p.WPAKey = Current().WPAKey;
  std::vector<ConnectionProfile>& list = MutableList();
  const int index = request_.editedIndex;
  if (request_.mode == ProfileEditMode::kEdit && index >= 0 &&
      static_cast<size_t>(index) < list.size()) {
    p.LoginCode = list[static_cast<size_t>(index)].LoginCode;
    list[static_cast<size_t>(index)] = p;
  } else {
    list.push_back(p);
  }
  SetCurrent(p);
  return true;
}

void ProfileEditor::SetUpButton(const SkinLayoutRecord& r, CKVButton& button) {
  if (r.NameIs(u"PROFILE_KEY_BUTTON") && !request_.keyButton) button.m_nState = kStateDisabled;
}

void ProfileEditor::SetUpAddress(HWND field) { ShowAddress(field, request_.address); }

void ProfileEditor::SetUpEdit(const SkinLayoutRecord& r, HWND edit) {
  // The profile's network is shown, not typed (FillFields shows it).
  if (r.NameIs(u"PROFILE_AP")) bui::EnableWindow(edit, false);
  LimitFieldLength(r, edit);
}

bool ProfileEditor::OnShow() {
  bui::SetFocus(dialog_.Item(kEditorCycle[0]));
  return true;
}

bool ProfileEditor::OnTab() {
  focus_ = (focus_ + 1) % 4;
  bui::SetFocus(dialog_.Item(kEditorCycle[focus_]));
  return true;
}

void ProfileEditor::OnAddressClicked() { focus_ = 2; }

std::optional<int> ProfileEditor::OnButton(int id) {
  if (id == kKeyButton) {
    EditKey();
    return 0;
  }
  if (id != kSaveButton) return std::nullopt;
  // A refused Save leaves the editor open with what was typed.
  if (SaveFields()) dialog_.Accept();
  return 0;
}

void ProfileEditor::EditKey() {
  CKVCommonDlg key(DialogKind::kProfileKey, dialog_.Setup(), dialog_.m_hWnd);
  ProfileKeyEntry& entry = *key.ProfileKey();
  entry.SetRequest({.key = SwitchedNetworkKey()});
  if (key.DoModal() == bui::IDOK) MutableCurrent().WPAKey = entry.Result().key;
}

// ---- the profile list and the profile choice

void ProfileList::SetRequest(ProfileListRequest request) {
  if (request.list) GiveList(std::move(*request.list));
}

void ProfileList::SetUpList(HWND) {
  if (!ListGiven()) LoadList();
  dialog_.AddListColumn(0, 65278, choice_ ? 250 : 100);
  FillList();
}

void ProfileList::OnListClick() {
  if (!choice_) return;
  const bool selected = dialog_.SelectedRow() >= 0;
  for (const auto& c : dialog_.Children())
    if (c->m_nID == kChooseButton) {
      static_cast<CKVButton*>(c.get())->SetState(selected ? kStateNormal : kStateDisabled);
      c->Draw();
    }
}

void ProfileList::OnListDoubleClick(int row) {
  // The choice's double click chooses the profile as its Connect button does.
  if (choice_ && static_cast<size_t>(row) < List().size())
    SetCurrent(List()[static_cast<size_t>(row)]);
}

bool ProfileList::OnEnter() {
  if (choice_) ConfirmChoice();
  return true;
}

std::optional<int> ProfileList::OnButton(int id) {
  switch (id) {
    case kChooseButton:
      ConfirmChoice();
      return 0;
    case kOkButton:
      ConfirmKey();
      return 0;
    case kAddButton:
      Edit(ProfileEditMode::kEmpty);
      return 0;
    case kRemoveButton:
      RemoveSelected();
      return 0;
    case kEditButton:
      Edit(ProfileEditMode::kEdit);
      return 0;
    case kEditListButton:
      EditList();
      return 0;
    default:
      return std::nullopt;
  }
}

void ProfileList::ConfirmChoice() {
  const int row = dialog_.SelectedRow();
  if (row < 0 || static_cast<size_t>(row) >= List().size()) return;
  TakeRow(row);
  SetCurrent(List()[static_cast<size_t>(row)]);
  dialog_.Accept();
}

void ProfileList::RemoveSelected() {
  // Without a row there is nothing to remove.
  const int row = dialog_.SelectedRow();
  if (row < 0 || static_cast<size_t>(row) >= List().size()) return;
  bui::SendMessage(dialog_.Item(kIdList), bui::LVM_DELETEITEM, static_cast<bui::WPARAM>(row), 0);
  MutableList().erase(MutableList().begin() + row);
}

void ProfileList::Edit(ProfileEditMode mode) {
  CKVCommonDlg nested(DialogKind::kProfileEditor, dialog_.Setup(), dialog_.m_hWnd);
  ProfileEditorRequest request{.mode = mode, .list = List()};
  if (mode == ProfileEditMode::kEdit) {
    const int row = dialog_.SelectedRow();
    if (row < 0 || static_cast<size_t>(row) >= List().size()) return;
    request.editedIndex = row;
    request.current = List()[static_cast<size_t>(row)];
  }
  ProfileEditor& editor = *nested.Editor();
  editor.SetRequest(std::move(request));
  if (nested.DoModal() != bui::IDOK) return;
  MutableList() = editor.Result().list;
  FillList();
}

void ProfileList::EditList() {
  CKVCommonDlg nested(DialogKind::kProfileList, dialog_.Setup(), dialog_.m_hWnd);
  ProfileList& list = *nested.Profiles();
  list.SetRequest({.list = List()});
  if (nested.DoModal() != bui::IDOK) return;
  MutableList() = list.Result().list;
  FillList();
  // A list with no named profile left removes the file, which is what the user asked for.
  const bool named = std::any_of(List().begin(), List().end(), [](const ConnectionProfile& p) {
    return !IsBlankName(p.ProfileName);
  });
  if (SaveList() || !named) return;
  dialog_.ShowMessage(
      dialog_.Translate(bui::LoadString(65292)),
      dialog_.Translate(L"The profiles could not be saved. The profile file is left as it was."),
      kWarningIcon);
}

// ---- the profile's network key

void ProfileKeyEntry::SetUpEdit(const SkinLayoutRecord& r, HWND edit) {
  if (r.NameIs(u"PROFILE_KEY") || r.NameIs(u"PROFILE_KEYCHECK"))
    bui::SendMessage(edit, bui::EM_SETPASSWORDCHAR, L'*', 0);
}

void ProfileKeyEntry::OnInit() {
  for (std::u16string_view name : {u"PROFILE_KEY", u"PROFILE_KEYCHECK"})
    if (HWND h = dialog_.Item(dialog_.IdOfElement(name))) bui::SetWindowText(h, Key());
}

bool ProfileKeyEntry::OnEnter() {
  ConfirmKey();
  return true;
}

std::optional<int> ProfileKeyEntry::OnButton(int id) {
  if (id != kOkButton) return std::nullopt;
  OnEnter();
  return 0;
}

// ---- quick connect

void QuickConnect::SetRequest(QuickConnectRequest request) {
  quick_ = std::move(request.profile);
  address_ = request.address;
}

void QuickConnect::ReadFields() {
  quick_.ServerIP = AddressTextOf(dialog_.Item(kIdIpControl));
  quick_.SSID = FieldTextOf(dialog_.Item(1005), 63);
  quick_.UserName = FieldTextOf(dialog_.Item(1010), 63);
  quick_.LoginCode = base::Utf8ToWide(base::kBuiltInLoginCode);
}

void QuickConnect::SetUpButton(const SkinLayoutRecord& r, CKVButton& button) {
  // Without an address there is nothing to connect to: Connect stays hidden.
  if (r.nId == kSaveButton && address_ == 0) button.m_bVisible = 0;
}

void QuickConnect::SetUpEdit(const SkinLayoutRecord& r, HWND edit) {
  if (r.NameIs(u"PROFILE_USERNAME")) {
    bui::SetWindowText(edit, quick_.UserName);
  } else if (r.NameIs(u"PROFILE_AP")) {
    // No network of its own: the profile keeps whatever network the PC is on.
    bui::SetWindowText(edit, quick_.SSID.empty() ? kExistingNetwork : quick_.SSID);
    bui::EnableWindow(edit, false);
  }
  LimitFieldLength(r, edit);
}

void QuickConnect::SetUpAddress(HWND field) { ShowAddress(field, address_); }

bool QuickConnect::OnEnter() {
  ReadFields();
  dialog_.Accept();
  return true;
}

std::optional<int> QuickConnect::OnButton(int id) {
  // Connect reads the fields as Enter does.
  if (id != kSaveButton) return std::nullopt;
  OnEnter();
  return 0;
}

}  // namespace beamora::sender::ui
