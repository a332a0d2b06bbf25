// The client facade against a simulated receiver. Each test runs in a network namespace of its
// own, so the receiver can own the fixed command ports 3268 and 389 on that namespace's loopback
// and discovery broadcasts stay inside the namespaces.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "DiscoveryResponder.h"
#include "FacadeSim.h"
#include "NetnsPair.h"
#include "QZSClient.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"

namespace {

using beamora::sim::DiscoveryResponder;
using beamora::sim::DiscoveryResponderOptions;
using beamora::sim::LoggedFrame;
using beamora::test::NetnsPair;
using beamora::test::NetnsSide;
using facade_test::Bytes;
using facade_test::CommandReceiver;
using facade_test::SimSettings;
using namespace std::chrono_literals;

// Shorthand for frames the receiver got from the client; every log count below looks only at this
// direction.
constexpr auto kIn = LoggedFrame::Direction::kIn;

// Parses dotted text and turns the host-order result into network order, the form Login is given
// here and the form the LoginEx payload carries at offset 48; the parse result is dereferenced
// unchecked, so the text must be a valid address.
uint32_t NetIp(const char* text) { return htonl(*beamora::net::Ipv4FromText(text)); }
const uint32_t kLoopback = NetIp("127.0.0.1");

// Reads the whole file into one string; a missing file yields an empty string, so a find on it
// reports npos.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Fixture: a fresh namespace pair per test, receivers and discovery responders started inside it,
// and one lazily built client whose debug log goes to a temp directory.
class ClientNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_NETNS();
    // SetUp fails the test, with the pair's own error text, when the namespaces could not be
    // built.
    net_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(net_->ok()) << net_->error();
  }
  void TearDown() override {
    // The client is destroyed first, inside namespace A, while its receivers still run; receivers,
    // responders and finally the namespace pair follow in that order.
    In([&] { client_.reset(); });
    // Every request the facade sent had the layout the receiver expects.
    for (auto& sim : sims_) EXPECT_EQ(sim->Departures(), std::vector<std::string>{});
    sims_.clear();
    responders_.clear();
    net_.reset();
  }

  // Runs fn inside namespace A (the receiver's and, unless said otherwise, the client's).
  void In(const std::function<void()>& fn, NetnsSide side = NetnsSide::kA) {
    // Without a namespace pair fn is not run at all, so TearDown and the helpers do nothing
    // instead of touching the host network.
    if (net_) net_->RunIn(side, fn);
  }

  // Builds a receiver, starts it inside the given namespace and keeps it in sims_; the returned
  // reference stays valid until sims_ is cleared, since the vector owns it through a pointer.
  // started begins at -1 so a start that never ran fails the check.
  CommandReceiver& AddSim(const SimSettings& settings, NetnsSide side = NetnsSide::kA) {
    auto sim = facade_test::MakeReceiver(settings);
    int started = -1;
    In([&] { started = sim->Start(); }, side);
    EXPECT_EQ(started, 0);
    sims_.push_back(std::move(sim));
    return *sims_.back();
  }

  // Built on first use, so a test that resets client_ gets a new client with the same log path set
  // again.
  QZSClient& Client() {
    if (!client_) {
      client_ = std::make_unique<QZSClient>();
      std::string path = (dir_.path() / "client.log").string();
      EXPECT_EQ(client_->SetLog(path.c_str(), LogLevel::kDebug, false), 0);
    }
    return *client_;
  }

  // r begins at 1, not 0, so a login that never ran is not taken for success; Client() is reached
  // inside the namespace, so a client built here is built there.
  int LoginIn(uint32_t ip, const char* user, const char* code, NetnsSide side = NetnsSide::kA) {
    int r = 1;
    In([&] { r = Client().Login(ip, user, code); }, side);
    return r;
  }

  // Used to check that codes and passwords never reach the log.
  std::string Log() { return ReadFile(dir_.path() / "client.log"); }

  std::unique_ptr<NetnsPair> net_;
  beamora::test::TempDir dir_;
  std::vector<std::unique_ptr<CommandReceiver>> sims_;
  std::vector<std::unique_ptr<DiscoveryResponder>> responders_;
  std::unique_ptr<QZSClient> client_;
  // Ends the run if one test hangs longer than 90 seconds.
  beamora::test::Watchdog watchdog_{90s, "client netns test"};
};

