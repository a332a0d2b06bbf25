// Pixel probes of the drawing layer: GDI on memory and window DCs, the GDI+ image and string
// paths, colours, fonts and window regions.

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "LibrarySuppressions.h"
#include "TestEnv.h"
#include "UiTestSupport.h"
#include "beamora/ui/Color.h"
#include "beamora/ui/DrawnText.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/Graphics.h"
#include "beamora/ui/Image.h"
#include "beamora/ui/SystemMetrics.h"
#include "beamora/ui/WindowBackend.h"
#include "beamora/ui/WindowStack.h"

namespace beamora::ui {
namespace {

// A memory DC with a w x h back buffer, deleted with the test.
struct BackBuffer {
  BackBuffer(int w, int h) {
    dc = CreateCompatibleDC(nullptr);
    bitmap = CreateCompatibleBitmap(dc, w, h);
    old = SelectObject(dc, bitmap);
  }
  ~BackBuffer() {
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
  }
  uint32_t At(int x, int y) const { return GetBitmapSurface(bitmap)->PixelArgb(x, y); }
  HDC dc;
  HBITMAP bitmap;
  HGDIOBJ old;
};

// A 24-bit BMP of the given pixels (0xRRGGBB, row-major from the top).
std::vector<uint8_t> MakeBmp(int w, int h, const std::vector<uint32_t>& px) {
  auto s = Surface::Create(w, h);
  s->Flush();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s->Row(y)[x] = 0xFF000000u | px[static_cast<size_t>(y) * w + x];
  s->MarkDirty();
  return s->EncodeBmp24(0x000001);  // a key no pixel here has: magenta stays magenta
}

bool IsMagentaish(uint32_t argb) {
  const int r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
  return r > 128 && b > 128 && g < 100;
}

TEST(ColorTest, ColorRefAndArgbConvertBothWays) {
  const struct {
    COLORREF ref;
    ARGB argb;
  } cases[] = {{RGB(255, 0, 0), 0xFFFF0000},
               {RGB(0, 90, 145), 0xFF005A91},
               {0xE1FFFF, 0xFFFFFFE1},
               {0x808080, 0xFF808080}};
  for (const auto& c : cases) {
    EXPECT_EQ(ArgbFromColorRef(c.ref), c.argb);
    EXPECT_EQ(ColorRefFromArgb(c.argb), c.ref);
  }
  EXPECT_EQ(ArgbFromColorRef(RGB(1, 2, 3), 0x80), 0x80010203u);
  EXPECT_EQ(MulDiv(-36, 96, 130), -27);
  EXPECT_EQ(GetSysColor(COLOR_HIGHLIGHTTEXT), RGB(255, 255, 255));
  EXPECT_EQ(GetSystemMetrics(SM_CXDOUBLECLK), 4);
}

TEST(GdiTest, SolidFillsPatternsLinesTrianglesAndEdges) {
  BackBuffer bb(64, 32);
  FillSolidRect(bb.dc, RECT{0, 0, 64, 32}, RGB(255, 0, 0));
  EXPECT_EQ(bb.At(5, 5), 0xFFFF0000u) << "a COLORREF red is red";

  // Half-tone: alternating text and background colours, starting at the DC's origin.
  HBRUSH halftone = CreateHalftoneBrush();
  HGDIOBJ old_brush = SelectObject(bb.dc, halftone);
  SetTextColor(bb.dc, RGB(0, 0, 0));
  SetBkColor(bb.dc, RGB(255, 255, 255));
  PatBlt(bb.dc, 0, 0, 8, 8, PATCOPY);
  EXPECT_EQ(bb.At(0, 0), 0xFF000000u);
  EXPECT_EQ(bb.At(1, 0), 0xFFFFFFFFu);
  EXPECT_EQ(bb.At(0, 1), 0xFFFFFFFFu);
  EXPECT_EQ(bb.At(1, 1), 0xFF000000u);
  EXPECT_FALSE(DeleteObject(halftone)) << "selected objects are kept";
  SelectObject(bb.dc, old_brush);
  EXPECT_TRUE(DeleteObject(halftone));
  EXPECT_FALSE(DeleteObject(halftone)) << "a deleted handle stays invalid";

  // A line leaves its end point out.
  HPEN pen = CreatePen(PS_SOLID, 1, RGB(0, 0, 255));
  HGDIOBJ old_pen = SelectObject(bb.dc, pen);
  MoveToEx(bb.dc, 10, 20, nullptr);
  LineTo(bb.dc, 20, 20);
  EXPECT_EQ(bb.At(10, 20), 0xFF0000FFu);
  EXPECT_EQ(bb.At(19, 20), 0xFF0000FFu);
  EXPECT_EQ(bb.At(20, 20), 0xFFFF0000u);

  // A filled triangle pointing right, as a submenu arrow.
  HBRUSH fill = CreateSolidBrush(RGB(0, 0, 255));
  old_brush = SelectObject(bb.dc, fill);
  const POINT tri[] = {{30, 4}, {36, 10}, {30, 16}};
  Polygon(bb.dc, tri, 3);
  EXPECT_EQ(bb.At(32, 10), 0xFF0000FFu);
  EXPECT_EQ(bb.At(38, 10), 0xFFFF0000u);
  EXPECT_EQ(bb.At(33, 5), 0xFFFF0000u);
  SelectObject(bb.dc, old_brush);
  SelectObject(bb.dc, old_pen);
  DeleteObject(fill);
  DeleteObject(pen);

  RECT edge{40, 2, 60, 20};
  DrawEdge(bb.dc, &edge, BDR_SUNKENOUTER, BF_RECT);
  EXPECT_EQ(bb.At(40, 2), ArgbFromColorRef(GetSysColor(COLOR_BTNSHADOW)));
  EXPECT_EQ(bb.At(59, 19), ArgbFromColorRef(GetSysColor(COLOR_BTNHIGHLIGHT)));
  EXPECT_EQ(bb.At(50, 10), 0xFFFF0000u);
}

TEST(GdiTest, BitBltCopiesABackBufferRectangle) {
  BackBuffer src(20, 20), dst(20, 20);
  FillSolidRect(src.dc, RECT{0, 0, 20, 20}, RGB(0, 255, 0));
  FillSolidRect(src.dc, RECT{5, 5, 10, 10}, RGB(0, 0, 255));
  BitBlt(dst.dc, 2, 3, 5, 5, src.dc, 5, 5, SRCCOPY);
  EXPECT_EQ(dst.At(2, 3), 0xFF0000FFu);
  EXPECT_EQ(dst.At(6, 7), 0xFF0000FFu);
  EXPECT_EQ(dst.At(7, 3), 0xFF000000u) << "outside the copied rectangle";
}

// A copy keeps to the clip chosen through the destination DC (a region of two parts) and to the
// destination's edges; where its source rectangle reaches past the source, transparent pixels
// come, and a copy within one surface moves what was there.
TEST(GdiTest, BitBltKeepsToTheClipAndTakesNothingFromBeyondTheSource) {
  BackBuffer src(20, 20), dst(20, 20);
  FillSolidRect(src.dc, RECT{0, 0, 20, 20}, RGB(0, 0, 255));
  FillSolidRect(dst.dc, RECT{0, 0, 20, 20}, RGB(255, 255, 255));
  Region parts(RECT{0, 0, 4, 20});
  parts.Union(RECT{8, 0, 12, 20});
  HRGN clip = ExtCreateRegion(parts);
  SelectClipRgn(dst.dc, clip);
  BitBlt(dst.dc, 0, 0, 30, 30, src.dc, 0, 0, SRCCOPY);
  SelectClipRgn(dst.dc, nullptr);
  DeleteObject(clip);
  EXPECT_EQ(dst.At(0, 0), 0xFF0000FFu);
  EXPECT_EQ(dst.At(11, 19), 0xFF0000FFu);
  EXPECT_EQ(dst.At(5, 5), 0xFFFFFFFFu) << "between the clip's parts";
  EXPECT_EQ(dst.At(12, 5), 0xFFFFFFFFu) << "right of the clip";

  BitBlt(dst.dc, 10, 0, 10, 20, src.dc, 15, 0, SRCCOPY);
  EXPECT_EQ(dst.At(14, 3), 0xFF0000FFu);
  EXPECT_EQ(dst.At(15, 3), 0u) << "from beyond the source";
  EXPECT_EQ(dst.At(6, 3), 0xFFFFFFFFu);

  FillSolidRect(dst.dc, RECT{0, 0, 20, 20}, RGB(255, 255, 255));
  FillSolidRect(dst.dc, RECT{0, 0, 5, 5}, RGB(255, 0, 0));
  BitBlt(dst.dc, 3, 3, 5, 5, dst.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(dst.At(3, 3), 0xFFFF0000u);
  EXPECT_EQ(dst.At(7, 7), 0xFFFF0000u);
  EXPECT_EQ(dst.At(8, 8), 0xFFFFFFFFu);
}

// What releasing a window DC tells the display may have changed: a control copying its few
// pixels onto a window through GetDC must push those and not the whole window (a hover change
// of a dialog's button pushed all of the dialog); what a drawing's own extent does not tell
// counts as its clip, and a paint's whole update area goes out, drawn or not.
TEST(GdiTest, AWindowDcTellsTheDisplayOfWhatItsDrawingsCovered) {
  struct PaintLog : WindowBackend {
    void WindowCreated(HWND) override {}
    void WindowDestroyed(HWND) override {}
    void WindowShown(HWND, bool, bool) override {}
    void WindowMoved(HWND, const RECT&) override {}
    void WindowInvalidated(HWND, const RECT&) override {}
    void WindowPainted(HWND, const RECT& area) override { painted.push_back(area); }
    std::vector<RECT> painted;
  } log;
  SetWindowBackend(&log);
  test::TestWindow top(L"top", nullptr, WS_VISIBLE);
  MoveWindow(top.hwnd, 0, 0, 200, 100, false);
  test::TestWindow child(L"child", top.hwnd, WS_CHILD | WS_VISIBLE);
  MoveWindow(child.hwnd, 50, 30, 40, 20, false);
  BackBuffer src(200, 100);

  const struct {
    const char* name;
    HWND hwnd;
    std::function<void(HDC)> draw;
    std::vector<RECT> told;
  } cases[] = {
      {"nothing drawn", top.hwnd, [](HDC) {}, {}},
      {"a copy",
       top.hwnd,
       [&](HDC dc) { BitBlt(dc, 10, 20, 30, 40, src.dc, 0, 0, SRCCOPY); },
       {RECT{10, 20, 40, 60}}},
      {"a fill and a copy",
       top.hwnd,
       [&](HDC dc) {
         FillSolidRect(dc, RECT{0, 0, 5, 5}, RGB(1, 2, 3));
         BitBlt(dc, 10, 20, 30, 40, src.dc, 0, 0, SRCCOPY);
       },
       {RECT{0, 0, 40, 60}}},
      {"a copy under a clip",
       top.hwnd,
       [&](HDC dc) {
         HRGN clip = CreateRectRgn(15, 25, 20, 30);
         SelectClipRgn(dc, clip);
         BitBlt(dc, 10, 20, 30, 40, src.dc, 0, 0, SRCCOPY);
         SelectClipRgn(dc, nullptr);
         DeleteObject(clip);
       },
       {RECT{15, 25, 20, 30}}},
      {"a copy past the window's edge",
       top.hwnd,
       [&](HDC dc) { BitBlt(dc, 190, 90, 30, 40, src.dc, 0, 0, SRCCOPY); },
       {RECT{190, 90, 200, 100}}},
      {"a fill through a moved origin",
       top.hwnd,
       [&](HDC dc) {
         SetViewportOrgEx(dc, 5, 6, nullptr);
         FillSolidRect(dc, RECT{0, 0, 10, 10}, RGB(1, 2, 3));
       },
       {RECT{5, 6, 15, 16}}},
      {"a line, whose extent the drawing does not tell",
       top.hwnd,
       [&](HDC dc) {
         MoveToEx(dc, 0, 0, nullptr);
         LineTo(dc, 3, 3);
       },
       {RECT{0, 0, 200, 100}}},
      {"a line under a clip",
       top.hwnd,
       [&](HDC dc) {
         HRGN clip = CreateRectRgn(1, 2, 7, 8);
         SelectClipRgn(dc, clip);
         MoveToEx(dc, 0, 0, nullptr);
         LineTo(dc, 3, 3);
         DeleteObject(clip);
       },
       {RECT{1, 2, 7, 8}}},
      {"a child's fill, in the top-level window's coordinates",
       child.hwnd,
       [&](HDC dc) {
         FillSolidRect(dc, RECT{0, 0, 10, 10}, RGB(1, 2, 3));
       },
       {RECT{50, 30, 60, 40}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.painted.clear();
    HDC dc = GetDC(c.hwnd);
    ASSERT_NE(dc, nullptr);
    c.draw(dc);
    ReleaseDC(c.hwnd, dc);
    ASSERT_EQ(log.painted.size(), c.told.size());
    for (size_t i = 0; i < c.told.size(); ++i) {
      EXPECT_EQ(log.painted[i].left, c.told[i].left);
      EXPECT_EQ(log.painted[i].top, c.told[i].top);
      EXPECT_EQ(log.painted[i].right, c.told[i].right);
      EXPECT_EQ(log.painted[i].bottom, c.told[i].bottom);
    }
  }

  // A paint tells of its whole update area, also where it drew nothing.
  log.painted.clear();
  const RECT update{20, 10, 60, 30};
  ValidateRect(top.hwnd, nullptr);  // what its creation left to paint
  InvalidateRect(top.hwnd, &update, false);
  PAINTSTRUCT ps;
  BeginPaint(top.hwnd, &ps);
  FillSolidRect(ps.hdc, RECT{20, 10, 22, 12}, RGB(1, 2, 3));
  EndPaint(top.hwnd, &ps);
  ASSERT_EQ(log.painted.size(), 1u);
  EXPECT_EQ(log.painted[0].left, 20);
  EXPECT_EQ(log.painted[0].top, 10);
  EXPECT_EQ(log.painted[0].right, 60);
  EXPECT_EQ(log.painted[0].bottom, 30);
  SetWindowBackend(nullptr);
}

// Programs keep a memory DC's first bitmap only to put it back, and never delete it: it goes
// with its DC, unless another DC holds it by then.
TEST(GdiTest, AMemoryDcsFirstBitmapGoesWithIt) {
  HDC dc = CreateCompatibleDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, 8, 8);
  HGDIOBJ first = SelectObject(dc, bitmap);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(SelectObject(dc, first), bitmap) << "put back";
  EXPECT_EQ(SelectObject(dc, bitmap), first) << "taken out again under the same handle";
  EXPECT_TRUE(DeleteDC(dc));
  EXPECT_FALSE(DeleteObject(first)) << "gone with its DC";
  EXPECT_TRUE(DeleteObject(bitmap));

  HDC a = CreateCompatibleDC(nullptr), b = CreateCompatibleDC(nullptr);
  HBITMAP other = CreateCompatibleBitmap(a, 8, 8);
  HGDIOBJ first_of_a = SelectObject(a, other);
  HGDIOBJ first_of_b = SelectObject(b, first_of_a);
  EXPECT_TRUE(DeleteDC(a));
  EXPECT_EQ(SelectObject(b, first_of_b), first_of_a) << "b still held it";
  EXPECT_TRUE(DeleteDC(b));
  EXPECT_TRUE(DeleteObject(other));
}

TEST(GdiTest, FontsResolveThroughAliasesAndTextIsMeasuredAndPlaced) {
  EXPECT_EQ(ResolvedFontFamily(L"Arial"), "Liberation Sans");
  EXPECT_EQ(ResolvedFontFamily(L"Microsoft Sans Serif"), "Liberation Sans");
  EXPECT_EQ(ResolvedFontFamily(L"Tahoma"), "DejaVu Sans");

  BackBuffer bb(120, 40);
  FillSolidRect(bb.dc, RECT{0, 0, 120, 40}, RGB(255, 255, 255));
  LOGFONT lf;
  lf.lfHeight = -14;
  lf.lfFaceName = L"Microsoft Sans Serif";
  HFONT font = CreateFontIndirect(&lf);
  HGDIOBJ old = SelectObject(bb.dc, font);
  SIZE wide{}, narrow{};
  GetTextExtentPoint32(bb.dc, L"WWWW", &wide);
  GetTextExtentPoint32(bb.dc, L"iiii", &narrow);
  EXPECT_GT(wide.cx, narrow.cx);
  EXPECT_GE(wide.cy, 14);

  SetBkMode(bb.dc, TRANSPARENT);
  SetTextColor(bb.dc, RGB(0, 0, 0));
  RECT r{0, 0, 120, 40};
  DrawText(bb.dc, L"Bottom", &r, DT_SINGLELINE | DT_BOTTOM);
  auto dark_rows = [&](int y0, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < 120; ++x) n += (bb.At(x, y) & 0xFF) < 128;
    return n;
  };
  EXPECT_EQ(dark_rows(0, 18), 0) << "single-line bottom keeps the text low";
  EXPECT_GT(dark_rows(20, 40), 0);
  // Several lines: each line break starts a new line below, left-aligned.
  FillSolidRect(bb.dc, RECT{0, 0, 120, 40}, RGB(255, 255, 255));
  RECT lines{0, 0, 120, 40};
  const int text_h = DrawText(bb.dc, L"One\nTwo", &lines, DT_LEFT);
  EXPECT_GE(text_h, 2 * 14);
  EXPECT_GT(dark_rows(20, 40), 0) << "the second line";
  RECT measured{0, 0, 120, 40};
  DrawText(bb.dc, L"One\nTwo", &measured, DT_CALCRECT);
  EXPECT_EQ(measured.bottom, text_h);

  // A font turned by 90 degrees runs upward from the bottom of its rectangle (a side bar).
  FillSolidRect(bb.dc, RECT{0, 0, 120, 40}, RGB(255, 255, 255));
  LOGFONT side = lf;
  side.lfEscapement = side.lfOrientation = 900;
  HFONT turned = CreateFontIndirect(&side);
  SelectObject(bb.dc, turned);
  RECT bar{2, 0, 22, 40};
  DrawText(bb.dc, L"Menu", &bar, DT_SINGLELINE | DT_BOTTOM);
  int left_of_bar = 0, in_bar = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 120; ++x) {
      const bool dark = (bb.At(x, y) & 0xFF) < 128;
      (x >= 2 && x < 22 ? in_bar : left_of_bar) += dark;
    }
  EXPECT_GT(in_bar, 10);
  EXPECT_EQ(left_of_bar, 0);
  SelectObject(bb.dc, old);
  DeleteObject(font);
  DeleteObject(turned);
}

TEST(GraphicsTest, StripFrameGeometry) {
  const struct {
    int w, n, k;
    int dest_w, src_x, src_w;
  } cases[] = {{100, 3, 0, 33, 0, 33},
               {100, 3, 1, 33, 33, 33},
               {100, 3, 2, 33, 66, 33},
               {60, 4, 3, 15, 45, 15},
               {40, 0, 0, 40, 0, 40}};
  for (const auto& c : cases) {
    const StripFrame f = StripFrameGeometry(c.w, 10, c.n, c.k, 5, 6);
    EXPECT_EQ(f.dest.right - f.dest.left, c.dest_w);
    EXPECT_EQ(f.src.left, c.src_x);
    EXPECT_EQ(f.src.right - f.src.left, c.src_w);
    EXPECT_EQ(f.dest.left, 5);
  }
}

TEST(GraphicsTest, MagentaKeyIsAppliedBeforeScalingAndKept) {
  // A 4 x 4 bitmap: magenta frame around a green centre.
  std::vector<uint32_t> px(16, 0xFF00FF);
  px[5] = px[6] = px[9] = px[10] = 0x00FF00;
  Status status;
  auto image = Image::FromBytes(MakeBmp(4, 4, px), &status);
  ASSERT_TRUE(image);
  EXPECT_EQ(status, Status::Ok);
  BackBuffer bb(40, 20);
  FillSolidRect(bb.dc, RECT{0, 0, 40, 20}, RGB(0, 0, 255));
  Graphics g(bb.dc);
  ImageAttributes keyed;
  keyed.SetColorKey(0xFFFF00FF, 0xFFFF00FF);
  EXPECT_EQ(g.DrawImage(*image, RECT{0, 0, 4, 4}, RECT{0, 0, 4, 4}, &keyed), Status::Ok);
  EXPECT_EQ(bb.At(0, 0), 0xFF0000FFu) << "keyed magenta shows what is behind";
  EXPECT_EQ(bb.At(1, 1), 0xFF00FF00u);
  g.DrawImage(*image, RECT{4, 0, 8, 4}, RECT{0, 0, 4, 4});
  EXPECT_EQ(bb.At(4, 0), 0xFFFF00FFu) << "without the key magenta is drawn";

  // Scaled 4x: no magenta may bleed into the edges of the green.
  g.DrawImage(*image, RECT{16, 0, 32, 16}, RECT{0, 0, 4, 4}, &keyed);
  for (int y = 0; y < 16; ++y)
    for (int x = 16; x < 32; ++x) ASSERT_FALSE(IsMagentaish(bb.At(x, y))) << x << "," << y;
  EXPECT_EQ(bb.At(24, 8), 0xFF00FF00u);
  const size_t with_key = image->MemoryBytes();
  g.DrawImage(*image, RECT{0, 0, 4, 4}, RECT{0, 0, 4, 4}, &keyed);
  EXPECT_EQ(image->MemoryBytes(), with_key) << "the keyed copy is made once";
}

// Premultiplied pixels of every alpha, from a seed: fully transparent, opaque and between.
// Gives each surface the pixels of from (all of the same size).
void CopyPixels(Surface& from, std::initializer_list<Surface*> to) {
  from.Flush();
  for (Surface* s : to) {
    s->Flush();
    for (int y = 0; y < from.height(); ++y) std::copy_n(from.Row(y), from.width(), s->Row(y));
    s->MarkDirty();
  }
}

// Both surfaces hold the same pixels; the first few that differ are named.
void ExpectSamePixels(Surface& got, Surface& expected) {
  got.Flush();
  expected.Flush();
  int differing = 0;
  for (int py = 0; py < got.height(); ++py)
    for (int px = 0; px < got.width(); ++px)
      if (got.Row(py)[px] != expected.Row(py)[px] && ++differing <= 3)
        ADD_FAILURE() << "at " << px << "," << py << ": " << std::hex << got.Row(py)[px]
                      << " instead of " << expected.Row(py)[px];
  EXPECT_EQ(differing, 0);
}

std::shared_ptr<Surface> Speckled(int w, int h, uint32_t seed, bool opaque) {
  auto s = Surface::Create(w, h);
  s->Flush();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const uint32_t a = opaque ? 255u : (seed >> 24) % 4 == 0 ? 0u : (seed >> 16) & 0xFF;
      const uint32_t r = a * ((seed >> 8) & 0xFF) / 255, g = a * (seed & 0xFF) / 255,
                     b = a * ((seed >> 4) & 0xFF) / 255;
      s->Row(y)[x] = a << 24 | r << 16 | g << 8 | b;
    }
  s->MarkDirty();
  return s;
}

// A clip made of the given parts selected into a DC while it lives (none when there are no
// parts); the DC draws unclipped again afterwards.
class ClipToParts {
 public:
  ClipToParts(HDC dc, const std::vector<RECT>& parts) : dc_(dc) {
    if (parts.empty()) return;
    Region region;
    for (const RECT& r : parts) region.Union(r);
    clip_ = ExtCreateRegion(region);
    SelectClipRgn(dc_, clip_);
  }
  ~ClipToParts() {
    SelectClipRgn(dc_, nullptr);
    if (clip_) DeleteObject(clip_);
  }
  ClipToParts(const ClipToParts&) = delete;
  ClipToParts& operator=(const ClipToParts&) = delete;

