#pragma once
// The X11 set-up the popup dialog tests share: the window tests' X11 set-up (a private Xvfb, the
// X11 window backend on it, a connection of the test's own, the standard controls and the skin)
// with a recording dialog host and screenshots.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ChildProgram.h"
#include "DialogHost.h"
#include "RecordingDialogHost.h"
#include "TestEnv.h"
#include "X11BackendFixture.h"

// Xlib last: its macros would rename what the headers above declare.
#include <X11/Xlib.h>

namespace beamora::sender::ui {

class DialogX11Fixture : public beamora::test::SkinnedX11Fixture {
 protected:
  // Runs xdotool with the words of args (a shell's) on the test's display.
  static void Xdotool(const std::string& args) {
    int status = 0;
    const std::string out = beamora::test::RunProgram({"sh", "-c", "xdotool " + args}, &status);
    EXPECT_EQ(status, 0) << args << ": " << out;
  }
  // The area of the screen as build/sender/ui/<name>.png, read through the test's own
  // connection (also from a helper thread while the dialog's thread runs the dialog); the
  // picture, null (and a failure) when the area is off the screen.
  std::shared_ptr<beamora::ui::Surface> Screenshot(const beamora::ui::RECT& r,
                                                   const std::string& name) {
    std::shared_ptr<beamora::ui::Surface> shot =
        Grab(r.left, r.top, r.right - r.left, r.bottom - r.top);
    EXPECT_TRUE(shot) << name;
    if (shot) {
      shot->WritePng((beamora::test::BinaryDir() / "sender" / "ui" / (name + ".png")).string());
    }
    return shot;
  }

  RecordingDialogHost host_;
};

}  // namespace beamora::sender::ui
