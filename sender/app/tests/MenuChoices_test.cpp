// The menu's choices: what the start-up takes from the settings file, what it leaves, and what
// the menu then shows checked.
#include "MenuChoices.h"

#include <gtest/gtest.h>

#include "SenderSettings.h"

namespace {

using beamora::sender::MenuChoices;
using beamora::sender::SettingsMenuState;

TEST(MenuChoicesTest, TheSettingsFileDecidesAllButTheCaptureLayer) {
  SenderSettingsValues values;
  values.autoWifi = true;
  values.jpegQuality = 85;
  values.maxFps = 20;
  values.cursorSize = 4;
  values.capLayer = false;  // read by the capture mode at a login, not here
  MenuChoices choices;
  choices.SetCaptureLayer(true);
  choices.Take(values);
  EXPECT_TRUE(choices.AutoWifi());
  EXPECT_EQ(choices.JpegQuality(), 85);
  EXPECT_EQ(choices.MaxFps(), 20);
  EXPECT_TRUE(choices.CaptureLayer());

  SettingsMenuState state;
  choices.Fill(state);
  EXPECT_EQ(state.cursorSize, 4);
  EXPECT_TRUE(state.autoWifi);
  EXPECT_EQ(state.directX, 1);
}

TEST(MenuChoicesTest, TheCursorSizeStaysOnTheMenusFourSizes) {
  const struct {
    int asked, kept;
  } rows[] = {{-3, 1}, {0, 1}, {1, 1}, {3, 3}, {4, 4}, {5, 4}, {1000, 4}};
  for (const auto& row : rows) {
    MenuChoices choices;
    EXPECT_EQ(choices.SetCursorSize(row.asked), row.kept) << row.asked;
    EXPECT_EQ(choices.CursorSize(), row.kept) << row.asked;
  }
}

}  // namespace
