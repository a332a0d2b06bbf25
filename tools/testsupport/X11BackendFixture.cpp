/*
 * Sets up the X11 fixtures: SetUp makes the program's X11 backend on the private Xvfb the
 * process's window backend and opens the test's own connection for screen reads, and TearDown
 * undoes both in reverse order.
 */
#include "X11BackendFixture.h"

#include "beamora/ui/Controls.h"
#include "beamora/ui/WindowBackend.h"
#include "beamora/ui/skin/Skin.h"

// Xlib last: its macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace beamora::test {

std::shared_ptr<beamora::ui::Surface> GrabScreen(Display* display, int x, int y, int width,
                                                 int height) {
  XImage* img = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!img) return nullptr;
  auto out = beamora::ui::Surface::Create(width, height);
  out->Flush();
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col)
      out->Row(row)[col] = 0xFF000000u | (XGetPixel(img, col, row) & 0xFFFFFF);
  out->MarkDirty();
  XDestroyImage(img);
  return out;
}

void X11BackendFixture::SetUp() {
  if (!xvfb_.ok()) GTEST_SKIP() << xvfb_.error();
  backend_ = beamora::ui::X11Backend::Open(xvfb_.display().c_str());
  ASSERT_TRUE(backend_) << "no X11 backend on " << xvfb_.display();
  beamora::ui::SetWindowBackend(backend_.get());
  dpy_ = XOpenDisplay(xvfb_.display().c_str());
  ASSERT_TRUE(dpy_) << "cannot open " << xvfb_.display();
}

void X11BackendFixture::TearDown() {
  if (dpy_) {
    XCloseDisplay(dpy_);
    dpy_ = nullptr;
  }
  if (backend_) {
    // Unregistered before the reset, so the process never points at a destroyed backend.
    beamora::ui::SetWindowBackend(nullptr);
    backend_.reset();
  }
}

std::shared_ptr<beamora::ui::Surface> X11BackendFixture::Grab(int x, int y, int width, int height) {
  return dpy_ ? GrabScreen(dpy_, x, y, width, height) : nullptr;
}

uint32_t X11BackendFixture::Pixel(int x, int y) {
  const std::shared_ptr<beamora::ui::Surface> one = Grab(x, y, 1, 1);
  // A masked pixel stays within 0xFFFFFF, so 0xFFFFFFFF can only mean the grab failed.
  return one ? one->PixelArgb(0, 0) & 0xFFFFFF : 0xFFFFFFFF;
}

void SkinnedX11Fixture::SetUp() {
  X11BackendFixture::SetUp();
  // A skip or fatal assertion in the base SetUp only returns from that call, so this stops the
  // setup of a test that will not run.
  if (IsSkipped() || HasFatalFailure()) return;
  beamora::ui::InitCommonControls();
  beamora::ui::skin::RegisterDefaultSkin();
}

}  // namespace beamora::test
