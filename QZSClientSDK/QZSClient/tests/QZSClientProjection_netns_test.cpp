// The screen of a private Xvfb projected through the facade to receiver-sim, end to end: the
// receiver's frame buffer against the X root window per coding, the split positions, a refresh,
// an older receiver's start request, reading a receiver's record with and without a session,
// and a login to a second receiver. Login needs the fixed command port 3268, so the receivers
// and the client share a network namespace of their own.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ChildProgram.h"
#include "CodecLibraryHandles.h"
#include "DesktopPicture.h"
#include "FacadeSim.h"
#include "ImageChannel.h"
#include "NetnsPair.h"
#include "QZSClient.h"
#include "RootPicture.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "XvfbServer.h"
#include "beamora/net/Ipv4Address.h"
#include "shotrkit/CaptureSource.h"
#include "shotrkit/ShotrX11.h"

// Xlib last: its macros (ProtocolVersion, Status, None) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#undef ProtocolVersion

namespace {

using beamora::sim::ImageChannel;
using beamora::sim::ImageChannelOptions;
using beamora::sim::ImageRecordSeen;
using beamora::sim::LoggedFrame;
using beamora::test::NetnsPair;
using beamora::test::NetnsSide;
using facade_test::Bytes;
using facade_test::CommandReceiver;
using facade_test::SimSettings;
using namespace std::chrono_literals;

constexpr int kWidth = 640, kHeight = 480;

// Polls done until it holds (a receiver's connection count changes on its own loop thread).
bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5000ms) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

uint32_t Address(const char* text) { return htonl(*beamora::net::Ipv4FromText(text)); }

// Reads the root window back.
class RootPicture {
 public:
  // The root window as 32-bit B, G, R, X.
  static std::vector<uint8_t> Read() {
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return {};
    XImage* image =
        XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t p = static_cast<uint32_t>(XGetPixel(image, x, y));
        std::memcpy(&out[(size_t(y) * kWidth + x) * 4], &p, 4);
      }
    }
    XDestroyImage(image);
    XCloseDisplay(dpy);
    return out;
  }
};

class ProjectionNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_NETNS();
    xvfb_ = std::make_unique<beamora::test::XvfbServer>(std::to_string(kWidth) + "x" +
                                                        std::to_string(kHeight) + "x24");
    if (!xvfb_->ok()) GTEST_SKIP() << xvfb_->error();
    int width = 0, height = 0;
    std::string why;
    ASSERT_TRUE(beamora::test::PaintRootPicture(&width, &height, &why)) << why;
    CodecLibraryHandles::LoadAll();
    SetCaptureSourceFactory([] { return MakeX11CaptureSource(); });
    net_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(net_->ok()) << net_->error();
  }
  void TearDown() override {
    In([&] { client_.reset(); });
    for (auto& image : images_) image->Stop();
    images_.clear();
    sims_.clear();
    net_.reset();
    SetCaptureSourceFactory(nullptr);
    xvfb_.reset();
  }
  void In(const std::function<void()>& fn) {
    if (net_) net_->RunIn(NetnsSide::kA, fn);
  }

  // A receiver at address whose frame is the screen's size; version decides the start request,
  // the handshake and whether it takes frame-buffer requests.
  CommandReceiver& AddReceiver(const std::string& address, const Bytes& codings,
                               uint16_t version = 298) {
    SimSettings s;
    s.address = address;
    s.ports = {3268};
    s.record.protocol_version = version;
    auto options = facade_test::ReceiverOptions(s);
    options.caps.codings = codings;
    options.caps.image_width = options.caps.width = kWidth;
    options.caps.image_height = options.caps.height = kHeight;
    options.caps.flags1 = 0x08;
    sims_.push_back(std::make_unique<CommandReceiver>(options));
    int started = -1;
    In([&] { started = sims_.back()->Start(); });
    EXPECT_EQ(started, 0);
    ImageChannelOptions o;
    o.address = address;
    o.ports = {515};
    o.handshake = version > 281;
    o.frame_width = kWidth;
    o.frame_height = kHeight;
    images_.push_back(std::make_unique<ImageChannel>(o));
    In([&] { started = images_.back()->Start(); });
    EXPECT_EQ(started, 0);
    return *sims_.back();
  }
  int Login(const char* address) {
    if (!client_) {
      client_ = std::make_unique<QZSClient>();
      // The root window as X gives it back holds no cursor.
      client_->SetCursorMode(0);
    }
    int r = -1;
    In([&] { r = client_->Login(Address(address), "alice", "1234"); });
    return r;
  }
  int Start(uint8_t position) {
    int r = 1;
    In([&] { r = client_->StartPlayImage(position); });
    return r;
  }
  ImageChannel& image(size_t i = 0) { return *images_.at(i); }

  // The best PSNR the receiver's frame reached against the root window before timeout, once it
  // reached at least minimum.
  double WaitForPsnr(double minimum, std::chrono::seconds timeout) {
    const std::vector<uint8_t> root = RootPicture::Read();
    const auto end = std::chrono::steady_clock::now() + timeout;
    double psnr = 0;
    while (std::chrono::steady_clock::now() < end) {
      const std::vector<uint8_t> frame = image().frame().Snapshot();
      if (frame.size() >= root.size()) {
        psnr = beamora::test::Psnr(frame.data(), kWidth * 4, 4, root.data(), kWidth * 4, 4, kWidth,
                                   kHeight);
        if (psnr >= minimum) return psnr;
      }
      std::this_thread::sleep_for(50ms);
    }
    return psnr;
  }

  std::vector<uint8_t> Requests(CommandReceiver& sim, const std::vector<uint8_t>& wanted) {
    std::vector<uint8_t> codes;
    for (const LoggedFrame& f : sim.log().Snapshot()) {
      if (f.direction == LoggedFrame::Direction::kIn && f.kind == LoggedFrame::Kind::kFrame &&
          std::find(wanted.begin(), wanted.end(), f.code) != wanted.end()) {
        codes.push_back(f.code);
      }
    }
    return codes;
  }

  std::unique_ptr<beamora::test::XvfbServer> xvfb_;
  std::unique_ptr<NetnsPair> net_;
  std::vector<std::unique_ptr<CommandReceiver>> sims_;
  std::vector<std::unique_ptr<ImageChannel>> images_;
  std::unique_ptr<QZSClient> client_;
  beamora::test::Watchdog watchdog_{120s, "projection netns test"};
};

