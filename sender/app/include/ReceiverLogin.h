#pragma once
// Connecting and logging in to one receiver for the main window: the login dialog's loop (asked
// again after a refused connect or a wrong code), the receivers that take the built-in code
// without asking, and the connect with a saved profile. The blocking client calls run on a
// worker while the GUI thread keeps dispatching its messages. What follows a login on the window
// (views, the presentation) is the window's; the host interface is what these steps need of it.
// GUI thread.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ReceiverRecord.h"
#include "ReceiverSearch.h"
#include "ReceiverSelection.h"
#include "beamora/ui/Types.h"

class QZSClient;

inline constexpr int kConnectSeconds = 10;
inline constexpr beamora::ui::UINT kCannotConnectText = 65273;

// What the login steps ask of the main window.
class LoginHost {
 public:
  virtual ~LoginHost() = default;
  // The kind-6 login dialog for deviceName at address (network order; 0 shows an empty
  // address). False when the user cancelled; else address, user and code hold what was typed.
  virtual bool RunLoginDialog(const std::wstring& deviceName, uint32_t& address, std::wstring& user,
                              std::wstring& code) = 0;
  virtual void ShowMessage(beamora::ui::UINT titleId, beamora::ui::UINT textId) = 0;
  virtual void ShowClientError(int code) = 0;
  // A login starts a new session: an expected reboot of the last receiver is over.
  virtual void ClearRebootExpected() = 0;
};

// The profile fields a successful login fills (the window's current connection profile).
struct LoginProfile {
  std::wstring profileName;
  std::wstring serverIp;
  std::wstring userName;
  std::wstring loginCode;  // empty for a receiver that takes the built-in code
};

struct LoginOutcome {
  bool ok = false;
  ReceiverRecord record;  // the receiver's record, once connected
  LoginProfile profile;
  // The discovery pass of a profile connect, for the window's receiver table.
  std::vector<ReceiverRecord> discovered;
};

// The user name of the built-in-code login: the desktop user's name.
std::string DesktopUserName();

class ReceiverLogin {
 public:
  // client may be null (then nothing connects); selection is the client's receiver fields.
  ReceiverLogin(QZSClient* client, ReceiverSelection& selection, LoginHost& host)
      : client_(client), selection_(selection), host_(host) {}

  // Logs in to the receiver at address (dotted text; null: the selection's address). A
  // built-in-code receiver logs in at once with the desktop user's name; others are asked in the
  // login dialog until a login succeeds or the user cancels.
  LoginOutcome LoginReceiver(const char* address);
  // Connects with a saved profile: a discovery pass (for the receiver table), then the connect
  // and the login with the profile's address, user name and code; no dialog.
  LoginOutcome ConnectWithProfile(const std::wstring& serverIp, const std::wstring& userName,
                                  const std::wstring& loginCode, ReceiverSearch& search);

 private:
  int Connect(uint32_t address, ReceiverRecord& record);
  int Login(uint32_t address, std::string user, std::string code);

  QZSClient* client_;
  ReceiverSelection& selection_;
  LoginHost& host_;
};
