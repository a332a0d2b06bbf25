#pragma once
// The texts the sender and a receiver exchange about the receiver's AP-client mode (joining the
// user's home router while it keeps its own access point), and the input rules of the settings
// dialog. Pure functions: no client, no controls, no locale. All texts are 8-bit; SSIDs are UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace beamora::sender::ui {

// The forward-message id every AP-client text travels under.
inline constexpr uint32_t kApClientMessageId = 0x01010101;
// The receiver's meaning of the leading numbers is its own; the texts go out as written.
inline constexpr std::string_view kApClientQuery = "123;$APCLIENT;";
inline constexpr std::string_view kApClientReboot = "12;$REBOOT;";

// Bounds of what a reply may carry: the dialog keeps no more than these.
inline constexpr size_t kApClientReplyMax = 1024;
inline constexpr size_t kApClientEssidMax = 63;
inline constexpr size_t kApClientKeyMax = 64;
// What the receiver takes as a home SSID (UTF-8 bytes).
inline constexpr size_t kApClientSsidMax = 32;

// The security combo's items, in their order in the combo.
enum class ApSecurity { kDisable = 0, kWep, kWpaAes, kWpa2Aes, kWpaTkip, kWpa2Tkip };
inline constexpr int kApSecurityCount = 6;
// The item's text ("Disable", "WEP", "WPA-AES", ...).
std::string_view ApSecurityText(ApSecurity item);

enum class ApClientReplyStatus {
  kOk,
  kEmpty,         // no reply at all: the client was busy or the receiver did not answer
  kTooLong,       // over kApClientReplyMax: nothing of it is taken
  kTooFewFields,  // fewer than six fields: a receiver without AP-client mode
  kFieldTooLong,  // the ESSID or key is over its bound: that field is kept empty
};

// What the receiver reported. On any status but kOk and kFieldTooLong, supported is false and the
// rest is empty.
struct ApClientSettings {
  ApClientReplyStatus status = ApClientReplyStatus::kEmpty;
  bool supported = false;
  bool enabled = false;
  std::string essid;  // UTF-8, at most kApClientEssidMax bytes
  int mode_code = 0;  // the receiver's code; -1 when the field holds no number
  std::string key;    // at most kApClientKeyMax bytes
};

// Parses the query's reply: fields ended by ';' (text after the last ';' is ignored), each a name
// and the value after its first '='. Field 0 is ignored; 1 supported and 2 enabled (anything but
// exactly "0" is yes); 3 ESSID; 4 mode code; 5 key.
ApClientSettings ParseApClientReply(std::string_view reply);

// The combo item that shows a receiver's mode code; an unknown code shows "Disable".
ApSecurity ApSecurityForModeCode(int code);

// The label and the wire code for a combo item and key (key length in bytes). code is empty for
// a WPA item whose key is not 8 to 64 bytes long; "WEP" with an unusual length and the
// "Disable" item give the label "Disable" and code 0.
struct ApModeChoice {
  std::string_view label;
  std::optional<int> code;
};
ApModeChoice ChooseApMode(ApSecurity item, std::string_view key);

// The combo item a picked router's facts select when the network is secured: authentication 0 to
// 2 is the WEP family, 3 to 5 WPA and 6, 7 WPA2; cipher 2 is TKIP, any other AES.
ApSecurity ApSecurityForRouter(int auth, int cipher);

// What the dialog sends.
struct ApClientConfiguration {
  bool enabled = false;
  std::string ssid;         // UTF-8
  std::optional<int> code;  // empty writes no digits after the name
  std::string key;
  int channel = -1;  // the picked router's channel; below 1 when none was picked
};

// The configuration body ("APCLIENT_ONOFF=...;...;") and its channel part: "CHANNEL=n;" with the
// router's channel when enabled and the channel is at least 1, nothing when enabled without one,
// "CHANNEL=0;" when disabled. With the mode off the SSID and key are the receiver's own, sent
// back: one that holds ';' or is over its bound would break the text, so it goes out empty.
std::string ApClientConfigurationBody(const ApClientConfiguration& config);
// The decimal sum of the body's byte values (0 to 255 each), ';' and the body: the text to send.
std::string ApClientConfigurationText(const ApClientConfiguration& config);

// The configuration's reply: field 1's value read as a decimal number (no digits count as 0);
// 0 is accepted, anything else or fewer than two fields is refused.
bool ApClientAccepted(std::string_view reply);

// The input rules while the mode is on. The SSID: at most kApClientSsidMax UTF-8 bytes and no
// ';'. The key, by the combo item: "Disable" passes what fits the body (no ';', at most
// kApClientKeyMax bytes); "WEP" 5 or 13 letters, digits and blanks, or
// 10 or 26 hexadecimal digits and blanks; a WPA item 8 to 63 letters, digits, blanks and
// ! # % & * + - / = ? @ _, or exactly 64 hexadecimal digits and blanks.
bool ApClientSsidValid(std::string_view ssid);
bool ApClientKeyValid(ApSecurity item, std::string_view key);

}  // namespace beamora::sender::ui
