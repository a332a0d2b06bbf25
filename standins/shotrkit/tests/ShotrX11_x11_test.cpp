// Real capture from an X server: each case runs its own Xvfb (-displayfd), so drawing, monitors
// and mode changes of one case never reach another. The test draws with its own X client and
// compares what CShotr delivers with what the server holds.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "BlockCollector.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "XvfbServer.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"
#include "shotrkit/CShotr.h"
#include "shotrkit/CaptureLayer.h"
#include "shotrkit/DisplaySettings.h"
#include "shotrkit/DisplayX11.h"
#include "shotrkit/ShotrX11.h"

// Last: Xlib's macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace shotrtest;
using beamora::test::XvfbServer;

// The test's own X client: draws filled rectangles on the root window and reads it back.
class Painter {
 public:
  Painter() : dpy_(XOpenDisplay(nullptr)) {}
  ~Painter() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  Display* dpy() const { return dpy_; }
  Window root() const { return DefaultRootWindow(dpy_); }
  void Fill(Drawable d, int x, int y, int w, int h, unsigned long rgb) {
    GC gc = XCreateGC(dpy_, d, 0, nullptr);
    XSetForeground(dpy_, gc, rgb);
    XSetSubwindowMode(dpy_, gc, IncludeInferiors);
    XFillRectangle(dpy_, d, gc, x, y, unsigned(w), unsigned(h));
    XFreeGC(dpy_, gc);
    XSync(dpy_, False);
  }
  void Fill(int x, int y, int w, int h, unsigned long rgb) { Fill(root(), x, y, w, h, rgb); }
  // A pattern where every pixel differs from its neighbours, so a shifted copy cannot pass.
  void Pattern(int w, int h) {
    XImage* img = XGetImage(dpy_, root(), 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        XPutPixel(img, x, y,
                  (unsigned(x * 7) & 0xFF) << 16 | (unsigned(y * 5) & 0xFF) << 8 |
                      (unsigned(x + y) & 0xFF));
    GC gc = XCreateGC(dpy_, root(), 0, nullptr);
    XPutImage(dpy_, root(), gc, img, 0, 0, 0, 0, unsigned(w), unsigned(h));
    XFreeGC(dpy_, gc);
    XDestroyImage(img);
    XSync(dpy_, False);
  }
  // A pattern of its own in one rectangle (seed tells one from another).
  void PatternIn(int x0, int y0, int w, int h, unsigned seed) {
    XImage* img = XGetImage(dpy_, root(), x0, y0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        XPutPixel(img, x, y,
                  (unsigned(x * 3 + seed) & 0xFF) << 16 | (unsigned(y * 11 + seed) & 0xFF) << 8 |
                      (unsigned(x ^ y ^ seed) & 0xFF));
    GC gc = XCreateGC(dpy_, root(), 0, nullptr);
    XPutImage(dpy_, root(), gc, img, 0, 0, x0, y0, unsigned(w), unsigned(h));
    XFreeGC(dpy_, gc);
    XDestroyImage(img);
  }
  uint32_t RootPixel(int x, int y) {
    XImage* img = XGetImage(dpy_, root(), x, y, 1, 1, AllPlanes, ZPixmap);
    const uint32_t v = uint32_t(XGetPixel(img, 0, 0)) & 0xFFFFFF;
    XDestroyImage(img);
    return v;
  }

 private:
  Display* dpy_;
};

// A private server for the case; skips (with the reason) when Xvfb cannot run here.
#define START_XVFB(name, ...)                   \
  BEAMORA_REQUIRE_DISPLAY();                    \
  XvfbServer name(__VA_ARGS__);                 \
  if (!name.ok()) GTEST_SKIP() << name.error(); \
  SetCaptureSourceFactory([] { return MakeX11CaptureSource(); })

struct FactoryReset {
  ~FactoryReset() { SetCaptureSourceFactory(nullptr); }
};

bool IsBoundary(const Seen& s) { return s.rect.top < 0; }

// Frames as delivered: a boundary block or a first fragment starts a new one.
std::vector<std::vector<Seen>> Frames(const std::vector<Seen>& seen) {
  std::vector<std::vector<Seen>> frames;
  for (const Seen& s : seen) {
    if (frames.empty() || IsBoundary(s) || s.frag <= 1) frames.emplace_back();
    frames.back().push_back(s);
  }
  return frames;
}

uint32_t Rgb(uint32_t bgra) { return bgra & 0xFFFFFF; }

// Opens a configured source at w x h, takes its first block (the whole picture) and closes it.
bool FirstPicture(CShotr& shotr, int w, int h, Seen* first) {
  Collector c;
  if (shotr.Open(&Collector::Callback, &c, w, h) < 0 || !shotr.Start()) return false;
  const bool got = c.WaitFor([](const std::vector<Seen>& s) { return !s.empty(); });
  shotr.Close();
  if (got) *first = c.Take()[0];
  return got;
}

TEST(ShotrX11, PictureEqualsTheRootWindowPixelForPixel) {
  beamora::test::Watchdog watchdog(60s, "ShotrX11 picture");
  FactoryReset reset;
  // 1600 x 1200: a picture far larger than the staging area comes whole, in place.
  struct Case {
    int width, height;
    bool shm;
  } cases[] = {{320, 200, true}, {320, 200, false}, {1600, 1200, true}};
  for (const Case& k : cases) {
    const std::string size = std::to_string(k.width) + "x" + std::to_string(k.height);
    SCOPED_TRACE(size + (k.shm ? " MIT-SHM" : " XGetImage without MIT-SHM"));
    START_XVFB(
        xvfb, size + "x24",
        k.shm ? std::vector<std::string>{} : std::vector<std::string>{"-extension", "MIT-SHM"});
    Painter paint;
    ASSERT_NE(paint.dpy(), nullptr);
    paint.Pattern(k.width, k.height);
    CShotr shotr;
    shotr.SetCursorMode(false);
    int w = 0, h = 0;
    shotr.GetWindowSize(w, h);
    ASSERT_EQ(w, k.width);
    ASSERT_EQ(h, k.height);
    Seen first;
    ASSERT_TRUE(FirstPicture(shotr, w, h, &first));
    ASSERT_EQ(first.rect, (ShotrRect{0, 0, k.width - 1, k.height - 1}));
    XImage* img =
        XGetImage(paint.dpy(), paint.root(), 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (Rgb(PixelAt(first, x, y)) != (uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF)) ++wrong;
    XDestroyImage(img);
    EXPECT_EQ(wrong, 0);
  }
}

// The receiver's view: the first block's whole picture with every later block painted over it.
class Assembled {
 public:
  Assembled(int w, int h) : w_(w), pixels_(size_t(w) * h, 0) {}
  void Apply(const std::vector<Seen>& seen) {
    for (const Seen& s : seen) {
      if (IsBoundary(s)) continue;
      for (int y = s.rect.top; y <= s.rect.bottom; ++y)
        for (int x = s.rect.left; x <= s.rect.right; ++x)
          pixels_[size_t(y) * w_ + x] = Rgb(PixelAt(s, x, y));
    }
  }
  // Pixels that differ from the root window's.
  int Wrong(Display* dpy, int h) const {
    XImage* img =
        XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, unsigned(w_), unsigned(h), AllPlanes, ZPixmap);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w_; ++x)
        if (pixels_[size_t(y) * w_ + x] != (uint32_t(XGetPixel(img, x, y)) & 0xFFFFFF)) ++wrong;
    XDestroyImage(img);
    return wrong;
  }

 private:
  int w_;
  std::vector<uint32_t> pixels_;
};

// Changes of every shape reach the picture through the shared memory, narrow ones through its
// staging area and wide or large ones as whole rows in place, each pixel where it belongs: the
// blocks painted over the first picture give the screen pixel for pixel after each step.
TEST(ShotrX11, ChangesOfEveryShapeArrivePixelForPixel) {
  beamora::test::Watchdog watchdog(120s, "ShotrX11 shapes");
  FactoryReset reset;
  constexpr int kW = 1600, kH = 1200;
  for (const bool shm : {true, false}) {
    SCOPED_TRACE(shm ? "MIT-SHM" : "XGetImage without MIT-SHM");
    START_XVFB(
        xvfb, "1600x1200x24",
        shm ? std::vector<std::string>{} : std::vector<std::string>{"-extension", "MIT-SHM"});
    Painter paint;
    ASSERT_NE(paint.dpy(), nullptr);
    paint.Pattern(kW, kH);
    Collector c;
    CShotr shotr;
    shotr.SetCursorMode(false);
    shotr.SetMaxFPS(30);
    ASSERT_GE(shotr.Open(&Collector::Callback, &c, kW, kH), 0);
    ASSERT_TRUE(shotr.Start());
    ASSERT_TRUE(c.WaitFor([](const std::vector<Seen>& s) { return !s.empty(); }));
    Assembled screen(kW, kH);
    struct Shape {
      int x, y, w, h;
    };
    struct Step {
      const char* what;
      std::vector<Shape> shapes;
    };
    std::vector<Shape> scattered;  // more than a period's rectangles: fetched as their box
    for (int i = 0; i < 60; ++i)
      scattered.push_back({40 + (i % 10) * 150, 600 + (i / 10) * 90, 9, 7});
    const Step steps[] = {
        {"small, through the staging area", {{100, 100, 64, 64}}},
        {"narrow and at the staging area's size", {{3, 150, 799, 328}}},
        {"wide: whole rows in place", {{50, 300, 1200, 50}}},
        {"narrow but beyond the staging area: whole rows", {{800, 500, 700, 600}}},
        {"overlapping row spans, one of them touching the last row",
         {{0, 700, 1000, 61}, {500, 740, 1100, 460}}},
        {"small and wide together", {{1500, 20, 33, 17}, {10, 1000, 1590, 40}, {700, 90, 5, 300}}},
        {"scattered", scattered},
    };
    unsigned seed = 1;
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      for (const Shape& r : step.shapes) paint.PatternIn(r.x, r.y, r.w, r.h, seed++ * 37);
      XSync(paint.dpy(), False);
      const uint32_t drawn = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
      // Two still periods after the drawing: everything it damaged has been delivered.
      ASSERT_TRUE(c.WaitFor([&](const std::vector<Seen>& s) {
        return std::count_if(s.begin(), s.end(), [&](const Seen& b) {
                 return IsBoundary(b) && int32_t(b.stamp - drawn) > 0;
               }) >= 2;
      }));
      screen.Apply(c.Take());
      c.Clear();
      EXPECT_EQ(screen.Wrong(paint.dpy(), kH), 0);
    }
    shotr.Close();
  }
}