// A receiver listening on the given ports and reporting the given protocol version, 298 unless
// said.
SimSettings OnPorts(std::vector<uint16_t> ports, uint16_t version = 298) {
  SimSettings s;
  s.ports = std::move(ports);
  s.record.protocol_version = version;
  return s;
}

TEST_F(ClientNetnsTest, LoginOpensSessionAndLogoutEndsIt) {
  CommandReceiver& sim = AddSim(OnPorts({3268}));
  // Before any login status reads 200 and colour depth 16; after login they read 0 and 32.
  EXPECT_EQ(Client().GetStatus(), 200);
  EXPECT_EQ(Client().GetColorDepth(), 16);
  ASSERT_EQ(LoginIn(kLoopback, "alice", "1234"), 0) << Client().GetErrorCode();
  EXPECT_EQ(Client().GetStatus(), 0);
  EXPECT_EQ(Client().GetColorDepth(), 32);
  EXPECT_TRUE(Client().IsJpegSupported());
  EXPECT_TRUE(Client().IsH264Supported());
  // Checking both ends, indices 0 and 255, shows the extra capability block was copied in full.
  EXPECT_EQ(Client().GetDeviceCapExtra()[0], 0xAB);
  EXPECT_EQ(Client().GetDeviceCapExtra()[255], 0xCD);
  int w = 0, h = 0;
  EXPECT_EQ(Client().GetDeviceResolution(w, h), 0);
  EXPECT_EQ(w, 1920);  // no frame-buffer flag: the device frame
  EXPECT_EQ(h, 1080);
  // Version 298 asks for the sender key.
  EXPECT_EQ(sim.log().Count(kIn, 0xB2), 1);

  // A second login to the same receiver sends no login request.
  ASSERT_EQ(LoginIn(kLoopback, "alice", "1234"), 0);
  EXPECT_EQ(sim.log().Count(kIn, 0x92), 1);

  // After Logout the status is back to 200, resolution is refused with an error code, and the
  // receiver sees its connection close within two seconds.
  In([&] { Client().Logout(); });
  EXPECT_EQ(Client().GetStatus(), 200);
  EXPECT_EQ(Client().GetDeviceResolution(w, h), -6528306);
  EXPECT_TRUE(sim.log().WaitFor(
      [](const LoggedFrame& f) { return f.kind == LoggedFrame::Kind::kClosed; }, 2s));
}

// The largest raw block follows the login rule: both large-block flags 5 MiB, the first alone
// 3 MiB, the second alone (or neither) 1.5 MiB.
TEST_F(ClientNetnsTest, LoginSetsTheLargestImageBlock) {
  // Each case pairs the two flag bytes with the expected block size: 1572864 is 1.5 × 1048576,
  // 3145728 is 3 MiB and 5242880 is 5 MiB; 0x80 in the first byte and 0x04 in the second are the
  // two large-block flags.
  const struct {
    uint8_t flags1, flags2;
    uint32_t bytes;
  } cases[] = {
      {0x00, 0x00, 1572864}, {0x00, 0x04, 1572864}, {0x80, 0x00, 3145728}, {0x80, 0x04, 5242880}};
  for (const auto& c : cases) {
    SimSettings s = OnPorts({3268});
    s.flags1 = c.flags1;
    s.flags2 = c.flags2;
    AddSim(s);
    ASSERT_EQ(LoginIn(kLoopback, "alice", "1234"), 0) << Client().GetErrorCode();
    EXPECT_EQ(Client().GetImageMaxBlockSize(), c.bytes) << int(c.flags1) << " " << int(c.flags2);
    In([&] { Client().Logout(); });
    // Dropping the receiver frees port 3268 for the next case's receiver.
    sims_.clear();
  }
}

