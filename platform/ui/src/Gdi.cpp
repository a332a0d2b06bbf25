#include "beamora/ui/Gdi.h"

#include <pango/pangocairo.h>
#include <pixman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_map>
#include <utility>

#include "DrawnTextRecord.h"
#include "FontResolver.h"
#include "GdiObjects.h"
#include "beamora/base/Text.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/SystemMetrics.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowBackend.h"
#include "beamora/ui/WindowStack.h"

namespace beamora::ui {

using detail::BitmapObject;
using detail::BrushObject;
using detail::FontObject;
using detail::GdiObject;
using detail::PenObject;
using detail::RegionObject;

namespace {

// Back buffers above this many pixels are refused (a corrupt size must not exhaust memory).
constexpr int64_t kMaxBitmapPixels = 64LL * 1024 * 1024;

struct DeviceContext {
  std::shared_ptr<Surface> target;
  std::shared_ptr<BitmapObject> bitmap;        // memory DCs
  std::shared_ptr<BitmapObject> first_bitmap;  // the 1 x 1 bitmap a memory DC starts with
  HWND window = nullptr;                       // window DCs
  POINT origin{};                              // where the DC's (0, 0) lies on the target
  std::optional<Region> window_clip;           // target coordinates
  std::optional<Region> clip;                  // DC coordinates (SelectClipRgn)
  // Both clips as one region in target coordinates, made on the first drawing after either
  // changed: every drawing call clips once, to the few rectangles that are left, instead of
  // twice, once to a window's whole shape (a rounded window's is many rectangles).
  std::optional<Region> joined_clip;
  bool joined_valid = false;
  // Window DCs: what drawing through the DC may have reached, in target coordinates, so the
  // backend is told only of that; everything the window shows until a clip narrows it.
  bool reach_all = true;
  RECT reach{};
  // GetDC's DCs: the reach is what the drawings made so far covered, each drawing adding its
  // rectangle (or its clip's bounds, where the drawing's own extent is not known), so a control
  // copying its few pixels onto the window pushes those and not the whole window.
  bool reach_by_drawing = false;
  // Whether anything may have been drawn through the DC yet: a clip chosen before that narrows
  // the reach, so a small copy onto a window pushes no more than itself.
  bool drawn = false;
  std::shared_ptr<BrushObject> brush;
  std::shared_ptr<PenObject> pen;
  std::shared_ptr<FontObject> font;
  COLORREF text_color = 0;
  COLORREF bk_color = RGB(255, 255, 255);
  int bk_mode = OPAQUE;
  POINT position{};
};

// Handles are never reused (a 64-bit counter), so a stale one can never name a new object.
struct HandleTable {
  std::mutex mutex;
  uint64_t next = 0x10000;
  std::unordered_map<uint64_t, std::shared_ptr<GdiObject>> objects;
  std::unordered_map<uint64_t, std::shared_ptr<DeviceContext>> dcs;
  std::map<HWND, std::shared_ptr<Surface>> window_surfaces;
  std::map<int, HGDIOBJ> stock;

  static HandleTable& Instance() {
    static HandleTable* table = new HandleTable;  // lives to the very end of the process
    return *table;
  }
};

HGDIOBJ AddObject(std::shared_ptr<GdiObject> object) {
  HandleTable& t = HandleTable::Instance();
  std::lock_guard<std::mutex> lock(t.mutex);
  const uint64_t id = t.next++;
  object->handle = id;
  t.objects.emplace(id, std::move(object));
  return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(id));
}

HDC AddDC(std::shared_ptr<DeviceContext> dc) {
  HandleTable& t = HandleTable::Instance();
  std::lock_guard<std::mutex> lock(t.mutex);
  const uint64_t id = t.next++;
  t.dcs.emplace(id, std::move(dc));
  return reinterpret_cast<HDC>(static_cast<uintptr_t>(id));
}

std::shared_ptr<DeviceContext> FindDC(HDC hdc) {
  HandleTable& t = HandleTable::Instance();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.dcs.find(reinterpret_cast<uintptr_t>(hdc));
  return it == t.dcs.end() ? nullptr : it->second;
}

template <typename T>
void Swap(std::shared_ptr<T>& slot, std::shared_ptr<T> next) {
  if (next) ++next->selected;
  if (slot) --slot->selected;
  slot = std::move(next);
}

std::shared_ptr<BrushObject> SolidBrush(COLORREF color) {
  auto b = std::make_shared<BrushObject>();
  b->color = color;
  return b;
}

void InitDefaults(DeviceContext& dc) {
  Swap(dc.brush,
       detail::FindObjectOf<BrushObject>(GetStockObject(WHITE_BRUSH), GdiObject::Kind::kBrush));
  Swap(dc.pen, detail::FindObjectOf<PenObject>(GetStockObject(BLACK_PEN), GdiObject::Kind::kPen));
  Swap(dc.font,
       detail::FindObjectOf<FontObject>(GetStockObject(DEFAULT_GUI_FONT), GdiObject::Kind::kFont));
}

void SetColor(cairo_t* cr, COLORREF c) {
  cairo_set_source_rgb(cr, GetRValue(c) / 255.0, GetGValue(c) / 255.0, GetBValue(c) / 255.0);
}

// Makes the brush the source; false for the null brush.
bool SetBrush(cairo_t* cr, const DeviceContext& dc, const BrushObject& brush) {
  if (brush.null_brush) return false;
  if (!brush.pattern) {
    SetColor(cr, brush.color);
    return true;
  }
  auto tile = Surface::Create(8, 8);
  const uint32_t fg = 0xFF000000u | (ArgbFromColorRef(dc.text_color) & 0xFFFFFF);
  const uint32_t bg = 0xFF000000u | (ArgbFromColorRef(dc.bk_color) & 0xFFFFFF);
  tile->Flush();
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) tile->Row(y)[x] = (brush.rows[y] & (0x80 >> x)) ? bg : fg;
  tile->MarkDirty();
  cairo_pattern_t* p = cairo_pattern_create_for_surface(tile->cairo());
  cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
  cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
  cairo_set_source(cr, p);
  cairo_pattern_destroy(p);
  return true;
}