TEST(ShotrX11, DrawnRectangleArrivesInTheNextFrameAndAStillScreenSendsBoundariesOnly) {
  beamora::test::Watchdog watchdog(60s, "ShotrX11 damage");
  FactoryReset reset;
  START_XVFB(xvfb, "640x480x24");
  Painter paint;
  paint.Fill(0, 0, 640, 480, 0x202020);
  Collector c;
  CShotr shotr;
  shotr.SetCursorMode(false);
  shotr.SetMaxFPS(20);
  ASSERT_GE(shotr.Open(&Collector::Callback, &c, 640, 480), 0);
  ASSERT_TRUE(shotr.Start());
  // The whole picture, then a still screen: boundary blocks and no pixels.
  ASSERT_TRUE(c.WaitFor([](const std::vector<Seen>& s) { return s.size() >= 6; }));
  std::vector<std::vector<Seen>> frames = Frames(c.Take());
  for (size_t i = 1; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i].size(), 1u);
    EXPECT_TRUE(IsBoundary(frames[i][0])) << "frame " << i << " of a still screen carried pixels";
  }
  // A rectangle drawn now is covered by a block of the next frame (or of the one in progress).
  const size_t frames_before = frames.size();
  paint.Fill(100, 60, 50, 40, 0xFF8000);
  // On the capture's own clock (its blocks' stamps): the drawing is on the server from here on.
  const uint32_t drawn = uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now().time_since_epoch())
                                      .count());
  const auto frames_after_drawing = [&](const std::vector<std::vector<Seen>>& frames) {
    return std::count_if(frames.begin(), frames.end(), [&](const std::vector<Seen>& f) {
      return int32_t(f.front().stamp - drawn) > 0;
    });
  };
  ASSERT_TRUE(
      c.WaitFor([&](const std::vector<Seen>& s) { return frames_after_drawing(Frames(s)) >= 3; }));
  shotr.Close();
  frames = Frames(c.Take());
  int covering_frame = -1;
  for (size_t i = frames_before - 1; i < frames.size() && covering_frame < 0; ++i) {
    for (const Seen& s : frames[i]) {
      if (!IsBoundary(s) && s.rect.left <= 100 && s.rect.top <= 60 && s.rect.right >= 149 &&
          s.rect.bottom >= 99) {
        covering_frame = int(i);
        EXPECT_EQ(Rgb(PixelAt(s, 120, 80)), 0xFF8000u);
        EXPECT_LT((s.rect.right - s.rect.left + 1) * (s.rect.bottom - s.rect.top + 1),
                  640 * 480 / 4)
            << "only the damaged area is sent";
      }
    }
  }
  ASSERT_GE(covering_frame, 0) << "no block covered the rectangle";
  // The first frame stamped after the drawing may have been grabbed before it was done; the one
  // after it was grabbed after the drawing, at most one period later. (Counted by stamps, not by
  // the frames the test had seen: a slow test thread may draw several periods after it looked.)
  int bound = -1;
  for (size_t i = 0, after = 0; i < frames.size() && bound < 0; ++i)
    if (int32_t(frames[i].front().stamp - drawn) > 0 && ++after == 2) bound = int(i);
  ASSERT_GE(bound, 0) << "fewer than two frames came after the drawing";
  EXPECT_LE(covering_frame, bound) << "the rectangle came later than the next frame period";
}

