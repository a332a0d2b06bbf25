/*
 * Logs the sender into a receiver through a client, running each connect and login on a worker
 * through RunPumped while the UI message pump keeps going; a result below zero means failure.
 * LoginReceiver takes one of two paths. With the built-in code flag set, it logs in at once under
 * the desktop user's name. Otherwise it loops over a login dialog until a login succeeds or the
 * dialog is cancelled, then fills the shared selection_ from the record the receiver answered
 * with. ConnectWithProfile runs a discovery first, then logs in with stored profile values, and
 * every path returns a LoginOutcome whose profile can be kept.
 */
#include "ReceiverLogin.h"

#include <arpa/inet.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "ClientErrors.h"
#include "CmdClient.h"
#include "QZSClient.h"
#include "beamora/base/BuiltInLoginCode.h"
#include "beamora/base/Text.h"
#include "beamora/base/TickClock.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/ui/MessagePump.h"

namespace base = beamora::base;

namespace {

// Network-order address of dotted text; 0 for anything else (as inet_addr's callers here treat
// a bad text: no receiver).
uint32_t NetAddress(const std::string& text) {
  const auto host = beamora::net::Ipv4FromText(text);
  // Ipv4FromText gives host order; htonl turns it into the network order that Connect and Login
  // are given here.
  return host ? htonl(*host) : 0;
}

// Undoes NetAddress: ntohl back to host order, then dotted text, widened for a profile's serverIp.
std::wstring DottedText(uint32_t netAddress) {
  return base::Utf8ToWide(beamora::net::Ipv4ToText(ntohl(netAddress)));
}

}  // namespace

