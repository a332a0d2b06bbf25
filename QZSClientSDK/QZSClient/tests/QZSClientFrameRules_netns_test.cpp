// What a full-screen start asks of the receiver before any image flows, read from its frame-buffer
// request (0xBA: width and height at bytes 0-3, the coding at byte 7): the coding the H.264 size
// rule picks, and the frame fitted to the capture under an enlarge factor. A scripted capture
// source of the size each case needs stands in for the screen; the receiver has no image side, so
// each start ends after the request (its image connection fails), which these cases do not look at.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CodecLibraryHandles.h"
#include "FacadeSim.h"
#include "NetnsPair.h"
#include "QZSClient.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/net/Ipv4Address.h"
#include "shotrkit/CaptureSource.h"
#include "shotrkit/SyntheticCaptureSource.h"

namespace {

using beamora::sim::LoggedFrame;
using beamora::test::NetnsPair;
using beamora::test::NetnsSide;
using facade_test::Bytes;
using facade_test::CommandReceiver;
using facade_test::SimSettings;
using namespace std::chrono_literals;

const uint32_t kLoopback = htonl(*beamora::net::Ipv4FromText("127.0.0.1"));

struct Receiver {
  int width = 1920, height = 1080;
  uint16_t version = 298;
  std::string model = "SingleUser";
  uint8_t flags2 = 0;
};
struct Client {
  int captureWidth = 1280, captureHeight = 720;
  int preBufTime = 5;
  int jpegQuality = 85;
  int enlarge = 1;
};

class FrameRulesNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_NETNS();
    CodecLibraryHandles::LoadAll();
    if (!CodecLibraryHandles::HasMotionenc() || !CodecLibraryHandles::HasStillcodec()) {
      GTEST_SKIP() << "the encoder libraries are not built";
    }
    net_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(net_->ok()) << net_->error();
  }
  void TearDown() override { SetCaptureSourceFactory(nullptr); }

  // The frame-buffer request's payload of one full-screen start.
  Bytes FrameBufferRequest(const Receiver& r, const Client& c) {
    CaptureScript script;
    script.screen_width = c.captureWidth;
    script.screen_height = c.captureHeight;
    SetCaptureSourceFactory([script] { return std::make_unique<SyntheticCaptureSource>(script); });
    SimSettings s;
    s.ports = {3268};
    s.record.protocol_version = r.version;
    s.record.model = r.model;
    auto options = facade_test::ReceiverOptions(s);
    options.caps.codings = {2, 4, 7};
    options.caps.image_width = options.caps.width = static_cast<uint16_t>(r.width);
    options.caps.image_height = options.caps.height = static_cast<uint16_t>(r.height);
    options.caps.flags1 = 0x08;
    options.caps.flags2 = r.flags2;
    CommandReceiver sim(options);
    Bytes payload;
    net_->RunIn(NetnsSide::kA, [&] {
      ASSERT_EQ(sim.Start(), 0);
      QZSClient client;
      client.SetPreBufTime(c.preBufTime);
      client.SetJpegQuality(c.jpegQuality);
      client.SetEnlargeFactor(c.enlarge);
      ASSERT_EQ(client.Login(kLoopback, "alice", "1234"), 0);
      client.StartPlayImage(0x80);
      client.Logout();
    });
    for (const LoggedFrame& f : sim.log().Snapshot()) {
      if (f.direction == LoggedFrame::Direction::kIn && f.code == 0xBA) payload = f.payload;
    }
    return payload;
  }

  std::unique_ptr<NetnsPair> net_;
  beamora::test::Watchdog watchdog_{90s, "frame rules netns test"};
};

TEST_F(FrameRulesNetnsTest, H264SizeRule) {
  const struct {
    const char* name;
    Receiver receiver;
    Client client;
    uint8_t coding;
  } cases[] = {
      {"no pre-buffering: JPEG", {}, {1280, 720, 0}, 4},
      {"area 921,600 at quality 85", {}, {1280, 720}, 7},
      {"area 480,000 at quality 85", {}, {800, 600}, 7},
      {"area 479,200 at quality 85", {}, {800, 599}, 4},
      {"area 737,280 at quality 80", {}, {1024, 720, 5, 80}, 4},
      {"area 738,304 at quality 80", {}, {1024, 721, 5, 80}, 7},
      {"the receiver's frame bounds the area", {1024, 468}, {1280, 720}, 4},
      {"early maker's receiver without a model", {1920, 1080, 291, ""}, {1280, 720}, 4},
      {"same without a model from 292", {1920, 1080, 292, ""}, {1280, 720}, 7},
      {"receiver exempt from the size rule",
       {1920, 1080, 298, "SingleUser", 0x10},
       {640, 480, 0},
       7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes payload = FrameBufferRequest(c.receiver, c.client);
    ASSERT_GE(payload.size(), 8u);
    EXPECT_EQ(payload[7], c.coding);
  }
}

TEST_F(FrameRulesNetnsTest, FittedFrameUnderTheEnlargeFactor) {
  const struct {
    int enlarge;
    int width, height;  // asked of the receiver
  } cases[] = {
      {0, 1280, 960},  // below 1 counts as 1: the receiver's own frame
      {1, 1280, 960},
      {2, 640, 480},  // the doubled capture fills the frame, in capture pixels
      {3, 640, 480},  // too large: the receiver's aspect, divided back
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.enlarge);
    const Bytes payload =
        FrameBufferRequest({1280, 960, 298, "SingleUser", 0}, {640, 480, 0, 85, c.enlarge});
    ASSERT_GE(payload.size(), 4u);
    EXPECT_EQ(payload[0] << 8 | payload[1], c.width);
    EXPECT_EQ(payload[2] << 8 | payload[3], c.height);
  }
}

}  // namespace