 private:
  HDC dc_;
  HRGN clip_ = nullptr;
};

// A back buffer and a surface of its size that start with the same speckled pixels: the first is
// drawn on through the DC under test, the second by cairo as the picture expected.
struct SideBySide {
  SideBySide(int w, int h, uint32_t seed)
      : bb(w, h), target(GetBitmapSurface(bb.bitmap)), expected(Surface::Create(w, h)) {
    CopyPixels(*Speckled(w, h, seed, false), {target.get(), expected.get()});
  }
  BackBuffer bb;
  std::shared_ptr<Surface> target, expected;
};

// A draw of an image at its own size lands on the pixels exactly as a drawing context would
// land it, over pixels of every alpha: the pixels through the DC against cairo's own draw of the
// same source at the same place, clip and edges.
TEST(GraphicsTest, AnUnscaledDrawGivesWhatADrawingContextGives) {
  constexpr int kW = 40, kH = 36;
  std::vector<uint32_t> magenta_px(24 * 15, 0x3080C0);
  for (size_t i = 0; i < magenta_px.size(); i += 3) magenta_px[i] = 0xFF00FF;
  const auto keyed_once = Image::FromBytes(MakeBmp(24, 15, magenta_px));
  ASSERT_TRUE(keyed_once);
  {
    ImageAttributes keyed;
    keyed.SetColorKey(0xFFFF00FF, 0xFFFF00FF);
    BackBuffer scratch(4, 4);
    Graphics(scratch.dc).DrawImage(*keyed_once, RECT{0, 0, 24, 15}, RECT{0, 0, 24, 15}, &keyed);
    bool over_magenta = false;
    keyed_once->Unkeyed(&over_magenta);
    ASSERT_TRUE(over_magenta) << "an opaque image keeps only its keyed pixels once keyed";
  }
  const auto opaque = Image::FromSurface(Speckled(24, 15, 7, true));
  const auto translucent = Image::FromSurface(Speckled(24, 15, 11, false));
  const struct {
    const char* name;
    const Image* image;
    RECT dest, src;
    std::vector<RECT> clip;  // DC coordinates; none: unclipped
  } cases[] = {
      {"opaque", opaque.get(), {5, 5, 25, 20}, {0, 0, 20, 15}, {}},
      {"alpha over alpha", translucent.get(), {9, 13, 33, 28}, {0, 0, 24, 15}, {}},
      {"partly left of and above the destination",
       translucent.get(),
       {-7, -3, 13, 12},
       {2, 0, 22, 15},
       {}},
      {"partly right of and below it", translucent.get(), {30, 28, 54, 43}, {0, 0, 24, 15}, {}},
      {"a frame whose source reaches past the image",
       translucent.get(),
       {3, 2, 23, 17},
       {10, 0, 30, 15},
       {}},
      {"clipped to two parts",
       translucent.get(),
       {4, 6, 28, 21},
       {0, 0, 24, 15},
       {{0, 0, 10, kH}, {15, 8, 21, 14}}},
      {"over magenta, clipped", keyed_once.get(), {1, 1, 25, 16}, {0, 0, 24, 15}, {{3, 0, 30, 9}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SideBySide side(kW, kH, 3);
    BackBuffer& bb = side.bb;
    const auto& target = side.target;
    const auto& expected = side.expected;
    {
      ClipToParts clip(bb.dc, c.clip);
      EXPECT_EQ(Graphics(bb.dc).DrawImage(*c.image, c.dest, c.src), Status::Ok);
    }

    bool over_magenta = false;
    const auto pixels = c.image->Unkeyed(&over_magenta);
    const RECT s = IntersectRects(c.src, RECT{0, 0, c.image->width(), c.image->height()});
    const int x = c.dest.left + (s.left - c.src.left), y = c.dest.top + (s.top - c.src.top);
    cairo_t* cr = cairo_create(expected->cairo());
    for (const RECT& r : c.clip)
      cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    if (!c.clip.empty()) cairo_clip(cr);
    cairo_rectangle(cr, x, y, s.right - s.left, s.bottom - s.top);
    if (over_magenta) {
      cairo_set_source_rgb(cr, 1, 0, 1);
      cairo_fill_preserve(cr);
    }
    cairo_set_source_surface(cr, pixels->cairo(), x - s.left, y - s.top);
    cairo_fill(cr);
    cairo_destroy(cr);

    ExpectSamePixels(*target, *expected);
  }
}

// The solid fills land on the pixels exactly as a drawing context would land them, over pixels
// of every alpha: the pixels through the DC against cairo's own fill of the same rectangle with
// the same colour, clip and origin, with edges on and off the surface, empty and turned round.
TEST(GdiTest, ASolidFillGivesWhatADrawingContextGives) {
  constexpr int kW = 40, kH = 36;
  enum class Call { kFillSolidRect, kFillRect, kPatCopy, kBlackness, kWhiteness };
  const struct {
    const char* name;
    Call call;
    RECT rect;
    COLORREF color;
    std::vector<RECT> clip;  // DC coordinates; none: unclipped
    POINT origin;
  } cases[] = {
      {"inside", Call::kFillSolidRect, {5, 4, 30, 20}, RGB(12, 200, 77), {}, {}},
      {"the whole surface and past it",
       Call::kFillSolidRect,
       {-9, -9, 90, 90},
       RGB(255, 255, 255),
       {},
       {}},
      {"partly left of and above the surface",
       Call::kFillSolidRect,
       {-7, -3, 13, 12},
       RGB(1, 2, 3),
       {},
       {}},
      {"partly right of and below it", Call::kFillRect, {30, 28, 54, 43}, RGB(0, 128, 255), {}, {}},
      {"wholly off it", Call::kFillSolidRect, {50, 2, 60, 9}, RGB(9, 9, 9), {}, {}},
      {"empty across", Call::kFillSolidRect, {6, 6, 6, 20}, RGB(200, 0, 0), {}, {}},
      {"empty down", Call::kFillRect, {6, 6, 20, 6}, RGB(200, 0, 0), {}, {}},
      {"edges turned round", Call::kFillSolidRect, {25, 20, 10, 8}, RGB(40, 50, 60), {}, {}},
      {"far edges the drawing still holds",
       Call::kFillSolidRect,
       {-4000000, 3, 4000000, 9},
       RGB(7, 77, 177),
       {},
       {}},
      {"edges past what it holds",
       Call::kFillRect,
       {-6000000, 3, 6000000, 9},
       RGB(7, 77, 177),
       {},
       {}},
      {"clipped to two parts",
       Call::kFillSolidRect,
       {2, 2, 38, 34},
       RGB(90, 10, 250),
       {{0, 0, 10, kH}, {15, 8, 21, 14}},
       {}},
      {"partly in the clip",
       Call::kFillRect,
       {4, 6, 28, 21},
       RGB(250, 250, 0),
       {{20, 0, 30, 9}},
       {}},
      {"outside the clip",
       Call::kFillSolidRect,
       {4, 6, 28, 21},
       RGB(250, 250, 0),
       {{30, 25, 40, 36}},
       {}},
      {"moved by the origin, clipped",
       Call::kFillSolidRect,
       {0, 0, 20, 20},
       RGB(3, 140, 9),
       {{2, 2, 12, 30}},
       {7, -4}},
      {"the COLORREF's high byte ignored", Call::kFillSolidRect, {1, 1, 9, 9}, 0xFF102030u, {}, {}},
      {"pattern copy of the brush, clipped",
       Call::kPatCopy,
       {3, 3, 33, 13},
       RGB(66, 0, 99),
       {{0, 5, kW, 9}},
       {}},
      {"blackness", Call::kBlackness, {-2, 10, 20, 50}, RGB(0, 0, 0), {}, {}},
      {"whiteness, moved", Call::kWhiteness, {1, 1, 15, 15}, RGB(255, 255, 255), {}, {3, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SideBySide side(kW, kH, 5);
    BackBuffer& bb = side.bb;
    const auto& target = side.target;
    const auto& expected = side.expected;
    SetViewportOrgEx(bb.dc, c.origin.x, c.origin.y, nullptr);
    const RECT& r = c.rect;
    {
      ClipToParts clip(bb.dc, c.clip);
      HBRUSH brush = CreateSolidBrush(c.color);
      HGDIOBJ old_brush = SelectObject(bb.dc, brush);
      switch (c.call) {
        case Call::kFillSolidRect:
          FillSolidRect(bb.dc, r, c.color);
          break;
        case Call::kFillRect:
          EXPECT_TRUE(FillRect(bb.dc, &r, brush));
          break;
        case Call::kPatCopy:
        case Call::kBlackness:
        case Call::kWhiteness: {
          const DWORD rop = c.call == Call::kPatCopy     ? PATCOPY
                            : c.call == Call::kBlackness ? BLACKNESS
                                                         : WHITENESS;
          EXPECT_TRUE(PatBlt(bb.dc, r.left, r.top, r.right - r.left, r.bottom - r.top, rop));
          break;
        }
      }
      SelectObject(bb.dc, old_brush);
      DeleteObject(brush);
    }
    SetViewportOrgEx(bb.dc, 0, 0, nullptr);

    cairo_t* cr = cairo_create(expected->cairo());
    cairo_translate(cr, c.origin.x, c.origin.y);
    for (const RECT& k : c.clip)
      cairo_rectangle(cr, k.left, k.top, k.right - k.left, k.bottom - k.top);
    if (!c.clip.empty()) cairo_clip(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgb(cr, GetRValue(c.color) / 255.0, GetGValue(c.color) / 255.0,
                         GetBValue(c.color) / 255.0);
    cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
    cairo_fill(cr);
    cairo_destroy(cr);

    ExpectSamePixels(*target, *expected);
  }

  // Every value of every channel: one pixel each, against cairo's conversion of the colour.
  BackBuffer bb(256, 3);
  const auto expected = Surface::Create(256, 3);
  cairo_t* cr = cairo_create(expected->cairo());
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  for (int v = 0; v < 256; ++v) {
    const auto b = static_cast<BYTE>(v);
    const COLORREF colors[] = {RGB(b, 0, 0), RGB(0, b, 0), RGB(0, 0, b)};
    for (int channel = 0; channel < 3; ++channel) {
      FillSolidRect(bb.dc, RECT{v, channel, v + 1, channel + 1}, colors[channel]);
      cairo_set_source_rgb(cr, GetRValue(colors[channel]) / 255.0,
                           GetGValue(colors[channel]) / 255.0, GetBValue(colors[channel]) / 255.0);
      cairo_rectangle(cr, v, channel, 1, 1);
      cairo_fill(cr);
    }
  }
  cairo_destroy(cr);
  const auto target = GetBitmapSurface(bb.bitmap);
  target->Flush();
  expected->Flush();
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 256; ++x)
      ASSERT_EQ(target->Row(y)[x], expected->Row(y)[x]) << x << "," << y;
}

TEST(GraphicsTest, PngAlphaBlendsAndStretchingFilters) {
  auto pixels = Surface::Create(2, 1);
  pixels->Flush();
  pixels->Row(0)[0] = 0x80000000;  // half-transparent black (premultiplied)
  pixels->Row(0)[1] = 0xFFFFFFFF;
  pixels->MarkDirty();
  auto image = Image::FromBytes(pixels->EncodePng());
  ASSERT_TRUE(image);
  BackBuffer bb(40, 4);
  FillSolidRect(bb.dc, RECT{0, 0, 40, 4}, RGB(255, 255, 255));
  Graphics g(bb.dc);
  g.DrawImage(*image, RECT{0, 0, 2, 1}, RECT{0, 0, 2, 1});
  const uint32_t blended = bb.At(0, 0);
  EXPECT_NEAR(static_cast<int>(blended & 0xFF), 127, 2) << std::hex << blended;

  // A black-to-white pair stretched to 20 pixels: ends keep their colours, the middle is grey.
  auto bw = Surface::Create(2, 1);
  bw->Flush();
  bw->Row(0)[0] = 0xFF000000;
  bw->Row(0)[1] = 0xFFFFFFFF;
  bw->MarkDirty();
  auto ramp = Image::FromSurface(bw);
  g.DrawImage(*ramp, RECT{10, 2, 30, 3}, RECT{0, 0, 2, 1});
  EXPECT_LT(bb.At(10, 2) & 0xFF, 10u);
  EXPECT_GT(bb.At(29, 2) & 0xFF, 245u);
  const uint32_t mid = bb.At(20, 2) & 0xFF;
  EXPECT_GT(mid, 60u);
  EXPECT_LT(mid, 200u);

  Status status;
  EXPECT_FALSE(Image::FromBytes(std::vector<uint8_t>{'B', 'M', 1, 2}, &status));
  EXPECT_EQ(status, Status::UnknownImageFormat);
  // A bitmap whose header claims more rows than its bytes hold is refused, not over-read.
  std::vector<uint8_t> cut = MakeBmp(4, 4, std::vector<uint32_t>(16, 0x123456));
  cut.resize(cut.size() - 8);
  EXPECT_FALSE(Image::FromBytes(cut, &status));
  EXPECT_EQ(status, Status::UnknownImageFormat);
  EXPECT_FALSE(Image::FromFile("", &status));
  EXPECT_EQ(status, Status::FileNotFound);
}

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void PutChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  PutBe32(out, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  out.insert(out.end(), body.begin(), body.end());
  PutBe32(out, Crc32(body.data(), body.size()));
}

// A complete black PNG of 1-bit grey, its rows in stored (uncompressed) deflate blocks; with
// rows < height the image data stops early, as in a file cut short.
std::vector<uint8_t> MakeGreyPng(uint32_t width, uint32_t height, uint32_t rows) {
  std::vector<uint8_t> png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> ihdr;
  PutBe32(ihdr, width);
  PutBe32(ihdr, height);
  ihdr.insert(ihdr.end(), {1, 0, 0, 0, 0});  // depth 1, grey, deflate, no filter, no interlace
  PutChunk(png, "IHDR", ihdr);
  const std::vector<uint8_t> raw(static_cast<size_t>(rows) * (1 + (width + 7) / 8), 0);
  std::vector<uint8_t> z{0x78, 0x01};
  for (size_t at = 0; at < raw.size() || at == 0; at += 65535) {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.insert(z.end(), {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                       static_cast<uint8_t>(~n), static_cast<uint8_t>(~n >> 8)});
    z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
    if (raw.empty()) break;
  }
  uint32_t a = 1, b = 0;
  for (uint8_t byte : raw) {
    a = (a + byte) % 65521;
    b = (b + a) % 65521;
  }
  PutBe32(z, (b << 16) | a);
  PutChunk(png, "IDAT", z);
  PutChunk(png, "IEND", {});
  return png;
}

// The size in an image's header is checked before anything is decoded: a small file that claims
// a huge picture gets no buffer of that size.
TEST(GraphicsTest, ImageSizeIsCheckedFromTheHeaderBeforeDecoding) {
  const struct {
    uint32_t width, height, rows;
    bool accepted;
  } cases[] = {
      {64, 32, 32, true},
      {16384, 16384, 0, false},    // a few dozen bytes claiming 1 GiB of pixels
      {16384, 2049, 2049, false},  // complete, every side allowed, too many pixels
      {16385, 1, 1, false},
      {16384, 2, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    Status status = Status::GenericError;
    auto image = Image::FromBytes(MakeGreyPng(c.width, c.height, c.rows), &status);
    EXPECT_EQ(image != nullptr, c.accepted);
    EXPECT_EQ(status, c.accepted ? Status::Ok : Status::UnknownImageFormat);
  }
  // A bitmap header claiming the same is refused before its pixel data is looked at.
  std::vector<uint8_t> bmp = MakeBmp(4, 4, std::vector<uint32_t>(16, 0));
  const int32_t huge[2] = {16384, 2049};
  std::memcpy(bmp.data() + 18, huge, sizeof huge);
  Status status = Status::Ok;
  EXPECT_FALSE(Image::FromBytes(bmp, &status));
  EXPECT_EQ(status, Status::UnknownImageFormat);
}

TEST(GraphicsTest, EllipsisStaysInsideItsRectangleAndAlignmentMovesText) {
  BackBuffer bb(200, 40);
  FillSolidRect(bb.dc, RECT{0, 0, 200, 40}, RGB(255, 255, 255));
  Graphics g(bb.dc);
  StringFormat f;
  f.trimming = StringTrimming::EllipsisCharacter;
  const RectF box{10, 10, 60, 16};
  g.DrawString(L"A caption far wider than its rectangle", L"Tahoma", 12, FontStyleRegular,
               0xFF000000, box, &f);
  int inside = 0, outside = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 200; ++x) {
      const bool dark = (bb.At(x, y) & 0xFF) < 160;
      const bool in = x >= 10 && x < 70 && y >= 10 && y < 26;
      (in ? inside : outside) += dark;
    }
  EXPECT_GT(inside, 20);
  EXPECT_EQ(outside, 0);
  // The ellipsis reaches close to the right edge of the box.
  int rightmost = 0;
  for (int y = 10; y < 26; ++y)
    for (int x = 10; x < 70; ++x)
      if ((bb.At(x, y) & 0xFF) < 160) rightmost = std::max(rightmost, x);
  EXPECT_GT(rightmost, 55);

  // Word wrap: a narrow box takes the words on several lines.
  FillSolidRect(bb.dc, RECT{0, 0, 200, 40}, RGB(255, 255, 255));
  StringFormat wrap;
  g.DrawString(L"two words", L"Arial", 12, FontStyleRegular, 0xFF000000, RectF{0, 0, 40, 40},
               &wrap);
  int lowest = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x)
      if ((bb.At(x, y) & 0xFF) < 160) lowest = std::max(lowest, y);
  EXPECT_GT(lowest, 16) << "the second word went to a second line";

  FillSolidRect(bb.dc, RECT{0, 0, 200, 40}, RGB(255, 255, 255));
  f.alignment = StringAlignment::Far;
  f.trimming = StringTrimming::None;
  g.DrawString(L"OK", L"Arial", 12, FontStyleRegular, 0xFF000000, RectF{0, 0, 200, 40}, &f);
  int leftmost = 200;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 200; ++x)
      if ((bb.At(x, y) & 0xFF) < 160) leftmost = std::min(leftmost, x);
  EXPECT_GT(leftmost, 170) << "far alignment draws at the right";
}

TEST(GdiTest, WindowRegionClipsPaintingAtTheCorners) {
  test::TestWindow w(L"shaped", nullptr, 0);
  MoveWindow(w.hwnd, 0, 0, 238, 64, false);
  HRGN rgn = CreateRoundRectRgn(0, 0, 239, 65, 9, 9);
  ASSERT_TRUE(SetWindowRgn(w.hwnd, rgn, false));
  DeleteObject(rgn);
  HDC dc = GetDC(w.hwnd);
  FillSolidRect(dc, RECT{0, 0, 238, 64}, RGB(255, 0, 0));
  ReleaseDC(w.hwnd, dc);
  auto surface = GetWindowSurface(w.hwnd);
  ASSERT_TRUE(surface);
  EXPECT_EQ(surface->width(), 238);
  const struct {
    int x, y;
    bool painted;
  } probes[] = {{0, 0, false}, {237, 0, false}, {0, 63, false},  {237, 63, false}, {4, 0, true},
                {0, 4, true},  {119, 32, true}, {237, 32, true}, {0, 1, false},    {1, 1, true}};
  for (const auto& p : probes)
    EXPECT_EQ(surface->PixelArgb(p.x, p.y) == 0xFFFF0000u, p.painted) << p.x << "," << p.y;
}

// Each window DC clips to the window's shape as it is when the DC is made: a shape changed or
// removed between two DCs, or a window grown, holds for the next one.
TEST(GdiTest, AWindowDcFollowsTheShapeAsItIsNow) {
  test::TestWindow w(L"shaped", nullptr, 0);
  MoveWindow(w.hwnd, 0, 0, 200, 40, false);
  auto paint = [&](COLORREF colour) {
    HDC dc = GetDC(w.hwnd);
    FillSolidRect(dc, RECT{0, 0, 300, 40}, colour);
    ReleaseDC(w.hwnd, dc);
    return GetWindowSurface(w.hwnd);
  };
  HRGN left = CreateRectRgn(0, 0, 100, 40);
  ASSERT_TRUE(SetWindowRgn(w.hwnd, left, false));
  paint(RGB(255, 0, 0));
  HRGN right = CreateRectRgn(100, 0, 200, 40);
  ASSERT_TRUE(SetWindowRgn(w.hwnd, right, false));
  auto surface = paint(RGB(0, 255, 0));
  EXPECT_EQ(surface->PixelArgb(50, 20), 0xFFFF0000u);
  EXPECT_EQ(surface->PixelArgb(150, 20), 0xFF00FF00u);
  ASSERT_TRUE(SetWindowRgn(w.hwnd, left, false));
  surface = paint(RGB(0, 0, 255));
  EXPECT_EQ(surface->PixelArgb(50, 20), 0xFF0000FFu);
  EXPECT_EQ(surface->PixelArgb(150, 20), 0xFF00FF00u);
  ASSERT_TRUE(SetWindowRgn(w.hwnd, nullptr, false));
  MoveWindow(w.hwnd, 0, 0, 300, 40, false);
  surface = paint(RGB(255, 255, 0));
  EXPECT_EQ(surface->PixelArgb(150, 20), 0xFFFFFF00u);
  EXPECT_EQ(surface->PixelArgb(250, 20), 0xFFFFFF00u);
  DeleteObject(left);
  DeleteObject(right);
}

// The window's shape and a clip chosen through its DC both hold, each drawing clipped to what the
// two leave, also when the clip changes between drawings or goes.
TEST(GdiTest, AClipThroughAShapedWindowsDcKeepsToBoth) {
  test::TestWindow w(L"shaped", nullptr, 0);
  MoveWindow(w.hwnd, 0, 0, 238, 64, false);
  HRGN shape = CreateRoundRectRgn(0, 0, 239, 65, 9, 9);
  ASSERT_TRUE(SetWindowRgn(w.hwnd, shape, false));
  DeleteObject(shape);
  HDC dc = GetDC(w.hwnd);
  FillSolidRect(dc, RECT{0, 0, 238, 64}, RGB(0, 0, 0));
  HRGN corner = CreateRectRgn(0, 0, 20, 10);  // over the rounded top-left corner
  SelectClipRgn(dc, corner);
  FillSolidRect(dc, RECT{0, 0, 238, 64}, RGB(255, 0, 0));
  HRGN strip = CreateRectRgn(100, 20, 140, 30);
  SelectClipRgn(dc, strip);
  FillSolidRect(dc, RECT{0, 0, 238, 64}, RGB(0, 255, 0));
  SelectClipRgn(dc, nullptr);
  FillSolidRect(dc, RECT{200, 50, 238, 64}, RGB(0, 0, 255));
  ReleaseDC(w.hwnd, dc);
  DeleteObject(corner);
  DeleteObject(strip);
  auto surface = GetWindowSurface(w.hwnd);
  ASSERT_TRUE(surface);
  const struct {
    int x, y;
    uint32_t argb;
  } probes[] = {{0, 0, 0xFF000000u},    {10, 5, 0xFFFF0000u},   {19, 9, 0xFFFF0000u},
                {20, 9, 0xFF000000u},   {10, 10, 0xFF000000u},  {100, 20, 0xFF00FF00u},
                {139, 29, 0xFF00FF00u}, {140, 29, 0xFF000000u}, {99, 25, 0xFF000000u},
                {210, 55, 0xFF0000FFu}, {237, 63, 0xFF000000u}};
  for (const auto& p : probes) {
    const uint32_t seen = surface->PixelArgb(p.x, p.y);
    // The cut corner keeps whatever the surface had: only its colour outside the shape matters.
    if (p.x == 0 && p.y == 0) {
      EXPECT_NE(seen, 0xFFFF0000u) << "the clip let a drawing outside the shape";
      continue;
    }
    if (p.x == 237 && p.y == 63) {
      EXPECT_NE(seen, 0xFF0000FFu) << "the clip let a drawing outside the shape";
      continue;
    }
    EXPECT_EQ(seen, p.argb) << p.x << "," << p.y;
  }
}

// The drawn-text record names each text with the top-level window whose procedure drew it (also
// into a back buffer, from a child's procedure), keeps fields on one line, and records no
// measuring; without a file nothing is written.
TEST(DrawnTextTest, EachDrawnTextIsALineWithItsTopLevelWindow) {
  beamora::test::TempDir dir;
  const std::string record = (dir.path() / "drawn.txt").string();
  SetDrawnTextRecord(record);
  test::TestWindow::RegisterClassWith(L"DrawnTop", 0);
  test::TestWindow top(L"Top title", L"DrawnTop", WS_POPUP, RECT{0, 0, 80, 40});
  test::TestWindow child(L"c", L"UiTestWindow", WS_CHILD, RECT{0, 0, 20, 20}, top.hwnd);
  BackBuffer buffer(60, 30);
  child.SetHandler([&](UINT message, WPARAM, LPARAM, LRESULT*) {
    if (message != WM_APP) return false;
    RECT r{0, 0, 60, 30};
    DrawText(buffer.dc, L"in\tthe\nchild", &r, 0);
    DrawText(buffer.dc, L"measured only", &r, DT_CALCRECT);
    SIZE size{};
    GetTextExtentPoint32(buffer.dc, L"measured too", &size);
    Graphics(buffer.dc).DrawString(L"string", L"Sans", 10, 0, 0xFF000000, RectF{0, 0, 60, 30});
    return true;
  });
  SendMessage(child.hwnd, WM_APP, 0, 0);
  TextOut(buffer.dc, 0, 0, L"outside");
  SetDrawnTextRecord("");
  TextOut(buffer.dc, 0, 0, L"not recorded");
  EXPECT_EQ(beamora::test::ReadFileText(record),
            "DrawnTop\tTop title\tin\\tthe\\nchild\n"
            "DrawnTop\tTop title\tstring\n"
            "\t\toutside\n");
}

}  // namespace
}  // namespace beamora::ui
