// The desktop portal with its GNOME backend on a private headless mutter desktop. The backend's
// dialogs are answered as a user would: through mutter's own input interface, aimed at what the
// screen shows. A session is never dropped while its dialog is open (the backend may crash).

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>

#include "DesktopPicture.h"
#include "WaylandDesktop.h"
#include "beamora/remotedesktop/MutterSession.h"
#include "beamora/remotedesktop/PipeWireStream.h"
#include "beamora/remotedesktop/PortalSession.h"

namespace beamora::remotedesktop {
namespace {

using namespace std::chrono_literals;
using test::WaylandCanvas;
using test::WaylandDesktop;

constexpr int kWidth = 640;
constexpr int kHeight = 360;

// The newest frame of a stream, packed B,G,R,x.
struct Picture {
  std::vector<uint8_t> pixels;
  int width = 0, height = 0;
  const uint8_t* At(int x, int y) const { return &pixels[(size_t(y) * width + x) * 4]; }
};

class LastFrame {
 public:
  void Take(const Frame& f) {
    std::lock_guard<std::mutex> lock(mutex_);
    picture_.width = f.width;
    picture_.height = f.height;
    picture_.pixels.resize(size_t(f.width) * f.height * 4);
    for (int y = 0; y < f.height; ++y)
      std::memcpy(&picture_.pixels[size_t(y) * f.width * 4], f.data + size_t(y) * f.stride,
                  size_t(f.width) * 4);
  }
  Picture Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return picture_;
  }

 private:
  std::mutex mutex_;
  Picture picture_;
};

struct Point {
  int x = 0, y = 0;
};
using Colour = std::function<bool(uint8_t r, uint8_t g, uint8_t b)>;

// The middle of the longest horizontal run of pixels of a colour that the canvas's own picture
// does not have there, when one is at least `min` long: a button or a list row of a dialog, not
// the text or a check box beside it.
std::optional<Point> LongestRun(const Picture& p, const Colour& colour, int min, int y0 = 0,
                                int y1 = -1) {
  static const std::vector<uint8_t> desktop = test::DesktopPicture(kWidth, kHeight, 0);
  const auto dialog = [&](int x, int y) {
    const uint8_t* q = p.At(x, y);
    const uint8_t* d = &desktop[(size_t(y) * kWidth + x) * 4];
    return colour(q[2], q[1], q[0]) &&
           (p.width != kWidth || p.height != kHeight || std::memcmp(q, d, 3) != 0);
  };
  std::optional<Point> best;
  int best_length = min - 1;
  for (int y = y0; y < (y1 < 0 ? p.height : y1); ++y) {
    for (int x = 0; x < p.width;) {
      int end = x;
      while (end < p.width && dialog(end, y)) ++end;
      if (end - x > best_length) {
        best_length = end - x;
        best = Point{(x + end) / 2, y};
      }
      x = end + 1;
    }
  }
  return best;
}

bool White(uint8_t r, uint8_t g, uint8_t b) { return r == 255 && g == 255 && b == 255; }
// The accent blue of an enabled suggested button or a switch that is on (#3584e4), also
// lightened under the pointer.
bool Blue(uint8_t r, uint8_t g, uint8_t b) {
  return std::abs(r - 0x35) < 32 && std::abs(g - 0x84) < 20 && std::abs(b - 0xe4) < 16;
}

// Watches the screen through a screen cast of mutter's own and answers dialogs through its
// remote-desktop interface.
class User {
 public:
  bool Start() {
    SessionOptions input;
    input.input = true;
    if (screen_.Open({}) != 0 || hands_.Open(input) != 0) return false;
    return stream_.Open(screen_.Streams()[0].node, [this](const Frame& f) { last_.Take(f); }) == 0;
  }

  // Waits until the screen shows something `found` finds, and gives where.
  std::optional<Point> WaitFor(const std::function<std::optional<Point>(const Picture&)>& found,
                               std::chrono::milliseconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (uint64_t seen = 0;;) {
      if (seen > 0) {
        if (std::optional<Point> at = found(last_.Get())) return at;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !stream_.WaitFrames(seen, left)) return std::nullopt;
      seen = stream_.Frames();
    }
  }

