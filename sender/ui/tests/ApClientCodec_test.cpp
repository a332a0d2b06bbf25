// The AP-client texts: the query's reply (well-formed, short, over-long, peer text over its
// bounds), the configuration text and its sum (summed here on its own), the accept reply, and
// the SSID and key rules at their edges.

#include "ApClientCodec.h"

#include <gtest/gtest.h>

#include <string>

#include "StringCopyWarnings.h"
#include "Wlanjoin.h"

namespace beamora::sender::ui::test {
namespace {

// The sum written in front of the body, checked against a sum taken here.
void ExpectSummed(const std::string& text, const std::string& body) {
  // The sum is decimal digits, so the first ';' always separates it from the body, even though the
  // body holds many semicolons of its own.
  const size_t semi = text.find(';');
  ASSERT_NE(semi, std::string::npos) << text;
  EXPECT_EQ(text.substr(semi + 1), body);
  long expected = 0;
  // The cast makes bytes over 127 add 128 to 255 rather than a negative value; a byte 0xC3, for
  // example, adds 195.
  for (size_t i = 0; i < body.size(); ++i) expected += static_cast<unsigned char>(body[i]);
  EXPECT_EQ(text.substr(0, semi), std::to_string(expected));
}

TEST(ApClientCodec, FixedTexts) {
  // These fixed texts and the id are compared byte for byte, so any change to them shows here.
  EXPECT_EQ(kApClientQuery, "123;$APCLIENT;");
  EXPECT_EQ(kApClientReboot, "12;$REBOOT;");
  EXPECT_EQ(kApClientMessageId, 0x01010101u);
}

// The parser goes by position, not by name: the first field is skipped, and "s", "e" or "SUPPORT"
// count alike as the supported and enabled flags. Then come ESSID, MODE and KEY, and each field
// needs its closing ';'.
TEST(ApClientCodec, ParsesReplies) {
  struct Case {
    const char* reply;
    ApClientReplyStatus status;
    bool supported, enabled;
    const char* essid;
    int mode;
    const char* key;
  };
  using S = ApClientReplyStatus;
  // Only exactly "0" reads as false, so "yes" and an empty value are true. An empty or negative
  // MODE gives -1, while 99 is kept; fewer than six closed fields is kTooFewFields.
  const Case cases[] = {
      {"APCLIENT=1;SUPPORT=1;ONOFF=1;ESSID=Home;MODE=7;KEY=secret12;", S::kOk, true, true, "Home",
       7, "secret12"},
      // Only exactly "0" means no; the value is all after the first '='.
      {"x;s=0;e=0;ESSID=a=b;MODE=0;KEY==k;", S::kOk, false, false, "a=b", 0, "=k"},
      {"x;s=yes;e=;ESSID=;MODE=;KEY=;", S::kOk, true, true, "", -1, ""},
      // Text after the last ';' is no field.
      {"x;s=1;e=1;ESSID=n;MODE=5;KEY=k;trailing=junk", S::kOk, true, true, "n", 5, "k"},
      {"x;s=1;e=1;ESSID=n;MODE=5;KEY=k", S::kTooFewFields, false, false, "", 0, ""},
      {"x;s=1;e=1;ESSID=n;MODE=5;", S::kTooFewFields, false, false, "", 0, ""},
      {"", S::kEmpty, false, false, "", 0, ""},
      {"garbage", S::kTooFewFields, false, false, "", 0, ""},
      {"x;s=1;e=1;ESSID=\xE5\xAE\xB6;MODE=99;KEY=k;", S::kOk, true, true, "\xE5\xAE\xB6", 99, "k"},
      {"x;s=1;e=1;ESSID=n;MODE=-3;KEY=k;", S::kOk, true, true, "n", -1, "k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    // Each case is parsed from scratch, so one reply's fields can never leak into the next
    // expectation.
    const ApClientSettings s = ParseApClientReply(c.reply);
    EXPECT_EQ(s.status, c.status);
    EXPECT_EQ(s.supported, c.supported);
    EXPECT_EQ(s.enabled, c.enabled);
    EXPECT_EQ(s.essid, c.essid);
    EXPECT_EQ(s.mode_code, c.mode);
    EXPECT_EQ(s.key, c.key);
  }
}

TEST(ApClientCodec, PeerTextsOverTheirBoundsAreNotTaken) {
  // The reply's bounds are 63 bytes for the ESSID and 64 for the key; each is tried at its limit
  // and one past it.
  const std::string essid63(63, 'e'), essid64(64, 'e'), key64(64, 'k'), key65(65, 'k');
  ApClientSettings s = ParseApClientReply("x;s=1;e=1;E=" + essid63 + ";M=7;K=" + key64 + ";");
  EXPECT_EQ(s.status, ApClientReplyStatus::kOk);
  EXPECT_EQ(s.essid, essid63);
  EXPECT_EQ(s.key, key64);

  // The other fields are kept, the over-long one is empty rather than cut.
  s = ParseApClientReply("x;s=1;e=1;E=" + essid64 + ";M=7;K=" + key64 + ";");
  // An over-long field empties only that field and sets kFieldTooLong; supported, the mode and the
  // other text are still read.
  EXPECT_EQ(s.status, ApClientReplyStatus::kFieldTooLong);
  EXPECT_TRUE(s.supported);
  EXPECT_EQ(s.essid, "");
  EXPECT_EQ(s.key, key64);
  s = ParseApClientReply("x;s=1;e=1;E=n;M=7;K=" + key65 + ";");
  EXPECT_EQ(s.status, ApClientReplyStatus::kFieldTooLong);
  EXPECT_EQ(s.essid, "n");
  EXPECT_EQ(s.key, "");
  EXPECT_EQ(s.mode_code, 7);

  // A whole reply of kApClientReplyMax bytes or more is refused before any field is read, so
  // supported stays at its default of false.
  const std::string huge = "x;s=1;e=1;E=n;M=7;K=k;" + std::string(kApClientReplyMax, ' ');
  s = ParseApClientReply(huge);
  EXPECT_EQ(s.status, ApClientReplyStatus::kTooLong);
  EXPECT_FALSE(s.supported);
  // The accept check has the same size limit: "r=0" would accept, but the padding makes the reply
  // too long.
  EXPECT_FALSE(ApClientAccepted("1;r=0;" + std::string(kApClientReplyMax, ' ')));
}

TEST(ApClientCodec, ModeCodesShowTheirItem) {
  using A = ApSecurity;
  // The expected item for each mode code 0 to 13, indexed by the code. Code 13, like the negative
  // code below, falls back to kDisable.
  const A expected[] = {A::kDisable, A::kWep,      A::kWep,      A::kWep,     A::kWep,
                        A::kWpaAes,  A::kWpaAes,   A::kWpa2Aes,  A::kWpa2Aes, A::kWpaTkip,
                        A::kWpaTkip, A::kWpa2Tkip, A::kWpa2Tkip, A::kDisable};
  for (int code = 0; code <= 13; ++code)
    EXPECT_EQ(ApSecurityForModeCode(code), expected[code]) << code;
  EXPECT_EQ(ApSecurityForModeCode(-1), A::kDisable);
  EXPECT_EQ(ApSecurityText(ApSecurityForModeCode(13)), "Disable");
  EXPECT_EQ(ApSecurityText(A::kWpa2Tkip), "WPA2-TKIP");
}

// ChooseApMode picks the code from the item and the key length. For WEP, lengths 13, 5, 26 and 10
// give codes 1 to 4, and any other length gives Disable with code 0. For the WPA kinds, 8 to 63
// gives the lower code and 64 the next one. Outside that range the label stays but the code is
// nullopt.
TEST(ApClientCodec, ChoosesLabelAndCode) {
  struct Case {
    ApSecurity item;
    size_t key_length;
    const char* label;
    std::optional<int> code;
  };
  using A = ApSecurity;
  const Case cases[] = {
      {A::kDisable, 12, "Disable", 0},
      {A::kWep, 13, "WEP 128bit (ASCII : 13 characters)", 1},
      {A::kWep, 5, "WEP 64bit (ASCII : 5 characters)", 2},
      {A::kWep, 26, "WEP 128bit (HEX : 26 characters)", 3},
      {A::kWep, 10, "WEP 64bit (HEX : 10 characters)", 4},
      {A::kWep, 6, "Disable", 0},
      {A::kWpaAes, 8, "WPA PSK (ASCII : 8~63 characters)", 5},
      {A::kWpaAes, 64, "WPA PSK (ASCII : 8~63 characters)", 6},
      {A::kWpa2Aes, 63, "WPA2 PSK (ASCII : 8~63 characters)", 7},
      {A::kWpa2Aes, 64, "WPA2 PSK (ASCII : 8~63 characters)", 8},
      {A::kWpaTkip, 20, "WPA TKIP (ASCII : 8~63 characters)", 9},
      {A::kWpaTkip, 64, "WPA TKIP (ASCII : 8~63 characters)", 10},
      {A::kWpa2Tkip, 9, "WPA2 TKIP (ASCII : 8~63 characters)", 11},
      {A::kWpa2Tkip, 64, "WPA2 TKIP (ASCII : 8~63 characters)", 12},
      {A::kWpa2Tkip, 7, "WPA2 TKIP (ASCII : 8~63 characters)", std::nullopt},
      {A::kWpaAes, 65, "WPA PSK (ASCII : 8~63 characters)", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(ApSecurityText(c.item)) + " " + std::to_string(c.key_length));
    // The key is all 'a', which is both a hex digit and an ASCII letter, so only the length
    // decides the case.
    const ApModeChoice choice = ChooseApMode(c.item, std::string(c.key_length, 'a'));
    EXPECT_EQ(choice.label, c.label);
    EXPECT_EQ(choice.code, c.code);
  }
}

TEST(ApClientCodec, RouterFactsSelectTheItem) {
  using A = ApSecurity;
  // The numeric pairs are mapped exactly as listed. An unknown cipher of -1 still gives WPA2-AES
  // when the first value is 7, and -1 for both gives kDisable.
  EXPECT_EQ(ApSecurityForRouter(0, 2), A::kWep);
  EXPECT_EQ(ApSecurityForRouter(2, 4), A::kWep);
  EXPECT_EQ(ApSecurityForRouter(3, 2), A::kWpaTkip);
  EXPECT_EQ(ApSecurityForRouter(5, 4), A::kWpaAes);
  EXPECT_EQ(ApSecurityForRouter(6, 2), A::kWpa2Tkip);
  EXPECT_EQ(ApSecurityForRouter(7, -1), A::kWpa2Aes);
  EXPECT_EQ(ApSecurityForRouter(-1, -1), A::kDisable);
}

// What the Wi-Fi library reports of a router must land in the router's own family: a WEP router
// read as WPA, or a WPA one as WPA2, would configure the receiver for a security the router
// does not speak.
TEST(ApClientCodec, TheWifiLibrarysKindsSelectTheirFamily) {
  using A = ApSecurity;
  // The library's own auth and cipher constants, so the mapping is checked against the values the
  // scan really reports.
  const struct {
    int auth, cipher;
    ApSecurity item;
  } cases[] = {
      {kWlanAuthWep, kWlanCipherWep, A::kWep},
      {kWlanAuthWpaPsk, kWlanCipherTkip, A::kWpaTkip},
      {kWlanAuthWpaPsk, kWlanCipherCcmp, A::kWpaAes},
      {kWlanAuthWpaEnterprise, kWlanCipherCcmp, A::kWpaAes},
      {kWlanAuthWpa2Psk, kWlanCipherTkip, A::kWpa2Tkip},
      {kWlanAuthWpa2Psk, kWlanCipherCcmp, A::kWpa2Aes},
      {kWlanAuthWpa2Enterprise, kWlanCipherCcmp, A::kWpa2Aes},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ApSecurityForRouter(c.auth, c.cipher), c.item) << c.auth << " " << c.cipher;
  }
}

// The body's fields are ONOFF, ESSID, ENCRYPT_MODE and ENCRYPT_KEY, then CHANNEL. CHANNEL is left
// out when it is -1 and the mode is on, and a nullopt mode writes an empty value. With the mode
// off, CHANNEL is always 0, and an ESSID or key that breaks the rules is dropped together with its
// mode.
TEST(ApClientCodec, ConfigurationTexts) {
  struct Case {
    ApClientConfiguration config;
    std::string body;
  };
  const std::string ssid32(32, 's'), ssid33(33, 's'), key65(65, 'k');
  const Case cases[] = {
      {{false, "", 0, "", -1},
       "APCLIENT_ONOFF=0;APCLIENT_ESSID=;APCLIENT_ENCRYPT_MODE=0;APCLIENT_ENCRYPT_KEY=;CHANNEL=0;"},
      {{true, "Home", 8, "k", 6},
       "APCLIENT_ONOFF=1;APCLIENT_ESSID=Home;APCLIENT_ENCRYPT_MODE=8;APCLIENT_ENCRYPT_KEY=k;"
       "CHANNEL=6;"},
      {{true, "Home", 8, "k", -1},
       "APCLIENT_ONOFF=1;APCLIENT_ESSID=Home;APCLIENT_ENCRYPT_MODE=8;APCLIENT_ENCRYPT_KEY=k;"},
      {{true, "Home", std::nullopt, "k", 0},
       "APCLIENT_ONOFF=1;APCLIENT_ESSID=Home;APCLIENT_ENCRYPT_MODE=;APCLIENT_ENCRYPT_KEY=k;"},
      // With the mode off the receiver's own texts go back, but never one that breaks the body.
      {{false, "a;b", 0, "x;y", 11},
       "APCLIENT_ONOFF=0;APCLIENT_ESSID=;APCLIENT_ENCRYPT_MODE=0;APCLIENT_ENCRYPT_KEY=;CHANNEL=0;"},
      {{false, ssid33, 0, key65, 11},
       "APCLIENT_ONOFF=0;APCLIENT_ESSID=;APCLIENT_ENCRYPT_MODE=0;APCLIENT_ENCRYPT_KEY=;CHANNEL=0;"},
      {{false, ssid32, 7, "kept", 11},
       ("APCLIENT_ONOFF=0;APCLIENT_ESSID=" + ssid32 +
        ";APCLIENT_ENCRYPT_MODE=7;APCLIENT_ENCRYPT_KEY=kept;CHANNEL=0;")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(ApClientConfigurationBody(c.config), c.body);
    // The full text must be "<sum>;<body>", with the sum taken over the body's bytes by
    // ExpectSummed's own loop.
    ExpectSummed(ApClientConfigurationText(c.config), c.body);
  }
  // Bytes over 127 count as 0 to 255, not as negative chars.
  const ApClientConfiguration utf8{true, "\xC3\xA9t\xC3\xA9", 0, "", 1};
  // The non-ASCII ESSID makes the unsigned byte rule count in the sum.
  ExpectSummed(ApClientConfigurationText(utf8), ApClientConfigurationBody(utf8));
  // One literal sum pinned here, so the check does not rest only on ExpectSummed's loop agreeing
  // with the codec.
  EXPECT_EQ(ApClientConfigurationText({false, "", 0, "", -1}),
            "6563;APCLIENT_ONOFF=0;APCLIENT_ESSID=;APCLIENT_ENCRYPT_MODE=0;"
            "APCLIENT_ENCRYPT_KEY=;CHANNEL=0;");
}

// Acceptance reads the second field's value as a number and accepts only zero. The cases show "x",
// empty, "0x1" and "00" all count as zero. A nonzero value rejects, whether signed, after a blank
// or with leading zeros, and so does an overflowing one or a field without its ';'.
TEST(ApClientCodec, AcceptReplies) {
  struct Case {
    const char* reply;
    bool accepted;
  };
  const Case cases[] = {
      {"a=0;b=0;", true},   {"a=0;b=5;", false},   {"a=0;b=x;", true},
      {"a=0;", false},      {"", false},           {"a=0;b=;", true},
      {"a=0;b=0x1;", true}, {"a=0;b=-1;", false},  {"a=0;b= 7;", false},
      {"a=0;b=+2;", false}, {"a=0;b=007;", false}, {"a=0;b=99999999999999999999;", false},
      {"a=0;b=0", false},   {"x;b=00;c=1;", true},
  };
  for (const Case& c : cases) EXPECT_EQ(ApClientAccepted(c.reply), c.accepted) << c.reply;
}

TEST(ApClientCodec, SsidRules) {
  // An SSID may be empty, may have at most 32 bytes, and may not contain ';'.
  EXPECT_TRUE(ApClientSsidValid(""));
  EXPECT_TRUE(ApClientSsidValid(std::string(32, 's')));
  EXPECT_FALSE(ApClientSsidValid(std::string(33, 's')));
  EXPECT_FALSE(ApClientSsidValid("home;net"));
  // Counted in UTF-8 bytes: eleven three-byte characters are 33 bytes, ten and two letters 32.
  std::string wide10, wide11;
  for (int i = 0; i < 10; ++i) wide10 += "\xE5\xAE\xB6";
  wide11 = wide10 + "\xE5\xAE\xB6";
  // Ten three-byte characters are 30 bytes; the two letters make 32, which is exactly the limit.
  EXPECT_TRUE(ApClientSsidValid(wide10 + "ab"));
  EXPECT_FALSE(ApClientSsidValid(wide11));
}

BEAMORA_STRING_COPY_WARNINGS_OFF
TEST(ApClientCodec, KeyRules) {
  struct Case {
    ApSecurity item;
    std::string key;
    bool valid;
  };
  using A = ApSecurity;
  const std::string hex64(64, 'a');
  // Disable takes any key up to 64 bytes without ';'. WEP takes 5 or 13 characters of letters,
  // digits and blanks, or 10 or 26 hex digits. The WPA kinds take 8 to 63 characters of ASCII from
  // the listed punctuation, excluding ';', '$' and non-ASCII, or exactly 64 hex digits.
  const Case cases[] = {
      {A::kDisable, "", true},
      {A::kDisable, "anything at all", true},
      {A::kDisable, "a;b", false},
      {A::kDisable, std::string(65, 'k'), false},
      {A::kWep, "abc12", true},
      {A::kWep, "ab c12 xyz 9", false},  // 12
      {A::kWep, "ab c12 xyz 98", true},  // 13 with blanks
      {A::kWep, "abc123", false},
      {A::kWep, "abc!2", false},
      {A::kWep, "0123456789", true},
      {A::kWep, "01234567g9", false},
      {A::kWep, std::string(26, 'F'), true},
      {A::kWep, "", false},
      {A::kWpa2Aes, "1234567", false},
      {A::kWpa2Aes, "12345678", true},
      {A::kWpa2Aes, "Pass word!#%&*+-/=?@_", true},
      {A::kWpa2Aes, "password;", false},
      {A::kWpa2Aes, "password$", false},
      {A::kWpa2Aes, "pass\xC3\xA9word", false},
      {A::kWpaTkip, std::string(63, 'z'), true},
      {A::kWpaTkip, hex64, true},
      {A::kWpaTkip, std::string(63, 'a') + "g", false},
      {A::kWpa2Tkip, std::string(65, 'a'), false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ApClientKeyValid(c.item, c.key), c.valid) << ApSecurityText(c.item) << " " << c.key;
}
BEAMORA_STRING_COPY_WARNINGS_ON

// The edge cases end to end through the codec: what validation lets through is what the
// body carries.
TEST(ApClientCodec, ValidatedKeysGoOutWithTheirCode) {
  // Ten hex digits give WEP code 4, and 64 hex digits give the higher code of each WPA pair (8 and
  // 6), the same keys that KeyRules lets through.
  EXPECT_EQ(ChooseApMode(ApSecurity::kWep, "0a1b2c3d4e").code, 4);
  EXPECT_EQ(ChooseApMode(ApSecurity::kWpa2Aes, std::string(64, 'b')).code, 8);
  EXPECT_EQ(ChooseApMode(ApSecurity::kWpaAes, std::string(64, 'b')).code, 6);
}

}  // namespace
}  // namespace beamora::sender::ui::test
