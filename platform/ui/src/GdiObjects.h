#pragma once
// GDI objects and device contexts behind their checked handles (internal).

#include <cairo.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "beamora/ui/Gdi.h"

namespace beamora::ui::detail {

struct GdiObject {
  enum class Kind { kBitmap, kBrush, kPen, kFont, kRegion };
  explicit GdiObject(Kind k) : kind(k) {}
  virtual ~GdiObject() = default;
  const Kind kind;
  std::atomic<int> selected{0};     // DCs holding it
  std::atomic<uint64_t> handle{0};  // 0 until it has one (a DC's initial bitmap)
  bool stock = false;
};

struct BitmapObject : GdiObject {
  BitmapObject() : GdiObject(Kind::kBitmap) {}
  std::shared_ptr<Surface> surface;
};

struct BrushObject : GdiObject {
  BrushObject() : GdiObject(Kind::kBrush) {}
  bool null_brush = false;
  bool pattern = false;
  COLORREF color = 0;
  BYTE rows[8] = {};
};

struct PenObject : GdiObject {
  PenObject() : GdiObject(Kind::kPen) {}
  int style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
};

struct FontObject : GdiObject {
  FontObject() : GdiObject(Kind::kFont) {}
  LOGFONT font;
};

struct RegionObject : GdiObject {
  RegionObject() : GdiObject(Kind::kRegion) {}
  Region region;
};

// The object behind a handle, or null.
std::shared_ptr<GdiObject> FindObject(HGDIOBJ handle);
template <typename T>
std::shared_ptr<T> FindObjectOf(HGDIOBJ handle, GdiObject::Kind kind) {
  auto object = FindObject(handle);
  return object && object->kind == kind ? std::static_pointer_cast<T>(object) : nullptr;
}

// A cairo context drawing in a DC's coordinates, clipped as the DC says; null when the DC is
// invalid. Destroyed with the returned holder.
struct CairoDeleter {
  void operator()(cairo_t* cr) const { cairo_destroy(cr); }
};
using Cairo = std::unique_ptr<cairo_t, CairoDeleter>;
Cairo ContextOf(HDC hdc);

// Draws the source's pixels in from (which lies within the source) 1:1 over the DC with their
// top left corner at to (DC coordinates), clipped as the DC says; over magenta first when
// over_magenta. What a drawing context makes of an unscaled draw at whole pixels, composed
// directly on the pixels: setting up a context costs more than a small picture's draw. False,
// drawing nothing, where it does not apply (an invalid DC, a source reaching past its surface or
// the DC's own surface); then the caller draws through a context.
bool ComposeWholePixels(HDC hdc, const Surface& source, const RECT& from, POINT to,
                        bool over_magenta);

}  // namespace beamora::ui::detail