  void Click(Point at) {
    hands_.PointerMotionAbsolute(0, at.x + 0.5, at.y + 0.5);
    hands_.PointerButton(0x110, true);
    hands_.PointerButton(0x110, false);
  }
  void Key(uint32_t code) {
    hands_.KeyboardKeycode(code, true);
    hands_.KeyboardKeycode(code, false);
  }

  // The share dialog: pick the (only) monitor in its list, then press the button that is blue
  // once something is picked.
  bool ShareTheMonitor() {
    const std::optional<Point> row =
        WaitFor([](const Picture& p) { return LongestRun(p, White, 200); });
    if (!row) return false;
    Click(*row);
    const std::optional<Point> share =
        WaitFor([](const Picture& p) { return LongestRun(p, Blue, 50); });
    if (!share) return false;
    Click(*share);
    return true;
  }

  // The remote-desktop dialog (its monitor picked already, as every one is shared): turn on
  // the switch at the end of its lowest row, remote interaction, then press the blue button.
  bool AllowRemoteInteraction() {
    const std::optional<Point> sw = WaitFor([](const Picture& p) -> std::optional<Point> {
      int lowest = p.height - 1;
      while (lowest >= 0 && !LongestRun(p, White, 200, lowest, lowest + 1)) --lowest;
      if (lowest < 0) return std::nullopt;
      // The switch's track, off: light grey, shorter than the row's own lines.
      std::optional<Point> best;
      int best_length = 11;
      for (int y = std::max(0, lowest - 60); y <= lowest; ++y) {
        for (int x = 0; x < p.width;) {
          int end = x;
          while (end < p.width && p.At(end, y)[0] == p.At(end, y)[1] &&
                 p.At(end, y)[1] == p.At(end, y)[2] && p.At(end, y)[0] >= 215 &&
                 p.At(end, y)[0] <= 235)
            ++end;
          if (end - x > best_length && end - x < 60) {
            best_length = end - x;
            best = Point{(x + end) / 2, y};
          }
          x = end + 1;
        }
      }
      return best;
    });
    if (!sw) return false;
    Click(*sw);
    // On: the track turns blue where it was grey (its knob moves over).
    const Point track = *sw;
    if (!WaitFor([track](const Picture& p) -> std::optional<Point> {
          const std::optional<Point> on = LongestRun(p, Blue, 8, track.y, track.y + 1);
          return on && std::abs(on->x - track.x) < 40 ? on : std::nullopt;
        }))
      return false;
    const std::optional<Point> share =
        WaitFor([](const Picture& p) { return LongestRun(p, Blue, 60); });
    if (!share) return false;
    Click(*share);
    return true;
  }

  // Frames of the screen seen so far and, until the next call, whether one showed a dialog.
  uint64_t Frames() const { return stream_.Frames(); }
  bool DialogShown() {
    const Picture p = last_.Get();
    return p.width > 0 && LongestRun(p, White, 200).has_value();
  }

 private:
  // The stream first goes, then what its handler fills.
  LastFrame last_;
  MutterSession screen_, hands_;
  PipeWireStream stream_;
};

class PortalSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!desktop_.Start(kWidth, kHeight, &why)) GTEST_SKIP() << why;
    if (!desktop_.StartPortal(&why)) GTEST_SKIP() << why;
    ASSERT_TRUE(canvas_.Start(&why)) << why;
    ASSERT_TRUE(canvas_.WaitSettled());
    ASSERT_TRUE(user_.Start());
  }

  WaylandDesktop desktop_;
  WaylandCanvas canvas_;
  User user_;
};