// Which of the command ports the login's connection lands on, as (record port, open ports).
TEST_F(ClientNetnsTest, LoginTriesRecordPortThen3268Then389) {
  // expected is the one port whose receiver must see the login's first request 0x90.
  struct Case {
    const char* what;
    bool discovered;  // the receiver's record is in the discovery map
    std::vector<uint16_t> listening;
    uint16_t expected;
  };
  const Case cases[] = {
      {"record port first", true, {4711, 3268, 389}, 4711},
      {"without discovery 3268 first", false, {4711, 3268, 389}, 3268},
      {"then 389", false, {389}, 389},
      {"record port refused, then 3268", true, {3268, 389}, 3268},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from nothing: no receivers, a new client and so an empty discovery map, and
    // no responders.
    sims_.clear();
    In([&] { client_.reset(); });
    responders_.clear();
    std::vector<CommandReceiver*> sims;
    for (uint16_t port : c.listening) {
      SimSettings s = OnPorts({port});
      // Each greets at once, so the candidate that connects first (the earlier port) wins.
      s.handshake = beamora::sim::HandshakeMode::kEarly;
      s.record.address = *beamora::net::Ipv4FromText("10.77.0.1");
      s.record.command_port = 4711;
      s.address = "10.77.0.1";
      sims.push_back(&AddSim(s));
    }
    // Discovery runs from namespace B, where the client later logs in, so the responder's record
    // lands in that client's map.
    if (c.discovered) {
      DiscoveryResponderOptions o;
      SimSettings s;
      s.record.address = *beamora::net::Ipv4FromText("10.77.0.1");
      s.record.command_port = 4711;
      o.reply = s.record.ToBytes();
      auto r = std::make_unique<DiscoveryResponder>(o);
      int started = -1;
      In([&] { started = r->Start(); });
      ASSERT_EQ(started, 0);
      responders_.push_back(std::move(r));
      std::vector<ReceiverRecord> found;
      int d = 1;
      In([&] { d = Client().DeviceDiscover(found, nullptr, true, 1047, 1049, 2); }, NetnsSide::kB);
      ASSERT_EQ(d, 0);
      ASSERT_EQ(found.size(), 1u);
    }
    ASSERT_EQ(LoginIn(NetIp("10.77.0.1"), "u", "c", NetnsSide::kB), 0) << Client().GetErrorCode();
    // Only the receiver on the expected port gets 0x90; a count of 0 elsewhere shows the other
    // candidates sent nothing.
    for (size_t i = 0; i < c.listening.size(); ++i) {
      EXPECT_EQ(sims[i]->log().Count(kIn, 0x90), c.listening[i] == c.expected ? 1 : 0)
          << "port " << c.listening[i];
    }
  }
}

TEST_F(ClientNetnsTest, DiscoveryFillsMapOncePerReceiver) {
  // Two receivers in B, one of them answering twice (two responders with the same record).
  for (const char* addr : {"10.77.0.2", "10.77.0.2", "10.77.0.2"}) {
    DiscoveryResponderOptions o;
    SimSettings s;
    s.record.address = *beamora::net::Ipv4FromText(addr);
    o.reply = s.record.ToBytes();
    auto r = std::make_unique<DiscoveryResponder>(o);
    int started = -1;
    In([&] { started = r->Start(); }, NetnsSide::kB);
    ASSERT_EQ(started, 0);
    responders_.push_back(std::move(r));
  }
  std::vector<ReceiverRecord> found;
  std::atomic<bool> stop{false};
  int d = 1;
  // Discovery runs from A and hears replies from B; stop is never set here, so the call ends by
  // itself.
  In([&] { d = Client().DeviceDiscover(found, &stop, false, 1047, 1049, 1); });
  ASSERT_EQ(d, 0);
  // The duplicate replies collapse to one entry per receiver address.
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Address(), *beamora::net::Ipv4FromText("10.77.0.2"));
  EXPECT_FALSE(Client().IsBusy());
}

