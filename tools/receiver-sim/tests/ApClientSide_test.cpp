// The simulated receiver's AP-client side: the configuration parser on the texts a sender may
// send (and get wrong), the sum counted again, the settings a taken configuration leaves, refusals
// on demand, and the whole side reached by forward messages over a loopback connection.

#include "ApClientSide.h"

#include <gtest/gtest.h>

#include <string>

#include "CommandReceiver.h"
#include "ReceiverConfig.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/net/Socket.h"

namespace beamora::sim {
namespace {

using namespace std::chrono_literals;

// The byte sum counted independently of the parser.
std::string Signed(const std::string& body) {
  // Example: Signed("AB") is "131;AB", since 'A' and 'B' are 65 and 66.
  unsigned long sum = 0;
  for (unsigned char c : body) sum += c;
  return std::to_string(sum) + ";" + body;
}

// Every item in the order the parser expects, with the mode off and channel 0.
const std::string kOffBody =
    "APCLIENT_ONOFF=0;APCLIENT_ESSID=;APCLIENT_ENCRYPT_MODE=0;APCLIENT_ENCRYPT_KEY=;CHANNEL=0;";
// ESSID and key both contain '=', which checks that only the first '=' of an item splits name from
// value.
const std::string kOnBody =
    "APCLIENT_ONOFF=1;APCLIENT_ESSID=Caf\xC3\xA9=Net;APCLIENT_ENCRYPT_MODE=7;"
    "APCLIENT_ENCRYPT_KEY=pass=word;CHANNEL=11;";

TEST(ApClientSideTest, ParsesConfigurations) {
  std::string why;
  // Correctly signed, so sum_given equals sum_counted.
  auto off = ParseApClientConfiguration(Signed(kOffBody), &why);
  ASSERT_TRUE(off) << why;
  EXPECT_EQ(off->sum_given, off->sum_counted);
  EXPECT_FALSE(off->enabled);
  EXPECT_EQ(off->mode, 0);
  EXPECT_EQ(off->channel, 0);

  auto on = ParseApClientConfiguration(Signed(kOnBody), &why);
  ASSERT_TRUE(on) << why;
  EXPECT_TRUE(on->enabled);
  EXPECT_EQ(on->essid, "Caf\xC3\xA9=Net");  // the value is everything after the first '='
  EXPECT_EQ(on->key, "pass=word");
  EXPECT_EQ(on->mode, 7);
  EXPECT_EQ(on->channel, 11);

  // The mode on without a picked router's channel, and a WPA item whose key fitted no code.
  auto bare = ParseApClientConfiguration(
      Signed("APCLIENT_ONOFF=1;APCLIENT_ESSID=H;APCLIENT_ENCRYPT_MODE=;APCLIENT_ENCRYPT_KEY=k;"),
      &why);
  ASSERT_TRUE(bare) << why;
  EXPECT_FALSE(bare->mode);
  EXPECT_FALSE(bare->channel);

  struct Bad {
    std::string text;
    const char* why;
  };
  // A wrong sum such as 1 is not a parse error: each text fails only for the reason listed, and
  // why must match it exactly. Items are read in a fixed order, so an ESSID before ONOFF reads as
  // ONOFF missing; a sum with a sign, a space, hex or too many digits counts as not decimal.
  const Bad bad[] = {
      {"", "no ';' behind the sum"},
      {"-5;" + kOffBody, "the sum is not a decimal number"},
      {" 5;" + kOffBody, "the sum is not a decimal number"},
      {"0x10;" + kOffBody, "the sum is not a decimal number"},
      {"1234567890123;" + kOffBody, "the sum is not a decimal number"},
      {"1;APCLIENT_ONOFF=2;", "APCLIENT_ONOFF is neither 0 nor 1"},
      {"1;APCLIENT_ONOFF=1", "APCLIENT_ONOFF missing"},
      {"1;APCLIENT_ESSID=x;APCLIENT_ONOFF=1;", "APCLIENT_ONOFF missing"},
      {"1;APCLIENT_ONOFF=1;APCLIENT_ESSIDX=;", "APCLIENT_ESSID missing"},
      {"1;APCLIENT_ONOFF=1;APCLIENT_ESSID=a;APCLIENT_ENCRYPT_MODE=x;",
       "APCLIENT_ENCRYPT_MODE is not a number"},
      {"1;APCLIENT_ONOFF=1;APCLIENT_ESSID=a;APCLIENT_ENCRYPT_MODE=1;",
       "APCLIENT_ENCRYPT_KEY missing"},
      {"1;APCLIENT_ONOFF=1;APCLIENT_ESSID=a;APCLIENT_ENCRYPT_MODE=1;APCLIENT_ENCRYPT_KEY=k;x",
       "unexpected text after APCLIENT_ENCRYPT_KEY"},
      {"1;APCLIENT_ONOFF=1;APCLIENT_ESSID=a;APCLIENT_ENCRYPT_MODE=1;APCLIENT_ENCRYPT_KEY=k;"
       "CHANNEL=-1;",
       "CHANNEL is not a number"},
      {"1;APCLIENT_ONOFF=1;APCLIENT_ESSID=a;APCLIENT_ENCRYPT_MODE=1;APCLIENT_ENCRYPT_KEY=k;"
       "CHANNEL=6;;",
       "unexpected text after CHANNEL"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    // Cleared for each case so an expected reason cannot be left over from an earlier one.
    why.clear();
    EXPECT_FALSE(ParseApClientConfiguration(b.text, &why));
    EXPECT_EQ(why, b.why);
  }
}

TEST(ApClientSideTest, AnswersTakesAndRefuses) {
  ApClientOptions options;
  options.enabled = true;
  options.essid = "Home";
  options.mode = 8;
  options.key = "secretkey";
  ApClientSide side(options);
  // The exact text 123;$APCLIENT; is answered as a query with the settings from options, key
  // included.
  EXPECT_EQ(side.Take("123;$APCLIENT;").reply,
            "$APCLIENT;APCLIENT_SUPPORT=1;APCLIENT_ONOFF=1;APCLIENT_ESSID=Home;"
            "APCLIENT_ENCRYPT_MODE=8;APCLIENT_ENCRYPT_KEY=secretkey;");

  // A valid configuration is taken: no departures, RESULT=0, and State() follows its ESSID and
  // channel.
  ApClientSide::Exchange e = side.Take(Signed(kOnBody));
  EXPECT_EQ(e.kind, ApClientSide::TextKind::kConfiguration);
  EXPECT_TRUE(e.taken);
  EXPECT_TRUE(e.departures.empty());
  EXPECT_EQ(e.reply, "$APCLIENT;RESULT=0;");
  EXPECT_EQ(side.State().essid, "Caf\xC3\xA9=Net");
  EXPECT_EQ(side.State().channel, 11);

  // With a refusal code set, a configuration is answered with that code and not taken; State and
  // Taken stay as they were.
  side.SetRefuse(5);
  e = side.Take(Signed(kOffBody));
  EXPECT_FALSE(e.taken);
  EXPECT_TRUE(e.departures.empty());
  EXPECT_EQ(e.reply, "$APCLIENT;RESULT=5;");
  EXPECT_TRUE(side.State().enabled);  // a refusal changes nothing
  EXPECT_EQ(side.Taken().size(), 1u);

  // A reboot text is classified and counted.
  EXPECT_EQ(side.Take("12;$REBOOT;").kind, ApClientSide::TextKind::kReboot);
  EXPECT_EQ(side.Reboots(), 1);
}

TEST(ApClientSideTest, WhatASenderGetsWrongIsADeparture) {
  struct Case {
    std::string text;
    const char* departure;
  };
  const std::string wrong_sum = "1;" + kOffBody;
  // Each text breaks one rule; every case expects exactly one departure starting with the given
  // prefix (the wrong sum's goes on with the counted value), reply RESULT=1 and nothing taken.
  // Here 99;$APCLIENT; is parsed as a configuration and refused.
  const Case cases[] = {
      {wrong_sum, "AP-client sum 1, counted "},
      {Signed("APCLIENT_ONOFF=1;APCLIENT_ESSID=" + std::string(33, 's') +
              ";APCLIENT_ENCRYPT_MODE=0;APCLIENT_ENCRYPT_KEY=;"),
       "AP-client ESSID of 33 bytes"},
      {Signed("APCLIENT_ONOFF=1;APCLIENT_ESSID=s;APCLIENT_ENCRYPT_MODE=6;APCLIENT_ENCRYPT_KEY=" +
              std::string(65, 'a') + ";"),
       "AP-client key of 65 bytes"},
      {Signed("APCLIENT_ONOFF=1;APCLIENT_ESSID=s;APCLIENT_ENCRYPT_MODE=;APCLIENT_ENCRYPT_KEY=;"),
       "AP-client mode on without a security code 0 to 12"},
      {Signed("APCLIENT_ONOFF=1;APCLIENT_ESSID=s;APCLIENT_ENCRYPT_MODE=13;APCLIENT_ENCRYPT_KEY=;"),
       "AP-client mode on without a security code 0 to 12"},
      {Signed("APCLIENT_ONOFF=0;APCLIENT_ESSID=;APCLIENT_ENCRYPT_MODE=0;APCLIENT_ENCRYPT_KEY=;"),
       "AP-client mode off without CHANNEL=0"},
      {Signed("APCLIENT_ONOFF=1;APCLIENT_ESSID=s;APCLIENT_ENCRYPT_MODE=0;APCLIENT_ENCRYPT_KEY=;"
              "CHANNEL=0;"),
       "AP-client mode on with CHANNEL below 1"},
      {"99;$APCLIENT;", "AP-client text refused: APCLIENT_ONOFF missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh side per case, so nothing taken in one case affects the next.
    ApClientSide side(ApClientOptions{});
    const ApClientSide::Exchange e = side.Take(c.text);
    ASSERT_EQ(e.departures.size(), 1u);
    // rfind(prefix, 0) == 0 tests that the departure starts with the prefix.
    EXPECT_EQ(e.departures[0].rfind(c.departure, 0), 0u) << e.departures[0];
    EXPECT_EQ(e.reply, "$APCLIENT;RESULT=1;");
    EXPECT_FALSE(e.taken);
  }
  ApClientOptions unsupported;
  unsupported.supported = false;
  unsupported.essid = "kept";
  ApClientSide side(unsupported);
  // An unsupported receiver reports support 0 and empty values, not its configured ESSID.
  EXPECT_EQ(side.Take("123;$APCLIENT;").reply,
            "$APCLIENT;APCLIENT_SUPPORT=0;APCLIENT_ONOFF=0;APCLIENT_ESSID=;"
            "APCLIENT_ENCRYPT_MODE=0;APCLIENT_ENCRYPT_KEY=;");
  // A configuration sent to it is itself a departure.
  EXPECT_EQ(side.Take(Signed(kOffBody)).departures,
            std::vector<std::string>{"AP-client configuration without AP-client mode"});
}

TEST(ApClientSideTest, ConfigSection) {
  ReceiverConfig none;
  std::string error;
  // Without an [apclient] section the option stays unset.
  ASSERT_TRUE(none.Parse("[command]\nports = 0\n", &error)) << error;
  EXPECT_FALSE(none.command.ap_client);

  ReceiverConfig c;
  // Values keep inner spaces and '=', and refuse accepts a negative code.
  ASSERT_TRUE(
      c.Parse("[apclient]\nsupported = yes\nenabled = yes\nessid = Home Net\nmode = 8\n"
              "key = k=1\nchannel = 6\nrefuse = -3\n",
              &error))
      << error;
  ASSERT_TRUE(c.command.ap_client);
  EXPECT_TRUE(c.command.ap_client->enabled);
  EXPECT_EQ(c.command.ap_client->essid, "Home Net");
  EXPECT_EQ(c.command.ap_client->mode, 8);
  EXPECT_EQ(c.command.ap_client->key, "k=1");
  EXPECT_EQ(c.command.ap_client->channel, 6);
  EXPECT_EQ(c.command.ap_client->refuse, -3);

  ReceiverConfig bare;  // the section alone: a supported receiver with the mode off
  ASSERT_TRUE(bare.Parse("[apclient]\n", &error)) << error;
  ASSERT_TRUE(bare.command.ap_client);
  EXPECT_TRUE(bare.command.ap_client->supported);
  EXPECT_FALSE(bare.command.ap_client->enabled);

  for (const char* text :
       {"[apclient]\nessid = a;b\n", "[apclient]\nmode = 13\n", "[apclient]\nkey = a;\n",
        "[apclient]\nrefuse = x\n", "[apclient]\nessid = 123456789012345678901234567890123\n"}) {
    ReceiverConfig r;
    EXPECT_FALSE(r.Parse(text, &error)) << text;
    EXPECT_EQ(error.rfind("line 2: bad setting ", 0), 0u) << error;
  }
}

// A forward message under the AP-client id over a real connection: the reply, the note in the
// frame log, and other ids still echoed.
TEST(ApClientSideTest, ForwardMessagesReachTheSide) {
  CommandReceiverOptions options;
  // emplace gives the receiver an AP-client side with default options apart from the ESSID set
  // next.
  options.ap_client.emplace();
  options.ap_client->essid = "Home";
  CommandReceiver receiver(options);
  ASSERT_EQ(receiver.Start(), 0);
  net::Socket s = net::Socket::Create(net::SocketType::kTcp);
  // The receive timeout lets a missing reply fail the read instead of waiting forever.
  s.SetReceiveTimeout(5000);
  ASSERT_EQ(s.Connect({net::kLoopbackAddress, receiver.Port()}), 0);
  auto forward = [&](uint32_t id, const std::string& text) {
    // Frame as sent: the 8-byte prefix, type byte 0xC0, a 32-byte head with the big-endian message
    // id and text length, then the text.
    Bytes frame = BytesOf(std::string_view("qzpcmd\0\0", 8));
    frame.push_back(0xC0);
    Bytes head(32, 0);
    PutBe32(head.data(), id);
    PutBe32(head.data() + 4, static_cast<uint32_t>(text.size()));
    frame.insert(frame.end(), head.begin(), head.end());
    frame.insert(frame.end(), text.begin(), text.end());
    ASSERT_EQ(s.Send(frame.data(), frame.size()), static_cast<int>(frame.size()));
  };
  // The reply's text: prefix, 0xC1, 16-byte head with the length, the text.
  auto reply = [&]() {
    // Reads exactly the 25 head bytes, looping since Receive may return fewer; a close before then
    // gives "(closed)".
    Bytes head(8 + 1 + 16);
    size_t got = 0;
    while (got < head.size()) {
      const int r = s.Receive(head.data() + got, head.size() - got);
      if (r <= 0) return std::string("(closed)");
      got += static_cast<size_t>(r);
    }
    EXPECT_EQ(head[8], 0xC1);
    // The text length is the big-endian value at the start of the 16-byte head, offset 9 of the
    // reply.
    std::string text(GetBe32(head.data() + 9), '\0');
    got = 0;
    while (got < text.size()) {
      const int r = s.Receive(text.data() + got, text.size() - got);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    return text;
  };
  // Default options report the mode off; only the ESSID set above shows.
  forward(kApClientMessageId, "123;$APCLIENT;");
  EXPECT_EQ(reply(),
            "$APCLIENT;APCLIENT_SUPPORT=1;APCLIENT_ONOFF=0;APCLIENT_ESSID=Home;"
            "APCLIENT_ENCRYPT_MODE=0;APCLIENT_ENCRYPT_KEY=;");
  forward(kApClientMessageId, Signed(kOffBody));
  EXPECT_EQ(reply(), "$APCLIENT;RESULT=0;");
  forward(kApClientMessageId, "12;$REBOOT;");
  EXPECT_EQ(reply(), "$REBOOT;RESULT=0;");
  // An id other than kApClientMessageId is echoed back unchanged.
  forward(7, "echo me");
  EXPECT_EQ(reply(), "echo me");

  std::vector<std::string> notes;
  // Each AP-client text is logged as a note on connection 1 exactly as received; the echoed text
  // adds none.
  for (const LoggedFrame& f : receiver.log().Snapshot())
    if (f.kind == LoggedFrame::Kind::kNote) notes.push_back(f.Describe());
  EXPECT_EQ(notes, (std::vector<std::string>{"in  #1 note 123;$APCLIENT;",
                                             "in  #1 note " + Signed(kOffBody),
                                             "in  #1 note 12;$REBOOT;"}));
  // One reboot counted and no departures, since every text sent was well formed and correctly
  // signed.
  EXPECT_EQ(receiver.ap_client()->Reboots(), 1);
  EXPECT_TRUE(receiver.Departures().empty());
  receiver.Stop();
}

}  // namespace
}  // namespace beamora::sim