void AddRegionPath(cairo_t* cr, const Region& region) {
  for (const RECT& r : region.rects())
    cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
}

void OffsetRectBy(RECT& r, int dx, int dy) {
  r.left += dx;
  r.right += dx;
  r.top += dy;
  r.bottom += dy;
}

// A window DC's clip within its window and the clip chosen through it (in DC coordinates, so
// moved by origin) as one region in target coordinates; none when neither clips.
std::optional<Region> JoinClips(const std::optional<Region>& window_clip,
                                const std::optional<Region>& clip, POINT origin) {
  if (!clip) return window_clip;
  Region moved = *clip;
  moved.Offset(origin.x, origin.y);
  if (!window_clip) return moved;
  Region joined;
  for (const RECT& piece : moved.rects()) {
    Region part = *window_clip;
    part.Intersect(piece);
    joined.Union(part);
  }
  return joined;
}

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A window of the chain a clip is made of: its rectangle on the screen and its shape.
struct ClipLink {
  RECT rect;
  std::shared_ptr<const Region> shape;
  bool operator==(const ClipLink& o) const { return SameRect(rect, o.rect) && shape == o.shape; }
};

// The part of a window's top-level surface its client area may paint: its rectangle within
// every parent, and the shapes of the window and its parents.
std::optional<Region> WindowClip(HWND hwnd, POINT* origin) {
  const HWND top = GetAncestor(hwnd, GA_ROOT);
  RECT top_rect, rect;
  if (!top || !GetWindowRect(top, &top_rect) || !GetWindowRect(hwnd, &rect)) return std::nullopt;
  *origin = POINT{rect.left - top_rect.left, rect.top - top_rect.top};
  // The clip last made on this thread, with what it was made of: cutting a rounded shape anew
  // for every DC would cost more than a small paint through it, and between two paints of a
  // drag nothing it depends on changes. A shape is kept alive here, so an equal pointer is the
  // same shape.
  thread_local struct {
    RECT top_rect{};
    std::vector<ClipLink> chain;
    Region clip;
  } last;
  thread_local std::vector<ClipLink> chain;
  chain.clear();
  for (HWND w = hwnd; w; w = GetAncestor(w, GA_PARENT)) {
    RECT r{};
    GetWindowRect(w, &r);
    chain.push_back(ClipLink{r, GetWindowRegion(w)});
  }
  if (!last.chain.empty() && SameRect(last.top_rect, top_rect) && last.chain == chain)
    return last.clip;
  Region clip(RECT{0, 0, top_rect.right - top_rect.left, top_rect.bottom - top_rect.top});
  for (const ClipLink& link : chain) {
    RECT r = link.rect;
    OffsetRectBy(r, -top_rect.left, -top_rect.top);
    clip.Intersect(r);
    if (link.shape) {
      Region moved = *link.shape;
      moved.Offset(r.left, r.top);
      Region kept;
      for (const RECT& piece : clip.rects()) {
        Region part = moved;
        part.Intersect(piece);
        kept.Union(part);
      }
      clip = kept;
    }
  }
  last.top_rect = top_rect;
  last.chain = chain;
  last.clip = clip;
  return clip;
}

// Both clips as one, made on the first use after either changed.
const std::optional<Region>& JoinedClip(DeviceContext& dc) {
  if (!dc.joined_valid) {
    dc.joined_clip = JoinClips(dc.window_clip, dc.clip, dc.origin);
    dc.joined_valid = true;
  }
  return dc.joined_clip;
}

// The reach grows to hold r as well: what was drawn before stays changed.
void GrowReach(DeviceContext& d, const RECT& r) {
  d.reach = RectIsEmpty(d.reach)
                ? r
                : RECT{std::min(d.reach.left, r.left), std::min(d.reach.top, r.top),
                       std::max(d.reach.right, r.right), std::max(d.reach.bottom, r.bottom)};
}

// A drawing through d covered dest (target coordinates, before clipping; nullopt: not known).
void Reached(DeviceContext& d, const std::optional<RECT>& dest = std::nullopt) {
  d.drawn = true;
  if (!d.reach_by_drawing || d.reach_all) return;
  const std::optional<Region>& clip = JoinedClip(d);
  if (!dest && !clip) {
    d.reach_all = true;
    return;
  }
  RECT r = dest ? *dest : clip->Bounds();
  if (dest && clip) r = IntersectRects(r, clip->Bounds());
  if (!RectIsEmpty(r)) GrowReach(d, r);
}

// A copy between two surfaces at whole pixels, row by row: what the drawing in BitBlt makes of
// it (the source operator at a whole-pixel offset takes each pixel as it is), without setting up
// a drawing context, which costs more than a small copy itself. False where it does not apply:
// both on one surface (the rows may overlap), or a source reaching past its surface (the drawing
// writes transparent pixels there).
bool CopyPixels(DeviceContext& d, int x, int y, int width, int height, const DeviceContext& s,
                int src_x, int src_y) {
  if (width <= 0 || height <= 0 || !d.target || !s.target || d.target == s.target) return false;
  const int left = x + d.origin.x, top = y + d.origin.y;
  const RECT dest = IntersectRects(RECT{left, top, left + width, top + height},
                                   RECT{0, 0, d.target->width(), d.target->height()});
  const int dx = src_x + s.origin.x - left, dy = src_y + s.origin.y - top;
  if (!RectIsEmpty(dest) &&
      (dest.left + dx < 0 || dest.top + dy < 0 || dest.right + dx > s.target->width() ||
       dest.bottom + dy > s.target->height()))
    return false;
  Reached(d, dest);
  if (RectIsEmpty(dest)) return true;
  auto* to = reinterpret_cast<unsigned char*>(d.target->Row(0));
  const auto* from = reinterpret_cast<const unsigned char*>(s.target->Row(0));
  const ptrdiff_t to_stride = d.target->stride(), from_stride = s.target->stride();
  auto copy = [&](const RECT& r) {
    if (RectIsEmpty(r)) return;
    const size_t bytes = static_cast<size_t>(r.right - r.left) * sizeof(uint32_t);
    for (int row = r.top; row < r.bottom; ++row)
      std::memcpy(to + row * to_stride + r.left * ptrdiff_t{4},
                  from + (row + dy) * from_stride + (r.left + dx) * ptrdiff_t{4}, bytes);
    cairo_surface_mark_dirty_rectangle(d.target->cairo(), r.left, r.top, r.right - r.left,
                                       r.bottom - r.top);
  };
  s.target->Flush();
  d.target->Flush();
  if (const std::optional<Region>& clip = JoinedClip(d)) {
    for (const RECT& piece : clip->rects()) copy(IntersectRects(piece, dest));
  } else {
    copy(dest);
  }
  return true;
}