TEST_F(ClientNetnsTest, SecondDiscoveryWhileOneRunsReturnsAtOnce) {
  std::vector<ReceiverRecord> first, second{ReceiverRecord{}};
  std::atomic<bool> stop{false};
  QZSClient& client = Client();
  // The first search runs on its own thread and keeps the client busy until stop is set.
  std::thread searching([&] {
    net_->RunIn(NetnsSide::kA, [&] { client.DeviceDiscover(first, &stop, false, 1047, 1049, 5); });
  });
  while (!client.IsBusy()) std::this_thread::sleep_for(5ms);
  int r = 1;
  // The second search returns 0 at once and leaves its vector as it was, holding the one default
  // record it started with.
  In([&] { r = client.DeviceDiscover(second, nullptr, false, 1047, 1049, 5); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(second.size(), 1u);  // untouched
  // A login meanwhile is dropped as well.
  EXPECT_EQ(LoginIn(kLoopback, "u", "c"), 0);
  // The dropped login left the client without a session.
  EXPECT_EQ(client.GetStatus(), 200);
  // Setting stop ends the first search so join can return.
  stop = true;
  searching.join();
}

TEST_F(ClientNetnsTest, BuiltInCodeFlagSendsBuiltInCode) {
  // Version 290 is below 291, so the plain Login request 0x84 goes out instead of 0x92.
  SimSettings s = OnPorts({3268}, 290);  // plain Login (0x84)
  s.record.built_in_code = 1;
  CommandReceiver& sim = AddSim(s);
  ASSERT_EQ(LoginIn(kLoopback, "bob", "9999"), 0);
  auto frames = sim.log().Snapshot();
  auto it = std::find_if(frames.begin(), frames.end(),
                         [](const LoggedFrame& f) { return f.direction == kIn && f.code == 0x84; });
  ASSERT_NE(it, frames.end());
  // The plain login payload is 60 bytes; offsets 52 to 55 carry the built-in code in place of the
  // user's code 9999, and byte 56 ends it with zero.
  ASSERT_EQ(it->payload.size(), 60u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&it->payload[52]), 4), "3170");
  EXPECT_EQ(it->payload[56], 0);
  // Neither the user's code nor the built-in one may appear in the client log.
  EXPECT_EQ(Log().find("9999"), std::string::npos);
  EXPECT_EQ(Log().find("3170"), std::string::npos);
}

TEST_F(ClientNetnsTest, WrongCodeGivesRejectionWithCodeMasked) {
  SimSettings s = OnPorts({3268});
  // A login answer of 0 makes the receiver reject the code.
  s.loginAnswer = 0;
  CommandReceiver& sim = AddSim(s);
  EXPECT_EQ(LoginIn(kLoopback, "carol", "secret77"), -6528301);
  EXPECT_EQ(Client().GetErrorCode(), -6528301);
  std::wstring text = Client().GetErrorText();
  // The error text names the user but shows the password as four asterisks and never the real one;
  // the size is printed only to help on failure.
  EXPECT_NE(text.find(L"User name = carol, Password = ****"), std::wstring::npos) << text.size();
  EXPECT_EQ(text.find(L"secret77"), std::wstring::npos);
  EXPECT_EQ(Client().GetStatus(), 200);  // the connection it opened is closed
  EXPECT_TRUE(sim.log().WaitFor(
      [](const LoggedFrame& f) { return f.kind == LoggedFrame::Kind::kClosed; }, 2s));
  std::string log = Log();
  // The log masks the password the same way.
  EXPECT_NE(log.find("****"), std::string::npos);
  EXPECT_EQ(log.find("secret77"), std::string::npos);
}

TEST_F(ClientNetnsTest, SupervisorAnswer255ClosesAndReportsOccupied) {
  SimSettings s = OnPorts({3268});
  // An answer of 255 to the supervisor login means another supervisor already holds the receiver.
  s.supervisorAnswer = 255;
  CommandReceiver& sim = AddSim(s);
  int r = 1;
  In([&] { r = Client().SupervisorLogin(kLoopback, "sup3rpw"); });
  EXPECT_EQ(r, -6528317);
  std::wstring text = Client().GetErrorText();
  EXPECT_NE(text.find(L"There is already a supervisor logged in."), std::wstring::npos);
  EXPECT_EQ(Client().GetStatus(), 200);
  EXPECT_TRUE(sim.log().WaitFor(
      [](const LoggedFrame& f) { return f.kind == LoggedFrame::Kind::kClosed; }, 2s));
  // The supervisor path never sends the 0x92 login request, and the supervisor password never
  // reaches the log.
  EXPECT_EQ(sim.log().Count(kIn, 0x92), 0);
  EXPECT_EQ(Log().find("sup3rpw"), std::string::npos);
}

