// A Wayland desktop (a private headless mutter showing a known picture through our own client)
// projected through the facade to receiver-sim, end to end, per coding: the receiver's frame
// buffer against the picture. Login needs the fixed command port 3268, so the receiver and the
// client share a network namespace of their own; the desktop's sockets are files, reached from
// any namespace.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "CodecLibraryHandles.h"
#include "DesktopPicture.h"
#include "FacadeSim.h"
#include "ImageChannel.h"
#include "NetnsPair.h"
#include "QZSClient.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "WaylandDesktop.h"
#include "beamora/net/Ipv4Address.h"
#include "shotrkit/CaptureSource.h"
#include "shotrkit/ShotrWayland.h"

namespace {

using beamora::sim::ImageChannel;
using beamora::sim::ImageChannelOptions;
using beamora::test::NetnsPair;
using beamora::test::NetnsSide;
using facade_test::CommandReceiver;
using facade_test::SimSettings;
using namespace std::chrono_literals;

constexpr int kWidth = 640, kHeight = 480;

// Ipv4FromText's result is dereferenced unchecked, so the text must parse; htonl turns it to
// network byte order for Login.
uint32_t Address(const char* text) { return htonl(*beamora::net::Ipv4FromText(text)); }

TEST(ProjectionWaylandNetns, ReceiverFrameEqualsTheDesktopPerCoding) {
  BEAMORA_REQUIRE_NETNS();
  // The 120 s limit bounds all three cases together, each of which may poll for up to 20 s.
  beamora::test::Watchdog watchdog{120s, "wayland projection test"};
  beamora::test::WaylandDesktop desktop;
  BEAMORA_REQUIRE_WAYLAND(desktop, kWidth, kHeight);
  beamora::test::WaylandCanvas canvas;
  BEAMORA_START_SETTLED_CANVAS(canvas);
  const std::vector<uint8_t> picture = beamora::test::DesktopPicture(kWidth, kHeight, 0);

  CodecLibraryHandles::LoadAll();
  // The client captures through this factory, so it must be set before any QZSClient exists; it is
  // cleared again at the end.
  SetCaptureSourceFactory([] { return MakeWaylandCaptureSource(); });
  NetnsPair net;
  ASSERT_TRUE(net.ok()) << net.error();
  // Sockets opened inside fn belong to namespace side A, which is why the receivers' starts, the
  // login, the start and the client's destruction all run through it.
  const auto in = [&net](const std::function<void()>& fn) { net.RunIn(NetnsSide::kA, fn); };

  // preference goes to SetImageCoding; coding is what GetImageCoding and the receiver's per-coding
  // stats must then show.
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
    SimSettings s;
    s.address = "127.0.0.1";
    s.ports = {3268};
    auto options = facade_test::ReceiverOptions(s);
    // Listing all three codings lets each preference be granted.
    options.caps.codings = {2, 4, 7};
    options.caps.image_width = options.caps.width = kWidth;
    options.caps.image_height = options.caps.height = kHeight;
    options.caps.flags1 = 0x08;
    CommandReceiver sim(options);
    ImageChannelOptions o;
    o.address = "127.0.0.1";
    o.ports = {515};
    o.handshake = true;
    o.frame_width = kWidth;
    o.frame_height = kHeight;
    ImageChannel image(o);
    // Both start at -1 so a lambda that never ran fails the asserts below.
    int started = -1, image_started = -1;
    in([&] {
      started = sim.Start();
      image_started = image.Start();
    });
    ASSERT_EQ(started, 0);
    ASSERT_EQ(image_started, 0);

    auto client = std::make_unique<QZSClient>();
    client->SetCursorMode(0);
    int r = -1;
    in([&] { r = client->Login(Address("127.0.0.1"), "alice", "1234"); });
    ASSERT_EQ(r, 0);
    client->SetImageCoding(c.preference);
    // 0x80 asks for the whole screen, as opposed to a split position 1 to 4.
    in([&] { r = client->StartPlayImage(0x80); });
    ASSERT_EQ(r, 0) << client->GetErrorCode();
    EXPECT_EQ(client->GetImageCoding(), c.coding);

    double psnr = 0;
    const auto end = std::chrono::steady_clock::now() + 20s;
    // Polls every 50 ms for up to 20 s; for raw only an exact match (infinite PSNR) ends the loop
    // early, otherwise the last value is judged.
    while (std::chrono::steady_clock::now() < end) {
      const std::vector<uint8_t> frame = image.frame().Snapshot();
      if (frame.size() >= picture.size()) {
        // Both buffers are 4 bytes per pixel with a 2560-byte row stride (640 × 4).
        psnr = beamora::test::Psnr(frame.data(), kWidth * 4, 4, picture.data(), kWidth * 4, 4,
                                   kWidth, kHeight);
        if (psnr >= c.minPsnr) break;
      }
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_GE(psnr, c.minPsnr);
    EXPECT_GT(image.Stats().by_coding[c.coding], 0);
    // The client goes first, inside the namespace, before the image channel stops; the receiver
    // ends with this iteration's scope.
    in([&] { client.reset(); });
    image.Stop();
  }
  SetCaptureSourceFactory(nullptr);
}

}  // namespace