// A rectangle filled with an opaque colour straight into the pixels: what the drawing in the
// solid fills makes of it (a rectangle at whole pixels under the source operator lands as that
// colour wherever the clip lets it; edges given in either order fill the same), without setting
// up a drawing context, which costs more than a small fill itself: a repaint of a button clips
// the dozens of fills of its window's paint. False where it does not apply: coordinates past
// what the drawing holds exactly (its fixed-point paths), which it is left to draw as it does.
bool FillPixels(DeviceContext& d, int64_t left, int64_t top, int64_t right, int64_t bottom,
                COLORREF color) {
  if (!d.target) return false;
  constexpr int64_t kExact = int64_t{1} << 22;
  left += d.origin.x;
  right += d.origin.x;
  top += d.origin.y;
  bottom += d.origin.y;
  for (int64_t v : {left, top, right, bottom})
    if (v <= -kExact || v >= kExact) return false;
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
  Surface& target = *d.target;
  const RECT dest = IntersectRects(RECT{static_cast<int>(left), static_cast<int>(top),
                                        static_cast<int>(right), static_cast<int>(bottom)},
                                   RECT{0, 0, target.width(), target.height()});
  Reached(d, dest);
  if (RectIsEmpty(dest)) return true;
  const uint32_t pixel = ArgbFromColorRef(color);
  target.Flush();
  uint32_t* bits = target.Row(0);
  const int stride = target.stride() / static_cast<int>(sizeof(uint32_t));
  auto fill = [&](const RECT& r) {
    if (RectIsEmpty(r)) return;
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (!pixman_fill(bits, stride, 32, r.left, r.top, w, h, pixel))
      for (int y = r.top; y < r.bottom; ++y)
        std::fill_n(bits + static_cast<ptrdiff_t>(y) * stride + r.left, w, pixel);
    cairo_surface_mark_dirty_rectangle(target.cairo(), r.left, r.top, w, h);
  };
  if (const std::optional<Region>& clip = JoinedClip(d)) {
    for (const RECT& piece : clip->rects()) fill(IntersectRects(piece, dest));
  } else {
    fill(dest);
  }
  return true;
}

}  // namespace

