// Logging in to receiver-sim on its fixed command port, inside a network namespace of the
// test's own: the login dialog's loop (a refused connect and a wrong code ask again), the
// built-in code, and the connect with a saved profile.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>

#include "CommandReceiver.h"
#include "NetnsPair.h"
#include "QZSClient.h"
#include "ReceiverLogin.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/net/Ipv4Address.h"

namespace {

using beamora::sim::CommandReceiver;
using beamora::sim::CommandReceiverOptions;
using beamora::sim::LoggedFrame;
using beamora::test::NetnsPair;
using beamora::test::NetnsSide;
using namespace std::chrono_literals;

const uint32_t kLoopback = htonl(0x7F000001);

// The window as the login sees it: typed answers for each dialog, and what it was shown.
class Host : public LoginHost {
 public:
  // Records each dialog's receiver name and address, then answers with the next typed user and
  // code; when nothing is left it returns false, as a cancelled dialog, which ends the login's
  // asking loop.
  bool RunLoginDialog(const std::wstring& name, uint32_t& address, std::wstring& user,
                      std::wstring& code) override {
    dialogs.push_back({name, address});
    if (typed.empty()) return false;
    user = typed.front().first;
    code = typed.front().second;
    typed.pop_front();
    return true;
  }
  // Messages are kept as "title text" in decimal resource ids, e.g. "65292 65273".
  void ShowMessage(beamora::ui::UINT title, beamora::ui::UINT text) override {
    messages.push_back(std::to_string(title) + " " + std::to_string(text));
  }
  void ShowClientError(int code) override { errors.push_back(code); }
  // Counts the calls, so a test can check that a successful login ends an expected reboot's wait
  // exactly once.
  void ClearRebootExpected() override { ++rebootCleared; }

