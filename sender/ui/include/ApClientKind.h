#pragma once
// DialogKind::kApClientSettings: the receiver's Wi-Fi client (AP-client) settings, read from and
// sent to the receiver as text through the presentation client's forward messages, and the pick of
// the home router from the networks in sight.

#include <memory>
#include <string>

#include "CommonDlgKind.h"

namespace beamora::sender::ui {

class NetworkScan;

class ApClientKind : public CommonDlgKind {
 public:
  explicit ApClientKind(CKVCommonDlg& dialog);
  ~ApClientKind() override;  // waits for a pick's listing that still runs

  // What a router pick found; the defaults when nothing was picked.
  struct RouterPick {
    std::string ssid;
    int secured = 0;
    int auth = -1;
    int channel = -1;
    int cipher = -1;
  };

  // Asks the receiver through the client and shows its answer; every AP-client control stays
  // disabled without a client or when the receiver has no such mode.
  void Load();
  void OnEnable();
  void OnDisable();
  void OnSecurityChange();
  // Lists the networks in sight on a worker thread while the window thread keeps serving its
  // messages, and lets the user choose one (the access-point choice). Nothing when the dialog ended
  // meanwhile.
  RouterPick PickHomeRouter();
  // Button 10336: a pick fills the SSID and selects the security it needs.
  void OnPickHomeRouter();
  // The typed SSID and key while the mode is on; shows the reason and gives false when refused.
  bool ValidateInput();
  // Sends the configuration; true when the receiver accepted it (the dialog has then ended, the
  // host stored the key and ran its configured-receiver step, and the reboot text went out).
  bool Apply();

  // The channel sent with the configuration: the picked router's; below 1 when none was picked.
  void SetChannel(int channel) { channel_ = channel; }

  std::optional<std::wstring> Caption(const SkinLayoutRecord& r,
                                      const std::wstring& translated) override;
  void SetUpEdit(const SkinLayoutRecord& r, beamora::ui::HWND edit) override;
  void OnInit() override { Load(); }
  bool OnCommand(int id, int code) override;
  std::optional<int> OnButton(int id) override;
  bool TakesEnter() const override { return true; }
  bool OnEnter() override;
  void OnEnd() override;

 private:
  bool supported_ = false;
  bool enabled_ = false;
  int channel_ = -1;
  int cipher_ = -1;
  std::string picked_;  // the SSID of the last pick
  // The pick's listing; kept past a dialog that ended while it ran, until the kind goes.
  std::unique_ptr<NetworkScan> pickScan_;
};

}  // namespace beamora::sender::ui