namespace detail {

std::shared_ptr<GdiObject> FindObject(HGDIOBJ handle) {
  HandleTable& t = HandleTable::Instance();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

Cairo ContextOf(HDC hdc) {
  auto dc = FindDC(hdc);
  if (!dc || !dc->target) return nullptr;
  Reached(*dc);
  Cairo cr(cairo_create(dc->target->cairo()));
  if (const std::optional<Region>& clip = JoinedClip(*dc)) {
    AddRegionPath(cr.get(), *clip);
    cairo_clip(cr.get());
  }
  cairo_translate(cr.get(), dc->origin.x, dc->origin.y);
  return cr;
}

bool ComposeWholePixels(HDC hdc, const Surface& source, const RECT& from, POINT to,
                        bool over_magenta) {
  auto dc = FindDC(hdc);
  if (!dc || !dc->target || dc->target.get() == &source || RectIsEmpty(from) ||
      !SameRect(IntersectRects(from, RECT{0, 0, source.width(), source.height()}), from))
    return false;
  Surface& target = *dc->target;
  const int left = to.x + dc->origin.x, top = to.y + dc->origin.y;
  const RECT dest = IntersectRects(
      RECT{left, top, left + (from.right - from.left), top + (from.bottom - from.top)},
      RECT{0, 0, target.width(), target.height()});
  Reached(*dc, dest);
  if (RectIsEmpty(dest)) return true;
  const int dx = from.left - left, dy = from.top - top;
  source.Flush();
  target.Flush();
  // Views of the pixels as they lie: nothing is copied, and nothing is kept beyond this call.
  pixman_image_t* src =
      pixman_image_create_bits_no_clear(PIXMAN_a8r8g8b8, source.width(), source.height(),
                                        const_cast<uint32_t*>(source.Row(0)), source.stride());
  pixman_image_t* dst = pixman_image_create_bits_no_clear(
      PIXMAN_a8r8g8b8, target.width(), target.height(), target.Row(0), target.stride());
  if (!src || !dst) {
    if (src) pixman_image_unref(src);
    if (dst) pixman_image_unref(dst);
    return false;
  }
  static constexpr pixman_color_t kMagentaFill{0xFFFF, 0, 0xFFFF, 0xFFFF};
  auto compose = [&](const RECT& r) {
    if (RectIsEmpty(r)) return;
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (over_magenta) {
      const pixman_box32_t box{r.left, r.top, r.right, r.bottom};
      pixman_image_fill_boxes(PIXMAN_OP_SRC, dst, &kMagentaFill, 1, &box);
    }
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, r.left + dx, r.top + dy, 0, 0,
                             r.left, r.top, w, h);
    cairo_surface_mark_dirty_rectangle(target.cairo(), r.left, r.top, w, h);
  };
  if (const std::optional<Region>& clip = JoinedClip(*dc)) {
    for (const RECT& piece : clip->rects()) compose(IntersectRects(piece, dest));
  } else {
    compose(dest);
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  return true;
}

}  // namespace detail

std::shared_ptr<Surface> GetWindowSurface(HWND top_level) {
  RECT rect;
  if (!IsWindow(top_level) || GetAncestor(top_level, GA_PARENT) || !GetWindowRect(top_level, &rect))
    return nullptr;
  const int w = rect.right - rect.left, h = rect.bottom - rect.top;
  HandleTable& t = HandleTable::Instance();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto& slot = t.window_surfaces[top_level];
  if (!slot || slot->width() != std::max(w, 1) || slot->height() != std::max(h, 1)) {
    std::erase_if(t.window_surfaces, [](const auto& e) { return !IsWindow(e.first); });
    auto fresh = Surface::Create(w, h);
    t.window_surfaces[top_level] = fresh;
    return fresh;
  }
  return slot;
}

HDC GetDC(HWND hwnd) {
  const HWND top = GetAncestor(hwnd, GA_ROOT);
  auto surface = top ? GetWindowSurface(top) : nullptr;
  if (!surface) return nullptr;
  auto dc = std::make_shared<DeviceContext>();
  dc->target = surface;
  dc->window = hwnd;
  dc->window_clip = WindowClip(hwnd, &dc->origin);
  dc->joined_valid = false;
  dc->reach_all = false;
  dc->reach_by_drawing = true;
  InitDefaults(*dc);
  return AddDC(std::move(dc));
}

bool ReleaseDC(HWND, HDC hdc) { return DeleteDC(hdc); }

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  RECT update{};
  if (!GetUpdateRect(hwnd, &update)) GetClientRect(hwnd, &update);
  HDC hdc = GetDC(hwnd);
  if (!hdc) return nullptr;
  if (auto dc = FindDC(hdc)) {
    dc->clip = Region(update);
    dc->joined_valid = false;
    // A paint's pixels go out over the whole update area, drawn or not: the window's picture
    // there was lost or is out of date.
    dc->reach_by_drawing = false;
    dc->reach_all = false;
    dc->reach = RECT{update.left + dc->origin.x, update.top + dc->origin.y,
                     update.right + dc->origin.x, update.bottom + dc->origin.y};
  }
  ValidateRect(hwnd, nullptr);
  // The parent's paint covers its children's pixels (the DC does not clip them out), so the
  // children in the painted area paint again after it, as they lie above it.
  for (HWND child : GetChildWindows(hwnd)) {
    RECT r;
    if (!IsWindowVisible(child) || !GetWindowRect(child, &r)) continue;
    POINT origin{r.left, r.top};
    ScreenToClient(hwnd, &origin);
    const RECT in_parent{origin.x, origin.y, origin.x + (r.right - r.left),
                         origin.y + (r.bottom - r.top)};
    if (in_parent.left < update.right && update.left < in_parent.right &&
        in_parent.top < update.bottom && update.top < in_parent.bottom)
      InvalidateRect(child, nullptr, false);
  }
  if (ps) {
    ps->hdc = hdc;
    ps->rcPaint = update;
    ps->fErase = false;
  }
  return hdc;
}

bool EndPaint(HWND hwnd, const PAINTSTRUCT* ps) { return ps && ReleaseDC(hwnd, ps->hdc); }

HDC CreateCompatibleDC(HDC) {
  auto dc = std::make_shared<DeviceContext>();
  auto one = std::make_shared<BitmapObject>();
  one->surface = Surface::Create(1, 1);
  Swap(dc->bitmap, one);
  dc->first_bitmap = one;
  dc->target = one->surface;
  InitDefaults(*dc);
  return AddDC(std::move(dc));
}

bool DeleteDC(HDC hdc) {
  std::shared_ptr<DeviceContext> dc;
  {
    HandleTable& t = HandleTable::Instance();
    std::lock_guard<std::mutex> lock(t.mutex);
    auto it = t.dcs.find(reinterpret_cast<uintptr_t>(hdc));
    if (it == t.dcs.end()) return false;
    dc = std::move(it->second);
    t.dcs.erase(it);
  }
  Swap(dc->bitmap, {});
  Swap(dc->brush, {});
  Swap(dc->pen, {});
  Swap(dc->font, {});
  // The first bitmap goes with its DC, as programs treat it as the system's and never delete it,
  // even when SelectObject handed out a handle of it; unless another DC holds it now.
  if (auto first = std::move(dc->first_bitmap); first && first->selected.load() == 0) {
    if (const uint64_t id = first->handle.load()) {
      HandleTable& t = HandleTable::Instance();
      std::lock_guard<std::mutex> lock(t.mutex);
      if (auto it = t.objects.find(id); it != t.objects.end() && it->second == first)
        t.objects.erase(it);
    }
  }
  if (dc->window) {
    const HWND top = GetAncestor(dc->window, GA_ROOT);
    if (WindowBackend* backend = GetWindowBackend(); backend && top) {
      // Only what the DC could draw on changed: the window's visible part, cut to the clips
      // it was drawn through.
      RECT area = dc->window_clip ? dc->window_clip->Bounds() : RECT{};
      if (!dc->reach_all) area = IntersectRects(area, dc->reach);
      if (!RectIsEmpty(area)) backend->WindowPainted(top, area);
    }
  }
  return true;
}

HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
  if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > kMaxBitmapPixels)
    return nullptr;
  auto bitmap = std::make_shared<BitmapObject>();
  bitmap->surface = Surface::Create(width, height);
  if (!bitmap->surface) return nullptr;
  cairo_t* cr = cairo_create(bitmap->surface->cairo());
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  return AddObject(std::move(bitmap));
}