  std::deque<std::pair<std::wstring, std::wstring>> typed;
  std::vector<std::pair<std::wstring, uint32_t>> dialogs;
  std::vector<std::string> messages;
  std::vector<int> errors;
  int rebootCleared = 0;
};

class ReceiverLoginNetnsTest : public ::testing::Test {
 protected:
  // A fresh namespace pair for each test; if it cannot be set up, the test stops here with the
  // pair's error.
  void SetUp() override {
    BEAMORA_REQUIRE_NETNS();
    net_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(net_->ok()) << net_->error();
  }
  // The client is destroyed inside side A, where it was created, and the simulator must report an
  // empty list of departures; the namespaces go last, since the client and the simulator run
  // inside them.
  void TearDown() override {
    In([&] { client_.reset(); });
    if (sim_) {
      EXPECT_EQ(sim_->Departures(), std::vector<std::string>{});
    }
    sim_.reset();
    net_.reset();
  }
  // Runs fn inside side A; when net_ was never made, fn is not run at all.
  void In(const std::function<void()>& fn) {
    if (net_) net_->RunIn(NetnsSide::kA, fn);
  }
  // A receiver on command port 3268 named "Room ①" in UTF-8; with a built-in code it expects 3170,
  // otherwise 4821. Start must return 0 for the test to go on.
  CommandReceiver& StartSim(uint8_t builtInCode = 0) {
    CommandReceiverOptions o;
    o.ports = {3268};
    o.record.name = "Room \xE2\x91\xA0";
    o.record.built_in_code = builtInCode;
    o.login_code = builtInCode ? "3170" : "4821";
    sim_ = std::make_unique<CommandReceiver>(o);
    int started = -1;
    In([&] { started = sim_->Start(); });
    EXPECT_EQ(started, 0);
    return *sim_;
  }
  // Each call makes a new client inside side A and logs in to the given address text; nullptr
  // leaves the address to the selection.
  LoginOutcome Login(const char* address) {
    LoginOutcome outcome;
    In([&] {
      client_ = std::make_unique<QZSClient>();
      ReceiverLogin login(client_.get(), selection, host);
      outcome = login.LoginReceiver(address);
    });
    return outcome;
  }
  // The login codes the receiver was sent, in order.
  std::vector<std::string> CodesSent() const {
    std::vector<std::string> codes;
    // Frames received by the simulator with code 0x84 or 0x92; the code text is read from payload
    // offset 52, at most 8 bytes, stopping at the first zero, so "4821" followed by zeros gives
    // "4821".
    for (const LoggedFrame& f : sim_->log().Snapshot()) {
      if (f.direction == LoggedFrame::Direction::kIn && (f.code == 0x84 || f.code == 0x92)) {
        const auto begin = f.payload.begin() + 52;
        codes.emplace_back(begin, std::find(begin, begin + 8, uint8_t{0}));
      }
    }
    return codes;
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  beamora::test::Watchdog watchdog_{90s, "receiver login netns test"};
  std::unique_ptr<NetnsPair> net_;
  std::unique_ptr<CommandReceiver> sim_;
  std::unique_ptr<QZSClient> client_;
  ReceiverSelection selection;
  Host host;
};

// The first typed code, 0000, is refused with error -6528301 and the dialog asks again; the
// second, 4821, logs in, so two dialogs and two sent codes are expected.
TEST_F(ReceiverLoginNetnsTest, AWrongCodeAsksAgainAndTheRightOneLogsIn) {
  StartSim();
  host.typed = {{L"alice", L"0000"}, {L"alice", L"4821"}};
  const LoginOutcome outcome = Login("127.0.0.1");
  ASSERT_TRUE(outcome.ok);
  ASSERT_EQ(host.dialogs.size(), 2u);
  EXPECT_EQ(host.dialogs[0].second, kLoopback);
  EXPECT_EQ(host.errors, std::vector<int>{-6528301});  // "Incorrect LOGIN CODE"
  EXPECT_TRUE(host.messages.empty());
  EXPECT_EQ(CodesSent(), (std::vector<std::string>{"0000", "4821"}));
  EXPECT_EQ(host.rebootCleared, 1);
  // The record names the receiver; the profile keeps the typed code and the user.
  EXPECT_EQ(selection.deviceName, L"Room \u2460");
  EXPECT_EQ(selection.deviceName8, "Room \xE2\x91\xA0");
  EXPECT_EQ(selection.address, kLoopback);
  EXPECT_EQ(selection.builtInCode, 0);
  EXPECT_EQ(outcome.profile.profileName, L"Room \u2460");
  EXPECT_EQ(outcome.profile.serverIp, L"127.0.0.1");
  EXPECT_EQ(outcome.profile.userName, L"alice");
  EXPECT_EQ(outcome.profile.loginCode, L"4821");
  In([&] { EXPECT_NE(client_->GetStatus(), 200); });
}

// No simulator is started, so the connect is refused: message 65292/65273 is shown and the dialog
// is asked again, and that second dialog has nothing typed and cancels.
TEST_F(ReceiverLoginNetnsTest, NobodyListeningShowsTheConnectMessageAndAsksAgain) {
  host.typed = {{L"alice", L"4821"}};
  const LoginOutcome outcome = Login("127.0.0.1");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(host.messages, std::vector<std::string>{"65292 65273"});
  EXPECT_EQ(host.dialogs.size(), 2u);  // the second one was cancelled
  EXPECT_TRUE(host.errors.empty());
}

// Nothing is typed, so the first dialog cancels and no code reaches the receiver.
TEST_F(ReceiverLoginNetnsTest, CancelledDialogLogsNothingIn) {
  StartSim();
  const LoginOutcome outcome = Login("127.0.0.1");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(host.dialogs.size(), 1u);
  EXPECT_TRUE(CodesSent().empty());
}

TEST_F(ReceiverLoginNetnsTest, ABuiltInCodeReceiverIsNotAskedAndSavesNoCode) {
  StartSim(1);
  selection.builtInCode = 1;
  selection.address = kLoopback;
  selection.deviceName = L"Room \u2460";
  const LoginOutcome outcome = Login(nullptr);
  ASSERT_TRUE(outcome.ok);
  EXPECT_TRUE(host.dialogs.empty());
  EXPECT_EQ(CodesSent(), std::vector<std::string>{"3170"});
  EXPECT_TRUE(outcome.profile.loginCode.empty());
  EXPECT_EQ(outcome.profile.profileName, L"Room \u2460");
  EXPECT_EQ(outcome.profile.serverIp, L"127.0.0.1");
  EXPECT_FALSE(outcome.profile.userName.empty());
}

// The typed code 1111 is replaced by 3170 once the receiver's record marks its code as built-in;
// the selection then holds builtInCode 1 and the profile keeps no code.
TEST_F(ReceiverLoginNetnsTest, AfterALoginARecordWithByte97MakesTheCodeBuiltIn) {
  StartSim(1);
  host.typed = {{L"alice", L"1111"}};
  const LoginOutcome outcome = Login("127.0.0.1");
  ASSERT_TRUE(outcome.ok);
  // The client sent the receiver's own code in place of the typed one.
  EXPECT_EQ(CodesSent(), std::vector<std::string>{"3170"});
  EXPECT_EQ(selection.builtInCode, 1);
  EXPECT_TRUE(outcome.profile.loginCode.empty());
}

// A connect with a saved user and code shows no dialog; the user comes back in UTF-8, ü as C3 BC,
// and the device name is taken from the receiver's record.
TEST_F(ReceiverLoginNetnsTest, ProfileConnectLogsInWithTheSavedCode) {
  StartSim();
  LoginOutcome outcome;
  In([&] {
    client_ = std::make_unique<QZSClient>();
    ReceiverSearch search;
    ReceiverLogin login(client_.get(), selection, host);
    outcome = login.ConnectWithProfile(L"127.0.0.1", L"J\u00FCrgen", L"4821", search);
  });
  ASSERT_TRUE(outcome.ok);
  EXPECT_TRUE(host.dialogs.empty());
  EXPECT_EQ(CodesSent(), std::vector<std::string>{"4821"});
  EXPECT_EQ(selection.userName8, "J\xC3\xBCrgen");
  EXPECT_EQ(selection.deviceName, L"Room \u2460");
}

}  // namespace
