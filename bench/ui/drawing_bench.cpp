// Drawing paths of the skinned toolkit: one frame per path (from the 15 x 13 window button to
// the 614 x 202 start-up background) through our GDI+ subset, and a full redraw of the main
// window's 33 controls into its back buffer plus the blit to the window; each against bare
// cairo doing the same pixel work on the same surfaces (the floor any cairo based layer can
// reach), in interleaved rounds whose order turns, pinned to one CPU. A button's caption is set
// against GDI's DrawText of the same text. Then the memory the decoded skin holds.
// Goals: every path and the redraw within 1.25x of bare cairo and the caption within 1.25x of
// DrawText (median of the rounds' ratios), decoded skin under 5 MB. The last line is the
// verdict; the exit status is 1 when a goal is missed.
// Options: --rounds N (default 7), --calls C per side and round (default 400).

#include <cairo.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Options.h"
#include "PinCpus.h"
#include "Rounds.h"
#include "SkinManifest.h"
#include "Spread.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/Graphics.h"
#include "beamora/ui/Resources.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/skin/Skin.h"

namespace {

using namespace beamora::ui;
using beamora::bench::Spread;

constexpr ARGB kMagenta = 0xFFFF00FF;
constexpr double kGoalRatio = 1.25;

int g_rounds = 7;
int g_calls = 400;
bool g_all_met = true;

// One side's calls and the rounds' ratios of the two sides' medians.
struct Comparison {
  Spread ours, ref, ratio;
};

// Both ops, calls times each per round, in rounds whose order turns; microseconds per call.
Comparison Compare(const std::function<void()>& ours, const std::function<void()>& ref) {
  for (int i = 0; i < 50; ++i) {  // warm caches and the keyed copies
    ours();
    ref();
  }
  std::vector<double> all_ours, all_ref, ratios;
  auto side = [](const std::function<void()>& op, std::vector<double>& all) {
    std::vector<double> us(g_calls);
    for (double& u : us) u = beamora::bench::TimeUs(op);
    all.insert(all.end(), us.begin(), us.end());
    return beamora::bench::Summarise(std::move(us)).median;
  };
  for (int round = 0; round < g_rounds; ++round) {
    double o = 0, r = 0;
    beamora::bench::RunInRoundOrder(
        round, [&] { o = side(ours, all_ours); }, [&] { r = side(ref, all_ref); });
    ratios.push_back(o / r);
  }
  return {beamora::bench::Summarise(std::move(all_ours)),
          beamora::bench::Summarise(std::move(all_ref)),
          beamora::bench::Summarise(std::move(ratios))};
}

// Bare cairo: the source rectangle of a surface onto the target at (x, y).
void CairoBlit(cairo_surface_t* target, cairo_surface_t* src, int x, int y, int sx, int w, int h) {
  cairo_t* cr = cairo_create(target);
  cairo_set_source_surface(cr, src, x - sx, y);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
  cairo_destroy(cr);
}

struct Row {
  int x, y, w, h, frames;
  const char* type;
  int id;
};

// The main window's layout rows (position, strip size, frames, image).
constexpr Row kMainWindow[] = {
    {0, 0, 238, 64, 1, "BITMAP", 5158},  {223, 41, 60, 13, 4, "PNG", 5166},
    {223, 26, 60, 13, 4, "PNG", 5143},   {223, 11, 60, 13, 4, "PNG", 5141},
    {14, 13, 70, 38, 1, "PNG", 5154},    {154, 22, 56, 21, 1, "BITMAP", 5164},
    {154, 22, 140, 21, 4, "PNG", 5165},  {154, 22, 56, 21, 1, "PNG", 5175},
    {96, 9, 184, 46, 4, "PNG", 5144},    {96, 9, 184, 46, 4, "PNG", 5147},
    {46, 11, 124, 31, 4, "PNG", 5049},   {46, 11, 124, 31, 4, "PNG", 5048},
    {121, 11, 124, 31, 4, "PNG", 5045},  {82, 11, 124, 31, 4, "PNG", 5050},
    {161, 20, 52, 13, 4, "PNG", 5052},   {32, 49, 180, 9, 1, "BITMAP", 5069},
    {176, 22, 36, 9, 1, "BITMAP", 5072}, {176, 22, 36, 9, 1, "BITMAP", 5071},
    {32, 49, 180, 9, 1, "BITMAP", 5068}, {176, 17, 4, 19, 1, "PNG", 5070},
    {32, 44, 4, 19, 1, "PNG", 5067},     {0, 2, 92, 18, 4, "PNG", 5047},
    {0, 46, 92, 18, 4, "PNG", 5029},     {0, 2, 23, 18, 1, "PNG", 5028},
    {0, 46, 23, 18, 1, "PNG", 5046},     {21, 13, 42, 38, 1, "PNG", 5149},
    {63, 23, 120, 11, 4, "PNG", 5152},   {63, 23, 30, 11, 1, "PNG", 5153},
    {98, 13, 42, 38, 1, "BITMAP", 5150}, {143, 23, 120, 11, 4, "PNG", 5152},
    {143, 23, 30, 11, 1, "PNG", 5153},   {176, 13, 42, 38, 1, "PNG", 5151},
    {66, 42, 420, 18, 4, "PNG", 5142},
};
static_assert(std::size(kMainWindow) == 33);

void Report(const char* what, const Comparison& c, const char* reference = "bare cairo") {
  const bool met = c.ratio.median <= kGoalRatio;
  g_all_met = g_all_met && met;
  std::printf(
      "%-34s ours median %7.1f us (p10 %6.1f, p90 %6.1f) | %s %7.1f us "
      "(p10 %6.1f, p90 %6.1f) | ratio %.2f [%.2f-%.2f] | goal <= %.2f %s\n",
      what, c.ours.median, c.ours.p10, c.ours.p90, reference, c.ref.median, c.ref.p10, c.ref.p90,
      c.ratio.median, c.ratio.min, c.ratio.max, kGoalRatio, met ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  g_rounds = beamora::bench::IntOption(argc, argv, "--rounds", g_rounds);
  g_calls = beamora::bench::IntOption(argc, argv, "--calls", g_calls);
  std::printf("ui_drawing_bench: %d rounds x %d calls a side, %s\n", g_rounds, g_calls,
              beamora::bench::PinToCpus(1).c_str());
  skin::RegisterDefaultSkin();
  HDC back = CreateCompatibleDC(nullptr);
  HBITMAP back_bitmap = CreateCompatibleBitmap(back, 614, 400);
  SelectObject(back, back_bitmap);
  cairo_surface_t* back_surface = GetBitmapSurface(back_bitmap)->cairo();

  struct Path {
    const char* what;
    const char* type;
    int id, frames, frame;
    bool keyed;
    int stretch_w, stretch_h;  // 0: natural frame size
  };
  const Path paths[] = {
      {"PNG frame 15x13 (5166)", "PNG", 5166, 4, 1, false, 0, 0},
      {"PNG frame 72x23 (5162)", "PNG", 5162, 4, 1, false, 0, 0},
      {"PNG frame 46x46 (5144)", "PNG", 5144, 4, 0, false, 0, 0},
      {"keyed BMP frame 72x23 (5021)", "BITMAP", 5021, 4, 2, true, 0, 0},
      {"keyed BMP 238x64 (5158)", "BITMAP", 5158, 1, 0, true, 0, 0},
      {"PNG 614x160 (5156)", "PNG", 5156, 1, 0, false, 0, 0},
      {"keyed BMP 614x202 (5155)", "BITMAP", 5155, 1, 0, true, 0, 0},
      {"stretched BMP 180x9->123x10 (5068)", "BITMAP", 5068, 1, 0, false, 123, 10},
  };
  ImageAttributes key;
  key.SetColorKey(kMagenta, kMagenta);
  for (const Path& p : paths) {
    auto image = LoadImageResource(p.type, p.id);
    if (!image) return 1;
    const StripFrame f =
        StripFrameGeometry(image->width(), image->height(), p.frames, p.frame, 0, 0);
    RECT dest = f.dest;
    if (p.stretch_w) dest = RECT{0, 0, p.stretch_w, p.stretch_h};
    auto ours = [&] {
      Graphics g(back);
      g.DrawImage(*image, dest, f.src, p.keyed ? &key : nullptr);
    };
    cairo_surface_t* src = (p.keyed ? image->Keyed(kMagenta, kMagenta) : image->surface())->cairo();
    const int w = f.src.right - f.src.left, h = f.src.bottom - f.src.top;
    auto ref = [&] {
      if (!p.stretch_w) {
        CairoBlit(back_surface, src, 0, 0, f.src.left, w, h);
        return;
      }
      cairo_t* cr = cairo_create(back_surface);
      cairo_scale(cr, static_cast<double>(p.stretch_w) / w, static_cast<double>(p.stretch_h) / h);
      cairo_set_source_surface(cr, src, 0, 0);
      cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
      cairo_rectangle(cr, 0, 0, w, h);
      cairo_fill(cr);
      cairo_destroy(cr);
    };
    Report(p.what, Compare(ours, ref));
  }

  // A caption on a 72 x 23 button, centred, against a bare Pango layout (our text path's floor
  // is the same layout plus the font description).
  StringFormat centred;
  centred.alignment = StringAlignment::Center;
  centred.line_alignment = StringAlignment::Center;
  RECT r{0, 0, 72, 23};
  Report("caption 72x23 DrawString",
         Compare(
             [&] {
               Graphics g(back);
               g.DrawString(L"Connect", L"Microsoft Sans Serif", 11, FontStyleRegular, 0xFF000000,
                            RectF{0, 0, 72, 23}, &centred);
             },
             [&] { DrawText(back, L"Connect", &r, DT_SINGLELINE | DT_CENTER | DT_VCENTER); }),
         "GDI DrawText");

  // The main window: 33 controls into the back buffer, then the 320 x 86 strip to the window.
  WNDCLASS wc;
  wc.lpfnWndProc = &DefWindowProc;
  wc.lpszClassName = L"BenchMain";
  RegisterClass(wc);
  HWND main = CreateWindowEx(0, L"BenchMain", L"Beamora Sender", WS_VISIBLE, 0, 0, 238, 64, nullptr,
                             0, nullptr);
  HDC window_dc = GetDC(main);
  std::vector<std::shared_ptr<const Image>> images;
  for (const Row& row : kMainWindow) images.push_back(LoadImageResource(row.type, row.id));
  auto redraw = [&] {
    Graphics g(back);
    for (size_t i = 0; i < images.size(); ++i) {
      const Row& row = kMainWindow[i];
      const StripFrame f = StripFrameGeometry(row.w, row.h, row.frames, 0, row.x, row.y);
      const bool bmp = std::string(row.type) == "BITMAP";
      g.DrawImage(*images[i],
                  bmp ? RECT{row.x, row.y, row.x + images[i]->width(), row.y + images[i]->height()}
                      : f.dest,
                  bmp ? RECT{0, 0, images[i]->width(), images[i]->height()} : f.src,
                  bmp ? &key : nullptr);
    }
    BitBlt(window_dc, 0, 0, 320, 86, back, 0, 0, SRCCOPY);
  };
  cairo_surface_t* window_surface = GetDCSurface(window_dc)->cairo();
  auto redraw_ref = [&] {
    for (size_t i = 0; i < images.size(); ++i) {
      const Row& row = kMainWindow[i];
      const bool bmp = std::string(row.type) == "BITMAP";
      const int fw = bmp ? images[i]->width() : row.w / row.frames;
      CairoBlit(back_surface,
                (bmp ? images[i]->Keyed(kMagenta, kMagenta) : images[i]->surface())->cairo(), row.x,
                row.y, 0, fw, bmp ? images[i]->height() : row.h);
    }
    cairo_t* cr = cairo_create(window_surface);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, back_surface, 0, 0);
    cairo_rectangle(cr, 0, 0, 238, 64);
    cairo_fill(cr);
    cairo_destroy(cr);
  };
  Report("main window: 33 controls + blit", Compare(redraw, redraw_ref));
  ReleaseDC(main, window_dc);
  DestroyWindow(main);

  // Memory: every skin image decoded, every bitmap also keyed once (what drawing them keyed
  // keeps), against the encoded resource bytes.
  size_t encoded = 0;
  for (const auto& img : skin::kSkinImages) {
    const char* type = skin::TypeName(img.type);
    if (auto bytes = FindResource(type, img.id)) encoded += bytes->size();
    if (auto image = LoadImageResource(type, img.id); image && img.type == skin::ImageType::kBmp)
      image->Keyed(kMagenta, kMagenta);
  }
  const double decoded_mb = DecodedImageBytes() / (1024.0 * 1024.0);
  const bool memory_met = decoded_mb < 5;
  std::printf(
      "decoded skin memory: %.2f MB (goal < 5 MB %s); encoded resources %.2f MB; ratio %.2f\n",
      decoded_mb, memory_met ? "met" : "MISSED", encoded / (1024.0 * 1024.0),
      decoded_mb / (encoded / (1024.0 * 1024.0)));
  DeleteDC(back);
  DeleteObject(back_bitmap);
  const bool met = g_all_met && memory_met;
  std::printf("verdict: %s\n", met ? "every goal met" : "a goal MISSED");
  return met ? 0 : 1;
}
