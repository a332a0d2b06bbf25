#pragma once
// Dialog kind 6: the login to a receiver by address, user name and login code (the code field
// gone for a receiver that takes the built-in code), with its own Tab order and the note after
// repeated failures.

#include <string>

#include "CommonDlgKind.h"

namespace beamora::sender::ui {

class LoginForm : public CommonDlgKind {
 public:
  using CommonDlgKind::CommonDlgKind;

  // Failed attempts so far; from the third on the form says so.
  void SetErrorCount(int count) { errorCount_ = count; }
  // What was typed, once read (Enter or Connect): the address as text, the code (the built-in
  // one when the receiver takes no other). The address and user name go to the dialog's
  // m_dwIPAddress and m_strUserName.
  const std::wstring& AddressText() const { return addressText_; }
  const std::wstring& LoginCode() const { return loginCode_; }
  void ReadFields();

  std::optional<std::wstring> Caption(const SkinLayoutRecord& r,
                                      const std::wstring& translated) override;
  void SetUpEdit(const SkinLayoutRecord& r, beamora::ui::HWND edit) override;
  void OnInit() override;
  bool DefaultFocus() const override { return false; }
  bool OnShow() override;
  bool OnTab() override;
  void OnAddressClicked() override;
  std::optional<int> OnButton(int id) override;
  bool TakesEnter() const override { return true; }
  bool OnEnter() override;

 private:
  int errorCount_ = 0;
  std::wstring addressText_;
  std::wstring loginCode_;
  int focus_ = 0;  // 0 address, 1 user name, 2 code
};

}  // namespace beamora::sender::ui