HBITMAP CreateBitmapFromSurface(const Surface& surface) {
  auto bitmap = std::make_shared<BitmapObject>();
  bitmap->surface = Surface::Create(surface.width(), surface.height());
  if (!bitmap->surface) return nullptr;
  cairo_t* cr = cairo_create(bitmap->surface->cairo());
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, surface.cairo(), 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  return AddObject(std::move(bitmap));
}

std::shared_ptr<Surface> GetBitmapSurface(HBITMAP bitmap) {
  auto b = detail::FindObjectOf<BitmapObject>(bitmap, GdiObject::Kind::kBitmap);
  return b ? b->surface : nullptr;
}

std::shared_ptr<Surface> GetDCSurface(HDC hdc) {
  auto dc = FindDC(hdc);
  if (dc) Reached(*dc);  // the caller may write any of the pixels
  return dc ? dc->target : nullptr;
}

bool GetBitmapSize(HBITMAP bitmap, SIZE* size) {
  auto s = GetBitmapSurface(bitmap);
  if (!s || !size) return false;
  *size = SIZE{s->width(), s->height()};
  return true;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ handle) {
  auto dc = FindDC(hdc);
  auto object = detail::FindObject(handle);
  if (!dc || !object) return nullptr;
  // The previous object's handle (a DC's initial 1 x 1 bitmap gets one on first replacement;
  // a deleted object that was still selected gets a new one, so it can be deleted after all).
  auto handle_of = [&](const std::shared_ptr<GdiObject>& previous) -> HGDIOBJ {
    if (!previous) return nullptr;
    const uint64_t id = previous->handle.load();
    if (id && detail::FindObject(reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(id))))
      return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(id));
    return AddObject(previous);
  };
  switch (object->kind) {
    case GdiObject::Kind::kBitmap: {
      if (!dc->bitmap) return nullptr;  // only memory DCs hold bitmaps
      auto previous = dc->bitmap;
      auto next = std::static_pointer_cast<BitmapObject>(object);
      Swap(dc->bitmap, next);
      dc->target = next->surface;
      return handle_of(previous);
    }
    case GdiObject::Kind::kBrush: {
      auto previous = dc->brush;
      Swap(dc->brush, std::static_pointer_cast<BrushObject>(object));
      return handle_of(previous);
    }
    case GdiObject::Kind::kPen: {
      auto previous = dc->pen;
      Swap(dc->pen, std::static_pointer_cast<PenObject>(object));
      return handle_of(previous);
    }
    case GdiObject::Kind::kFont: {
      auto previous = dc->font;
      Swap(dc->font, std::static_pointer_cast<FontObject>(object));
      return handle_of(previous);
    }
    case GdiObject::Kind::kRegion:
      SelectClipRgn(hdc, handle);
      return handle;
  }
  return nullptr;
}

bool DeleteObject(HGDIOBJ handle) {
  HandleTable& t = HandleTable::Instance();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) return false;
  if (it->second->stock) return true;
  if (it->second->selected.load() > 0) return false;
  t.objects.erase(it);
  return true;
}

HGDIOBJ GetStockObject(int index) {
  HandleTable& t = HandleTable::Instance();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    if (auto it = t.stock.find(index); it != t.stock.end()) return it->second;
  }
  std::shared_ptr<GdiObject> object;
  switch (index) {
    case WHITE_BRUSH:
    case BLACK_BRUSH:
    case NULL_BRUSH: {
      auto b = SolidBrush(index == BLACK_BRUSH ? RGB(0, 0, 0) : RGB(255, 255, 255));
      b->null_brush = index == NULL_BRUSH;
      object = b;
      break;
    }
    case BLACK_PEN:
    case NULL_PEN: {
      auto p = std::make_shared<PenObject>();
      p->style = index == NULL_PEN ? PS_NULL : PS_SOLID;
      object = p;
      break;
    }
    case DEFAULT_GUI_FONT: {
      auto f = std::make_shared<FontObject>();
      f->font.lfHeight = -11;
      f->font.lfFaceName = L"MS Shell Dlg";
      object = f;
      break;
    }
    default:
      return nullptr;
  }
  object->stock = true;
  HGDIOBJ handle = AddObject(object);
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.stock.emplace(index, handle).first->second;  // a racing creator's copy wins
}

int SelectClipRgn(HDC hdc, HRGN region) {
  auto dc = FindDC(hdc);
  if (!dc) return 0;
  if (!region) {
    dc->clip.reset();
    dc->joined_valid = false;
    if (!dc->reach_by_drawing) dc->reach_all = true;
    return 1;
  }
  auto r = detail::FindObjectOf<RegionObject>(region, GdiObject::Kind::kRegion);
  if (!r) return 0;
  dc->clip = r->region;
  dc->joined_valid = false;
  if (dc->reach_by_drawing) return 1;  // each drawing adds what the clip let it cover
  if (dc->reach_all && !dc->drawn) {
    RECT bounds = r->region.Bounds();
    OffsetRectBy(bounds, dc->origin.x, dc->origin.y);
    dc->reach_all = false;
    dc->reach = bounds;
  } else if (!dc->reach_all) {
    RECT bounds = r->region.Bounds();
    OffsetRectBy(bounds, dc->origin.x, dc->origin.y);
    GrowReach(*dc, bounds);
  }
  return 1;
}

bool SetViewportOrgEx(HDC hdc, int x, int y, POINT* old) {
  auto dc = FindDC(hdc);
  if (!dc) return false;
  if (old) *old = dc->origin;
  // A clip moves with the origin; where it went before is not followed.
  if (!dc->reach_by_drawing && (dc->origin.x != x || dc->origin.y != y)) dc->reach_all = true;
  dc->origin = POINT{x, y};
  return true;
}

COLORREF SetTextColor(HDC hdc, COLORREF color) {
  auto dc = FindDC(hdc);
  return dc ? std::exchange(dc->text_color, color) : 0;
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
  auto dc = FindDC(hdc);
  return dc ? std::exchange(dc->bk_color, color) : 0;
}

