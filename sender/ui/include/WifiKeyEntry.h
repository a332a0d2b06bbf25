#pragma once
// DialogKind::kNetworkKey: the key of the Wi-Fi network the PC joins, typed twice, its texts naming
// the security the network takes, its characters hidden until the user shows them.

#include <string>
#include <utility>

#include "CommonDlgKind.h"

namespace beamora::sender::ui {

struct NetworkKeyRequest {
  // The network's security: 0 WEP, 3 WPA, 6 WPA2; the texts name none for any other value.
  int securityType = 0;
  // What both fields start with (the key the user already has for the network).
  std::wstring shownKey{};
};

struct NetworkKeyResult {
  std::wstring key{};  // the confirmed key once the dialog ended with OK; empty before
};

class WifiKeyEntry : public CommonDlgKind {
 public:
  using CommonDlgKind::CommonDlgKind;

  void SetRequest(NetworkKeyRequest request) { request_ = std::move(request); }
  NetworkKeyResult Result() const { return {key_}; }

  static bool IsWifiKeyLength(size_t length);
  // Both fields equal (in their first 124 characters).
  bool KeysEqual() const;
  // Both fields equal and of a length a Wi-Fi key can have: the key becomes the result's.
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

  NetworkKeyRequest request_;
  std::wstring key_;
};

}  // namespace beamora::sender::ui