TEST_F(ClientNetnsTest, LoginExCarriesVersionDependentFields) {
  struct Case {
    uint16_t version;
    uint8_t expectedPointInput;
  };
  // Versions 291 and 294 send point input type 10 whatever was set; from 295 the set value 30 goes
  // out.
  for (Case c : {Case{291, 10}, Case{294, 10}, Case{295, 30}}) {
    SCOPED_TRACE(c.version);
    sims_.clear();
    In([&] { client_.reset(); });
    CommandReceiver& sim = AddSim(OnPorts({3268}, c.version));
    // Set before the login so the values ride in the LoginEx payload.
    Client().SetPointInputType(30);
    Client().SetOSType(11);
    Client().SetAppType(12);
    Client().SetSidebar(5);
    ASSERT_EQ(LoginIn(kLoopback, "dave", "42"), 0);
    auto frames = sim.log().Snapshot();
    auto it = std::find_if(frames.begin(), frames.end(), [](const LoggedFrame& f) {
      return f.direction == kIn && f.code == 0x92;
    });
    ASSERT_NE(it, frames.end());
    const Bytes& p = it->payload;
    // Layout of the 128-byte LoginEx payload as checked: user name from 0, local IPv4 in network
    // order at 48, code from 52, OS type at 60, app type at 61, point input at 62, sidebar at 63,
    // fixed 1 and 0 at 64 and 65, a big-endian 32-bit value at 66 to 69, and eight name bytes
    // padded with zeros at 70.
    ASSERT_EQ(p.size(), 128u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.data()), 4), "dave");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[52]), 2), "42");
    uint32_t local;
    std::memcpy(&local, &p[48], 4);
    EXPECT_EQ(local, kLoopback);
    EXPECT_EQ(p[60], 11);
    EXPECT_EQ(p[61], 12);
    EXPECT_EQ(p[62], c.expectedPointInput);
    EXPECT_EQ(p[63], 5);
    EXPECT_EQ(p[64], 1);
    EXPECT_EQ(p[65], 0);
    // Bytes 66 to 69 are read most significant first, so the result does not depend on the host's
    // byte order.
    const uint32_t version = (p[66] << 24) | (p[67] << 16) | (p[68] << 8) | p[69];
    EXPECT_EQ(version, 130530u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[70]), 8), std::string("BMRSDK\0\0", 8));
    // Below 291 the plain login goes out instead (checked in BuiltInCodeFlagSendsBuiltInCode).
  }
}

TEST_F(ClientNetnsTest, FailedCapabilityReadClosesTheSession) {
  CommandReceiver& sim = AddSim(OnPorts({3268}));
  // Round after round: the close notice of the connection the receiver dropped must never end
  // the login that follows at once (and most likely gets the same descriptor number).
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    // The receiver drops the connection instead of answering the capability read 0x80, so the
    // login must fail and leave status 200.
    sim.SetRule(0x80, facade_test::CloseInstead());
    EXPECT_LT(LoginIn(kLoopback, "erin", "1"), 0);
    EXPECT_EQ(Client().GetStatus(), 200);
    // The next login starts afresh.
    sim.SetRule(0x80, facade_test::AnswerRule{});
    ASSERT_EQ(LoginIn(kLoopback, "erin", "1"), 0) << Log();
    EXPECT_EQ(Client().GetStatus(), 0);
    In([&] { Client().Logout(); });
  }
}

TEST_F(ClientNetnsTest, ValuesAndMessages) {
  // Version 287 is high enough for ForwardMessage but below the 296 the sender count needs.
  CommandReceiver& sim = AddSim(OnPorts({3268}, 287));
  ASSERT_EQ(LoginIn(kLoopback, "frank", "1"), 0);
  In([&] {
    QZSClient& c = Client();
    char buffer[8];
    // Pre-filled with '#' so any byte written past the length limit would show.
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(c.GetValue("name", buffer, 4), 0);
    EXPECT_EQ(std::string(buffer, 8), "ABCD####");  // at most length bytes

    // ChangeValue returns the receiver's answer byte, 1 here; once the rule makes it answer 0 the
    // call fails with an error naming key and value.
    EXPECT_EQ(c.ChangeValue("ssid", "net", 5), 1);
    sim.SetRule(0x96, facade_test::AnswerByte(0));
    EXPECT_EQ(c.ChangeValue("ssid", "other", 5), -6528321);
    std::wstring text = c.GetErrorText();
    EXPECT_NE(text.find(L"name:ssid, value:other"), std::wstring::npos);

    int status = 0;
    // The status is the receiver's answer; the simulated receiver is expected to report 0x1234.
    EXPECT_EQ(c.GetDeviceStatus(&status), 0);
    EXPECT_EQ(status, 0x1234);

    // Version 287 forwards; sender count needs 296.
    const uint8_t body[3] = {7, 8, 9};
    EXPECT_EQ(c.ForwardMessage(5, 3, body), 0);
    EXPECT_EQ(c.GetSenderCount(), -6527005);
    EXPECT_NE(std::wstring(c.GetErrorText()).find(L"GetSenderCount"), std::wstring::npos);
  });
  // The forward asks for no reply, so the test waits for the frame to arrive before reading the
  // log.
  ASSERT_TRUE(sim.log().WaitForFrame(kIn, 0xC0, 2s));
  auto frames = sim.log().Snapshot();
  auto it = std::find_if(frames.begin(), frames.end(),
                         [](const LoggedFrame& f) { return f.direction == kIn && f.code == 0xC0; });
  ASSERT_NE(it, frames.end());
  EXPECT_EQ(it->payload[8], 1);  // no reply wanted
  // The three-byte body starts at payload offset 32, so its first byte 7 sits there.
  EXPECT_EQ(it->payload[32], 7);
}

