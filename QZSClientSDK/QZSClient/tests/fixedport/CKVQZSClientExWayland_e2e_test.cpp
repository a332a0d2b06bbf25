// The sender's application client on a Wayland desktop against receiver-sim over loopback: a
// private headless mutter shows a known picture through our own client (wayland-canvas), the
// client presents it with the capture source it picks for a Wayland session by itself, and the
// receiver's frame buffer must hold the picture per coding (raw exact, JPEG and H.264 by PSNR).
// The other way, the receiver's pointer, button, wheel and key records must reach the canvas's
// window at the positions they name. Login needs the fixed command port 3268 (and the image
// port 515) on 127.0.0.1: a machine where another program holds them skips the test.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CKVQZSClientEx.h"
#include "CodecLibraryHandles.h"
#include "DesktopPicture.h"
#include "FacadeSim.h"
#include "ImageChannel.h"
#include "RemoteInput.h"
#include "Watchdog.h"
#include "WaylandDesktop.h"
#include "beamora/net/Ipv4Address.h"
#include "shotrkit/CaptureSource.h"

namespace {

using beamora::sim::Bytes;
using beamora::sim::CommandReceiver;
using beamora::sim::ImageChannel;
using beamora::sim::LoggedFrame;
using beamora::test::WaylandCanvas;
using beamora::test::WaylandDesktop;
using namespace std::chrono_literals;

const uint32_t kLoopback = htonl(*beamora::net::Ipv4FromText("127.0.0.1"));
constexpr int kWidth = 640, kHeight = 480;

class MainWindow : public MainDlgEventSink {
 public:
  void QZSClientEXDoEvent(const wchar_t*) override {}
  uint8_t VideoStopFlag() const override { return 0; }
  uint8_t AudioRouteFlag1() const override { return 0; }
  uint8_t AudioRouteFlag2() const override { return 0; }
  beamora::ui::HWND MainWindowHandle() const override { return nullptr; }
};

// True when a TCP port on 127.0.0.1 can be bound now (the receiver then binds it itself).
bool PortFree(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return free;
}

Bytes Frame(uint8_t code, const Bytes& payload) {
  static const char kPrefix[] = "qzpcmd";  // and its two NULs
  Bytes frame(9 + payload.size(), 0);
  std::copy(kPrefix, kPrefix + 6, frame.begin());
  frame[8] = code;
  std::copy(payload.begin(), payload.end(), frame.begin() + 9);
  return frame;
}
// An input event record (event 0xF1): two zero fields, type, code, value, little-endian; 3 spare
// bytes. Type 1 is a key, type 3 an absolute axis (code 0 x, 1 y; 0..65535 over the monitor).
Bytes InputEvent(uint16_t type, uint16_t code, int32_t value) {
  Bytes p(19, 0);
  p[8] = type & 0xFF;
  p[9] = type >> 8;
  p[10] = code & 0xFF;
  p[11] = code >> 8;
  for (int i = 0; i < 4; ++i) p[12 + i] = static_cast<uint8_t>(uint32_t(value) >> (8 * i));
  return Frame(0xF1, p);
}
// A mouse record (event 0xF2): buttons (bit 3 set: valid; 1 left, 2 right, 4 middle), dx, dy,
// wheel, three spare bytes.
Bytes MouseEvent(uint8_t buttons, int8_t wheel) {
  return Frame(0xF2, {buttons, 0, 0, static_cast<uint8_t>(wheel), 0, 0, 0});
}

class WaylandClientE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    for (uint16_t port : {uint16_t{3268}, uint16_t{515}})
      if (!PortFree(port)) GTEST_SKIP() << "127.0.0.1:" << port << " is in use on this machine";
    std::string why;
    if (!desktop_.Start(kWidth, kHeight, &why)) GTEST_SKIP() << why;
    ASSERT_TRUE(canvas_.Start(&why)) << why;
    ASSERT_TRUE(canvas_.WaitSettled());
    // The capture source and the input injector are the ones a Wayland session gets.
    unsetenv("BEAMORA_SHOTR_SOURCE");
    SetCaptureSourceFactory(nullptr);
    RemoteInput::ResetSharedStateForTesting();
    // Windows 7: the touch library stays unloaded, so no uinput device of the machine's is made.
    setenv("BEAMORA_WINDOWS_VERSION", "6.1", 1);
    CodecLibraryHandles::LoadAll();
  }
  void TearDown() override {
    client_.reset();
    if (image_) image_->Stop();
    image_.reset();
    sim_.reset();
    RemoteInput::ResetSharedStateForTesting();
    unsetenv("BEAMORA_WINDOWS_VERSION");
  }

  // The receiver on 127.0.0.1 (these codings), logged in to; false, with the test skipped, when
  // another program took a port after the probe.
  bool StartReceiver(const Bytes& codings) {
    sim_ = std::make_unique<CommandReceiver>(
        facade_test::PresentingReceiverOptions(kWidth, kHeight, codings));
    image_ = std::make_unique<ImageChannel>(facade_test::PresentingImageOptions(kWidth, kHeight));
    if (sim_->Start() != 0 || image_->Start() != 0) {
      image_->Stop();
      return false;
    }
    client_ = std::make_unique<CKVQZSClientEx>();
    client_->SetEventSink(&window_, L"CKVinMainDlg");
    client_->Selection().address = kLoopback;
    client_->SetCursorMode(0);
    const int r = client_->Login(kLoopback, "alice", "1234");
    EXPECT_EQ(r, 0) << client_->QZSClient::GetErrorCode();
    return r == 0;
  }
  void StopReceiver() {
    client_.reset();
    image_->Stop();
    image_.reset();
    sim_.reset();
  }

  // Waits for the n-th lock-key report (key, state) at the receiver.
  bool WaitForLockReport(uint8_t key, uint8_t state, int n = 1) {
    return sim_->log().WaitFor(
        [=, seen = 0](const LoggedFrame& f) mutable {
          return f.direction == LoggedFrame::Direction::kIn && f.code == 0xF4 &&
                 f.payload == Bytes{0x11, key, state} && ++seen == n;
        },
        5s);
  }
  int LockReportsOf(uint8_t key) {
    int n = 0;
    for (const LoggedFrame& f : sim_->log().Snapshot())
      n += f.direction == LoggedFrame::Direction::kIn && f.code == 0xF4 && f.payload.size() == 3 &&
           f.payload[1] == key;
    return n;
  }

  // The next key line of the canvas past the throw-away key's (F12, evdev 88).
  std::optional<std::string> NextKey() {
    for (;;) {
      std::optional<std::string> line = canvas_.WaitLine("key ");
      if (!line || line->rfind("88 ", 0) != 0) return line;
    }
  }

  beamora::test::Watchdog watchdog_{120s, "wayland client e2e test"};
  WaylandDesktop desktop_;
  WaylandCanvas canvas_;
  MainWindow window_;
  std::unique_ptr<CommandReceiver> sim_;
  std::unique_ptr<ImageChannel> image_;
  std::unique_ptr<CKVQZSClientEx> client_;
};

