// The X11 backend's pushes of painted areas: MIT-SHM images, the shared push ring and its spare
// segments, pixel conversion to the visual, and puts straight from a second connection.

#include "BackendX11Impl.h"

namespace beamora::ui {

// Gets painted window pixels onto the screen. Push converts a window's dirty rectangles from its
// 32-bit pixel buffer into an XImage, in a MIT-SHM segment when possible or a heap image
// otherwise, and puts them on dpy while tracking what the server may still be reading (in_flight,
// put_serial) so it waits only when a write would overlap. PutDirect instead puts straight from
// the pixel buffer on the second connection push_dpy, staging rectangles in the ring that
// AttachPushRing attaches, and marks the image stale so the next whole push reconverts it.
// FreeImage, TakeSpareSegment and MakeImage recycle released segments through spare_segments. Push
// works under the window's mutex and orders its puts after the direct ones.
void X11Backend::Impl::AttachPushRing() {
  XShmSegmentInfo& ring = push_ring;
  ring.shmid = shmget(IPC_PRIVATE, kPushRingBytes, IPC_CREAT | 0600);
  if (ring.shmid < 0) return;
  ring.shmaddr = static_cast<char*>(shmat(ring.shmid, nullptr, 0));
  // The server only reads from the ring, so it is attached read-only on its side.
  ring.readOnly = True;
  if (ring.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(push_dpy, &ring)) {
    std::memset(ring.shmaddr, 0, kPushRingBytes);  // the faults now, not on the first puts
    // The round trip makes the server attach the segment before it is marked for removal below.
    XSync(push_dpy, False);
    push_ring_attached = true;
  } else if (ring.shmaddr != reinterpret_cast<char*>(-1)) {
    shmdt(ring.shmaddr);
  }
  // Marked for removal in every case: it goes away once the last attachment, ours or the server's,
  // is gone.
  shmctl(ring.shmid, IPC_RMID, nullptr);
  // On failure nothing of the ring is left, so PutDirect falls back to core puts.
  if (!push_ring_attached) ring = XShmSegmentInfo{};
}

void X11Backend::Impl::DetachSegment(XShmSegmentInfo& segment) {
  XShmDetach(dpy, &segment);
  shmdt(segment.shmaddr);
}

void X11Backend::Impl::FreeImage(XWin& win, bool keep) {
  if (!win.image) return;
  // A shared image's header never owns its pixels.
  XDestroyImage(win.image);
  if (win.image_shm) {
    // The last put's serial travels with the segment, so whoever reuses it can wait until the
    // server has read it.
    SpareSegment gone{win.shm, win.shm_bytes, win.put_serial};
    if (keep && spare_segments.size() >= kMaxSpareSegments) {
      // The smallest one goes.
      auto smallest = std::min_element(
          spare_segments.begin(), spare_segments.end(),
          [](const SpareSegment& a, const SpareSegment& b) { return a.bytes < b.bytes; });
      // When the spares are full the larger of the two is kept: with spares of 2 MB and 8 MB and a
      // 4 MB segment going, the 2 MB one is detached; a 1 MB segment going is detached itself.
      if (smallest->bytes < gone.bytes) std::swap(*smallest, gone);
      DetachSegment(gone.shm);
    } else if (keep) {
      spare_segments.push_back(gone);
    } else {
      DetachSegment(gone.shm);
    }
  }
  win.image = nullptr;
  win.image_shm = false;
}

bool X11Backend::Impl::TakeSpareSegment(size_t bytes, SpareSegment& out) {
  auto best = spare_segments.end();
  for (auto it = spare_segments.begin(); it != spare_segments.end(); ++it)
    if (it->bytes >= bytes && (best == spare_segments.end() || it->bytes < best->bytes)) best = it;
  if (best == spare_segments.end()) return false;
  out = *best;
  spare_segments.erase(best);
  // The server may still be reading an earlier put from this segment, so the round trip comes
  // before it is written.
  if (LastKnownRequestProcessed(dpy) < out.put_serial) XSync(dpy, False);
  return true;
}

bool X11Backend::Impl::MakeImage(XWin& win, int w, int h) {
  // An image of the same size is kept, with its segment and the pixels already converted into it.
  if (win.image && win.image->width == w && win.image->height == h) return true;
  FreeImage(win);
  if (shm) {
    win.shm = XShmSegmentInfo{};
    XImage* img = XShmCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                  &win.shm, static_cast<unsigned>(w), static_cast<unsigned>(h));
    // The segment size comes from the image's row length, which the visual decides.
    const size_t bytes = img ? static_cast<size_t>(img->bytes_per_line) * h : 0;
    SpareSegment spare{};
    if (img && TakeSpareSegment(bytes, spare)) {
      win.shm = spare.shm;
      img->data = win.shm.shmaddr;
      // A spare may be larger than needed; its full size is kept so it returns to the spares with
      // its true size.
      win.shm_bytes = spare.bytes;
      // TakeSpareSegment has already waited for any put that read this segment.
      win.put_serial = 0;
      win.image = img;
      win.image_shm = true;
      return true;
    }
    if (img) {
      win.shm.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
      if (win.shm.shmid >= 0) {
        win.shm.shmaddr = img->data = static_cast<char*>(shmat(win.shm.shmid, nullptr, 0));
        win.shm.readOnly = False;
        if (win.shm.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(dpy, &win.shm)) {
          // Same order as the ring: attached by the server before removal is marked.
          XSync(dpy, False);
          shmctl(win.shm.shmid, IPC_RMID, nullptr);
          win.image = img;
          win.image_shm = true;
          win.shm_bytes = bytes;
          return true;
        }
        shmctl(win.shm.shmid, IPC_RMID, nullptr);
      }
      // The header lets go of the address so XDestroyImage does not free it; the heap image below
      // is made instead.
      img->data = nullptr;
      XDestroyImage(img);
    }
  }
  // The row length follows from the visual's pixel size, so the image is made first.
  win.image = XCreateImage(dpy, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                           static_cast<unsigned>(w), static_cast<unsigned>(h), 32, 0);
  if (!win.image) return false;
  // Zeroed rows, freed by XDestroyImage with the header.
  win.image->data = static_cast<char*>(calloc(static_cast<size_t>(win.image->bytes_per_line), h));
  if (!win.image->data) {
    XDestroyImage(win.image);
    win.image = nullptr;
  }
  return win.image != nullptr;
}