int SetBkMode(HDC hdc, int mode) {
  auto dc = FindDC(hdc);
  return dc ? std::exchange(dc->bk_mode, mode) : 0;
}

HBRUSH CreateSolidBrush(COLORREF color) { return AddObject(SolidBrush(color)); }

HBRUSH GetSysColorBrush(int index) {
  // One brush per colour index for the process, never deleted (DeleteObject ignores it).
  static std::mutex mutex;
  static std::map<int, HBRUSH> brushes;
  std::lock_guard<std::mutex> lock(mutex);
  auto& brush = brushes[index];
  if (!brush) {
    auto b = SolidBrush(GetSysColor(index));
    b->stock = true;
    brush = AddObject(std::move(b));
  }
  return brush;
}

HBRUSH CreatePatternBrush8x8(const BYTE rows[8]) {
  auto b = std::make_shared<BrushObject>();
  b->pattern = true;
  std::copy(rows, rows + 8, b->rows);
  return AddObject(std::move(b));
}

HBRUSH CreateHalftoneBrush() {
  const BYTE rows[8] = {0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA};
  return CreatePatternBrush8x8(rows);
}

HPEN CreatePen(int style, int width, COLORREF color) {
  auto p = std::make_shared<PenObject>();
  p->style = style;
  p->width = std::max(width, 1);
  p->color = color;
  return AddObject(std::move(p));
}

bool BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int src_x, int src_y,
            DWORD rop) {
  if (rop != SRCCOPY) return PatBlt(dest, x, y, width, height, rop);
  auto s = FindDC(src);
  if (auto d = FindDC(dest); s && d && CopyPixels(*d, x, y, width, height, *s, src_x, src_y))
    return true;
  auto cr = detail::ContextOf(dest);
  if (!s || !s->target || !cr) return false;
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr.get(), s->target->cairo(), x - src_x - s->origin.x,
                           y - src_y - s->origin.y);
  cairo_pattern_set_filter(cairo_get_source(cr.get()), CAIRO_FILTER_NEAREST);
  cairo_rectangle(cr.get(), x, y, width, height);
  cairo_fill(cr.get());
  return true;
}

bool PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
  auto dc = FindDC(hdc);
  if (!dc) return false;
  if (rop == BLACKNESS || rop == WHITENESS ||
      (rop == PATCOPY && dc->brush && !dc->brush->null_brush && !dc->brush->pattern)) {
    const COLORREF color = rop == BLACKNESS   ? RGB(0, 0, 0)
                           : rop == WHITENESS ? RGB(255, 255, 255)
                                              : dc->brush->color;
    if (FillPixels(*dc, x, y, int64_t{x} + width, int64_t{y} + height, color)) return true;
  }
  auto cr = detail::ContextOf(hdc);
  if (!dc || !cr) return false;
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_NONE);
  if (rop == BLACKNESS) {
    SetColor(cr.get(), RGB(0, 0, 0));
  } else if (rop == WHITENESS) {
    SetColor(cr.get(), RGB(255, 255, 255));
  } else if (rop != PATCOPY || !dc->brush || !SetBrush(cr.get(), *dc, *dc->brush)) {
    return rop == PATCOPY;
  }
  cairo_rectangle(cr.get(), x, y, width, height);
  cairo_fill(cr.get());
  return true;
}

bool FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
  auto dc = FindDC(hdc);
  auto b = detail::FindObjectOf<BrushObject>(brush, GdiObject::Kind::kBrush);
  if (!dc || !b || !rect) return false;
  if (!b->null_brush && !b->pattern &&
      FillPixels(*dc, rect->left, rect->top, rect->right, rect->bottom, b->color))
    return true;
  auto cr = detail::ContextOf(hdc);
  if (!cr) return false;
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  if (!SetBrush(cr.get(), *dc, *b)) return true;
  cairo_rectangle(cr.get(), rect->left, rect->top, rect->right - rect->left,
                  rect->bottom - rect->top);
  cairo_fill(cr.get());
  return true;
}

void FillSolidRect(HDC hdc, const RECT& rect, COLORREF color) {
  if (auto dc = FindDC(hdc);
      !dc || FillPixels(*dc, rect.left, rect.top, rect.right, rect.bottom, color))
    return;
  auto cr = detail::ContextOf(hdc);
  if (!cr) return;
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  SetColor(cr.get(), color);
  cairo_rectangle(cr.get(), rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  cairo_fill(cr.get());
}

bool MoveToEx(HDC hdc, int x, int y, POINT* old) {
  auto dc = FindDC(hdc);
  if (!dc) return false;
  if (old) *old = dc->position;
  dc->position = POINT{x, y};
  return true;
}

bool LineTo(HDC hdc, int x, int y) {
  auto dc = FindDC(hdc);
  auto cr = detail::ContextOf(hdc);
  if (!dc || !cr) return false;
  const POINT from = dc->position;
  dc->position = POINT{x, y};
  if (!dc->pen || dc->pen->style == PS_NULL) return true;
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_NONE);
  SetColor(cr.get(), dc->pen->color);
  const int w = dc->pen->width;
  if (from.y == y || from.x == x) {
    // Axis-aligned lines as pixel rectangles, the end point left out.
    const int x0 = std::min(from.x, x), x1 = std::max(from.x, x);
    const int y0 = std::min(from.y, y), y1 = std::max(from.y, y);
    const bool horizontal = from.y == y;
    const int off = (w - 1) / 2;
    if (horizontal) {
      const int left = from.x <= x ? x0 : x0 + 1;
      cairo_rectangle(cr.get(), left, y0 - off, x1 - x0, w);
    } else {
      const int top = from.y <= y ? y0 : y0 + 1;
      cairo_rectangle(cr.get(), x0 - off, top, w, y1 - y0);
    }
    cairo_fill(cr.get());
    return true;
  }
  cairo_set_line_width(cr.get(), w);
  cairo_move_to(cr.get(), from.x + 0.5, from.y + 0.5);
  cairo_line_to(cr.get(), x + 0.5, y + 0.5);
  cairo_stroke(cr.get());
  return true;
}