TEST_F(PortalSessionTest, SecondScreenCastRestoresTheChoiceWithNoDialog) {
  EXPECT_TRUE(PortalScreenCastAvailable());
  EXPECT_TRUE(PortalRemoteDesktopAvailable());
  EXPECT_EQ(StoredRestoreToken(), "");

  // The first run asks; the session is not let go before the dialog is answered.
  SessionOptions options;
  options.cursor = CursorMode::kEmbedded;
  options.dialog_timeout = 30s;
  int result = -1;
  std::unique_ptr<CastSession> first;
  auto opened = std::async(std::launch::async, [&] {
    first = OpenDesktopSession(options, &result);
    return result;
  });
  ASSERT_TRUE(user_.ShareTheMonitor()) << "no share dialog came";
  ASSERT_EQ(opened.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(opened.get(), 0);
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first->Kind(), "portal");
  const std::string token = first->RestoreToken();
  EXPECT_FALSE(token.empty());
  EXPECT_EQ(StoredRestoreToken(), token);
  ASSERT_EQ(first->Streams().size(), 1u);
  EXPECT_EQ(first->Streams()[0].width, kWidth);
  EXPECT_EQ(first->Streams()[0].height, kHeight);
  first.reset();

  // The second run starts at once with the stored token: nobody answers anything, and the
  // screen shows no dialog meanwhile.
  ASSERT_TRUE(user_.WaitFor([](const Picture& p) {
    return LongestRun(p, White, 200) ? std::nullopt : std::optional<Point>(Point{});
  })) << "the first dialog did not go";
  std::unique_ptr<CastSession> second = OpenDesktopSession(options, &result);
  ASSERT_EQ(result, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(user_.DialogShown());
  // Each run's token takes the last one's place in the store.
  EXPECT_FALSE(second->RestoreToken().empty());
  EXPECT_EQ(StoredRestoreToken(), second->RestoreToken());

  // Its frames come over the portal's own PipeWire connection and show the desktop.
  const int remote = second->OpenPipeWireRemote();
  ASSERT_GE(remote, 0);
  LastFrame last;
  PipeWireStream stream;
  ASSERT_EQ(stream.Open(
                second->Streams()[0].node, [&last](const Frame& f) { last.Take(f); }, remote),
            0);
  ASSERT_TRUE(stream.WaitFrames(0, 10s));
  const std::vector<uint8_t> expected = test::DesktopPicture(kWidth, kHeight, 0);
  const Picture p = last.Get();
  ASSERT_EQ(p.width, kWidth);
  ASSERT_EQ(p.height, kHeight);
  // The picture, but for the cursor drawn into it.
  EXPECT_GE(
      test::Psnr(p.pixels.data(), kWidth * 4, 4, expected.data(), kWidth * 4, 4, kWidth, kHeight),
      30.0);
  stream.Close();
  second->Close();
  EXPECT_FALSE(second->IsOpen());
}

// A desktop that tells its monitors to nobody but its portal: the monitors are the streams the
// user shares. The first time asks; the restore token answers the second.
TEST_F(PortalSessionTest, SharedMonitorsGiveTheLayoutAndAskOnce) {
  SessionOptions options;
  options.dialog_timeout = 30s;
  std::vector<Monitor> monitors;
  auto listed = std::async(std::launch::async, [&] { return PortalMonitors(&monitors, options); });
  ASSERT_TRUE(user_.ShareTheMonitor()) << "no share dialog came";
  ASSERT_EQ(listed.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(listed.get(), 0);
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0].x, 0);
  EXPECT_EQ(monitors[0].y, 0);
  EXPECT_EQ(monitors[0].width, kWidth);
  EXPECT_EQ(monitors[0].height, kHeight);
  EXPECT_TRUE(monitors[0].primary);
  EXPECT_FALSE(StoredRestoreToken().empty());

  ASSERT_TRUE(user_.WaitFor([](const Picture& p) {
    return LongestRun(p, White, 200) ? std::nullopt : std::optional<Point>(Point{});
  })) << "the first dialog did not go";
  std::vector<Monitor> again;
  ASSERT_EQ(PortalMonitors(&again, options), 0);
  EXPECT_FALSE(user_.DialogShown());
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].width, kWidth);
  EXPECT_EQ(again[0].height, kHeight);
  EXPECT_FALSE(StoredRestoreToken().empty());
}