// Writes rectangle r, which must lie inside the image, from the 0xRRGGBB words of pixels into the
// image's pixel format: 0x336699 gives red 0x33, green 0x66 and blue 0x99, each shifted into place
// by its channel's Put.
void X11Backend::Impl::Convert(XWin& win, const RECT& r) {
  XImage* img = win.image;
  const int w = win.width;
  for (int y = r.top; y < r.bottom; ++y) {
    const uint32_t* src = &win.pixels[static_cast<size_t>(y) * w];
    char* row = img->data + static_cast<ptrdiff_t>(y) * img->bytes_per_line;
    // When the surface's layout already matches a 32-bit image, each row is a plain copy.
    if (format.same_as_surface && img->bits_per_pixel == 32) {
      std::memcpy(row + static_cast<ptrdiff_t>(r.left) * 4, src + r.left,
                  static_cast<size_t>(r.right - r.left) * 4);
      continue;
    }
    for (int x = r.left; x < r.right; ++x) {
      const uint32_t p = src[x];
      const unsigned long value = format.red.Put((p >> 16) & 0xFF) |
                                  format.green.Put((p >> 8) & 0xFF) | format.blue.Put(p & 0xFF);
      // The common little-endian 16- and 32-bit layouts are stored directly; any other goes
      // through XPutPixel.
      if (img->bits_per_pixel == 16 && img->byte_order == LSBFirst) {
        const auto v = static_cast<uint16_t>(value);
        std::memcpy(row + static_cast<ptrdiff_t>(x) * 2, &v, 2);
      } else if (img->bits_per_pixel == 32 && img->byte_order == LSBFirst) {
        const auto v = static_cast<uint32_t>(value);
        std::memcpy(row + static_cast<ptrdiff_t>(x) * 4, &v, 4);
      } else {
        XPutPixel(img, x, y, value);
      }
    }
  }
}

