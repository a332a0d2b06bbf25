// The landscape modes of the attached display, read through RandR from the test's X server.
#include <gtest/gtest.h>

#include <cstdlib>

#include "DisplayModes.h"
#include "TestEnv.h"
#include "XvfbServer.h"

namespace {

TEST(DisplayModesTest, OnlyLandscapeSizesEachOnce) {
  // 1080x1920 (portrait) and 800x800 (square) drop out, and the repeated 1920x1080 appears once in
  // the resulting set.
  const std::set<DisplaySize> modes =
      LandscapeModes({{1920, 1080}, {1080, 1920}, {1024, 768}, {800, 800}, {1920, 1080}});
  EXPECT_EQ(modes, (std::set<DisplaySize>{{1024, 768}, {1920, 1080}}));
}

TEST(DisplayModesTest, TheServersModesIncludeTheCurrentSize) {
  beamora::test::XvfbServer xvfb("1280x1024x24");
  ASSERT_TRUE(xvfb.ok()) << xvfb.error();
  beamora::test::ScopedEnv display("DISPLAY", xvfb.display());
  // Reads the Xvfb just started, since DISPLAY now names it; its current 1280x1024 size must be
  // among the landscape modes.
  const std::vector<DisplaySize> modes = AttachedDisplayModes();
  ASSERT_FALSE(modes.empty());
  EXPECT_TRUE(LandscapeModes(modes).count({1280, 1024}));
  for (const DisplaySize& m : modes) {
    EXPECT_GT(m.first, 0);
    EXPECT_GT(m.second, 0);
  }
}

TEST(DisplayModesTest, NoDisplayGivesNoModes) {
  // No server of the test's runs on :9999, so the read gives an empty list rather than an error.
  beamora::test::ScopedEnv display("DISPLAY", ":9999");
  EXPECT_TRUE(AttachedDisplayModes().empty());
}

}  // namespace
