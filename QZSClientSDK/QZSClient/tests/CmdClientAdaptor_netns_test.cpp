// A lost command connection reaching the facade after a login, against receiver-sim's command
// side in a network namespace of its own (the login's fixed ports). The events alone are tested
// without a login in CmdClientAdaptor_e2e_test.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "FacadeSim.h"
#include "NetnsPair.h"
#include "QZSClient.h"
#include "RecordingClient.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/net/Ipv4Address.h"

namespace {

using beamora::test::NetnsPair;
using beamora::test::NetnsSide;
using facade_test::CommandReceiver;
using facade_test::RecordingClient;
using facade_test::SimSettings;
using namespace std::chrono_literals;

const uint32_t kLoopback = htonl(*beamora::net::Ipv4FromText("127.0.0.1"));

class AdaptorNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_NETNS();
    net_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(net_->ok()) << net_->error();
    SimSettings s;
    s.ports = {3268};
    s.record.protocol_version = 298;
    sim_ = facade_test::MakeReceiver(s);
    int started = -1;
    In([&] { started = sim_->Start(); });
    ASSERT_EQ(started, 0);
    client_ = std::make_unique<RecordingClient>();
    int r = -1;
    In([&] { r = client_->Login(kLoopback, "alice", "1234"); });
    ASSERT_EQ(r, 0) << client_->GetErrorCode();
  }
  void TearDown() override {
    In([&] { client_.reset(); });
    sim_.reset();
    net_.reset();
  }
  void In(const std::function<void()>& fn) {
    if (net_) net_->RunIn(NetnsSide::kA, fn);
  }

  std::unique_ptr<NetnsPair> net_;
  std::unique_ptr<CommandReceiver> sim_;
  std::unique_ptr<RecordingClient> client_;
  beamora::test::Watchdog watchdog_{60s, "adaptor netns test"};
};

TEST_F(AdaptorNetnsTest, DroppedCommandSocketLogsOutAndReportsTheChannelError) {
  sim_->Close();
  ASSERT_TRUE(client_->WaitFor("close "));
  const std::vector<std::string> lines = client_->Lines();
  ASSERT_EQ(lines.size(), 1u);
  // Logged out before the callback, which sees the error that ended the channel, not Logout's.
  EXPECT_EQ(lines[0].rfind("close 200 -", 0), 0u) << lines[0];
  EXPECT_EQ(client_->GetStatus(), 200);
  EXPECT_LT(client_->GetErrorCode(), 0);
}

}  // namespace
