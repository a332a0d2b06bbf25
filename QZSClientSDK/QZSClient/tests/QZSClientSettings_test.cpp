// The full-screen frame the client asks of a receiver, and the client's capture and display
// settings that need no receiver.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "FrameFit.h"
#include "QZSClient.h"
#include "shotrkit/DisplaySettings.h"

namespace {

// Each case gives capture size, an enlarge factor, the receiver frame, two more values and a
// stretch flag; the result is the frame to ask for, or false when either size has a zero side.
TEST(FrameFitTest, Table) {
  struct Case {
    const char* name;
    FrameFitInput in;
    bool ok;
    int width, height;
  };
  // Worked numbers: a 1920x1080 capture against a 1280x1024 receiver keeps the receiver's aspect
  // by raising the height to 1920 × 1024 / 1280 = 1536; a 1024x1280 capture against 1920x1080
  // raises the width to 1280 × 1920 / 1080 = 2275.5, cut to 2275; with stretch the capture size is
  // kept; a first extra value of 10 adds 20 to the width; an enlarge of 0 or below acts as 1.
  const Case cases[] = {
      {"fits: the receiver's own frame", {1280, 720, 1, 1920, 1080, 0, 0, false}, true, 1920, 1080},
      {"larger, same aspect kept", {2560, 1440, 1, 1920, 1080, 0, 0, false}, true, 2560, 1440},
      {"taller receiver, aspect kept", {1920, 1080, 1, 1280, 1024, 0, 0, false}, true, 1920, 1536},
      {"wider receiver, aspect kept", {1024, 1280, 1, 1920, 1080, 0, 0, false}, true, 2275, 1280},
      {"stretched", {1920, 1080, 1, 1280, 1024, 0, 0, true}, true, 1920, 1080},
      {"overscan widens the need", {1920, 1080, 1, 1920, 1080, 10, 0, true}, true, 1940, 1080},
      {"enlarged, then divided again", {1280, 720, 2, 1920, 1080, 0, 0, false}, true, 1280, 720},
      {"enlarge 0 counts as 1", {1280, 720, 0, 1920, 1080, 0, 0, false}, true, 1920, 1080},
      {"negative enlarge counts as 1", {2560, 1440, -3, 1920, 1080, 0, 0, false}, true, 2560, 1440},
      {"no capture", {0, 0, 1, 1920, 1080, 0, 0, false}, false, 0, 0},
      {"no capture height", {1280, 0, 1, 1920, 1080, 0, 0, false}, false, 0, 0},
      {"receiver without a frame", {1280, 720, 1, 0, 0, 0, 0, false}, false, 0, 0},
      {"receiver frame 0 high", {1280, 720, 1, 1920, 0, 0, 0, false}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // w and h start at -1 and are checked only when the fit succeeds.
    int w = -1, h = -1;
    EXPECT_EQ(FitCaptureToDevice(c.in, &w, &h), c.ok);
    if (c.ok) {
      EXPECT_EQ(w, c.width);
      EXPECT_EQ(h, c.height);
    }
  }
}

// Display state and its call log are cleared before and after each test so no test sees another's
// calls.
class ClientDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearDisplayState(); }
  void TearDown() override { ClearDisplayState(); }
  static bool Has(const std::vector<std::string>& log, const std::string& line) {
    return std::find(log.begin(), log.end(), line) != log.end();
  }
  // rfind from position 0 is a prefix test, so both SetDisplay and SetDisplayEx lines count as a
  // mode change.
  static bool ModeChanged(const std::vector<std::string>& log) {
    return std::any_of(log.begin(), log.end(),
                       [](const std::string& l) { return l.rfind("SetDisplay", 0) == 0; });
  }
};

TEST_F(ClientDisplayTest, ClientRunsTheCaptureLibraryInDirectXModeOne) {
  QZSClient client;
  // Merely constructing a client sets the capture library to mode 1.
  EXPECT_EQ(GetDXEMode(), 1);
}

TEST_F(ClientDisplayTest, SetClientDisplayTable) {
  // The in-memory display is 1920x1080 at 32 bits; before a login the receiver reads 16 bits and
  // lists no JPEG.
  struct Case {
    const char* name;
    int width, height;
    bool compositionOff, to16, extended;
    int result;
    const char* modeLine;  // nullptr: the mode stays
  };
  const Case cases[] = {
      {"same size, nothing to change", 1920, 1080, false, false, false, 0, nullptr},
      {"another size", 1280, 720, false, false, false, 0, "SetDisplay 0 1280 720 0"},
      {"composition off alone", 1920, 1080, true, false, false, 0, nullptr},
      {"16 bits for a 16-bit receiver", 1920, 1080, false, true, false, 0,
       "SetDisplay 0 1920 1080 16"},
      {"extended, composition off", 1280, 720, true, false, true, 0, "SetDisplayEx 5 1280 720 0 1"},
      {"extended, impossible size", 0, 0, false, false, true, -6528320, "SetDisplayEx 0 0 0 0 1"},
      {"plain, impossible size", 0, 0, false, false, false, -6528320, "SetDisplay 0 0 0 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared per case too, so one case's mode change cannot leak into the next.
    ClearDisplayState();
    QZSClient client;
    EXPECT_EQ(client.SetClientDisplay(c.width, c.height, c.compositionOff, c.to16, c.extended),
              c.result);
    EXPECT_EQ(client.GetErrorCode(), c.result);
    const std::vector<std::string> log = DisplayCallLog();
    // Every case, failed or not, logs SetDirectDraw 1 and SetUAC 0 0; SetComposition 0 appears
    // only when composition was turned off.
    EXPECT_TRUE(Has(log, "SetDirectDraw 1"));
    EXPECT_TRUE(Has(log, "SetUAC 0 0"));
    EXPECT_EQ(Has(log, "SetComposition 0"), c.compositionOff);
    if (c.modeLine != nullptr) {
      EXPECT_TRUE(Has(log, c.modeLine));
    } else {
      EXPECT_FALSE(ModeChanged(log));
    }
  }
}

TEST_F(ClientDisplayTest, RefusedModeNamesTheSize) {
  QZSClient client;
  ASSERT_EQ(client.SetClientDisplay(0, 0, false, false, true), -6528320);
  // The error text carries the refused size written as width x height, here 0x0.
  EXPECT_NE(std::wstring(client.GetErrorText()).find(L"0x0 -2"), std::wstring::npos);
}

}  // namespace
