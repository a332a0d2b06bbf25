// Build-time skin generator: draws every image of the skin manifest with cairo at exactly its
// size, writes the default skin and the test skin (frame k of each strip in its own colour) as
// PNG and 24-bit BMP files, a contact sheet of the default skin, and a C++ source that embeds
// both skins for the resource registry.
//
// Usage: beamora_skin_generator <output folder> <major.minor.build.revision>

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "SkinManifest.h"
#include "beamora/ui/Surface.h"

// Fontconfig, Pango and GLib keep process-wide font caches that they never free; LeakSanitizer
// (ASan builds) must not report them as leaks of ours. Only read by the sanitizer runtime.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpango\nleak:libglib\nleak:libgobject\nleak:libharfbuzz\n";
}

// Pango loads fonts on a GLib thread of its own while fontconfig, which is not built for
// ThreadSanitizer, guards its caches in ways TSan cannot see (TSan builds only).
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libfontconfig.so.1\nrace:libfontconfig.so\nrace:libglib-2.0.so\n"
         "race:libpango\nrace:libharfbuzz.so\nrace:libcairo.so\n";
}

namespace {

namespace fs = std::filesystem;
using beamora::ui::skin::ImageType;
using beamora::ui::skin::kSkinImages;
using beamora::ui::skin::Role;
using beamora::ui::skin::SkinImage;

// The palette: a calm light UI around a deep navy bar with one blue accent.
struct Rgb {
  double r, g, b;
};
constexpr Rgb Hex(uint32_t v) {
  return Rgb{((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0, (v & 0xFF) / 255.0};
}
constexpr Rgb kAccent = Hex(0x1673E6);
constexpr Rgb kAccentLight = Hex(0x4D97F0);
constexpr Rgb kAccentDark = Hex(0x0F58B5);
constexpr Rgb kNavy = Hex(0x17202E);
constexpr Rgb kNavyLight = Hex(0x2A3649);
constexpr Rgb kSurface = Hex(0xF7F9FC);
constexpr Rgb kBand = Hex(0xE8EEF6);
constexpr Rgb kLine = Hex(0xCCD4DF);
constexpr Rgb kInk = Hex(0x1B2330);
constexpr Rgb kMuted = Hex(0x8994A5);
constexpr Rgb kDisabled = Hex(0xC3CAD4);
constexpr Rgb kWhite = Hex(0xFFFFFF);
constexpr Rgb kRed = Hex(0xE5484D);
constexpr Rgb kRedDark = Hex(0xC2383D);
constexpr Rgb kAmber = Hex(0xF2A33A);
constexpr Rgb kGreen = Hex(0x2EB872);

void Set(cairo_t* cr, Rgb c, double a = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }
Rgb Mix(Rgb a, Rgb b, double t) {
  return Rgb{a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

void RoundRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  r = std::min({r, w / 2, h / 2});
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

void VerticalGradient(cairo_t* cr, double y0, double y1, Rgb top, Rgb bottom) {
  cairo_pattern_t* p = cairo_pattern_create_linear(0, y0, 0, y1);
  cairo_pattern_add_color_stop_rgb(p, 0, top.r, top.g, top.b);
  cairo_pattern_add_color_stop_rgb(p, 1, bottom.r, bottom.g, bottom.b);
  cairo_set_source(cr, p);
  cairo_pattern_destroy(p);
}

void Text(cairo_t* cr, const std::string& text, const char* family, double px, int weight, Rgb c,
          double x, double y, double w, double h, bool center, bool crisp) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  if (crisp) {
    cairo_font_options_t* o = cairo_font_options_create();
    cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_NONE);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), o);
    cairo_font_options_destroy(o);
  }
  PangoFontDescription* d = pango_font_description_new();
  pango_font_description_set_family(d, family);
  pango_font_description_set_absolute_size(d, px * PANGO_SCALE);
  pango_font_description_set_weight(d, static_cast<PangoWeight>(weight));
  pango_layout_set_font_description(layout, d);
  pango_layout_set_text(layout, text.c_str(), -1);
  int tw, th;
  pango_layout_get_pixel_size(layout, &tw, &th);
  Set(cr, c);
  cairo_move_to(cr, center ? x + (w - tw) / 2 : x, y + (h - th) / 2);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(d);
  g_object_unref(layout);
}

// State colours of a 4-frame control: normal, hover, pressed, disabled.
struct States {
  Rgb fill[4];
  Rgb edge[4];
  Rgb ink[4];
};

// --- glyphs, drawn in a box (x, y, s, s) ---

void Stroke(cairo_t* cr, Rgb c, double w) {
  Set(cr, c);
  cairo_set_line_width(cr, w);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_stroke(cr);
}

void GlyphPlay(cairo_t* cr, double cx, double cy, double s, Rgb c) {
  cairo_move_to(cr, cx - s * 0.3, cy - s * 0.4);
  cairo_line_to(cr, cx + s * 0.45, cy);
  cairo_line_to(cr, cx - s * 0.3, cy + s * 0.4);
  cairo_close_path(cr);
  Set(cr, c);
  cairo_fill(cr);
}

void GlyphPause(cairo_t* cr, double cx, double cy, double s, Rgb c) {
  Set(cr, c);
  RoundRect(cr, cx - s * 0.35, cy - s * 0.4, s * 0.25, s * 0.8, s * 0.06);
  RoundRect(cr, cx + s * 0.1, cy - s * 0.4, s * 0.25, s * 0.8, s * 0.06);
  cairo_fill(cr);
}

void GlyphStop(cairo_t* cr, double cx, double cy, double s, Rgb c) {
  Set(cr, c);
  RoundRect(cr, cx - s * 0.35, cy - s * 0.35, s * 0.7, s * 0.7, s * 0.1);
  cairo_fill(cr);
}

void GlyphFolder(cairo_t* cr, double cx, double cy, double s, Rgb c) {
  cairo_move_to(cr, cx - s * 0.45, cy + s * 0.35);
  cairo_line_to(cr, cx - s * 0.45, cy - s * 0.35);
  cairo_line_to(cr, cx - s * 0.1, cy - s * 0.35);
  cairo_line_to(cr, cx, cy - s * 0.22);
  cairo_line_to(cr, cx + s * 0.45, cy - s * 0.22);
  cairo_line_to(cr, cx + s * 0.45, cy + s * 0.35);
  cairo_close_path(cr);
  Stroke(cr, c, std::max(1.0, s * 0.1));
}

void GlyphSpeaker(cairo_t* cr, double cx, double cy, double s, Rgb c, bool muted) {
  cairo_move_to(cr, cx - s * 0.45, cy - s * 0.15);
  cairo_line_to(cr, cx - s * 0.25, cy - s * 0.15);
  cairo_line_to(cr, cx, cy - s * 0.4);
  cairo_line_to(cr, cx, cy + s * 0.4);
  cairo_line_to(cr, cx - s * 0.25, cy + s * 0.15);
  cairo_line_to(cr, cx - s * 0.45, cy + s * 0.15);
  cairo_close_path(cr);
  Set(cr, c);
  cairo_fill(cr);
  if (muted) {
    cairo_move_to(cr, cx + s * 0.15, cy - s * 0.2);
    cairo_line_to(cr, cx + s * 0.5, cy + s * 0.2);
    cairo_move_to(cr, cx + s * 0.5, cy - s * 0.2);
    cairo_line_to(cr, cx + s * 0.15, cy + s * 0.2);
  } else {
    cairo_arc(cr, cx + s * 0.05, cy, s * 0.3, -0.8, 0.8);
  }
  Stroke(cr, c, std::max(1.0, s * 0.1));
}

void GlyphCross(cairo_t* cr, double cx, double cy, double s, Rgb c, double w) {
  cairo_move_to(cr, cx - s / 2, cy - s / 2);
  cairo_line_to(cr, cx + s / 2, cy + s / 2);
  cairo_move_to(cr, cx + s / 2, cy - s / 2);
  cairo_line_to(cr, cx - s / 2, cy + s / 2);
  Stroke(cr, c, w);
}

void GlyphRefresh(cairo_t* cr, double cx, double cy, double s, Rgb c) {
  cairo_arc(cr, cx, cy, s * 0.38, 0.3, 2 * M_PI - 0.6);
  Stroke(cr, c, std::max(1.2, s * 0.12));
  const double ax = cx + s * 0.38 * std::cos(-0.6), ay = cy + s * 0.38 * std::sin(-0.6);
  cairo_move_to(cr, ax - s * 0.2, ay - s * 0.05);
  cairo_line_to(cr, ax + s * 0.08, ay - s * 0.22);
  cairo_line_to(cr, ax + s * 0.1, ay + s * 0.12);
  cairo_close_path(cr);
  Set(cr, c);
  cairo_fill(cr);
}

void GlyphList(cairo_t* cr, double cx, double cy, double s, Rgb c) {
  for (int i = -1; i <= 1; ++i) {
    cairo_move_to(cr, cx - s * 0.35, cy + i * s * 0.28);
    cairo_line_to(cr, cx + s * 0.35, cy + i * s * 0.28);
  }
  Stroke(cr, c, std::max(1.0, s * 0.1));
}

void GlyphScreen(cairo_t* cr, double cx, double cy, double s, Rgb c) {
  RoundRect(cr, cx - s * 0.45, cy - s * 0.35, s * 0.9, s * 0.55, s * 0.06);
  cairo_move_to(cr, cx - s * 0.2, cy + s * 0.38);
  cairo_line_to(cr, cx + s * 0.2, cy + s * 0.38);
  Stroke(cr, c, std::max(1.0, s * 0.1));
}

void GlyphFilm(cairo_t* cr, double cx, double cy, double s, Rgb c) {
  RoundRect(cr, cx - s * 0.45, cy - s * 0.32, s * 0.9, s * 0.64, s * 0.08);
  Stroke(cr, c, std::max(1.0, s * 0.1));
  GlyphPlay(cr, cx + s * 0.03, cy, s * 0.45, c);
}

void GlyphLaptop(cairo_t* cr, double x, double y, double w, double h, Rgb c) {
  RoundRect(cr, x + w * 0.18, y + h * 0.2, w * 0.64, h * 0.45, 2);
  Stroke(cr, c, 2);
  cairo_move_to(cr, x + w * 0.06, y + h * 0.78);
  cairo_line_to(cr, x + w * 0.94, y + h * 0.78);
  Stroke(cr, c, 2.4);
}

void GlyphTv(cairo_t* cr, double x, double y, double w, double h, Rgb c) {
  RoundRect(cr, x + w * 0.1, y + h * 0.16, w * 0.8, h * 0.52, 2.5);
  Stroke(cr, c, 2);
  cairo_move_to(cr, x + w * 0.35, y + h * 0.84);
  cairo_line_to(cr, x + w * 0.65, y + h * 0.84);
  cairo_move_to(cr, x + w * 0.5, y + h * 0.7);
  cairo_line_to(cr, x + w * 0.5, y + h * 0.82);
  Stroke(cr, c, 2);
}

void GlyphRouter(cairo_t* cr, double x, double y, double w, double h, Rgb c) {
  RoundRect(cr, x + w * 0.15, y + h * 0.55, w * 0.7, h * 0.26, 3);
  Stroke(cr, c, 2);
  for (int i = 1; i <= 2; ++i) {
    cairo_arc(cr, x + w * 0.5, y + h * 0.5, h * 0.16 * i, -M_PI * 0.8, -M_PI * 0.2);
    Stroke(cr, c, 2);
  }
  cairo_arc(cr, x + w * 0.72, y + h * 0.68, 1.6, 0, 2 * M_PI);
  Set(cr, kGreen);
  cairo_fill(cr);
}

void Beams(cairo_t* cr, double cx, double cy, double r, Rgb c, double width, int n) {
  for (int i = 1; i <= n; ++i) {
    cairo_arc(cr, cx, cy, r * i / n, -M_PI / 4, M_PI / 4);
    Stroke(cr, c, width);
  }
}

// --- roles ---

const States kPushStates{{kWhite, Hex(0xEEF5FF), Hex(0xDCEAFD), Hex(0xF1F3F6)},
                         {kLine, kAccentLight, kAccent, Hex(0xE1E5EA)},
                         {kInk, kAccent, kAccentDark, kDisabled}};

void DrawPushFrame(cairo_t* cr, double x, double w, double h, int k, bool primary) {
  const Rgb fill =
      primary && k < 3 ? Mix(kPushStates.fill[k], kAccentLight, 0.08) : kPushStates.fill[k];
  RoundRect(cr, x + 0.5, 0.5, w - 1, h - 1, 4);
  Set(cr, fill);
  cairo_fill_preserve(cr);
  Set(cr, kPushStates.edge[k]);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  if (k == 0 || k == 1) {  // a soft top highlight
    cairo_move_to(cr, x + 4, 1.5);
    cairo_line_to(cr, x + w - 4, 1.5);
    Set(cr, kWhite, 0.9);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
  }
}

void DrawDialogBackground(cairo_t* cr, int w, int h, const std::string& what) {
  if (what == "dock") {
    // The main window: a deep navy bar with a soft sheen and a hairline accent at the top.
    VerticalGradient(cr, 0, h, kNavyLight, kNavy);
    cairo_rectangle(cr, 0, 0, w, h);
    cairo_fill(cr);
    Set(cr, kAccent);
    cairo_rectangle(cr, 0, 0, w, 2);
    cairo_fill(cr);
    Set(cr, kWhite, 0.06);
    cairo_rectangle(cr, 0, 2, w, h / 2.0 - 2);
    cairo_fill(cr);
    Set(cr, kWhite, 0.12);
    cairo_rectangle(cr, 220, 8, 1, h - 16);  // divider before the window buttons
    cairo_fill(cr);
    return;
  }
  if (what == "splash") {
    VerticalGradient(cr, 0, h, Hex(0x1D3F73), kNavy);
    RoundRect(cr, 0, 0, w, h, 10);
    cairo_fill(cr);
    for (int i = 0; i < 6; ++i) {  // diagonal light beams
      cairo_move_to(cr, w * 0.55 + i * 40, 0);
      cairo_line_to(cr, w * 0.55 + i * 40 + 30, 0);
      cairo_line_to(cr, w * 0.25 + i * 40 + 30, h);
      cairo_line_to(cr, w * 0.25 + i * 40, h);
      cairo_close_path(cr);
      Set(cr, kWhite, 0.025 + 0.01 * i);
      cairo_fill(cr);
    }
    return;
  }
  // Popup dialogs: a light card with a title band and an accent hairline.
  RoundRect(cr, 0, 0, w, h, 6);
  Set(cr, kSurface);
  cairo_fill(cr);
  const double band = what == "notice" ? h : 30;
  cairo_save(cr);
  RoundRect(cr, 0, 0, w, h, 6);
  cairo_clip(cr);
  VerticalGradient(cr, 0, band, kWhite, kBand);
  cairo_rectangle(cr, 0, 0, w, band);
  cairo_fill(cr);
  Set(cr, kAccent);
  cairo_rectangle(cr, 0, 0, w, 3);
  cairo_fill(cr);
  if (what != "notice") {
    Set(cr, kLine);
    cairo_rectangle(cr, 0, band, w, 1);
    cairo_fill(cr);
  }
  cairo_restore(cr);
  RoundRect(cr, 0.5, 0.5, w - 1, h - 1, 6);
  Set(cr, Hex(0xB7C1CE));
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
}

void DrawFrame(cairo_t* cr, const SkinImage& img, int k, double x, double fw) {
  const std::string what = img.what;
  const double h = img.height;
  const double cx = x + fw / 2, cy = h / 2;
  switch (img.role) {
    case Role::kPushButton: {
      if (what == "slim") {  // the main window's reconnect bar
        RoundRect(cr, x + 0.5, 2.5, fw - 1, h - 5, (h - 5) / 2);
        Set(cr, k == 3 ? kDisabled : k == 2 ? Hex(0xCFE2FB) : k == 1 ? Hex(0xE6F0FE) : kWhite);
        cairo_fill(cr);
        return;
      }
      DrawPushFrame(cr, x, fw, h, k, what == "primary");
      return;
    }
    case Role::kCloseButton: {
      if (k == 1 || k == 2) {
        cairo_rectangle(cr, x, 3, fw, h - 6);
        Set(cr, k == 1 ? kRed : kRedDark);
        cairo_fill(cr);
      }
      const Rgb ink = k == 3 ? kDisabled : k == 0 ? kMuted : kWhite;
      GlyphCross(cr, cx, cy, std::min(fw, h) * 0.4, ink, 1.6);
      return;
    }
    case Role::kGlyphButton: {
      const bool on_dark = what == "minimise" || what == "menu" || what == "exit" ||
                           what == "volume" || what == "mute";
      const double s = std::min(fw, h);
      if (on_dark) {
        const Rgb ink = k == 3   ? Hex(0x5B6678)
                        : k == 2 ? kAccentLight
                        : k == 1 ? kWhite
                                 : Hex(0xB9C3D2);
        if (what == "minimise") {
          cairo_move_to(cr, cx - s * 0.3, cy + s * 0.2);
          cairo_line_to(cr, cx + s * 0.3, cy + s * 0.2);
          Stroke(cr, ink, 1.6);
        } else if (what == "menu") {
          GlyphList(cr, cx, cy, s, ink);
        } else if (what == "exit") {
          GlyphCross(cr, cx, cy, s * 0.5, k == 1 || k == 2 ? Hex(0xFF8A8E) : ink, 1.6);
        } else {
          GlyphSpeaker(cr, cx, cy, s * 0.95, ink, what == "mute");
        }
        return;
      }
      if (what == "key") {
        cairo_arc(cr, x + 5, 6, 3.2, 0, 2 * M_PI);
        Stroke(cr, kAmber, 2);
        cairo_move_to(cr, x + 7.5, 8.5);
        cairo_line_to(cr, x + 13.5, 14.5);
        cairo_move_to(cr, x + 11, 12);
        cairo_line_to(cr, x + 13, 10);
        Stroke(cr, kAmber, 2);
        return;
      }
      // Small square tool buttons of the dialogs.
      RoundRect(cr, x + 0.5, 0.5, fw - 1, h - 1, 4);
      Set(cr, kPushStates.fill[k]);
      cairo_fill_preserve(cr);
      Set(cr, kPushStates.edge[k]);
      cairo_set_line_width(cr, 1);
      cairo_stroke(cr);
      const Rgb ink = k == 3 ? kDisabled : k == 0 ? kInk : kAccent;
      if (what == "refresh") GlyphRefresh(cr, cx, cy, s, ink);
      if (what == "list") GlyphList(cr, cx, cy, s * 0.8, ink);
      if (what == "add" || what == "remove") {
        cairo_move_to(cr, cx - s * 0.28, cy);
        cairo_line_to(cr, cx + s * 0.28, cy);
        if (what == "add") {
          cairo_move_to(cr, cx, cy - s * 0.28);
          cairo_line_to(cr, cx, cy + s * 0.28);
        }
        Stroke(cr, ink, 2);
      }
      return;
    }
    case Role::kMediaButton: {
      const double r = std::min(fw, h) / 2 - 1.5;
      const bool big = what == "project" || what == "stopbig" || what == "pausebig";
      if (big) {
        const Rgb base = what == "stopbig" ? kRed : what == "pausebig" ? kAmber : kAccent;
        const Rgb fill = k == 3   ? Hex(0x4A5568)
                         : k == 2 ? Mix(base, kNavy, 0.25)
                         : k == 1 ? Mix(base, kWhite, 0.18)
                                  : base;
        if (k == 1) {  // hover halo
          cairo_arc(cr, cx, cy, r + 1.2, 0, 2 * M_PI);
          Set(cr, base, 0.35);
          cairo_fill(cr);
        }
        cairo_arc(cr, cx, cy, r - 1, 0, 2 * M_PI);
        Set(cr, fill);
        cairo_fill(cr);
        const Rgb ink = k == 3 ? Hex(0x8A94A6) : kWhite;
        if (what == "project") GlyphPlay(cr, cx + 2, cy, r, ink);
        if (what == "stopbig") GlyphStop(cr, cx, cy, r * 0.8, ink);
        if (what == "pausebig") GlyphPause(cr, cx, cy, r * 0.9, ink);
        return;
      }
      const Rgb ink = k == 3 ? Hex(0x5B6678) : kWhite;
      if (k == 1 || k == 2) {
        cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
        Set(cr, k == 1 ? kAccent : kAccentDark);
        cairo_fill(cr);
      } else {
        cairo_arc(cr, cx, cy, r - 0.5, 0, 2 * M_PI);
        Stroke(cr, k == 3 ? Hex(0x3B4658) : Hex(0x5E6B80), 1.2);
      }
      if (what == "play") GlyphPlay(cr, cx + 1, cy, r * 0.85, ink);
      if (what == "pause") GlyphPause(cr, cx, cy, r * 0.8, ink);
      if (what == "stop") GlyphStop(cr, cx, cy, r * 0.75, ink);
      if (what == "open") GlyphFolder(cr, cx, cy, r * 1.05, ink);
      return;
    }
    case Role::kModeButton: {
      const bool strip = img.frames > 1;
      if (strip && (k == 1 || k == 2)) {
        RoundRect(cr, x + 1, 1, fw - 2, h - 2, 4);
        Set(cr, k == 1 ? Hex(0x334158) : kAccentDark);
        cairo_fill(cr);
      }
      const Rgb ink = !strip   ? kAccentLight
                      : k == 3 ? Hex(0x5B6678)
                      : k == 0 ? Hex(0xB9C3D2)
                               : kWhite;
      if (what == "present")
        GlyphScreen(cr, cx, cy, std::min(fw, h) * 0.85, ink);
      else
        GlyphFilm(cr, cx, cy, std::min(fw, h) * 0.85, ink);
      return;
    }
    case Role::kSwitch: {
      if (what == "track") {
        RoundRect(cr, 0, 2, img.width, h - 4, (h - 4) / 2);
        Set(cr, Hex(0x0E141E));
        cairo_fill(cr);
        return;
      }
      if (what == "lite") {
        RoundRect(cr, 0.5, 3.5, img.width - 1, h - 7, (h - 7) / 2);
        Stroke(cr, kAmber, 1.2);
        Text(cr, "LITE", "DejaVu Sans", 9, 700, kAmber, 0, 0, img.width, h, true, false);
        return;
      }
      const Rgb base = what == "video" ? kAccent : kGreen;
      RoundRect(cr, x + 1, 2, fw - 2, h - 4, (h - 4) / 2);
      Set(cr, k == 3   ? Hex(0x4A5568)
              : k == 2 ? Mix(base, kNavy, 0.25)
              : k == 1 ? Mix(base, kWhite, 0.15)
                       : base);
      cairo_fill(cr);
      if (what == "video")
        GlyphFilm(cr, cx, cy, h * 0.62, kWhite);
      else {
        for (int i = 0; i < 4; ++i) {
          RoundRect(cr, cx - 5 + (i % 2) * 6, cy - 5 + (i / 2) * 6, 4, 4, 1);
        }
        Set(cr, kWhite);
        cairo_fill(cr);
      }
      return;
    }
    case Role::kBar: {
      RoundRect(cr, 0, 2, img.width, h - 4, (h - 4) / 2);
      if (what == "full")
        VerticalGradient(cr, 2, h - 2, kAccentLight, kAccent);
      else
        Set(cr, Hex(0x3A4558));
      cairo_fill(cr);
      return;
    }
    case Role::kBall: {
      RoundRect(cr, 0, 0, img.width, h, 2);
      Set(cr, kWhite);
      cairo_fill(cr);
      return;
    }
    case Role::kDevice: {
      const Rgb ink = Hex(0xE3E9F2);
      if (what == "laptop") GlyphLaptop(cr, 0, 0, img.width, h, ink);
      if (what == "tv") GlyphTv(cr, 0, 0, img.width, h, ink);
      if (what == "router") GlyphRouter(cr, 0, 0, img.width, h, ink);
      return;
    }
    case Role::kLogo: {
      cairo_arc(cr, 8, h / 2, 6, 0, 2 * M_PI);
      Set(cr, kAccent);
      cairo_fill(cr);
      Beams(cr, 8, h / 2, 15, kAccentLight, 1.8, 2);
      Text(cr, "beamora", "DejaVu Sans", 9, 700, kWhite, 24, 0, 46, h, false, false);
      return;
    }
    case Role::kLink: {
      if (what == "broken") {
        for (int i = 0; i < 3; ++i) {
          cairo_arc(cr, 4 + i * 5, cy, 1.3, 0, 2 * M_PI);
          Set(cr, Hex(0x5B6678));
          cairo_fill(cr);
        }
        GlyphCross(cr, 22, cy, 6, kRed, 1.8);
        return;
      }
      // Four dots; frame k lights the dots up to k, so the frames read as a travelling pulse.
      for (int i = 0; i < 4; ++i) {
        cairo_arc(cr, x + 4 + i * 7.3, cy, i == k ? 2.3 : 1.4, 0, 2 * M_PI);
        Set(cr, i <= k ? kAccentLight : Hex(0x5B6678));
        cairo_fill(cr);
      }
      return;
    }
    case Role::kMessageIcon: {
      const bool alert = what == "alert";
      const Rgb base = alert ? kAmber : kAccent;
      VerticalGradient(cr, 4, img.height - 4, Mix(base, kWhite, 0.15), base);
      cairo_arc(cr, img.width / 2.0, img.height / 2.0, img.width / 2.0 - 4, 0, 2 * M_PI);
      cairo_fill(cr);
      Set(cr, kWhite);
      const double m = img.width / 2.0;
      if (alert) {
        RoundRect(cr, m - 3.5, 16, 7, 22, 3);
        cairo_fill(cr);
        cairo_arc(cr, m, 45, 4, 0, 2 * M_PI);
        cairo_fill(cr);
      } else {
        cairo_arc(cr, m, 20, 4, 0, 2 * M_PI);
        cairo_fill(cr);
        RoundRect(cr, m - 3.5, 28, 7, 20, 3);
        cairo_fill(cr);
      }
      return;
    }
    case Role::kListIcon: {
      const int level = what.back() - '0';
      for (int i = 0; i < 4; ++i) {
        const double bh = 3 + i * 3;
        cairo_rectangle(cr, 1 + i * 4, 15 - bh, 3, bh);
        Set(cr, i < level ? kAccent : kDisabled);
        cairo_fill(cr);
      }
      if (what.rfind("lock", 0) == 0) {
        cairo_rectangle(cr, 9, 8, 7, 6);
        Set(cr, kAmber);
        cairo_fill(cr);
        cairo_rectangle(cr, 10, 4, 5, 5);
        Stroke(cr, kAmber, 1);
      }
      return;
    }
    case Role::kRow: {
      cairo_rectangle(cr, 0, 0, img.width, h);
      Set(cr, what == "selected" ? Hex(0xDCEAFD) : what == "odd" ? Hex(0xF3F6FA) : kWhite);
      cairo_fill(cr);
      if (what == "selected") {
        cairo_rectangle(cr, 0, 0, 3, h);
        Set(cr, kAccent);
        cairo_fill(cr);
      }
      cairo_rectangle(cr, 0, h - 1, img.width, 1);
      Set(cr, Hex(0xE6EAF0));
      cairo_fill(cr);
      return;
    }
    case Role::kScroll: {
      if (what == "track") {
        cairo_rectangle(cr, 0, 0, img.width, h);
        Set(cr, Hex(0xEEF1F5));
        cairo_fill(cr);
        cairo_rectangle(cr, 0, 0, 1, h);
        Set(cr, Hex(0xDDE2E9));
        cairo_fill(cr);
        return;
      }
      if (what == "up" || what == "down") {
        RoundRect(cr, 1, 1, img.width - 2, h - 2, 3);
        Set(cr, Hex(0xE2E7EE));
        cairo_fill(cr);
        const double d = what == "up" ? -1 : 1;
        cairo_move_to(cr, cx - 4, cy - 2 * d);
        cairo_line_to(cr, cx + 4, cy - 2 * d);
        cairo_line_to(cr, cx, cy + 2.5 * d);
        cairo_close_path(cr);
        Set(cr, kMuted);
        cairo_fill(cr);
        return;
      }
      // The thumb: caps round off the body between them.
      const Rgb thumb = Hex(0xB5C0CE);
      if (what == "body") {
        cairo_rectangle(cr, 3, 0, img.width - 6, h);
      } else if (what == "top") {
        RoundRect(cr, 3, 0, img.width - 6, h * 2, 5);
        cairo_save(cr);
        cairo_rectangle(cr, 0, 0, img.width, h);
        cairo_clip(cr);
      } else {
        RoundRect(cr, 3, -h, img.width - 6, h * 2, 5);
        cairo_save(cr);
        cairo_rectangle(cr, 0, 0, img.width, h);
        cairo_clip(cr);
      }
      Set(cr, thumb);
      cairo_fill(cr);
      if (what != "body") cairo_restore(cr);
      return;
    }
    case Role::kPicture: {
      if (what == "splash") {
        // Laptop beaming to a screen, on the start-up card.
        const double y = 24;
        GlyphLaptop(cr, 150, y, 110, 96, kWhite);
        Beams(cr, 250, y + 52, 70, kAccentLight, 3, 3);
        GlyphTv(cr, 340, y - 4, 130, 110, kWhite);
        return;
      }
      if (what == "tagline") {
        Text(cr, "Beamora Sender", "DejaVu Sans", 17, 600, kWhite, 0, 0, img.width, h, true, false);
        return;
      }
      if (what == "apclient") {
        RoundRect(cr, 0.5, 0.5, img.width - 1, h - 1, 6);
        Set(cr, kWhite);
        cairo_fill_preserve(cr);
        Stroke(cr, kLine, 1);
        GlyphLaptop(cr, 30, 12, 70, 56, kInk);
        GlyphTv(cr, 200, 10, 74, 60, kInk);
        GlyphRouter(cr, 370, 12, 74, 56, kInk);
        for (double lx : {112.0, 290.0}) {
          for (int i = 0; i < 6; ++i) {
            cairo_arc(cr, lx + i * 12, 40, 2, 0, 2 * M_PI);
            Set(cr, kAccent);
            cairo_fill(cr);
          }
        }
        return;
      }
      if (what == "nocode") {
        cairo_rectangle(cr, 0, 0, img.width, h);
        Set(cr, Hex(0x000000));
        cairo_fill(cr);
        cairo_move_to(cr, 20, 33);
        cairo_line_to(cr, 33, 7);
        cairo_line_to(cr, 46, 33);
        cairo_close_path(cr);
        Set(cr, kAmber);
        cairo_fill(cr);
        cairo_rectangle(cr, 32, 15, 2, 10);
        cairo_rectangle(cr, 32, 27, 2, 3);
        Set(cr, Hex(0x000000));
        cairo_fill(cr);
        for (int i = 0; i < 3; ++i) {
          cairo_rectangle(cr, 55 + i * 10, 18, 5, 5);
          Set(cr, kWhite);
          cairo_fill(cr);
        }
      }
      return;
    }
    case Role::kAppIcon: {
      VerticalGradient(cr, 0, h, kAccentLight, kAccentDark);
      RoundRect(cr, 1, 1, img.width - 2, h - 2, 7);
      cairo_fill(cr);
      cairo_arc(cr, 10, h / 2, 4, 0, 2 * M_PI);
      Set(cr, kWhite);
      cairo_fill(cr);
      Beams(cr, 10, h / 2, 17, kWhite, 2.4, 2);
      return;
    }
    case Role::kDialogBackground:
      DrawDialogBackground(cr, img.width, img.height, what);
      return;
  }
}

// Buttons with what stands beneath them: the main window's bar (with the row of the bar their top
// lies on) or a popup dialog's backdrop (its title band, or the plain card below it). The toolkit
// draws a state's frame over the one shown before without restoring what was beneath, so each
// frame carries its piece of that: a normal frame drawn over a red hover frame would otherwise
// keep the red, and edges of partial alpha would add up with every change of state. Backdrops
// are the same along their width where these stand, so a frame fits anywhere on its row (the
// media buttons share their places with nothing else of their view).
struct Beneath {
  int id;
  const char* backdrop;
  int top;  // the backdrop's row under the frame's top row
};
constexpr int kOnCard = 500;  // well below any title band
constexpr Beneath kBeneath[] = {
    {5141, "dock", 11}, {5143, "dock", 26}, {5166, "dock", 41},      {5144, "dock", 9},
    {5147, "dock", 9},  {5031, "dock", 9},  {5049, "dock", 11},      {5048, "dock", 11},
    {5045, "dock", 11}, {5050, "dock", 11}, {5052, "dock", 20},      {5051, "dock", 20},
    {5163, "form", 0},  {5024, "form", 0},  {5162, "form", kOnCard}, {5171, "form", kOnCard}};

// What stands beneath frame k of an image listed above, or nothing for other images.
void DrawBeneath(cairo_t* cr, const SkinImage& img, double x, double fw) {
  for (const Beneath& b : kBeneath) {
    if (b.id != img.id) continue;
    const bool dock = std::string_view(b.backdrop) == "dock";
    // The dock as it is; a dialog's backdrop large enough that the frame lies inside its
    // straight edges, away from its rounded corners.
    const int w = dock ? 238 : 2 * kOnCard;
    const int h = dock ? 64 : 2 * kOnCard;
    cairo_save(cr);
    cairo_rectangle(cr, x, 0, fw, img.height);
    cairo_clip(cr);
    cairo_translate(cr, dock ? x : x - kOnCard, -b.top);
    DrawDialogBackground(cr, w, h, b.backdrop);
    cairo_restore(cr);
  }
}

cairo_surface_t* DrawImage(const SkinImage& img, bool test_skin) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, img.width, img.height);
  cairo_t* cr = cairo_create(s);
  const bool bmp = img.type == ImageType::kBmp;
  if (bmp) cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  const int frames = std::max(img.frames, 1);
  const double fw = static_cast<double>(img.width) / frames;
  for (int k = 0; k < frames; ++k) {
    cairo_save(cr);
    cairo_rectangle(cr, k * fw, 0, fw, img.height);
    cairo_clip(cr);
    if (test_skin) {
      Set(cr, Hex(beamora::ui::skin::TestFrameColor(k)));
      cairo_paint(cr);
      // The frame's top-left pixel is transparent: keyed magenta in a BMP, alpha 0 in a PNG.
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      cairo_rectangle(cr, std::floor(k * fw), 0, 1, 1);
      cairo_fill(cr);
    } else {
      DrawBeneath(cr, img, k * fw, fw);
      DrawFrame(cr, img, k, k * fw, fw);
    }
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(s);
  return s;
}