// DAMAGE wakes the capture thread: with frame periods of a second, a drawing is taken as it
// lands, not when its period ends.
TEST(ShotrX11, ADrawingIsTakenAtOnceNotAtTheEndOfItsPeriod) {
  beamora::test::Watchdog watchdog(60s, "ShotrX11 change at once");
  FactoryReset reset;
  START_XVFB(xvfb, "320x240x24");
  Painter paint;
  paint.Fill(0, 0, 320, 240, 0x000000);
  Collector c;
  CShotr shotr;
  shotr.SetCursorMode(false);
  shotr.SetMaxFrameTime(0);
  shotr.SetMaxFPS(1);
  ASSERT_GE(shotr.Open(&Collector::Callback, &c, 320, 240), 0);
  ASSERT_TRUE(shotr.Start());
  ASSERT_TRUE(c.WaitFor([](const std::vector<Seen>& s) { return !s.empty(); }));
  paint.Fill(40, 30, 20, 10, 0x00FF00);
  const auto drawn = std::chrono::steady_clock::now();
  ASSERT_TRUE(c.WaitFor([](const std::vector<Seen>& s) {
    return std::any_of(s.begin(), s.end(), [](const Seen& b) {
      return !IsBoundary(b) && b.rect.left <= 40 && b.rect.top <= 30 && b.rect.right >= 59 &&
             b.rect.bottom >= 39 && Rgb(PixelAt(b, 50, 35)) == 0x00FF00u;
    });
  }));
  const auto delivered = std::chrono::steady_clock::now();
  shotr.Close();
  EXPECT_LT(delivered - drawn, 500ms) << "the drawing waited for the end of its frame period";
}