TEST_F(WaylandClientE2e, ReceiverFrameEqualsTheDesktopPerCoding) {
  const std::vector<uint8_t> picture = beamora::test::DesktopPicture(kWidth, kHeight, 0);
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
    if (!StartReceiver({2, 4, 7})) {
      if (!HasFailure()) GTEST_SKIP() << "another program took 127.0.0.1:3268 or :515";
      return;
    }
    client_->SetImageCoding(c.preference);
    ASSERT_EQ(client_->StartPlayImage(0x80), 0) << client_->QZSClient::GetErrorCode();
    EXPECT_EQ(client_->GetImageCoding(), c.coding);
    // The frame is complete once the first picture's last block has been painted; until then
    // the receiver shows part of it.
    double psnr = 0;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
      const std::vector<uint8_t> frame = image_->frame().Snapshot();
      if (frame.size() >= picture.size()) {
        psnr = beamora::test::Psnr(frame.data(), kWidth * 4, 4, picture.data(), kWidth * 4, 4,
                                   kWidth, kHeight);
        if (psnr >= c.minPsnr) break;
      }
      image_->WaitForRecords(image_->Stats().records + 1, 200ms);
    }
    EXPECT_GE(psnr, c.minPsnr);
    EXPECT_GT(image_->Stats().by_coding[c.coding], 0);
    StopReceiver();
  }
}