// USER is tried before LOGNAME, and an empty value counts as unset; then the password entry of the
// effective user; an empty string if none has a name.
std::string DesktopUserName() {
  for (const char* name : {"USER", "LOGNAME"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  if (const passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr) {
    return pw->pw_name;
  }
  return {};
}

// The worker fills a local record, and record is overwritten from it after the wait whatever the
// result, so on failure it holds whatever the client left there.
int ReceiverLogin::Connect(uint32_t address, ReceiverRecord& record) {
  if (client_ == nullptr) return -1;
  int result = -1;
  ReceiverRecord answer;
  // The worker is given the pointer as it is now rather than reading client_ itself.
  QZSClient* client = client_;
  beamora::ui::RunPumped([&result, &answer, client, address] {
    result = client->ConnectToDeviceThruIP(address, answer, kConnectSeconds);
  });
  record = answer;
  return result;
}

// user and code come by value so they can be moved into the worker's lambda.
int ReceiverLogin::Login(uint32_t address, std::string user, std::string code) {
  if (client_ == nullptr) return -1;
  int result = -1;
  // The worker has its own copies: a handler the pumped wait dispatches may change the
  // window's fields meanwhile.
  QZSClient* client = client_;
  beamora::ui::RunPumped(
      [&result, client, address, user = std::move(user), code = std::move(code)] {
        result = client->Login(address, user.c_str(), code.c_str());
      });
  return result;
}

LoginOutcome ReceiverLogin::LoginReceiver(const char* address) {
  LoginOutcome outcome;
  host_.ClearRebootExpected();

  // Built-in path: no dialog, the desktop user and kBuiltInLoginCode; on failure a message is
  // shown and the outcome stays not ok.
  if (selection_.builtInCode != 0) {
    const std::string user = DesktopUserName();
    // Taken now: the pumped waits below dispatch handlers that may change the client's fields.
    const uint32_t target = selection_.address;
    const std::wstring name = selection_.deviceName;
    if (Connect(target, outcome.record) < 0) {
      host_.ShowMessage(kWarningTitleId, kCannotConnectText);
      return outcome;
    }
    if (Login(target, user, beamora::base::kBuiltInLoginCode) < 0) {
      // 0 stands for the error code when the client has gone.
      host_.ShowClientError(client_ != nullptr ? client_->GetErrorCode() : 0);
      return outcome;
    }
    outcome.ok = true;
    outcome.profile.loginCode.clear();
    outcome.profile.profileName = name;
    outcome.profile.serverIp = DottedText(target);
    outcome.profile.userName = base::Utf8ToWide(user);
    return outcome;
  }

  // An address text that isn't dotted gives 0, and the dialog then opens with 0.
  uint32_t target = address != nullptr ? NetAddress(address) : selection_.address;
  for (;;) {
    std::wstring user, code;
    // The dialog opens again with the address it was last given.
    if (!host_.RunLoginDialog(selection_.deviceName, target, user, code)) return outcome;
    // The entered code is stored in the selection before connecting, so it stays there even when
    // this login fails.
    selection_.loginCode = code;
    selection_.loginCode8 = base::WideToUtf8(code);
    // Kept here: the pumped waits below dispatch handlers that may empty the client's fields.
    const std::string code8 = selection_.loginCode8;
    if (Connect(target, outcome.record) < 0) {
      host_.ShowMessage(kWarningTitleId, kCannotConnectText);
      // Back to the dialog with the same target; the loop ends only on success or cancel.
      continue;
    }
    const std::string user8 = base::WideToUtf8(user);
    if (Login(target, user8, code8) < 0) {
      host_.ShowClientError(client_ != nullptr ? client_->GetErrorCode() : 0);
      continue;
    }
    // The record says who answered: its address, names and whether it takes the built-in code.
    const ReceiverRecord& record = outcome.record;
    // Copied byte for byte from the record, with no byte-order conversion.
    std::memcpy(&selection_.address, record.bytes.data() + ReceiverRecord::kAddressOffset,
                sizeof selection_.address);
    selection_.deviceName = ReceiverRecordTexts::Field(record, ReceiverRecordTexts::kNameOffset,
                                                       ReceiverRecordTexts::kNameSize);
    selection_.deviceNameCopy = selection_.deviceName;
    selection_.deviceName8 = base::WideToUtf8(selection_.deviceName);
    selection_.modelText = ReceiverRecordTexts::Field(record, ReceiverRecordTexts::kModeOffset,
                                                      ReceiverRecordTexts::kModeSize);
    // Decides the path of the next LoginReceiver: a set flag there skips the dialog.
    if (record.UsesBuiltInCode()) {
      selection_.builtInCode = 1;
      selection_.loginCode = base::Utf8ToWide(beamora::base::kBuiltInLoginCode);
      selection_.loginCode8 = beamora::base::kBuiltInLoginCode;
    } else {
      selection_.builtInCode = 0;
    }
    selection_.userName = user;
    selection_.userName8 = user8;
    outcome.ok = true;
    // The built-in code is the receiver's, not the user's: a profile keeps no code for it.
    outcome.profile.loginCode = selection_.builtInCode != 0 ? std::wstring() : selection_.loginCode;
    outcome.profile.profileName = selection_.deviceName;
    outcome.profile.serverIp = DottedText(selection_.address);
    // The profile keeps the user as typed, in wide text.
    outcome.profile.userName = user;
    return outcome;
  }
}

// Discovery results are kept only when the search's code is positive, its count of records; they
// do not affect the connect. Unlike LoginReceiver, the address stays the one given, not the
// record's, builtInCode and deviceNameCopy are untouched, and profileName is left unset.
LoginOutcome ReceiverLogin::ConnectWithProfile(const std::wstring& serverIp,
                                               const std::wstring& userName,
                                               const std::wstring& loginCode,
                                               ReceiverSearch& search) {
  LoginOutcome outcome;
  const uint32_t address = NetAddress(base::WideToUtf8(serverIp));
  ReceiverSearch::Result found = search.Run(client_);
  if (found.code > 0) outcome.discovered = std::move(found.records);
  const std::string user8 = base::WideToUtf8(userName);
  const std::string code8 = base::WideToUtf8(loginCode);
  if (Connect(address, outcome.record) < 0) {
    host_.ShowMessage(kWarningTitleId, kCannotConnectText);
    return outcome;
  }
  if (Login(address, user8, code8) < 0) {
    host_.ShowClientError(client_ != nullptr ? client_->GetErrorCode() : 0);
    return outcome;
  }
  selection_.address = address;
  selection_.deviceName = ReceiverRecordTexts::Field(
      outcome.record, ReceiverRecordTexts::kNameOffset, ReceiverRecordTexts::kNameSize);
  selection_.deviceName8 = beamora::base::WideToUtf8(selection_.deviceName);
  selection_.modelText = ReceiverRecordTexts::Field(
      outcome.record, ReceiverRecordTexts::kModeOffset, ReceiverRecordTexts::kModeSize);
  selection_.loginCode = loginCode;
  selection_.loginCode8 = code8;
  selection_.userName = userName;
  selection_.userName8 = user8;
  outcome.ok = true;
  outcome.profile.serverIp = serverIp;
  outcome.profile.userName = userName;
  outcome.profile.loginCode = loginCode;
  return outcome;
}