TEST(ShotrX11, RefreshScreenDeliversTheWholePictureWithTheFullFrameFlag) {
  beamora::test::Watchdog watchdog(60s, "ShotrX11 refresh");
  FactoryReset reset;
  START_XVFB(xvfb, "320x240x24");
  Painter paint;
  paint.Fill(0, 0, 320, 240, 0x00A0FF);
  Collector c;
  CShotr shotr;
  shotr.SetMaxFPS(50);
  ASSERT_GE(shotr.Open(&Collector::Callback, &c, 320, 240), 0);
  ASSERT_TRUE(shotr.Start());
  ASSERT_TRUE(c.WaitFor([](const std::vector<Seen>& s) { return s.size() >= 2; }));
  shotr.Pause();
  shotr.RefreshScreen();
  ASSERT_TRUE(c.WaitFor([](const std::vector<Seen>& s) {
    for (const Seen& x : s)
      if (x.full_frame) return true;
    return false;
  }));
  shotr.Close();
  for (const Seen& s : c.Take()) {
    if (!s.full_frame) continue;
    EXPECT_EQ(s.rect, (ShotrRect{0, 0, 319, 239}));
    EXPECT_EQ(s.frag, 1);
    EXPECT_EQ(s.total, 1);
    EXPECT_EQ(Rgb(PixelAt(s, 300, 200)), 0x00A0FFu);
  }
}