TEST_F(WaylandClientE2e, ReceiverInputReachesTheWindowWhereItPoints) {
  if (!StartReceiver({2})) {
    if (!HasFailure()) GTEST_SKIP() << "another program took 127.0.0.1:3268 or :515";
    return;
  }
  ASSERT_EQ(client_->StartPlayImage(0x80), 0) << client_->QZSClient::GetErrorCode();
  // Presenting opens the compositor's remote-desktop session, which brings the seat's keyboard
  // to the window. Mutter has been seen to drop the first key of a session: one that does not
  // count goes first.
  ASSERT_TRUE(canvas_.WaitLine("keyboard"));
  sim_->SendRaw(InputEvent(1, 88, 1));
  sim_->SendRaw(InputEvent(1, 88, 0));

  const struct {
    uint16_t code;
    int32_t value;
    const char* seen;  // evdev key and state as the window gets them
  } keys[] = {{30, 1, "30 1"}, {30, 0, "30 0"}, {57, 1, "57 1"}, {57, 0, "57 0"}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.seen);
    sim_->SendRaw(InputEvent(1, k.code, k.value));
    EXPECT_EQ(NextKey(), k.seen);
  }

  // Absolute positions over the presented monitor, each with a click there.
  const struct {
    uint16_t x, y;
    const char* seen;
  } points[] = {
      {16384, 16384, "160 120"},
      {0, 0, "0 0"},
      {65535, 65535, "639 479"},
      {49152, 8192, "480 60"},
  };
  for (const auto& p : points) {
    SCOPED_TRACE(p.seen);
    sim_->SendRaw(InputEvent(3, 0, p.x));
    sim_->SendRaw(InputEvent(3, 1, p.y));
    EXPECT_EQ(canvas_.WaitLine("motion "), p.seen);
    sim_->SendRaw(MouseEvent(0x09, 0));  // left down
    EXPECT_EQ(canvas_.WaitLine("button "), "272 1");
    sim_->SendRaw(MouseEvent(0x08, 0));
    EXPECT_EQ(canvas_.WaitLine("button "), "272 0");
  }
  const struct {
    uint8_t buttons;
    int8_t wheel;
    const char* prefix;
    const char* seen;
  } others[] = {
      {0x0A, 0, "button ", "273 1"},  // right
      {0x08, 0, "button ", "273 0"},
      {0x08, 1, "discrete ", "0 1"},    // wheel towards the user
      {0x08, 15, "discrete ", "0 -1"},  // and away
  };
  for (const auto& o : others) {
    SCOPED_TRACE(o.seen);
    sim_->SendRaw(MouseEvent(o.buttons, o.wheel));
    EXPECT_EQ(canvas_.WaitLine(o.prefix), o.seen);
  }

  // Lock keys: the start reported Num Lock and Caps Lock off; the receiver's Caps Lock turns it
  // on and back off on this desktop, and each change is reported. Mutter keeps Scroll Lock to
  // itself, so the receiver hears nothing of it rather than a made-up state.
  EXPECT_TRUE(WaitForLockReport(0, 0));
  EXPECT_TRUE(WaitForLockReport(1, 0));
  for (const uint8_t on : {1, 0}) {
    SCOPED_TRACE(int(on));
    sim_->SendRaw(InputEvent(1, 58, 1));
    sim_->SendRaw(InputEvent(1, 58, 0));
    EXPECT_EQ(NextKey(), "58 1");
    EXPECT_EQ(NextKey(), "58 0");
    EXPECT_TRUE(WaitForLockReport(1, on, on ? 1 : 2));
  }
  EXPECT_EQ(LockReportsOf(2), 0);
}

}  // namespace