TEST_F(ProjectionNetnsTest, ReceiverFrameEqualsTheScreenPerCoding) {
  const struct {
    const char* name;
    int preference;
    uint8_t coding;
    double minPsnr;  // infinity: exact
  } cases[] = {
      {"raw", 2, 2, INFINITY},
      {"JPEG", 4, 4, 35.0},
      {"H.264", 7, 7, 30.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AddReceiver("127.0.0.1", {2, 4, 7});
    ASSERT_EQ(Login("127.0.0.1"), 0);
    client_->SetImageCoding(c.preference);
    ASSERT_EQ(Start(0x80), 0) << client_->GetErrorCode();
    EXPECT_EQ(client_->GetImageCoding(), c.coding);
    EXPECT_GE(WaitForPsnr(c.minPsnr, 20s), c.minPsnr);
    EXPECT_GT(image().Stats().by_coding[c.coding], 0);
    EXPECT_EQ(Requests(*sims_.back(), {0x8A, 0x8C, 0xBA, 0xB6}),
              (std::vector<uint8_t>{0x8A, 0x8C, 0xBA, 0xB6}));
    In([&] { client_.reset(); });
    images_.back()->Stop();
    images_.clear();
    sims_.clear();
  }
}

TEST_F(ProjectionNetnsTest, SplitPositionFillsOnlyItsQuadrant) {
  for (uint8_t position = 1; position <= 4; ++position) {
    SCOPED_TRACE(static_cast<int>(position));
    AddReceiver("127.0.0.1", {2, 4});
    ASSERT_EQ(Login("127.0.0.1"), 0);
    ASSERT_EQ(Start(position), 0) << client_->GetErrorCode();
    EXPECT_EQ(client_->GetImageCoding(), 2);  // a split position takes raw when listed
    ASSERT_TRUE(image().WaitForRecords(1, 10000ms));
    const int x0 = position == 2 || position == 4 ? kWidth / 2 : 0;
    const int y0 = position == 3 || position == 4 ? kHeight / 2 : 0;
    int64_t area = 0;
    for (const ImageRecordSeen& r : image().Records()) {
      EXPECT_GE(r.left, x0);
      EXPECT_GE(r.top, y0);
      EXPECT_LT(r.right, x0 + kWidth / 2);
      EXPECT_LT(r.bottom, y0 + kHeight / 2);
      area += int64_t{r.right - r.left + 1} * (r.bottom - r.top + 1);
    }
    EXPECT_GT(area, 0);
    // No clear of the receiver's screen for a split position.
    EXPECT_EQ(Requests(*sims_.back(), {0xB6}), std::vector<uint8_t>{});
    In([&] { client_.reset(); });
    images_.back()->Stop();
    images_.clear();
    sims_.clear();
  }
}

TEST_F(ProjectionNetnsTest, RefreshSendsTheWholeScreenAgain) {
  AddReceiver("127.0.0.1", {2});
  ASSERT_EQ(Login("127.0.0.1"), 0);
  ASSERT_EQ(Start(0x80), 0);
  ASSERT_TRUE(std::isinf(WaitForPsnr(INFINITY, 20s)));
  const size_t before = image().Records().size();
  In([&] { EXPECT_EQ(client_->RefreshScreenImage(), 0); });
  // The static screen sends nothing by itself: what comes now is the refresh, all of it.
  const auto covered = [&] {
    int64_t area = 0;
    const std::vector<ImageRecordSeen> records = image().Records();
    for (size_t i = before; i < records.size(); ++i) {
      area += int64_t{records[i].right - records[i].left + 1} *
              (records[i].bottom - records[i].top + 1);
    }
    return area;
  };
  EXPECT_TRUE(Eventually([&] { return covered() >= int64_t{kWidth} * kHeight; }, 10000ms));
}

TEST_F(ProjectionNetnsTest, OlderReceiverGetsThePlainStartRequest) {
  const struct {
    uint16_t version;
    uint8_t start;
  } cases[] = {{272, 0x86}, {273, 0x8C}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    CommandReceiver& sim = AddReceiver("127.0.0.1", {2}, c.version);
    ASSERT_EQ(Login("127.0.0.1"), 0);
    ASSERT_EQ(Start(0x80), 0) << client_->GetErrorCode();
    EXPECT_EQ(Requests(sim, {0x86, 0x8C}), std::vector<uint8_t>{c.start});
    EXPECT_TRUE(std::isinf(WaitForPsnr(INFINITY, 20s)));
    In([&] { client_.reset(); });
    images_.back()->Stop();
    images_.clear();
    sims_.clear();
  }
}

TEST_F(ProjectionNetnsTest, ConnectToDeviceThruIPWithAndWithoutSession) {
  CommandReceiver& sim = AddReceiver("127.0.0.1", {2}, 290);
  client_ = std::make_unique<QZSClient>();
  ReceiverRecord record;
  int r = -1;
  // Without a session: a connection of its own, closed again.
  In([&] { r = client_->ConnectToDeviceThruIP(Address("127.0.0.1"), record, 5); });
  ASSERT_EQ(r, 0) << client_->GetErrorCode();
  EXPECT_EQ(record.ProtocolVersion(), 290);
  EXPECT_EQ(sim.AcceptedCount(), 1);
  EXPECT_TRUE(Eventually([&] { return sim.OpenCount() == 0; }));
  EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusDisconnected);

  // With a session to that receiver: the request goes on the session's connection.
  ASSERT_EQ(Login("127.0.0.1"), 0);
  EXPECT_EQ(sim.AcceptedCount(), 2);
  record = ReceiverRecord();
  In([&] { r = client_->ConnectToDeviceThruIP(Address("127.0.0.1"), record, 5); });
  ASSERT_EQ(r, 0);
  EXPECT_EQ(record.ProtocolVersion(), 290);
  EXPECT_EQ(sim.AcceptedCount(), 2);
  EXPECT_EQ(sim.OpenCount(), 1);
  EXPECT_EQ(Requests(sim, {0x90}).size(), 3u);  // the two connects and the login's own
}