std::vector<uint8_t> EncodeBmp(cairo_surface_t* s) {
  auto surface = beamora::ui::Surface::Adopt(cairo_surface_reference(s));
  return surface ? surface->EncodeBmp24(0xFF00FF) : std::vector<uint8_t>{};
}

std::vector<uint8_t> EncodePng(cairo_surface_t* s) {
  std::vector<uint8_t> out;
  cairo_surface_write_to_png_stream(
      s,
      [](void* closure, const unsigned char* data, unsigned int length) {
        auto* o = static_cast<std::vector<uint8_t>*>(closure);
        o->insert(o->end(), data, data + length);
        return CAIRO_STATUS_SUCCESS;
      },
      &out);
  return out;
}

bool WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Images shown on the main window's dark bar (and the start-up card) are shown on that colour.
bool OnDark(const SkinImage& img) {
  const std::string what = img.what;
  switch (img.role) {
    case Role::kDevice:
    case Role::kLogo:
    case Role::kLink:
    case Role::kSwitch:
    case Role::kBar:
    case Role::kBall:
    case Role::kModeButton:
      return true;
    case Role::kMediaButton:
      return true;
    case Role::kGlyphButton:
      return what == "minimise" || what == "menu" || what == "exit" || what == "volume" ||
             what == "mute";
    case Role::kPicture:
      return what == "splash" || what == "tagline";
    default:
      return false;
  }
}

