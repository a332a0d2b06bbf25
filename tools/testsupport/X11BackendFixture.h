#pragma once
// The set-up the window tests on X11 share: a private Xvfb, the program's X11 window backend on
// it as the window backend of the process, and a connection of the test's own for screenshots
// and checks (SkinnedX11Fixture: with the standard controls and the skin). A derived SetUp calls
// X11BackendFixture::SetUp() first and returns when IsSkipped() or HasFatalFailure(); a derived
// TearDown calls X11BackendFixture::TearDown() last.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "XvfbServer.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/Surface.h"

struct _XDisplay;

namespace beamora::test {

// The screen's pixels in the area, opaque, read through the connection; null when the area is
// off the screen.
std::shared_ptr<beamora::ui::Surface> GrabScreen(_XDisplay* display, int x, int y, int width,
                                                 int height);

class X11BackendFixture : public ::testing::Test {
 protected:
  explicit X11BackendFixture(const std::string& geometry = "1280x1024x24") : xvfb_(geometry) {}

  // Skips the test when Xvfb did not start.
  void SetUp() override;
  // Closes the test's connection, then takes the backend away and closes it.
  void TearDown() override;

  // GrabScreen through the test's connection.
  std::shared_ptr<beamora::ui::Surface> Grab(int x, int y, int width, int height);
  // The screen's pixel as 0xRRGGBB; 0xFFFFFFFF when the point is off the screen.
  uint32_t Pixel(int x, int y);

  XvfbServer xvfb_;
  std::unique_ptr<beamora::ui::X11Backend> backend_;
  _XDisplay* dpy_ = nullptr;
};

// The same with the standard controls and the program's skin registered, as the program has them.
class SkinnedX11Fixture : public X11BackendFixture {
 protected:
  using X11BackendFixture::X11BackendFixture;
  void SetUp() override;
};

}  // namespace beamora::test