bool Polygon(HDC hdc, const POINT* points, int count) {
  auto dc = FindDC(hdc);
  auto cr = detail::ContextOf(hdc);
  if (!dc || !cr || !points || count < 2) return false;
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_NONE);
  auto path = [&] {
    cairo_move_to(cr.get(), points[0].x + 0.5, points[0].y + 0.5);
    for (int i = 1; i < count; ++i) cairo_line_to(cr.get(), points[i].x + 0.5, points[i].y + 0.5);
    cairo_close_path(cr.get());
  };
  if (dc->brush && SetBrush(cr.get(), *dc, *dc->brush)) {
    path();
    cairo_fill(cr.get());
  }
  if (dc->pen && dc->pen->style != PS_NULL) {
    path();
    SetColor(cr.get(), dc->pen->color);
    cairo_set_line_width(cr.get(), dc->pen->width);
    cairo_stroke(cr.get());
  }
  return true;
}

bool DrawEdge(HDC hdc, RECT* rect, UINT edge, UINT flags) {
  auto cr = detail::ContextOf(hdc);
  if (!cr || !rect) return false;
  cairo_set_operator(cr.get(), CAIRO_OPERATOR_SOURCE);
  // One ring per edge kind, outer first: (top-left colour, bottom-right colour).
  struct Ring {
    UINT bits;
    int top_left, bottom_right;
  };
  const Ring outer[] = {{BDR_RAISEDOUTER, COLOR_3DLIGHT, COLOR_3DDKSHADOW},
                        {BDR_SUNKENOUTER, COLOR_BTNSHADOW, COLOR_BTNHIGHLIGHT}};
  const Ring inner[] = {{BDR_RAISEDINNER, COLOR_BTNHIGHLIGHT, COLOR_BTNSHADOW},
                        {BDR_SUNKENINNER, COLOR_3DDKSHADOW, COLOR_3DLIGHT}};
  RECT r = *rect;
  auto ring = [&](int tl, int br) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) return;
    SetColor(cr.get(), GetSysColor(tl));
    if (flags & BF_TOP) cairo_rectangle(cr.get(), r.left, r.top, w, 1);
    if (flags & BF_LEFT) cairo_rectangle(cr.get(), r.left, r.top, 1, h);
    cairo_fill(cr.get());
    SetColor(cr.get(), GetSysColor(br));
    if (flags & BF_BOTTOM) cairo_rectangle(cr.get(), r.left, r.bottom - 1, w, 1);
    if (flags & BF_RIGHT) cairo_rectangle(cr.get(), r.right - 1, r.top, 1, h);
    cairo_fill(cr.get());
    if (flags & BF_LEFT) ++r.left;
    if (flags & BF_TOP) ++r.top;
    if (flags & BF_RIGHT) --r.right;
    if (flags & BF_BOTTOM) --r.bottom;
  };
  for (const Ring& g : outer)
    if (edge & g.bits) ring(g.top_left, g.bottom_right);
  for (const Ring& g : inner)
    if (edge & g.bits) ring(g.top_left, g.bottom_right);
  return true;
}

HFONT CreateFontIndirect(const LOGFONT* font) {
  if (!font) return nullptr;
  auto f = std::make_shared<FontObject>();
  f->font = *font;
  return AddObject(std::move(f));
}

HFONT CreatePointFont(int point_size_tenths, std::wstring_view face) {
  LOGFONT lf;
  lf.lfHeight = -MulDiv(point_size_tenths, 96, 720);
  lf.lfFaceName.assign(face);
  return CreateFontIndirect(&lf);
}

bool GetObjectFont(HFONT font, LOGFONT* out) {
  auto f = detail::FindObjectOf<FontObject>(font, GdiObject::Kind::kFont);
  if (!f || !out) return false;
  *out = f->font;
  return true;
}

std::string ResolvedFontFamily(std::wstring_view face) {
  return detail::ResolvedFamily(std::wstring(face));
}

LOGFONT GetMenuLogFont() {
  LOGFONT lf;
  lf.lfHeight = -12;
  lf.lfFaceName = L"Segoe UI";
  return lf;
}

int GetDeviceCaps(HDC, int index) { return index == LOGPIXELSX || index == LOGPIXELSY ? 96 : 0; }

namespace {

struct GObjectDeleter {
  void operator()(void* p) const { g_object_unref(p); }
};
using Layout = std::unique_ptr<PangoLayout, GObjectDeleter>;

Layout MakeLayout(cairo_t* cr, const LOGFONT& font, std::wstring_view text) {
  Layout layout(pango_cairo_create_layout(cr));
  auto desc = detail::DescribeFont(font.lfFaceName, detail::EmPixelsOf(font), font.lfWeight,
                                   font.lfItalic != 0);
  pango_layout_set_font_description(layout.get(), desc.get());
  const std::string utf8 = base::WideToUtf8(text);
  pango_layout_set_text(layout.get(), utf8.data(), static_cast<int>(utf8.size()));
  return layout;
}

// A measuring context when the DC cannot give one.
cairo_t* ScratchContext() {
  thread_local std::shared_ptr<Surface> scratch = Surface::Create(1, 1);
  return cairo_create(scratch->cairo());
}

}  // namespace

bool GetTextExtentPoint32(HDC hdc, std::wstring_view text, SIZE* size) {
  auto dc = FindDC(hdc);
  if (!dc || !size) return false;
  detail::Cairo cr(ScratchContext());
  Layout layout = MakeLayout(cr.get(), dc->font ? dc->font->font : LOGFONT{}, text);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout.get(), &w, &h);
  *size = SIZE{w, h};
  return true;
}

