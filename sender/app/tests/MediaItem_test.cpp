// The bar's media item: one chooser for all its picks, and a cancel that leaves the play time
// and kind of the file before it.
#include "MediaItem.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using beamora::desktop::ScriptedFileChooser;
using beamora::sender::MediaItem;

TEST(MediaItemTest, OneChooserForEveryPickAndACancelChangesNothing) {
  int made = 0;
  MediaItem item([&] {
    ++made;
    return std::make_unique<ScriptedFileChooser>(
        std::vector<std::optional<std::string>>{std::nullopt, "/media/a.mp4"});
  });
  int duration = 42;
  bool audio = true;
  EXPECT_EQ(item.Pick(nullptr, duration, audio), L"");
  EXPECT_EQ(duration, 42);
  EXPECT_TRUE(audio);
  EXPECT_EQ(item.Pick(nullptr, duration, audio), L"/media/a.mp4");
  EXPECT_EQ(made, 1);
  // Picking is not playing: the play button's file is set once the file plays.
  EXPECT_EQ(item.Path(), L"");
}

TEST(MediaItemTest, WithoutAChooserNothingIsPicked) {
  MediaItem item([] { return std::unique_ptr<beamora::desktop::FileChooser>(); });
  int duration = 7;
  bool audio = false;
  EXPECT_EQ(item.Pick(nullptr, duration, audio), L"");
  EXPECT_EQ(duration, 7);
}

}  // namespace