const cairo_surface_t* Find(const std::vector<cairo_surface_t*>& images, int id) {
  for (size_t i = 0; i < images.size(); ++i)
    if (kSkinImages[i].id == id) return images[i];
  return nullptr;
}

// The main window as its layout places the images (presentation view, connecting), twice size.
void DrawMainWindowPreview(cairo_t* cr, const std::vector<cairo_surface_t*>& images, double x,
                           double y) {
  struct Piece {
    int id, frame, frames, px, py;
  };
  const Piece pieces[] = {{5158, 0, 1, 0, 0},    {5149, 0, 1, 21, 13},  {5152, 2, 4, 63, 23},
                          {5150, 0, 1, 98, 13},  {5152, 3, 4, 143, 23}, {5151, 0, 1, 176, 13},
                          {5141, 0, 4, 223, 11}, {5143, 0, 4, 223, 26}, {5166, 0, 4, 223, 41}};
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_scale(cr, 2, 2);
  RoundRect(cr, 0, 0, 238, 64, 4.5);
  cairo_clip(cr);
  for (const Piece& p : pieces) {
    auto* s = const_cast<cairo_surface_t*>(Find(images, p.id));
    if (!s) continue;
    const int fw = cairo_image_surface_get_width(s) / p.frames;
    cairo_save(cr);
    cairo_rectangle(cr, p.px, p.py, fw, cairo_image_surface_get_height(s));
    cairo_clip(cr);
    cairo_surface_t* keyed = s;
    cairo_set_source_surface(cr, keyed, p.px - p.frame * fw, p.py);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  cairo_restore(cr);
}

// The receiver-list dialog as its layout table places the images, with its captions.
void DrawDialogPreview(cairo_t* cr, const std::vector<cairo_surface_t*>& images, double x,
                       double y) {
  struct Piece {
    int id, frame, frames, px, py;
    const char* caption;
  };
  const Piece pieces[] = {{5094, 0, 1, 0, 0, nullptr},
                          {5159, 0, 4, 308, 43, nullptr},
                          {5163, 1, 4, 318, 0, nullptr},
                          {5162, 1, 4, 98, 185, "Connect"},
                          {5162, 0, 4, 180, 185, "Manual"}};
  cairo_save(cr);
  cairo_translate(cr, x, y);
  for (const Piece& p : pieces) {
    auto* s = const_cast<cairo_surface_t*>(Find(images, p.id));
    if (!s) continue;
    const int fw = cairo_image_surface_get_width(s) / p.frames;
    const int h = cairo_image_surface_get_height(s);
    cairo_save(cr);
    cairo_rectangle(cr, p.px, p.py, fw, h);
    cairo_clip(cr);
    cairo_set_source_surface(cr, s, p.px - p.frame * fw, p.py);
    cairo_paint(cr);
    cairo_restore(cr);
    if (p.caption)
      Text(cr, p.caption, "DejaVu Sans", 11, 400, kInk, p.px, p.py, fw, h, true, false);
  }
  Text(cr, "Available Remote Box List", "DejaVu Sans", 12, 600, kInk, 15, 7, 330, 20, false, false);
  Text(cr, "Choose a Remote Box", "DejaVu Sans", 11, 400, kMuted, 15, 42, 330, 20, false, false);
  // The list control the dialog shows there, with two rows.
  cairo_rectangle(cr, 15.5, 70.5, 319, 91);
  Set(cr, kWhite);
  cairo_fill_preserve(cr);
  Stroke(cr, kLine, 1);
  const char* rows[][2] = {{"192.168.1.20", "Meeting Room"}, {"192.168.1.34", "Lobby Screen"}};
  for (int i = 0; i < 2; ++i) {
    if (i == 0) {
      cairo_rectangle(cr, 16, 71 + i * 20, 318, 20);
      Set(cr, Hex(0xDCEAFD));
      cairo_fill(cr);
    }
    Text(cr, rows[i][0], "DejaVu Sans", 11, 400, kInk, 22, 71 + i * 20, 120, 20, false, false);
    Text(cr, rows[i][1], "DejaVu Sans", 11, 400, kInk, 142, 71 + i * 20, 175, 20, false, false);
  }
  cairo_restore(cr);
}

// Every image of the default skin on one sheet, over a checkerboard so transparency shows,
// each labelled with its id, type, size and frame count.
bool WriteContactSheet(const fs::path& path, const std::vector<cairo_surface_t*>& images) {
  constexpr int kWidth = 1400, kPad = 14, kLabel = 16;
  struct Place {
    int x, y;
  };
  std::vector<Place> places;
  constexpr int kPreview = 60 + 222 + 30;
  int x = kPad, y = kPreview, row_h = 0;
  for (size_t i = 0; i < images.size(); ++i) {
    const int w = std::max(cairo_image_surface_get_width(images[i]), 90);
    const int h = cairo_image_surface_get_height(images[i]) + kLabel;
    if (x + w + kPad > kWidth) {
      x = kPad;
      y += row_h + kPad;
      row_h = 0;
    }
    places.push_back({x, y});
    x += w + kPad;
    row_h = std::max(row_h, h);
  }
  const int height = y + row_h + kPad;
  cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, height);
  cairo_t* cr = cairo_create(sheet);
  Set(cr, Hex(0xFFFFFF));
  cairo_paint(cr);
  Text(cr, "Beamora Sender skin: every image the toolkit and the application name", "DejaVu Sans",
       16, 600, kInk, kPad, 10, 900, 30, false, false);
  Text(cr, "Main window (twice size)", "DejaVu Sans", 10, 400, kMuted, kPad, 40, 300, 16, false,
       false);
  DrawMainWindowPreview(cr, images, kPad, 60);
  Text(cr, "Receiver list dialog", "DejaVu Sans", 10, 400, kMuted, 520, 40, 300, 16, false, false);
  DrawDialogPreview(cr, images, 520, 60);
  for (size_t i = 0; i < images.size(); ++i) {
    const SkinImage& img = kSkinImages[i];
    const int w = cairo_image_surface_get_width(images[i]);
    const int h = cairo_image_surface_get_height(images[i]);
    const Place p = places[i];
    for (int cy = 0; cy < h; cy += 6)
      for (int cx = 0; cx < w; cx += 6) {
        cairo_rectangle(cr, p.x + cx, p.y + kLabel + cy, std::min(6, w - cx), std::min(6, h - cy));
        if (OnDark(img))
          Set(cr, ((cx + cy) / 6) % 2 ? kNavy : Hex(0x1E2838));
        else
          Set(cr, ((cx + cy) / 6) % 2 ? Hex(0xD8DCE2) : Hex(0xEEF0F3));
        cairo_fill(cr);
      }
    cairo_set_source_surface(cr, images[i], p.x, p.y + kLabel);
    cairo_paint(cr);
    char label[96];
    std::snprintf(label, sizeof label, "%d %s %dx%d/%d", img.id,
                  beamora::ui::skin::TypeName(img.type), img.width, img.height, img.frames);
    Text(cr, label, "DejaVu Sans", 9, 400, kMuted, p.x, p.y, 200, kLabel - 2, false, false);
  }
  cairo_destroy(cr);
  const bool ok = cairo_surface_write_to_png(sheet, path.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(sheet);
  return ok;
}

struct Blob {
  std::vector<uint8_t> bytes;
  struct Item {
    std::string type;
    int id;
    size_t offset, size;
  };
  std::vector<Item> items;
  void Add(const std::string& type, int id, const std::vector<uint8_t>& data) {
    while (bytes.size() % 8) bytes.push_back(0);
    items.push_back({type, id, bytes.size(), data.size()});
    bytes.insert(bytes.end(), data.begin(), data.end());
  }
};

// A C++ source that embeds a blob with .incbin (fast to compile whatever its size) and lists
// its entries for the resource registry.
std::string EmbedSource(const std::string& name, const fs::path& blob_path, const Blob& blob) {
  std::string s;
  s += "asm(\".section .rodata\\n.balign 16\\n.hidden beamora_skin_" + name + "\\n";
  s += "beamora_skin_" + name + ":\\n.incbin \\\"" + blob_path.string() +
       "\\\"\\n.previous\\n\");\n";
  s += "extern \"C\" const unsigned char beamora_skin_" + name + "[];\n";
  s += "std::span<const beamora::ui::ResourceEntry> " + name + "_entries() {\n";
  s += "  static const beamora::ui::ResourceEntry entries[] = {\n";
  for (const auto& it : blob.items)
    s += "    {\"" + it.type + "\", " + std::to_string(it.id) + ", {beamora_skin_" + name + " + " +
         std::to_string(it.offset) + ", " + std::to_string(it.size) + "}},\n";
  s += "  };\n  return entries;\n}\n";
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <output folder> <major.minor.build.revision>\n", argv[0]);
    return 2;
  }
  const fs::path out = fs::absolute(argv[1]);
  unsigned version[4] = {0, 0, 0, 0};
  std::sscanf(argv[2], "%u.%u.%u.%u", &version[0], &version[1], &version[2], &version[3]);

  Blob skins[2];
  std::vector<cairo_surface_t*> sheet_images;
  for (int test = 0; test < 2; ++test) {
    const fs::path folder = out / (test ? "test" : "default");
    for (const SkinImage& img : kSkinImages) {
      cairo_surface_t* s = DrawImage(img, test != 0);
      const bool bmp = img.type == ImageType::kBmp;
      const std::vector<uint8_t> bytes = bmp ? EncodeBmp(s) : EncodePng(s);
      const std::string type = beamora::ui::skin::TypeName(img.type);
      if (bytes.empty() ||
          !WriteFile(folder / type / (std::to_string(img.id) + (bmp ? ".bmp" : ".png")), bytes)) {
        std::fprintf(stderr, "cannot write image %d\n", img.id);
        return 1;
      }
      skins[test].Add(type, img.id, bytes);
      if (test)
        cairo_surface_destroy(s);
      else
        sheet_images.push_back(s);
    }
  }
  std::vector<uint8_t> v(8);
  for (int i = 0; i < 4; ++i) {
    v[2 * i] = static_cast<uint8_t>(version[i] & 0xFF);
    v[2 * i + 1] = static_cast<uint8_t>(version[i] >> 8);
  }
  skins[0].Add("VERSION", 1, v);

  if (!WriteContactSheet(out / "contact-sheet.png", sheet_images)) return 1;
  for (cairo_surface_t* s : sheet_images) cairo_surface_destroy(s);

  std::string source = "// Generated by beamora_skin_generator; do not edit.\n";
  source += "#include <span>\n#include \"beamora/ui/Resources.h\"\n";
  source += "namespace beamora::ui::skin::generated {\n";
  const char* names[2] = {"default_skin", "test_skin"};
  for (int i = 0; i < 2; ++i) {
    const fs::path blob = out / (std::string(names[i]) + ".bin");
    if (!WriteFile(blob, skins[i].bytes)) return 1;
    source += EmbedSource(names[i], blob, skins[i]);
  }
  source += "}  // namespace beamora::ui::skin::generated\n";
  // Rewritten only when it changes, so an unchanged skin does not recompile its users.
  const fs::path src_path = out / "SkinData.cpp";
  std::string old;
  if (std::ifstream in(src_path); in) old.assign(std::istreambuf_iterator<char>(in), {});
  if (old != source) WriteFile(src_path, std::vector<uint8_t>(source.begin(), source.end()));
  return 0;
}
