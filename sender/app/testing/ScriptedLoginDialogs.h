#pragma once
// Login dialogs a window test answers: a dialog with an answer set runs that instead; the others
// run for real.

#include <functional>
#include <memory>
#include <utility>

#include "LoginDialogs.h"

namespace beamora::sender {

class ScriptedLoginDialogs : public LoginDialogs {
 public:
  explicit ScriptedLoginDialogs(std::unique_ptr<LoginDialogs> real) : real_(std::move(real)) {}

  // What the login dialog answers: the user name and code typed, false for a cancel.
  std::function<bool(std::wstring& user, std::wstring& code)> login;
  std::function<int(beamora::sender::ui::ConnectionProfile& chosen)> quickConnect;

  bool RunLoginDialog(const std::wstring& deviceName, uint32_t& address, std::wstring& user,
                      std::wstring& code) override {
    if (login) return login(user, code);
    return real_->RunLoginDialog(deviceName, address, user, code);
  }
  int RunQuickConnectDialog(beamora::sender::ui::ConnectionProfile& chosen) override {
    if (quickConnect) return quickConnect(chosen);
    return real_->RunQuickConnectDialog(chosen);
  }
  int RunReceiverListDialog(const std::vector<ReceiverEntry>& entries,
                            std::vector<ReceiverEntry>& chosen, int& selected) override {
    return real_->RunReceiverListDialog(entries, chosen, selected);
  }

 private:
  std::unique_ptr<LoginDialogs> real_;
};

}  // namespace beamora::sender