TEST(ShotrX11, MonitorsDefinedWithXrandrCaptureTheirOwnHalves) {
  beamora::test::Watchdog watchdog(60s, "ShotrX11 monitors");
  FactoryReset reset;
  START_XVFB(xvfb, "640x240x24");
  for (const char* def : {"LEFT 320/80x240/60+0+0", "RIGHT 320/80x240/60+320+0"}) {
    std::string cmd = std::string("xrandr --setmonitor ") + def + " none";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  Painter paint;
  paint.Fill(0, 0, 320, 240, 0xFF0000);
  paint.Fill(320, 0, 320, 240, 0x0000FF);
  struct Case {
    int monitor;
    int width;
    uint32_t left_colour, right_colour;
  };
  // RandR 1.5 order: the two defined monitors, then the output's own.
  for (const Case& k : {Case{0, 320, 0xFF0000, 0xFF0000}, Case{1, 320, 0x0000FF, 0x0000FF},
                        Case{2, 640, 0xFF0000, 0x0000FF}}) {
    SCOPED_TRACE(k.monitor);
    CShotr shotr;
    shotr.SetCursorMode(false);
    shotr.SetScreenCapture(k.monitor);
    int w = 0, h = 0;
    shotr.GetWindowSize(w, h);
    ASSERT_EQ(w, k.width);
    ASSERT_EQ(h, 240);
    Seen s;
    ASSERT_TRUE(FirstPicture(shotr, w, h, &s));
    EXPECT_EQ(Rgb(PixelAt(s, 0, 0)), k.left_colour);
    EXPECT_EQ(Rgb(PixelAt(s, w - 1, 239)), k.right_colour);
  }
  CShotr none;
  none.SetScreenCapture(3);
  int w = -1, h = -1;
  none.GetWindowSize(w, h);
  EXPECT_EQ(w, 0) << "no fourth monitor";
}

// A window of the test's client captured through the handle mapping, turned and scaled, with
// 16-bit delivery.
TEST(ShotrX11, WindowCaptureTurnsScalesAndConverts) {
  beamora::test::Watchdog watchdog(60s, "ShotrX11 window");
  FactoryReset reset;
  START_XVFB(xvfb, "640x480x24");
  Painter paint;
  const Window win = XCreateSimpleWindow(paint.dpy(), paint.root(), 50, 50, 200, 100, 0, 0, 0);
  XMapWindow(paint.dpy(), win);
  XSync(paint.dpy(), False);
  paint.Fill(win, 0, 0, 200, 100, 0x00FF00);  // green
  paint.Fill(win, 0, 0, 20, 10, 0xFF0000);    // red in its top-left corner
  HWND handle = reinterpret_cast<HWND>(uintptr_t(0x1234));
  SetX11WindowResolver([&](HWND h) { return h == handle ? (unsigned long)win : 0UL; });

  struct Case {
    const char* name;
    int rotation;
    int out_w, out_h;
    int red_x, red_y;  // where the red corner lands in the output
  };
  for (const Case& k :
       {Case{"as is", 0, 200, 100, 1, 1}, Case{"quarter turn", 90, 100, 200, 98, 1},
        Case{"half size", 0, 100, 50, 1, 1}, Case{"upside down", 180, 200, 100, 198, 98}}) {
    SCOPED_TRACE(k.name);
    CShotr shotr;
    shotr.SetCursorMode(false);
    shotr.SetWindowCapture(handle, false);
    shotr.SetRotation(k.rotation);
    shotr.SetBitCount(16);
    shotr.Set16BitRGB(true);
    int w = 0, h = 0;
    shotr.GetWindowSize(w, h);
    EXPECT_EQ(w, k.rotation == 90 ? 100 : 200);
    Seen s;
    ASSERT_TRUE(FirstPicture(shotr, k.out_w, k.out_h, &s));
    EXPECT_EQ(s.format, uint32_t(COLOR_FORMAT_RGB565));
    ASSERT_EQ(s.rect, (ShotrRect{0, 0, k.out_w - 1, k.out_h - 1}));
    EXPECT_EQ(Rgb(PixelAt(s, k.red_x, k.red_y)), 0xFF0000u);
    EXPECT_EQ(Rgb(PixelAt(s, k.out_w / 2, k.out_h / 2)), 0x00FF00u);
  }
  SetX11WindowResolver(nullptr);
  CShotr unmapped;
  unmapped.SetWindowCapture(handle, false);
  Collector c;
  EXPECT_LT(unmapped.Open(&Collector::Callback, &c, 10, 10), 0) << "no mapping, no capture";
}

// A window of this program, shown through its X11 backend, painted green with a red corner.
beamora::ui::LRESULT GreenWindowProc(HWND hwnd, beamora::ui::UINT message,
                                     beamora::ui::WPARAM wParam, beamora::ui::LPARAM lParam) {
  namespace ui = beamora::ui;
  if (message != ui::WM_PAINT) return ui::DefWindowProc(hwnd, message, wParam, lParam);
  ui::PAINTSTRUCT ps;
  ui::HDC hdc = ui::BeginPaint(hwnd, &ps);
  ui::FillSolidRect(hdc, ui::RECT{0, 0, 200, 100}, ui::RGB(0, 255, 0));
  ui::FillSolidRect(hdc, ui::RECT{0, 0, 20, 10}, ui::RGB(255, 0, 0));
  ui::EndPaint(hwnd, &ps);
  return 0;
}

TEST(ShotrX11, TheProgramsOwnWindowsAreCapturedThroughItsX11Backend) {
  namespace ui = beamora::ui;
  beamora::test::Watchdog watchdog(60s, "ShotrX11 own window");
  FactoryReset reset;
  START_XVFB(xvfb, "640x480x24");
  SetX11WindowResolver(nullptr);
  auto backend = ui::X11Backend::Open(xvfb.display().c_str());
  ASSERT_TRUE(backend);
  ui::SetWindowBackend(backend.get());
  ui::WNDCLASS wc;
  wc.lpfnWndProc = &GreenWindowProc;
  wc.lpszClassName = L"ShotrGreenWindow";
  ui::RegisterClass(wc);
  HWND hwnd = ui::CreateWindowEx(0, L"ShotrGreenWindow", L"green", ui::WS_POPUP, 60, 40, 200, 100,
                                 nullptr, 0, nullptr);
  ASSERT_TRUE(hwnd);
  ui::ShowWindow(hwnd, ui::SW_SHOW);
  Painter probe;
  const auto end = std::chrono::steady_clock::now() + 10s;
  bool shown = false;
  while (!shown && std::chrono::steady_clock::now() < end) {
    ui::PumpAllMessages();
    backend->Flush();
    shown = probe.RootPixel(60 + 100, 40 + 50) == 0x00FF00;
  }
  ASSERT_TRUE(shown) << "the window never reached the screen";

  CShotr shotr;
  shotr.SetCursorMode(false);
  shotr.SetWindowCapture(hwnd, false);
  Seen s;
  ASSERT_TRUE(FirstPicture(shotr, 200, 100, &s)) << "window capture did not open";
  EXPECT_EQ(Rgb(PixelAt(s, 1, 1)), 0xFF0000u);
  EXPECT_EQ(Rgb(PixelAt(s, 100, 50)), 0x00FF00u);

  ui::DestroyWindow(hwnd);
  ui::SetWindowBackend(nullptr);
}

TEST(ShotrX11, CursorIsDrawnWhereThePointerIsOrWhereItWasPut) {
  beamora::test::Watchdog watchdog(60s, "ShotrX11 cursor");
  FactoryReset reset;
  START_XVFB(xvfb, "320x240x24");
  Painter paint;
  paint.Fill(0, 0, 320, 240, 0x000000);
  XWarpPointer(paint.dpy(), None, paint.root(), 0, 0, 0, 0, 100, 100);
  XSync(paint.dpy(), False);
  Collector c;
  CShotr shotr;
  shotr.SetCursorMode(true);
  shotr.SetMaxFPS(50);
  ASSERT_GE(shotr.Open(&Collector::Callback, &c, 320, 240), 0);
  ASSERT_TRUE(shotr.Start());
  ASSERT_TRUE(c.WaitFor([](const std::vector<Seen>& s) { return !s.empty(); }));
  const Seen first = c.Take()[0];
  auto lit_near = [](const Seen& s, int cx, int cy) {
    int lit = 0;
    for (int y = std::max(0, cy - 20); y < std::min(240, cy + 20); ++y)
      for (int x = std::max(0, cx - 20); x < std::min(320, cx + 20); ++x)
        if (x >= s.rect.left && x <= s.rect.right && y >= s.rect.top && y <= s.rect.bottom &&
            Rgb(PixelAt(s, x, y)) != 0)
          ++lit;
    return lit;
  };
  EXPECT_GT(lit_near(first, 100, 100), 0) << "the cursor is drawn at the pointer";
  // A requested position moves the drawn cursor: damage at the old and the new place.
  c.Clear();
  POINT p{250, 50};
  shotr.SetCursorPosition(&p);
  ASSERT_TRUE(c.WaitFor([&](const std::vector<Seen>& s) {
    for (const Seen& x : s)
      if (!IsBoundary(x) && x.rect.left <= 250 && x.rect.right >= 250 && x.rect.top <= 50 &&
          x.rect.bottom >= 50 && lit_near(x, 250, 50) > 0)
        return true;
    return false;
  }));
  shotr.Close();
}

// With a slow frame rate a moving pointer is followed at the mouse rate: once a frame period
// saw it move, the next move is captured well before the following period.
TEST(ShotrX11, CursorMovesAtTheMouseRateBetweenFramePeriods) {
  beamora::test::Watchdog watchdog(60s, "ShotrX11 mouse rate");
  FactoryReset reset;
  START_XVFB(xvfb, "320x240x24");
  Painter paint;
  paint.Fill(0, 0, 320, 240, 0x000000);
  Collector c;
  CShotr shotr;
  shotr.SetCursorMode(true);
  shotr.SetMaxFrameTime(5000);
  shotr.SetMaxFPS(1);
  shotr.SetMaxMouseFPS(50);
  ASSERT_GE(shotr.Open(&Collector::Callback, &c, 320, 240), 0);
  ASSERT_TRUE(shotr.Start());
  ASSERT_TRUE(c.WaitFor([](const std::vector<Seen>& s) { return !s.empty(); }));
  auto covers = [](int x, int y) {
    return [x, y](const std::vector<Seen>& s) {
      for (const Seen& b : s)
        if (!IsBoundary(b) && b.rect.left <= x && b.rect.right >= x && b.rect.top <= y &&
            b.rect.bottom >= y)
          return true;
      return false;
    };
  };
  c.Clear();
  XWarpPointer(paint.dpy(), None, paint.root(), 0, 0, 0, 0, 200, 150);
  XSync(paint.dpy(), False);
  ASSERT_TRUE(c.WaitFor(covers(200, 150)));
  const uint32_t first = c.Take().back().stamp;
  c.Clear();
  XWarpPointer(paint.dpy(), None, paint.root(), 0, 0, 0, 0, 60, 40);
  XSync(paint.dpy(), False);
  ASSERT_TRUE(c.WaitFor(covers(60, 40)));
  shotr.Close();
  EXPECT_LT(c.Take().back().stamp - first, 500u) << "the second move waited for a frame period";
}

// Without an installed factory a CShotr captures X11 when a display answers; the environment
// override picks the synthetic screen instead.
TEST(ShotrX11, DefaultSourceFollowsTheDisplayAndTheOverride) {
  BEAMORA_REQUIRE_DISPLAY();
  XvfbServer xvfb("400x300x24");
  if (!xvfb.ok()) GTEST_SKIP() << xvfb.error();
  SetCaptureSourceFactory(nullptr);
  struct Case {
    const char* override_value;  // null: unset
    int width;
  };
  for (const Case& k : {Case{nullptr, 400}, Case{"x11", 400}, Case{"synthetic", 1280}}) {
    SCOPED_TRACE(k.override_value ? k.override_value : "unset");
    if (k.override_value)
      setenv("BEAMORA_SHOTR_SOURCE", k.override_value, 1);
    else
      unsetenv("BEAMORA_SHOTR_SOURCE");
    CShotr shotr;
    int w = 0, h = 0;
    shotr.GetWindowSize(w, h);
    EXPECT_EQ(w, k.width);
  }
  unsetenv("BEAMORA_SHOTR_SOURCE");
}

// Control calls in random order while real frames flow: no hang, no callback after Stop
// returned (the TSan build checks the rest).
TEST(ShotrX11, ControlCallsInAnyOrderAreClean) {
  // A ThreadSanitizer build copies each 200 fps frame several times slower; on a busy machine the
  // 300 calls then take more than a minute. The limit stays under CTest's own.
  beamora::test::Watchdog watchdog(110s, "ShotrX11 any order");
  FactoryReset reset;
  START_XVFB(xvfb, "320x240x24");
  Painter paint;
  Collector c;
  CShotr shotr;
  shotr.SetMaxFPS(200);
  ASSERT_GE(shotr.Open(&Collector::Callback, &c, 320, 240), 0);
  unsigned seed = 7;
  for (int i = 0; i < 300; ++i) {
    seed = seed * 1103515245u + 12345u;
    switch ((seed >> 16) % 7) {
      case 0:
        shotr.Start();
        break;
      case 1:
        shotr.Pause();
        break;
      case 2:
        shotr.Resume();
        break;
      case 3:
        shotr.RefreshScreen();
        break;
      case 4: {
        shotr.Stop();
        const size_t count = c.Take().size();
        // A later marker: a fresh start delivers a whole picture; nothing came in between.
        ASSERT_TRUE(shotr.Start());
        ASSERT_TRUE(c.WaitFor([&](const std::vector<Seen>& s) { return s.size() > count; }));
        EXPECT_EQ(c.Take()[count].rect, (ShotrRect{0, 0, 319, 239}));
        break;
      }
      case 5:
        paint.Fill(int(seed % 300), int(seed % 220), 20, 20, seed & 0xFFFFFF);
        break;
      case 6:
        shotr.SetCursorScale(1 + (seed % 3));
        break;
    }
  }
  shotr.Close();
  EXPECT_EQ(shotr.GetStatus(), STATUS_STOPPED);
}

// Xvfb has one output with one mode: the mode it has can be set again, any other size and any
// other depth are refused as bad modes, and restoring leaves the server as it was.
TEST(DisplayX11, RandrModesAsFarAsXvfbAllowsThem) {
  FactoryReset reset;
  START_XVFB(xvfb, "800x600x24");
  auto backend = MakeRandrDisplayBackend();
  ASSERT_NE(backend, nullptr);
  const DisplayMode now = backend->CurrentMode();
  EXPECT_EQ(now.width, 800);
  EXPECT_EQ(now.height, 600);
  EXPECT_EQ(now.bits, 32);
  ClearDisplayState();
  SetDisplayBackend(std::move(backend));
  EXPECT_TRUE(SetDisplay(0, 800, 600, 32));
  EXPECT_EQ(SetDisplayEx(0, 640, 480, 0, 1), -2);
  EXPECT_FALSE(SetDisplay(0, 800, 600, 16)) << "X cannot change the depth at run time";
  EXPECT_EQ(SetDisplayEx(5, 800, 600, 0, 1), 0);
  RestoreAllDispSetting();
  Painter paint;
  EXPECT_EQ(DisplayWidth(paint.dpy(), 0), 800);
  EXPECT_EQ(DisplayHeight(paint.dpy(), 0), 600);
  ClearDisplayState();
}

// The capture layer: a marked window is left out of the picture (what lies under it shows
// instead) unless layered windows are captured; without its mark it is captured like any other.
TEST(ShotrX11, MarkedWindowsStayOutOfThePictureUnlessLayeredWindowsAreCaptured) {
  beamora::test::Watchdog watchdog(60s, "ShotrX11 capture layer");
  FactoryReset reset;
  START_XVFB(xvfb, "320x200x24");
  Painter paint;
  Display* dpy = paint.dpy();
  // A red window over the whole screen, a blue one and the marked green one over it.
  const Window under = XCreateSimpleWindow(dpy, paint.root(), 0, 0, 320, 200, 0, 0, 0xFF0000);
  const Window blue = XCreateSimpleWindow(dpy, paint.root(), 10, 10, 40, 30, 0, 0, 0x0000FF);
  const Window bar = XCreateSimpleWindow(dpy, paint.root(), 100, 50, 80, 60, 0, 0, 0x00FF00);
  for (const Window w : {under, blue, bar}) XMapRaised(dpy, w);
  XSync(dpy, False);
  const HWND bar_handle = reinterpret_cast<HWND>(uintptr_t(0x4321));
  const HWND blue_handle = reinterpret_cast<HWND>(uintptr_t(0x4322));
  SetX11WindowResolver([&](HWND h) -> unsigned long {
    return h == bar_handle ? bar : h == blue_handle ? blue : 0;
  });
  EXPECT_FALSE(SetCaptureLayerMark(reinterpret_cast<HWND>(uintptr_t(0x9999)), true))
      << "a handle without an X window cannot be marked";

  struct Case {
    const char* name;
    bool marked;
    DWORD bitblt;
    uint32_t at_bar;  // the picture in the middle of the marked window
  };
  for (const Case& k : {Case{"marked: left out", true, 0, 0xFF0000},
                        Case{"marked, layered windows captured", true, 0x40CC0020, 0x00FF00},
                        Case{"mark taken away", false, 0, 0x00FF00}}) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(SetCaptureLayerMark(bar_handle, k.marked));
    CShotr shotr;
    shotr.SetCursorMode(false);
    shotr.SetBitBltFlag(k.bitblt);
    Seen s;
    ASSERT_TRUE(FirstPicture(shotr, 320, 200, &s));
    EXPECT_EQ(Rgb(PixelAt(s, 140, 80)), k.at_bar);
    EXPECT_EQ(Rgb(PixelAt(s, 100, 50)), k.at_bar) << "its corner";
    EXPECT_EQ(Rgb(PixelAt(s, 30, 25)), 0x0000FFu) << "an unmarked window is captured";
    EXPECT_EQ(Rgb(PixelAt(s, 250, 150)), 0xFF0000u);
    EXPECT_EQ(paint.RootPixel(140, 80), 0x00FF00u) << "the screen itself still shows the bar";
  }

  // Marked while capturing: the next frames leave it out, and a still screen stays still.
  Collector c;
  CShotr shotr;
  shotr.SetCursorMode(false);
  shotr.SetMaxFPS(20);
  ASSERT_GE(shotr.Open(&Collector::Callback, &c, 320, 200), 0);
  ASSERT_TRUE(shotr.Start());
  ASSERT_TRUE(c.WaitFor([](const std::vector<Seen>& s) { return !s.empty(); }));
  EXPECT_EQ(Rgb(PixelAt(c.Take()[0], 140, 80)), 0x00FF00u);
  ASSERT_TRUE(SetCaptureLayerMark(bar_handle, true));
  ASSERT_TRUE(c.WaitFor([](const std::vector<Seen>& seen) {
    for (const Seen& s : seen)
      if (s.rect.top >= 0 && s.rect.left <= 140 && s.rect.right >= 140 && s.rect.top <= 80 &&
          s.rect.bottom >= 80 && Rgb(PixelAt(s, 140, 80)) == 0xFF0000u)
        return true;
    return false;
  })) << "the marked window never left the picture";
  c.Clear();
  ASSERT_TRUE(c.WaitFor([](const std::vector<Seen>& s) { return s.size() >= 4; }));
  shotr.Close();
  const std::vector<Seen> still = c.Take();
  // The first block may still finish the frame of the change; the later ones are boundaries.
  for (size_t i = 1; i < still.size(); ++i)
    EXPECT_TRUE(IsBoundary(still[i])) << "block " << i << " of a still screen carried pixels";
  ASSERT_TRUE(SetCaptureLayerMark(bar_handle, false));
  SetX11WindowResolver(nullptr);
}

}  // namespace
