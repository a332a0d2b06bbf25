/*
 * Encodes and decodes the ';'-separated texts exchanged with the receiver about its client
 * connection to a home router, and checks user input before it is encoded. ParseApClientReply
 * splits a query reply into fields and reads the name, key and numeric mode. ApSecurityForModeCode
 * and ChooseApMode translate between that numeric mode and the six ApSecurity items, whose display
 * texts sit in kItemTexts in enum order. ApClientConfigurationBody builds the configuration,
 * ApClientConfigurationText prefixes it with a byte sum, and ApClientAccepted reads the receiver's
 * answer. ApClientKind runs ApClientSsidValid and ApClientKeyValid before encoding an enabled
 * configuration, so that no field it sends carries a ';'.
 */
#include "ApClientCodec.h"

#include <array>
#include <vector>

#include "beamora/base/ParseInt.h"

namespace beamora::sender::ui {
namespace {

constexpr std::array<std::string_view, kApSecurityCount> kItemTexts = {
    "Disable", "WEP", "WPA-AES", "WPA2-AES", "WPA-TKIP", "WPA2-TKIP"};

// Fields ended by ';'; whatever follows the last ';' is not a field.
std::vector<std::string_view> Fields(std::string_view text) {
  // Example: "a=1;b=2;x" gives {"a=1", "b=2"}. An empty text, or one with no ';', gives no fields,
  // and ";;" gives two empty ones.
  std::vector<std::string_view> fields;
  for (size_t end = text.find(';'); end != std::string_view::npos; end = text.find(';')) {
    fields.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  return fields;
}

// Returns what follows the first '=', so "K=a=b" gives "a=b". A field with no '=' gives an empty
// value, which callers comparing against "0" then read as set.
std::string_view ValueOf(std::string_view field) {
  const size_t eq = field.find('=');
  return eq == std::string_view::npos ? std::string_view{} : field.substr(eq + 1);
}

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool AllHexOrBlank(std::string_view s) {
  for (char c : s)
    if (!IsHex(c) && !IsBlank(c)) return false;
  return true;
}
bool AllAlnumOrBlank(std::string_view s) {
  for (char c : s)
    if (!IsAsciiAlnum(c) && !IsBlank(c)) return false;
  return true;
}
// ';' is not among the allowed marks, so a valid WPA passphrase cannot split the body.
bool AllPassphrase(std::string_view s) {
  constexpr std::string_view kMarks = "!#%&*+-/=?@_";
  for (char c : s)
    if (!IsAsciiAlnum(c) && !IsBlank(c) && kMarks.find(c) == std::string_view::npos) return false;
  return true;
}

// A text the receiver gave us, echoed back while the mode is off: it must not split the body.
std::string_view EchoField(std::string_view text, size_t max) {
  // A text that is too long or holds a ';' is dropped whole to empty rather than trimmed.
  if (text.size() > max || text.find(';') != std::string_view::npos) return {};
  return text;
}

}  // namespace

std::string_view ApSecurityText(ApSecurity item) {
  const int index = static_cast<int>(item);
  // An out-of-range value falls back to the "Disable" text instead of indexing past kItemTexts.
  return index >= 0 && index < kApSecurityCount ? kItemTexts[index] : kItemTexts[0];
}

ApClientSettings ParseApClientReply(std::string_view reply) {
  ApClientSettings settings;
  // An empty reply returns the settings as default-constructed with the status untouched, which is
  // what ApClientKind::Load gets when its query failed.
  if (reply.empty()) return settings;
  if (reply.size() > kApClientReplyMax) {
    settings.status = ApClientReplyStatus::kTooLong;
    return settings;
  }
  const std::vector<std::string_view> fields = Fields(reply);
  // Field 0 is not read; fields 1 to 5 hold support, enabled, ESSID, mode code and key. Example:
  // "x;S=1;E=0;N=home;M=7;K=abc;" gives supported, not enabled, essid "home", mode_code 7 and key
  // "abc".
  if (fields.size() < 6) {
    settings.status = ApClientReplyStatus::kTooFewFields;
    return settings;
  }
  settings.status = ApClientReplyStatus::kOk;
  settings.supported = ValueOf(fields[1]) != "0";
  settings.enabled = ValueOf(fields[2]) != "0";
  const std::string_view essid = ValueOf(fields[3]);
  const std::string_view key = ValueOf(fields[5]);
  // An overlong ESSID or key is left empty and flags kFieldTooLong, while the other fields still
  // load.
  if (essid.size() > kApClientEssidMax || key.size() > kApClientKeyMax)
    settings.status = ApClientReplyStatus::kFieldTooLong;
  if (essid.size() <= kApClientEssidMax) settings.essid = essid;
  if (key.size() <= kApClientKeyMax) settings.key = key;
  // A missing or unparsable mode becomes -1, which ApSecurityForModeCode maps to kDisable.
  settings.mode_code = base::ParseInt<int>(ValueOf(fields[4]), -1, 0x7fffffff).value_or(-1);
  return settings;
}

// This is the inverse of ChooseApMode's codes. 1 to 4 are the WEP lengths, then each WPA item
// takes a pair: the first for an 8 to 63 character passphrase, the second for 64 characters.
// Anything else, including -1 and 0, is kDisable.
ApSecurity ApSecurityForModeCode(int code) {
  if (code >= 1 && code <= 4) return ApSecurity::kWep;
  if (code == 5 || code == 6) return ApSecurity::kWpaAes;
  if (code == 7 || code == 8) return ApSecurity::kWpa2Aes;
  if (code == 9 || code == 10) return ApSecurity::kWpaTkip;
  if (code == 11 || code == 12) return ApSecurity::kWpa2Tkip;
  return ApSecurity::kDisable;
}

// WEP with a length other than 5, 10, 13 or 26 falls through to {"Disable", 0}.
ApModeChoice ChooseApMode(ApSecurity item, std::string_view key) {
  const size_t n = key.size();
  switch (item) {
    case ApSecurity::kWep:
      if (n == 13) return {"WEP 128bit (ASCII : 13 characters)", 1};
      if (n == 5) return {"WEP 64bit (ASCII : 5 characters)", 2};
      if (n == 26) return {"WEP 128bit (HEX : 26 characters)", 3};
      if (n == 10) return {"WEP 64bit (HEX : 10 characters)", 4};
      break;
    case ApSecurity::kWpaAes:
    case ApSecurity::kWpa2Aes:
    case ApSecurity::kWpaTkip:
    case ApSecurity::kWpa2Tkip: {
      static constexpr std::array<std::string_view, 4> kLabels = {
          "WPA PSK (ASCII : 8~63 characters)", "WPA2 PSK (ASCII : 8~63 characters)",
          "WPA TKIP (ASCII : 8~63 characters)", "WPA2 TKIP (ASCII : 8~63 characters)"};
      // wpa runs from 0 to 3 over kWpaAes to kWpa2Tkip, which needs those enum values to be
      // consecutive in that order. Example: kWpa2Tkip gives wpa 3, so a 20-character key yields
      // code 11 and a 64-character key yields 12. Other lengths leave the code empty but keep the
      // label.
      const int wpa = static_cast<int>(item) - static_cast<int>(ApSecurity::kWpaAes);
      ApModeChoice choice{kLabels[wpa], std::nullopt};
      if (n >= 8 && n <= 63) choice.code = 5 + 2 * wpa;
      if (n == 64) choice.code = 6 + 2 * wpa;
      return choice;
    }
    case ApSecurity::kDisable:
      break;
  }
  return {"Disable", 0};
}

// auth 0 to 2 maps to WEP, 3 to 5 to WPA and 6 to 7 to WPA2, with cipher 2 choosing TKIP over AES.
// Any other auth is kDisable.
ApSecurity ApSecurityForRouter(int auth, int cipher) {
  const bool tkip = cipher == 2;
  if (auth >= 0 && auth <= 2) return ApSecurity::kWep;
  if (auth >= 3 && auth <= 5) return tkip ? ApSecurity::kWpaTkip : ApSecurity::kWpaAes;
  if (auth == 6 || auth == 7) return tkip ? ApSecurity::kWpa2Tkip : ApSecurity::kWpa2Aes;
  return ApSecurity::kDisable;
}

std::string ApClientConfigurationBody(const ApClientConfiguration& config) {
  std::string_view ssid = config.ssid;
  std::string_view key = config.key;
  // While disabled, the receiver's own SSID and key are echoed back only if they fit and hold no
  // ';'. Enabled values are not filtered here, because Apply runs ValidateInput on them first.
  if (!config.enabled) {
    ssid = EchoField(ssid, kApClientSsidMax);
    key = EchoField(key, kApClientKeyMax);
  }
  std::string body = "APCLIENT_ONOFF=";
  body += config.enabled ? "1;" : "0;";
  body += "APCLIENT_ESSID=";
  body += ssid;
  body += ";APCLIENT_ENCRYPT_MODE=";
  if (config.code) body += std::to_string(*config.code);
  body += ";APCLIENT_ENCRYPT_KEY=";
  body += key;
  body += ';';
  // Example, disabled with code 0 and an empty key:
  // "APCLIENT_ONOFF=0;APCLIENT_ESSID=home;APCLIENT_ENCRYPT_MODE=0;APCLIENT_ENCRYPT_KEY=;CHANNEL=0;".
  // An enabled configuration with a channel below 1 sends no CHANNEL field, and an empty code
  // leaves the mode value blank.
  if (!config.enabled)
    body += "CHANNEL=0;";
  else if (config.channel >= 1)
    body += "CHANNEL=" + std::to_string(config.channel) + ';';
  return body;
}

std::string ApClientConfigurationText(const ApClientConfiguration& config) {
  const std::string body = ApClientConfigurationBody(config);
  // The prefix is the decimal sum of the body's bytes taken as unsigned, so UTF-8 bytes above 127
  // add their full value. Example: body "A;" sums 65 + 59 = 124, giving "124;A;".
  unsigned long sum = 0;
  for (unsigned char c : body) sum += c;
  return std::to_string(sum) + ';' + body;
}

bool ApClientAccepted(std::string_view reply) {
  if (reply.size() > kApClientReplyMax) return false;
  const std::vector<std::string_view> fields = Fields(reply);
  // fields[1] carries the result; fewer than two fields, or an overlong reply, counts as refused.
  if (fields.size() < 2) return false;
  std::string_view value = ValueOf(fields[1]);
  // Read as the receiver's own firmware writes it: leading blanks and a '+' are allowed, no
  // digits at all count as 0.
  while (!value.empty() &&
         (IsBlank(value.front()) || value.front() == '\n' || value.front() == '\r' ||
          value.front() == '\v' || value.front() == '\f'))
    value.remove_prefix(1);
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  const auto number =
      base::ParseIntPrefix<long long>(value, -0x7fffffffffffffffLL - 1, 0x7fffffffffffffffLL);
  // Acceptance means zero: " 0" and "+0" pass, while "1" or a value outside the long long range
  // fails. An empty value, or one with no leading digits, passes as 0.
  if (number.status == base::ParseIntStatus::kNoNumber) return true;
  return number.status == base::ParseIntStatus::kOk && number.value == 0;
}

bool ApClientSsidValid(std::string_view ssid) {
  return ssid.size() <= kApClientSsidMax && ssid.find(';') == std::string_view::npos;
}

// Length decides the key's form. WEP takes 5 or 13 alphanumerics or 10 or 26 hex digits; WPA takes
// 8 to 63 passphrase characters or 64 hex digits. Blanks are allowed in every form.
bool ApClientKeyValid(ApSecurity item, std::string_view key) {
  const size_t n = key.size();
  switch (item) {
    case ApSecurity::kDisable:
      // Not a key the router checks, but still a field of the body: it must not split it.
      return n <= kApClientKeyMax && key.find(';') == std::string_view::npos;
    case ApSecurity::kWep:
      if (n == 5 || n == 13) return AllAlnumOrBlank(key);
      if (n == 10 || n == 26) return AllHexOrBlank(key);
      return false;
    case ApSecurity::kWpaAes:
    case ApSecurity::kWpa2Aes:
    case ApSecurity::kWpaTkip:
    case ApSecurity::kWpa2Tkip:
      if (n >= 8 && n <= 63) return AllPassphrase(key);
      if (n == 64) return AllHexOrBlank(key);
      return false;
  }
  return false;
}

}  // namespace beamora::sender::ui