// whole puts the entire window instead of its dirty rectangles.
void X11Backend::Impl::Push(const std::shared_ptr<XWin>& win, bool whole) {
  std::vector<RECT> rects;
  {
    std::lock_guard<std::mutex> lock(win->mutex);
    // Cleared first, so a paint arriving after this point asks for a new push.
    win->push_pending = false;
    const int w = win->width, h = win->height;
    if (!win->xid || w <= 0 || h <= 0) return;
    // fresh: a new image is made whose pixels are all converted and put.
    const bool fresh = !win->image || win->image->width != w || win->image->height != h;
    if (!MakeImage(*win, w, h)) return;
    const RECT all{0, 0, w, h};
    // The shared image is written only where the puts the server may still be reading do not
    // read: waits (a round trip) only when this push writes there; a push after a round trip
    // costs none.
    if (fresh || !win->image_shm || Processed(dpy) >= win->put_serial) {
      win->in_flight = Region();
    } else if (!win->in_flight.IsEmpty()) {
      // A whole push after direct puts reconverts every pixel, so it counts as overlapping
      // anything in flight.
      bool overlap = whole && win->image_stale;
      for (const RECT& r : win->dirty.rects()) {
        if (overlap) break;
        Region common = win->in_flight;
        common.Intersect(r);
        overlap = !common.IsEmpty();
      }
      if (overlap) {
        XSync(dpy, False);
        win->in_flight = Region();
      }
    }
    // image_stale is set by PutDirect: the image lacks what went straight to the screen.
    if (fresh || (whole && win->image_stale)) {
      Convert(*win, all);
      win->image_stale = false;
    }
    if (fresh) {
      win->dirty = Region();
      rects.push_back(all);
    } else {
      for (const RECT& r : win->dirty.rects()) Convert(*win, IntersectRects(r, all));
      rects = win->dirty.rects();
      // Too many rectangles become their bounding box, which is converted already since every
      // dirty rectangle lies inside it.
      if (rects.size() > kMaxPushRects) rects = {win->dirty.Bounds()};
      win->dirty = Region();
      // A whole push converts only what changed but puts the entire window.
      if (whole) rects = {all};
    }
    // Rectangles are clipped to the window and empty ones dropped.
    std::erase_if(rects, [&](RECT& r) {
      r = IntersectRects(r, all);
      return RectIsEmpty(r);
    });
    if (!win->mapped || rects.empty()) return;
    // Put under the window's lock, after the painting thread's own puts have been processed:
    // the pixels reach the screen in the order they were painted.
    if (win->last_direct_put && Processed(push_dpy) < win->last_direct_put) XSync(push_dpy, False);
    XLockDisplay(dpy);
    for (const RECT& r : rects) {
      const auto rw = static_cast<unsigned>(r.right - r.left);
      const auto rh = static_cast<unsigned>(r.bottom - r.top);
      if (win->image_shm) {
        // put_serial is the serial of the last shared put; once Processed reaches it the server is
        // done reading the segment.
        win->put_serial = NextRequest(dpy);
        XShmPutImage(dpy, win->xid, gc, win->image, r.left, r.top, r.left, r.top, rw, rh, False);
        win->in_flight.Union(r);
      } else
        XPutImage(dpy, win->xid, gc, win->image, r.left, r.top, r.left, r.top, rw, rh);
    }
    // The serial of the last request this push issued.
    win->last_put = NextRequest(dpy) - 1;
    XUnlockDisplay(dpy);
    // PutDirect puts to direct_xid on push_dpy.
    win->direct = direct_format;
    win->direct_xid = win->xid;
  }
  // The counters are kept outside the window's lock.
  ++pushes;
  for (const RECT& r : rects)
    pushed_pixels += static_cast<uint64_t>(r.right - r.left) * (r.bottom - r.top);
}

