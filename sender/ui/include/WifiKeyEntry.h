#pragma once
// Dialog kind 4: the key of the Wi-Fi network the PC joins, typed twice, its texts naming the
// security the network takes, its characters hidden until the user shows them.

#include <string>

#include "CommonDlgKind.h"

namespace beamora::sender::ui {

class WifiKeyEntry : public CommonDlgKind {
 public:
  using CommonDlgKind::CommonDlgKind;

  // 0 WEP, 3 WPA, 6 WPA2; the texts name no security for any other value.
  void SetSecurityType(int type) { securityType_ = type; }
  // What both fields start with (the key the user already has for the network).
  void SetShownKey(std::wstring key) { shownKey_ = std::move(key); }
  // The confirmed key once the dialog ended with OK.
  const std::wstring& Key() const { return key_; }

  static bool IsWifiKeyLength(size_t length);
  // Both fields equal (in their first 124 characters).
  bool KeysEqual() const;
  // Both fields equal and of a length a Wi-Fi key can have: the key becomes Key().
  bool TakeConfirmedKey();
  // The "Hide characters" check box: the fields follow it.
  void OnHideCheck();

  std::optional<std::wstring> Caption(const SkinLayoutRecord& r,
                                      const std::wstring& translated) override;
  void SetUpEdit(const SkinLayoutRecord& r, beamora::ui::HWND edit) override;
  void OnInit() override;
  bool OnCommand(int id, int code) override;
  std::optional<int> OnButton(int id) override;
  bool TakesEnter() const override { return true; }
  bool OnEnter() override;

 private:
  void Confirm();

  int securityType_ = 0;
  std::wstring shownKey_;
  std::wstring key_;
};

}  // namespace beamora::sender::ui
