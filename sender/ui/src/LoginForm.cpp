#include "LoginForm.h"

#include <arpa/inet.h>

#include "CKVCommonDlg.h"
#include "CommonDlgControls.h"
#include "beamora/base/BuiltInLoginCode.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/Resources.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;
using bui::HWND;

namespace {

constexpr int kIdUser = 1005;
constexpr int kIdCode = 1004;
constexpr int kConnectButton = 10203;
// The fields in Tab order.
constexpr int kCycle[] = {kIdIpControl, kIdUser, kIdCode};

bool Usable(HWND h) { return IsShownByStyle(h) && bui::IsWindowEnabled(h); }

}  // namespace

void LoginForm::SetRequest(LoginRequest request) {
  request_ = request;
  result_.address = request.address;
}

void LoginForm::ReadFields() {
  result_.addressText = AddressTextOf(dialog_.Item(kIdIpControl));
  result_.address = ::inet_addr(base::WideToUtf8(result_.addressText).c_str());
  result_.userName = FieldTextOf(dialog_.Item(kIdUser), 63);
  HWND code = dialog_.Item(kIdCode);
  result_.loginCode =
      IsShownByStyle(code) ? FieldTextOf(code, 4) : base::Utf8ToWide(base::kBuiltInLoginCode);
}

std::optional<std::wstring> LoginForm::Caption(const SkinLayoutRecord& r,
                                               const std::wstring& translated) {
  if (r.NameIs(u"LOGIN_ERROR_TIME_TEXT"))
    return request_.errorCount >= 3 ? dialog_.Translate(bui::LoadString(65271)) : L"";
  if (r.nId == 10227 || r.nId == 10199 || r.nId == 10200) return translated + L": ";
  return std::nullopt;
}

void LoginForm::SetUpEdit(const SkinLayoutRecord& r, HWND edit) {
  if (r.NameIs(u"USER_NAME")) bui::SetWindowText(edit, dialog_.WindowsUser());
  LimitFieldLength(r, edit);
}

void LoginForm::SetUpAddress(HWND field) {
  ShowAddress(field, request_.address);
  if (request_.addressDisabled) bui::EnableWindow(field, false);
}

void LoginForm::OnInit() {
  // A receiver without a login code: the code edit and its label go, so the built-in code is
  // sent instead of an empty one read off a hidden-but-visible edit.
  const DialogClient* client = dialog_.Setup().client;
  if (!client || !client->BuiltInCode()) return;
  bui::ShowWindow(dialog_.Item(kIdCode), bui::SW_HIDE);
  if (CKVin* label = dialog_.FindChild("LOGIN_LOGINCODE_TEXT")) label->m_bVisible = 0;
  dialog_.DrawAllChildren();
}

bool LoginForm::OnShow() {
  HWND ip = dialog_.Item(kIdIpControl);
  if (ip && bui::IsWindowEnabled(ip)) {
    focus_ = 0;
    bui::SetFocus(ip);
  } else if (HWND code = dialog_.Item(kIdCode); IsShownByStyle(code)) {
    // The dialog is not visible yet: the code edit's own style says whether it shows.
    focus_ = 2;
    bui::SetFocus(code);
  } else {
    focus_ = 1;
    bui::SetFocus(dialog_.Item(kIdUser));
  }
  return true;
}

bool LoginForm::OnTab() {
  // A disabled address or a hidden code edit is passed over, never focused.
  for (int tries = 0; tries < 3; ++tries) {
    focus_ = (focus_ + 1) % 3;
    if (Usable(dialog_.Item(kCycle[focus_]))) {
      bui::SetFocus(dialog_.Item(kCycle[focus_]));
      break;
    }
  }
  return true;
}

void LoginForm::OnAddressClicked() { focus_ = 0; }

std::optional<int> LoginForm::OnButton(int id) {
  if (id != kConnectButton) return std::nullopt;
  ReadFields();
  dialog_.Accept();
  return 0;
}

bool LoginForm::OnEnter() {
  ReadFields();
  dialog_.Accept();
  return true;
}

}  // namespace beamora::sender::ui
