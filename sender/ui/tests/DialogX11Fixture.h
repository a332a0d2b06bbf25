#pragma once
// The X11 set-up the popup dialog tests share: a private Xvfb, the X11 window backend on it, a
// connection of the test's own for screenshots and checks, the standard controls and the skin.

#include <gtest/gtest.h>

#include <memory>

#include "DialogHost.h"
#include "XvfbServer.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/skin/Skin.h"

// Xlib last: its macros would rename what the headers above declare.
#include <X11/Xlib.h>

namespace beamora::sender::ui {

class DialogX11Fixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb_.display().empty()) GTEST_SKIP() << xvfb_.error();
    backend_ = beamora::ui::X11Backend::Open(xvfb_.display().c_str());
    ASSERT_TRUE(backend_);
    beamora::ui::SetWindowBackend(backend_.get());
    dpy_ = XOpenDisplay(xvfb_.display().c_str());
    ASSERT_TRUE(dpy_);
    beamora::ui::InitCommonControls();
    beamora::ui::skin::RegisterDefaultSkin();
  }
  void TearDown() override {
    if (dpy_) XCloseDisplay(dpy_);
    if (backend_) {
      beamora::ui::SetWindowBackend(nullptr);
      backend_.reset();
    }
  }

  beamora::test::XvfbServer xvfb_;
  std::unique_ptr<beamora::ui::X11Backend> backend_;
  Display* dpy_ = nullptr;
  RecordingDialogHost host_;
};

}  // namespace beamora::sender::ui