// Read under the display's lock, as other threads use the connection too.
unsigned long X11Backend::Impl::Processed(Display* d) {
  XLockDisplay(d);
  const unsigned long serial = LastKnownRequestProcessed(d);
  XUnlockDisplay(d);
  return serial;
}

// The header describes the whole pixel buffer as 32-bit little-endian rows of win.width words,
// whatever the visual's depth.
bool X11Backend::Impl::PutDirect(XWin& win, const RECT& r) {
  // A header of our own over the window's pixels: nothing is allocated per put.
  XImage img{};
  img.width = win.width;
  img.height = win.height;
  img.format = ZPixmap;
  img.data = reinterpret_cast<char*>(win.pixels.data());
  img.byte_order = LSBFirst;
  img.bitmap_unit = 32;
  img.bitmap_bit_order = LSBFirst;
  img.bitmap_pad = 32;
  img.depth = depth;
  img.bytes_per_line = win.width * 4;
  img.bits_per_pixel = 32;
  img.red_mask = visual->red_mask;
  img.green_mask = visual->green_mask;
  img.blue_mask = visual->blue_mask;
  // XInitImage fills in the image functions and fails on an inconsistent header.
  if (!XInitImage(&img)) return false;
  const auto rw = static_cast<unsigned>(r.right - r.left);
  const auto rh = static_cast<unsigned>(r.bottom - r.top);
  const size_t row_bytes = size_t{rw} * 4, bytes = row_bytes * rh;
  XLockDisplay(push_dpy);
  // The ring is filled front to back; when a rectangle does not fit, the round trip makes the
  // server finish every earlier put and writing starts again at zero: 7 MB used plus 2 MB in an 8
  // MB ring restarts at 0.
  if (push_ring_attached && bytes <= kPushRingBytes) {
    if (push_ring_used + bytes > kPushRingBytes) {
      XSync(push_dpy, False);
      push_ring_used = 0;
    }
    char* slot = push_ring.shmaddr + push_ring_used;
    for (unsigned y = 0; y < rh; ++y)
      std::memcpy(slot + y * row_bytes,
                  &win.pixels[static_cast<size_t>(r.top + y) * win.width + r.left], row_bytes);
    // The rectangle alone, as a picture of its own size in the segment.
    XImage part = img;
    part.width = static_cast<int>(rw);
    part.height = static_cast<int>(rh);
    part.bytes_per_line = static_cast<int>(row_bytes);
    part.data = slot;
    // XShmPutImage finds the segment through obdata.
    part.obdata = reinterpret_cast<char*>(&push_ring);
    if (XInitImage(&part)) {
      XShmPutImage(push_dpy, win.direct_xid, push_gc, &part, 0, 0, r.left, r.top, rw, rh, False);
      push_ring_used += bytes;
    } else {
      // A core put from the full-size header sends the rectangle over the connection.
      XPutImage(push_dpy, win.direct_xid, push_gc, &img, r.left, r.top, r.left, r.top, rw, rh);
    }
  } else {
    XPutImage(push_dpy, win.direct_xid, push_gc, &img, r.left, r.top, r.left, r.top, rw, rh);
  }
  // Push waits for this serial before its own puts, keeping the paint order.
  win.last_direct_put = NextRequest(push_dpy) - 1;
  XUnlockDisplay(push_dpy);
  // The window's image now lacks these pixels; a whole push reconverts them.
  win.image_stale = true;
  ++pushes;
  pushed_pixels += static_cast<uint64_t>(rw) * rh;
  return true;
}

}  // namespace beamora::ui
