#pragma once
// The window's connection with the steps a window test scripts: a step with an answer set
// answers that instead; the others, and every dialog without an answer, run for real.

#include <functional>
#include <memory>

#include "ReceiverConnection.h"
#include "ScriptedLoginDialogs.h"

namespace beamora::sender {

class ScriptedConnection : public LanReceiverConnection {
 public:
  explicit ScriptedConnection(ConnectionHost& host) : LanReceiverConnection(host) {}

  // The connection of a window whose test drives it itself: the quick connect answers 0, so the
  // start-up search stays off.
  static std::unique_ptr<ScriptedConnection> WithoutSearch(ConnectionHost& host) {
    auto connection = std::make_unique<ScriptedConnection>(host);
    connection->quickConnect = [] { return 0; };
    return connection;
  }

  std::function<int()> quickConnect;
  // What the Wi-Fi switch to the receiver's network answers.
  std::function<int()> join;
  // The login dialog's and the quick connect dialog's answers (ScriptedLoginDialogs).
  std::function<bool(std::wstring& user, std::wstring& code)> login;
  std::function<int(beamora::sender::ui::ConnectionProfile& chosen)> quickConnectDialog;

  int QuickConnect() override {
    return quickConnect ? quickConnect() : LanReceiverConnection::QuickConnect();
  }
  int JoinReceiverNetwork() override {
    return join ? join() : LanReceiverConnection::JoinReceiverNetwork();
  }

 protected:
  std::unique_ptr<LoginDialogs> CreateLoginDialogs() override {
    auto dialogs =
        std::make_unique<ScriptedLoginDialogs>(LanReceiverConnection::CreateLoginDialogs());
    dialogs->login = login;
    dialogs->quickConnect = quickConnectDialog;
    return dialogs;
  }
};

}  // namespace beamora::sender
