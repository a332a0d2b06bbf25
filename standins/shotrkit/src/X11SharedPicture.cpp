#include "X11SharedPicture.h"

#include <X11/Xutil.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

namespace {

// The staging area behind the picture in the segment: a rectangle narrower than half the
// picture that fits it is fetched there and copied into place (for a small change the whole rows
// under it would be many times its pixels); anything else comes as whole rows straight into
// place, at most twice its pixels, in one request. Its pages are touched only as far as the
// largest such rectangle reached.
constexpr size_t kStagingBytes = 1u << 20;

}  // namespace

bool X11SharedPicture::Open(X11Connection& conn, const X11Target& target, Visual* visual,
                            int depth) {
  Close();
  conn_ = &conn;
  target_ = target;
  visual_ = visual;
  depth_ = depth;
  Display* dpy = conn.get();
  picture_bytes_ = size_t(target.width) * target.height * 4;
  if (XShmQueryExtension(dpy)) {
    const size_t bytes = picture_bytes_ + kStagingBytes;
    shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shm_.shmid >= 0) {
      shm_.shmaddr = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
      if (shm_.shmaddr == reinterpret_cast<char*>(-1)) shm_.shmaddr = nullptr;
      shm_.readOnly = False;
      if (shm_.shmaddr != nullptr && XShmAttach(dpy, &shm_) && conn.SyncErrors() == 0)
        attached_ = true;
      // Marked for removal now: it goes away with the last detach, even after a crash.
      shmctl(shm_.shmid, IPC_RMID, nullptr);
      if (!attached_ && shm_.shmaddr != nullptr) {
        shmdt(shm_.shmaddr);
        shm_.shmaddr = nullptr;
      }
    }
  }
  if (attached_) {
    pixels_ = reinterpret_cast<uint8_t*>(shm_.shmaddr);
  } else {
    own_.assign(picture_bytes_, 0);
    pixels_ = own_.data();
  }
  return true;
}

void X11SharedPicture::Close() {
  if (attached_ && conn_ != nullptr && conn_->IsOpen()) {
    XShmDetach(conn_->get(), &shm_);
    conn_->SyncErrors();
  }
  if (shm_.shmaddr != nullptr) shmdt(shm_.shmaddr);
  shm_ = {};
  attached_ = false;
  pixels_ = nullptr;
  own_.clear();
  own_.shrink_to_fit();
  conn_ = nullptr;
}

bool X11SharedPicture::GetShm(char* at, int x, int y, int width, int height) {
  Display* dpy = conn_->get();
  XImage* image = XShmCreateImage(dpy, visual_, unsigned(depth_), ZPixmap, at, &shm_,
                                  unsigned(width), unsigned(height));
  if (image == nullptr) return false;
  const bool ok =
      image->bits_per_pixel == 32 && image->bytes_per_line == width * 4 &&
      XShmGetImage(dpy, target_.drawable, image, target_.x + x, target_.y + y, AllPlanes) &&
      conn_->TakeError() == 0;
  XDestroyImage(image);  // frees the header only; the segment stays
  return ok;
}

bool X11SharedPicture::FetchRows(int top, int bottom) {
  return GetShm(shm_.shmaddr + size_t(top) * stride(), 0, top, target_.width, bottom - top + 1);
}

bool X11SharedPicture::FetchStaged(const DirtyRect& r) {
  const int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
  char* staging = shm_.shmaddr + picture_bytes_;
  if (!GetShm(staging, r.left, r.top, w, h)) return false;
  for (int y = 0; y < h; ++y)
    std::memcpy(pixels_ + long(r.top + y) * stride() + long(r.left) * 4, staging + long(y) * w * 4,
                size_t(w) * 4);
  return true;
}

bool X11SharedPicture::FetchPlain(const DirtyRect& r) {
  const int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
  XImage* image = XGetImage(conn_->get(), target_.drawable, target_.x + r.left, target_.y + r.top,
                            unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  if (image == nullptr) {
    conn_->TakeError();
    return false;
  }
  const bool ok = image->bits_per_pixel == 32;
  if (ok) {
    for (int y = 0; y < h; ++y)
      std::memcpy(pixels_ + long(r.top + y) * stride() + long(r.left) * 4,
                  image->data + long(y) * image->bytes_per_line, size_t(w) * 4);
  }
  XDestroyImage(image);
  return ok;
}

bool X11SharedPicture::Fetch(const std::vector<DirtyRect>& rects) {
  if (pixels_ == nullptr) return false;
  if (!attached_) {
    for (const DirtyRect& r : rects)
      if (!FetchPlain(r)) return false;
    return true;
  }
  rows_.clear();
  for (const DirtyRect& r : rects) {
    const int w = r.right - r.left + 1, h = r.bottom - r.top + 1;
    const bool narrow = 2 * w < target_.width && size_t(w) * h * 4 <= kStagingBytes;
    if (narrow) {
      if (!FetchStaged(r)) return false;
    } else {
      rows_.push_back({0, r.top, target_.width - 1, r.bottom});
    }
  }
  // Whole rows: spans that overlap or touch are one request.
  std::sort(rows_.begin(), rows_.end(),
            [](const DirtyRect& a, const DirtyRect& b) { return a.top < b.top; });
  for (size_t i = 0; i < rows_.size();) {
    int top = rows_[i].top, bottom = rows_[i].bottom;
    for (++i; i < rows_.size() && rows_[i].top <= bottom + 1; ++i)
      bottom = std::max(bottom, rows_[i].bottom);
    if (!FetchRows(top, bottom)) return false;
  }
  return true;
}