TEST_F(ProjectionNetnsTest, LoginToASecondReceiverLogsOutOfTheFirst) {
  CommandReceiver& first = AddReceiver("127.0.0.1", {2});
  CommandReceiver& second = AddReceiver("127.0.0.2", {2});
  ASSERT_EQ(Login("127.0.0.1"), 0);
  ASSERT_EQ(Start(0x80), 0);
  ASSERT_EQ(Login("127.0.0.2"), 0) << client_->GetErrorCode();
  // The presentation on the first was stopped and its connection closed before the second.
  EXPECT_EQ(Requests(first, {0x88}), std::vector<uint8_t>{0x88});
  EXPECT_TRUE(Eventually([&] { return first.OpenCount() == 0; }));
  EXPECT_EQ(second.OpenCount(), 1);
  EXPECT_EQ(client_->GetStatus(), QZSClient::kStatusIdle);
  ASSERT_EQ(Start(0x80), 0);
  EXPECT_TRUE(image(1).WaitForRecords(1, 10000ms));
}

TEST_F(ProjectionNetnsTest, MonitorsComeInTheCaptureSourcesOrder) {
  // Two monitors side by side; RandR lists them before the output's own.
  const struct {
    const char* name;
    const char* geometry;
  } monitors[] = {{"LEFT", "320/80x480/120+0+0"}, {"RIGHT", "320/80x480/120+320+0"}};
  for (const auto& m : monitors) {
    int status = -1;
    beamora::test::RunProgram({"xrandr", "--setmonitor", m.name, m.geometry, "none"}, &status);
    ASSERT_EQ(status, 0) << m.name;
  }
  CommandReceiver& sim = AddReceiver("127.0.0.1", {2});
  ASSERT_EQ(Login("127.0.0.1"), 0);
  client_->SetScreenCapture(1);
  ASSERT_EQ(Start(0x80), 0) << client_->GetErrorCode();
  // The right half, unscaled in the middle of the receiver's frame.
  const std::vector<uint8_t> root = RootPicture::Read();
  const auto rightHalfArrived = [&] {
    const std::vector<uint8_t> frame = image().frame().Snapshot();
    return frame.size() >= root.size() &&
           std::isinf(beamora::test::Psnr(frame.data() + (kWidth / 4) * 4, kWidth * 4, 4,
                                          root.data() + (kWidth / 2) * 4, kWidth * 4, 4, kWidth / 2,
                                          kHeight));
  };
  EXPECT_TRUE(Eventually(rightHalfArrived, 20000ms));

  // A monitor that does not exist has no size to fit: the start fails and is taken back.
  In([&] { EXPECT_EQ(client_->StopPlayImage(), 1); });
  client_->SetScreenCapture(7);
  EXPECT_EQ(Start(0x80), -6528302);
  EXPECT_EQ(Requests(sim, {0x88}), (std::vector<uint8_t>{0x88, 0x88}));
}

}  // namespace
