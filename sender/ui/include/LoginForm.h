#pragma once
// DialogKind::kLogin: the login to a receiver by address, user name and login code (the code field
// gone for a receiver that takes the built-in code), with its own Tab order and the note after
// repeated failures.

#include <cstdint>
#include <string>

#include "CommonDlgKind.h"

namespace beamora::sender::ui {

struct LoginRequest {
  // The address shown, as inet_addr gives it (network byte order: the first octet in the low
  // byte).
  uint32_t address = 0;
  // The address field takes no input.
  bool addressDisabled = false;
  // Failed attempts so far; from the third on the form says so.
  int errorCount = 0;
};

// What was typed, once read (Enter or Connect); before that the address asked with, the rest
// empty.
struct LoginResult {
  uint32_t address = 0;        // as in the request
  std::wstring addressText{};  // dotted
  std::wstring userName{};     // at most 63 characters
  std::wstring loginCode{};    // at most 4; the built-in one when the receiver takes no other
};

class LoginForm : public CommonDlgKind {
 public:
  using CommonDlgKind::CommonDlgKind;

  void SetRequest(LoginRequest request);
  const LoginResult& Result() const { return result_; }
  void ReadFields();

  std::optional<std::wstring> Caption(const SkinLayoutRecord& r,
                                      const std::wstring& translated) override;
  void SetUpEdit(const SkinLayoutRecord& r, beamora::ui::HWND edit) override;
  void SetUpAddress(beamora::ui::HWND field) override;
  void OnInit() override;
  bool DefaultFocus() const override { return false; }
  bool OnShow() override;
  bool OnTab() override;
  void OnAddressClicked() override;
  std::optional<int> OnButton(int id) override;
  bool TakesEnter() const override { return true; }
  bool OnEnter() override;

 private:
  LoginRequest request_;
  LoginResult result_;
  int focus_ = 0;  // 0 address, 1 user name, 2 code
};

}  // namespace beamora::sender::ui