TEST_F(PortalSessionTest, DeclinedDialogFallsBackToNothing) {
  int result = 0;
  std::unique_ptr<CastSession> session;
  auto opened = std::async(std::launch::async, [&] {
    SessionOptions options;
    options.dialog_timeout = 30s;
    session = OpenDesktopSession(options, &result);
    return result;
  });
  ASSERT_TRUE(user_.WaitFor([](const Picture& p) { return LongestRun(p, White, 200); }));
  user_.Key(1);  // Escape
  ASSERT_EQ(opened.wait_for(20s), std::future_status::ready);
  // The user said no: mutter's own interface, there as well, is not asked behind their back.
  EXPECT_EQ(opened.get(), -ECANCELED);
  EXPECT_EQ(session, nullptr);
  EXPECT_EQ(StoredRestoreToken(), "");
}

TEST_F(PortalSessionTest, RemoteDesktopAsksAndCarriesInput) {
  SessionOptions options;
  options.input = true;
  options.dialog_timeout = 30s;
  int result = -1;
  std::unique_ptr<CastSession> session;
  auto opened = std::async(std::launch::async, [&] {
    session = OpenDesktopSession(options, &result);
    return result;
  });
  ASSERT_TRUE(user_.AllowRemoteInteraction()) << "no remote-desktop dialog came";
  ASSERT_EQ(opened.wait_for(20s), std::future_status::ready);
  ASSERT_EQ(opened.get(), 0);
  ASSERT_NE(session, nullptr);
  EXPECT_STREQ(session->Kind(), "portal");
  ASSERT_EQ(session->Streams().size(), 1u);
  ASSERT_TRUE(user_.WaitFor([](const Picture& p) {
    return LongestRun(p, White, 200) ? std::nullopt : std::optional<Point>(Point{});
  }));

  ASSERT_EQ(session->PointerMotionAbsolute(0, 100.5, 50.5), 0);
  // The window may first hear of the pointer where the dialog's button left it.
  std::optional<std::string> motion;
  do {
    motion = canvas_.WaitLine("motion ");
  } while (motion && *motion != "100 50");
  EXPECT_EQ(motion, "100 50");
  ASSERT_EQ(session->PointerButton(0x110, true), 0);
  ASSERT_EQ(session->PointerButton(0x110, false), 0);
  EXPECT_EQ(canvas_.WaitLine("button "), "272 1");
  EXPECT_EQ(canvas_.WaitLine("button "), "272 0");
  ASSERT_EQ(session->KeyboardKeycode(30, true), 0);
  ASSERT_EQ(session->KeyboardKeycode(30, false), 0);
  EXPECT_EQ(canvas_.WaitLine("key "), "30 1");
  EXPECT_EQ(canvas_.WaitLine("key "), "30 0");
  ASSERT_EQ(session->PointerAxisDiscrete(0, 1), 0);
  EXPECT_EQ(canvas_.WaitLine("discrete "), "0 1");
  EXPECT_EQ(session->PointerMotionAbsolute(1, 0, 0), -EINVAL) << "no second stream";
  // An input session keeps no token: the portal asks again next time.
  EXPECT_EQ(StoredRestoreToken(), "");
  session->Close();
  EXPECT_EQ(session->KeyboardKeycode(30, true), -ENOTCONN);
}

TEST(DesktopSession, WithoutAPortalMutterServesWithNoDialog) {
  WaylandDesktop desktop;
  BEAMORA_REQUIRE_WAYLAND(desktop, kWidth, kHeight);
  EXPECT_FALSE(PortalScreenCastAvailable());
  std::vector<Monitor> monitors;
  EXPECT_EQ(PortalMonitors(&monitors, {}), -ENOTSUP);
  EXPECT_TRUE(monitors.empty());
  for (const bool input : {false, true}) {
    SessionOptions options;
    options.input = input;
    int result = -1;
    std::unique_ptr<CastSession> session = OpenDesktopSession(options, &result);
    ASSERT_EQ(result, 0) << input;
    ASSERT_NE(session, nullptr);
    EXPECT_STREQ(session->Kind(), "mutter");
    EXPECT_EQ(session->OpenPipeWireRemote(), -1) << "mutter's streams are on the user's daemon";
    EXPECT_EQ(session->Streams().size(), 1u);
  }
  EXPECT_EQ(StoredRestoreToken(), "");
}

}  // namespace
}  // namespace beamora::remotedesktop