// The sender count is the receiver's answer, kept as the client's code too.
TEST_F(ClientNetnsTest, SenderCountIsTheAnswerAndTheCode) {
  AddSim(OnPorts({3268}, 298));
  ASSERT_EQ(LoginIn(kLoopback, "frank", "1"), 0);
  In([&] {
    // The count 3 comes back both as the result and as the stored error code.
    EXPECT_EQ(Client().GetSenderCount(), 3);
    EXPECT_EQ(Client().GetErrorCode(), 3);
  });
}

TEST_F(ClientNetnsTest, ForwardMessageRefusedBelow287) {
  // Version 286 is below the 287 ForwardMessage needs, so the call fails before sending: the
  // receiver logs no 0xC0.
  CommandReceiver& sim = AddSim(OnPorts({3268}, 286));
  ASSERT_EQ(LoginIn(kLoopback, "gina", "1"), 0);
  int r = 1;
  std::string reply;
  In([&] { r = Client().ForwardMessage(5, "hello", reply); });
  EXPECT_EQ(r, -6527005);
  EXPECT_NE(std::wstring(Client().GetErrorText()).find(L"ForwardMessage"), std::wstring::npos);
  EXPECT_EQ(sim.log().Count(kIn, 0xC0), 0);
}

// While a request waits for its answer, every locked operation called from a window message
// pumped by that wait returns 0 and sends nothing.
TEST_F(ClientNetnsTest, BusyClientDropsEveryLockedOperation) {
  CommandReceiver& sim = AddSim(OnPorts({3268}, 298));
  ASSERT_EQ(LoginIn(kLoopback, "hal", "1"), 0);
  // The answer byte 1 comes after 1500 ms, long enough for the posted message to be handled while
  // the slow ChangeValue waits.
  sim.SetRule(0x96, facade_test::AnswerByte(1, 1500ms));
  // The window procedure is a lambda without captures, so it reaches the client and the result
  // list only through these statics.
  static QZSClient* target = nullptr;
  static std::vector<std::pair<std::string, int>>* results = nullptr;
  std::vector<std::pair<std::string, int>> seen;
  target = &Client();
  results = &seen;
  In([&] {
    beamora::ui::WNDCLASS wc;
    wc.lpszClassName = L"BusyProbe";
    wc.lpfnWndProc = [](beamora::ui::HWND h, beamora::ui::UINT m, beamora::ui::WPARAM w,
                        beamora::ui::LPARAM l) -> beamora::ui::LRESULT {
      if (m != beamora::ui::WM_USER) return beamora::ui::DefWindowProc(h, m, w, l);
      QZSClient& c = *target;
      // Each result is stored as r × 1000 plus 1 if an error code is set afterwards; 0 thus means
      // the call returned 0 and left no error, while a return of 1 with an error would read 1001.
      auto note = [&](const char* name, int r) {
        results->emplace_back(name, r * 1000 + (c.GetErrorCode() == 0 ? 0 : 1));
      };
      // Records 0 when the client reports busy inside the wait, and 99000 or 99001 otherwise.
      note("busy", c.IsBusy() ? 0 : 99);
      note("Login", c.Login(kLoopback, "hal", "1"));
      note("LoginOther", c.Login(NetIp("127.0.0.2"), "hal", "1"));
      note("SupervisorLogin", c.SupervisorLogin(kLoopback, "x"));
      int status = 0;
      note("GetDeviceStatus", c.GetDeviceStatus(&status));
      note("GetSenderCount", c.GetSenderCount());
      char buf[4];
      note("GetValue", c.GetValue("k", buf, 4));
      note("ChangeValue", c.ChangeValue("k", "v", 1));
      const uint8_t body[2] = {1, 2};
      note("ForwardMessage", c.ForwardMessage(1, 2, body));
      std::string reply;
      note("ForwardMessageReply", c.ForwardMessage(1, 2, body, reply));
      note("ForwardMessageText", c.ForwardMessage(1, "ab", reply));
      note("HideScreen", c.HideScreen());
      // A readable file passes the file check; the start is what gets dropped.
      note("PlayImageFile", c.PlayImageFile(L"/proc/self/exe", 0x80));
      note("StartPlayImage", c.StartPlayImage(0x80));
      // Dropped calls clear an error left from before.
      const std::pair<const char*, std::function<int()>> clearing[] = {
          {"StopPlayImage", [&] { return c.StopPlayImage(); }},
          {"PausePlayImage", [&] { return c.PausePlayImage(); }},
          {"RefreshScreenImage", [&] { return c.RefreshScreenImage(); }},
          {"GetMediaDuration", [&] { return c.GetMediaDuration(); }},
          {"StopAll",
           [&] {
             c.StopAll();
             return 0;
           }},
      };
      for (const auto& [name, call] : clearing) {
        // Each call first gets a fresh error set, so a noted 0 shows the dropped call cleared it.
        c.SetError(-6528399, nullptr, nullptr, __LINE__, __FILE__);
        note(name, call());
      }
      c.Logout();
      // Logout is noted through the status it leaves, 0 while the session still stands.
      note("Logout", c.GetStatus());
      return 0;
    };
    ASSERT_TRUE(beamora::ui::RegisterClass(wc));
    beamora::ui::HWND hwnd =
        beamora::ui::CreateWindowEx(0, L"BusyProbe", L"", 0, 0, 0, 0, 0, nullptr, 0, nullptr);
    ASSERT_NE(hwnd, nullptr);
    // Posted before the slow ChangeValue, so it is already queued when the wait starts pumping
    // messages.
    ASSERT_TRUE(beamora::ui::PostMessage(hwnd, beamora::ui::WM_USER, 0, 0));
    // After the delayed answer the slow ChangeValue itself returns the answer byte 1.
    EXPECT_EQ(Client().ChangeValue("slow", "1", 5), 1);
    beamora::ui::DestroyWindow(hwnd);
    beamora::ui::UnregisterClass(L"BusyProbe");
  });
  const std::vector<std::pair<std::string, int>> expected = {{"busy", 0},
                                                             {"Login", 0},
                                                             {"LoginOther", 0},
                                                             {"SupervisorLogin", 0},
                                                             {"GetDeviceStatus", 0},
                                                             {"GetSenderCount", 0},
                                                             {"GetValue", 0},
                                                             {"ChangeValue", 0},
                                                             {"ForwardMessage", 0},
                                                             {"ForwardMessageReply", 0},
                                                             {"ForwardMessageText", 0},
                                                             {"HideScreen", 0},
                                                             {"PlayImageFile", 0},
                                                             {"StartPlayImage", 0},
                                                             {"StopPlayImage", 0},
                                                             {"PausePlayImage", 0},
                                                             {"RefreshScreenImage", 0},
                                                             {"GetMediaDuration", 0},
                                                             {"StopAll", 0},
                                                             {"Logout", 0}};
  EXPECT_EQ(seen, expected);
  // Of these request codes only 0x92 appears, once, from the real login before the wait; none of
  // the dropped calls sent anything.
  for (uint8_t code : {0x82, 0x92, 0xB0, 0xBC, 0x98, 0xC0, 0x9C, 0x8A, 0x8C, 0x86, 0x88, 0xB8}) {
    EXPECT_EQ(sim.log().Count(kIn, code), code == 0x92 ? 1 : 0) << int(code);
  }
  // The only 0x96 is the slow ChangeValue itself.
  EXPECT_EQ(sim.log().Count(kIn, 0x96), 1);
  EXPECT_EQ(Client().GetStatus(), 0);  // Logout was dropped too
}

}  // namespace