bool TextOut(HDC hdc, int x, int y, std::wstring_view text) {
  auto dc = FindDC(hdc);
  auto cr = detail::ContextOf(hdc);
  if (!dc || !cr) return false;
  const LOGFONT font = dc->font ? dc->font->font : LOGFONT{};
  Layout layout = MakeLayout(cr.get(), font, text);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout.get(), &w, &h);
  cairo_translate(cr.get(), x, y);
  cairo_rotate(cr.get(), -font.lfEscapement * M_PI / 1800.0);
  if (dc->bk_mode == OPAQUE) {
    SetColor(cr.get(), dc->bk_color);
    cairo_rectangle(cr.get(), 0, 0, w, h);
    cairo_fill(cr.get());
  }
  SetColor(cr.get(), dc->text_color);
  pango_cairo_update_layout(cr.get(), layout.get());
  pango_cairo_show_layout(cr.get(), layout.get());
  detail::NoteDrawnText(text);
  return true;
}

int DrawText(HDC hdc, std::wstring_view text, RECT* rect, UINT format) {
  auto dc = FindDC(hdc);
  if (!dc || !rect) return 0;
  const LOGFONT font = dc->font ? dc->font->font : LOGFONT{};
  const bool rotated = font.lfEscapement % 3600 != 0;
  const int rw = rect->right - rect->left, rh = rect->bottom - rect->top;
  detail::Cairo measure(ScratchContext());
  Layout layout = MakeLayout(measure.get(), font, text);
  const bool single = (format & DT_SINGLELINE) != 0;
  if (single) {
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
  } else if (format & DT_WORDBREAK) {
    pango_layout_set_width(layout.get(), std::max(rw, 1) * PANGO_SCALE);
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  }
  if ((format & DT_END_ELLIPSIS) && !rotated) {
    pango_layout_set_width(layout.get(), std::max(rw, 1) * PANGO_SCALE);
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
  }
  const PangoAlignment align = (format & DT_RIGHT)    ? PANGO_ALIGN_RIGHT
                               : (format & DT_CENTER) ? PANGO_ALIGN_CENTER
                                                      : PANGO_ALIGN_LEFT;
  pango_layout_set_alignment(layout.get(), align);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout.get(), &w, &h);
  if (format & DT_CALCRECT) {
    rect->right = rect->left + w;
    rect->bottom = rect->top + h;
    return h;
  }
  auto cr = detail::ContextOf(hdc);
  if (!cr) return 0;
  if (!(format & DT_NOCLIP)) {
    cairo_rectangle(cr.get(), rect->left, rect->top, rw, rh);
    cairo_clip(cr.get());
  }
  SetColor(cr.get(), dc->text_color);
  if (rotated) {
    // Text turned by the font's escapement; a 90-degree font runs upward from the bottom-left
    // (DT_BOTTOM) or top-left corner, which is how a vertical caption reads.
    const double angle = -font.lfEscapement * M_PI / 1800.0;
    const double y0 = (format & DT_BOTTOM) ? rect->bottom : rect->top + w;
    cairo_translate(cr.get(), rect->left, y0);
    cairo_rotate(cr.get(), angle);
  } else {
    int x = rect->left;
    if (pango_layout_get_width(layout.get()) < 0) {
      if (format & DT_RIGHT)
        x = rect->right - w;
      else if (format & DT_CENTER)
        x = rect->left + (rw - w) / 2;
    }
    int y = rect->top;
    if (single && (format & DT_BOTTOM))
      y = rect->bottom - h;
    else if (single && (format & DT_VCENTER))
      y = rect->top + (rh - h) / 2;
    cairo_translate(cr.get(), x, y);
  }
  if (dc->bk_mode == OPAQUE) {
    cairo_save(cr.get());
    SetColor(cr.get(), dc->bk_color);
    cairo_rectangle(cr.get(), 0, 0, pango_layout_get_width(layout.get()) > 0 ? rw : w, h);
    cairo_fill(cr.get());
    cairo_restore(cr.get());
  }
  pango_cairo_update_layout(cr.get(), layout.get());
  pango_cairo_show_layout(cr.get(), layout.get());
  detail::NoteDrawnText(text);
  return h;
}

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  auto r = std::make_shared<RegionObject>();
  r->region = Region(RECT{left, top, right, bottom});
  return AddObject(std::move(r));
}

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipse_w, int ellipse_h) {
  auto r = std::make_shared<RegionObject>();
  r->region = Region::RoundRect(left, top, right, bottom, ellipse_w, ellipse_h);
  return AddObject(std::move(r));
}

bool PtInRegion(HRGN region, int x, int y) {
  auto r = detail::FindObjectOf<RegionObject>(region, GdiObject::Kind::kRegion);
  return r && r->region.Contains(x, y);
}

Region GetRegionData(HRGN region) {
  auto r = detail::FindObjectOf<RegionObject>(region, GdiObject::Kind::kRegion);
  return r ? r->region : Region();
}

HRGN ExtCreateRegion(const Region& region) {
  auto r = std::make_shared<RegionObject>();
  r->region = region;
  return AddObject(std::move(r));
}

GdiHandleCounts CountGdiHandles() {
  HandleTable& t = HandleTable::Instance();
  std::lock_guard<std::mutex> lock(t.mutex);
  GdiHandleCounts counts;
  counts.objects = static_cast<size_t>(std::count_if(
      t.objects.begin(), t.objects.end(), [](const auto& entry) { return !entry.second->stock; }));
  counts.dcs = t.dcs.size();
  return counts;
}

bool SetWindowRgn(HWND hwnd, HRGN region, bool redraw) {
  if (!region) return RemoveWindowRgn(hwnd, redraw);
  auto r = detail::FindObjectOf<RegionObject>(region, GdiObject::Kind::kRegion);
  return r && SetWindowRgn(hwnd, r->region, redraw);
}

}  // namespace beamora::ui
