/*
 * Draws images and text onto a device context through cairo and pango. StripFrameGeometry picks
 * one frame of a horizontal strip as a source rectangle and its destination. DrawImage tries
 * ComposeWholePixels for unscaled draws and otherwise builds a scaled pattern in a context from
 * ContextOf. DrawString lays text out with pango inside the layout box, then records it with
 * NoteDrawnText.
 */
#include "beamora/ui/Graphics.h"

#include <pango/pangocairo.h>

#include <algorithm>

#include "DrawnTextRecord.h"
#include "FontResolver.h"
#include "GdiObjects.h"
#include "beamora/base/Text.h"

namespace beamora::ui {

// Frame k of n equal frames side by side; with strip_w 100, n 3, k 2, frame_w is 33 and the source
// spans 66..99. A count of zero or less is taken as one frame.
StripFrame StripFrameGeometry(int strip_w, int strip_h, int n, int k, int x, int y) {
  if (n <= 0) n = 1;
  const int frame_w = static_cast<int>(static_cast<double>(strip_w) / n);
  const int src_x = static_cast<int>(static_cast<double>(k) * strip_w / n);
  return StripFrame{RECT{x, y, x + frame_w, y + strip_h},
                    RECT{src_x, 0, src_x + strip_w / n, strip_h}};
}

// InvalidParameter for an empty destination or source rectangle, Ok when the source misses the
// image entirely.
Status Graphics::DrawImage(const Image& image, const RECT& dest, const RECT& src,
                           const ImageAttributes* attributes) {
  const int dw = dest.right - dest.left, dh = dest.bottom - dest.top;
  // The source rectangle is clipped to the image; what lies outside draws nothing.
  const RECT s = IntersectRects(src, RECT{0, 0, image.width(), image.height()});
  // The size comes from the requested source, not the clipped one, so the scale stays as asked
  // even where part of the source lies outside the image.
  const int sw = src.right - src.left, sh = src.bottom - src.top;
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return Status::InvalidParameter;
  if (RectIsEmpty(s)) return Status::Ok;
  bool over_magenta = false;
  // A colour key chooses the keyed pixels; otherwise Unkeyed may ask, through over_magenta, for a
  // magenta backdrop.
  const std::shared_ptr<Surface> pixels =
      attributes && attributes->color_key ? image.Keyed(attributes->key_low, attributes->key_high)
                                          : image.Unkeyed(&over_magenta);
  // The same size takes each pixel as it is, so the pixels are composed directly.
  if (dw == sw && dh == sh &&
      detail::ComposeWholePixels(
          hdc_, *pixels, s, POINT{dest.left + (s.left - src.left), dest.top + (s.top - src.top)},
          over_magenta))
    return Status::Ok;
  // Reached when scaling, or when direct composition does not apply.
  auto cr = detail::ContextOf(hdc_);
  if (!cr) return Status::InvalidParameter;
  // A view of just the source rectangle, padded at its edges, so filtering never blends in
  // the neighbouring frame of a strip.
  cairo_surface_t* part = cairo_surface_create_for_rectangle(pixels->cairo(), s.left, s.top,
                                                             s.right - s.left, s.bottom - s.top);
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(part);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  const double scale_x = static_cast<double>(dw) / sw, scale_y = static_cast<double>(dh) / sh;
  // Nearest sampling keeps an unscaled draw exact; bilinear smooths a scaled one.
  cairo_pattern_set_filter(pattern,
                           dw == sw && dh == sh ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_BILINEAR);
  cairo_matrix_t m;
  // The matrix maps DC coordinates back into the clipped view, scaling by the inverse and starting
  // where the clipped part lands. With src left -10, an image 80 wide and dest 0..200, the scale
  // is 2, so the part starts at x 20 and fills 160 pixels.
  cairo_matrix_init_scale(&m, 1 / scale_x, 1 / scale_y);
  cairo_matrix_translate(&m, -(dest.left + (s.left - src.left) * scale_x),
                         -(dest.top + (s.top - src.top) * scale_y));
  cairo_pattern_set_matrix(pattern, &m);
  cairo_rectangle(cr.get(), dest.left + (s.left - src.left) * scale_x,
                  dest.top + (s.top - src.top) * scale_y, (s.right - s.left) * scale_x,
                  (s.bottom - s.top) * scale_y);
  if (over_magenta) {
    // The image keeps only its keyed pixels; over magenta they are its unkeyed look.
    cairo_set_source_rgb(cr.get(), 1, 0, 1);
    // The preserved path lets the image fill exactly the area the magenta just filled.
    cairo_fill_preserve(cr.get());
  }
  cairo_set_source(cr.get(), pattern);
  cairo_fill(cr.get());
  cairo_pattern_destroy(pattern);
  cairo_surface_destroy(part);
  return Status::Ok;
}

Status Graphics::DrawString(std::wstring_view text, std::wstring_view family, float size_px,
                            int style, ARGB color, const RectF& layout,
                            const StringFormat* format) {
  auto cr = detail::ContextOf(hdc_);
  // A size of zero or less fails before any layout is made.
  if (!cr || size_px <= 0) return Status::InvalidParameter;
  const StringFormat f = format ? *format : StringFormat{};
  struct Unref {
    void operator()(PangoLayout* l) const { g_object_unref(l); }
  };
  std::unique_ptr<PangoLayout, Unref> pl(pango_cairo_create_layout(cr.get()));
  auto desc =
      detail::DescribeFont(std::wstring(family), size_px, (style & FontStyleBold) ? 700 : 400,
                           (style & FontStyleItalic) != 0);
  pango_layout_set_font_description(pl.get(), desc.get());
  const std::string utf8 = base::WideToUtf8(text);
  pango_layout_set_text(pl.get(), utf8.data(), static_cast<int>(utf8.size()));
  // Width, wrapping, ellipsis and horizontal alignment apply only when the box has a width;
  // otherwise the text runs on unwrapped from X.
  const bool bounded = layout.Width > 0;
  if (bounded) {
    pango_layout_set_width(pl.get(), static_cast<int>(layout.Width * PANGO_SCALE));
    pango_layout_set_wrap(pl.get(), PANGO_WRAP_WORD_CHAR);
    if (f.no_wrap) pango_layout_set_height(pl.get(), 0);  // one line
    if (f.trimming == StringTrimming::EllipsisCharacter) {
      pango_layout_set_ellipsize(pl.get(), PANGO_ELLIPSIZE_END);
      // Ellipsis cuts at the box height when wrapping is allowed, else at one line.
      if (!f.no_wrap && layout.Height > 0)
        pango_layout_set_height(pl.get(), static_cast<int>(layout.Height * PANGO_SCALE));
      else
        pango_layout_set_height(pl.get(), 0);
    }
    pango_layout_set_alignment(pl.get(), f.alignment == StringAlignment::Far ? PANGO_ALIGN_RIGHT
                                         : f.alignment == StringAlignment::Center
                                             ? PANGO_ALIGN_CENTER
                                             : PANGO_ALIGN_LEFT);
  }
  int w = 0, h = 0;
  pango_layout_get_pixel_size(pl.get(), &w, &h);
  double y = layout.Y;
  if (layout.Height > 0) {
    // h is the laid-out height; a box 30 high with h 18 centres the text 6 pixels down.
    if (f.line_alignment == StringAlignment::Center) y += (layout.Height - h) / 2.0;
    if (f.line_alignment == StringAlignment::Far) y += layout.Height - h;
    // Clips to the box, with 1e6 standing in for an unbounded width; without a height there is no
    // clip.
    cairo_rectangle(cr.get(), layout.X, layout.Y, bounded ? layout.Width : 1e6, layout.Height);
    cairo_clip(cr.get());
  }
  const ColorF c = ColorFFromArgb(color);
  cairo_set_source_rgba(cr.get(), c.r, c.g, c.b, c.a);
  cairo_move_to(cr.get(), layout.X, y);
  // Brings the layout up to date with the context before it is drawn.
  pango_cairo_update_layout(cr.get(), pl.get());
  pango_cairo_show_layout(cr.get(), pl.get());
  detail::NoteDrawnText(text);
  return Status::Ok;
}

}  // namespace beamora::ui
