// The capture settings after a login, against the recording client and the capture library's
// call log.
#include "CaptureMode.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "RecordingClient.h"
#include "SenderSettings.h"
#include "shotrkit/DisplaySettings.h"

namespace {

// The first eight fields are inputs: the receiver's answers, the model flags and the DirectX flag
// before the call. The rest are what must come out: the single call of each setter, the flag after
// the call, the caption id and the top-bar offset.
struct Case {
  const char* name;
  int h264;     // the receiver takes coding 7
  int enlarge;  // the receiver takes an enlarge factor
  bool videoMode;
  uint8_t longPrebuffer;
  uint8_t menuC;
  uint8_t directXDefault;
  uint8_t directXBefore;
  // expected
  const char* coding;
  const char* prebuffer;
  bool enlargeCall;
  uint8_t directXAfter;
  unsigned caption;
  int offset;
};

// Read across the rows: h264 picks coding 7 over 4. Video mode gives a prebuffer of 1000 with
// longPrebuffer and 500 without, and office mode gives 0. The enlarge call follows the receiver's
// answer alone. Video mode copies directXDefault into the flag, while office mode keeps the old
// flag. The caption and offset follow video mode only.
const Case kCases[] = {
    {"h264 video long", 1, 1, true, 1, 0, 1, 0, "SetImageCoding 7", "SetPreBufTime 1000", true, 1,
     65363, 21},
    {"jpeg video short", 0, 0, true, 0, 0, 0, 1, "SetImageCoding 4", "SetPreBufTime 500", false, 0,
     65363, 21},
    {"jpeg office", 0, 1, false, 1, 0, 0, 0, "SetImageCoding 4", "SetPreBufTime 0", true, 0, 65362,
     0},
    {"menu C keeps the flag", 1, 0, false, 1, 1, 0, 1, "SetImageCoding 7", "SetPreBufTime 0", false,
     1, 65362, 0},
};

TEST(CaptureModeTest, SettingsFollowTheReceiverAndTheModel) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // A fresh client and cleared display state for every row keep one row's calls out of the next
    // row's logs.
    RecordingClient client;
    client.SetResult("IsH264Supported", c.h264);
    client.SetResult("IsEnlargeSupported", c.enlarge);
    ClearDisplayState();
    ReceiverModelFlags model;
    model.longPrebuffer = c.longPrebuffer;
    model.menu[2] = c.menuC;
    model.directXDefault = c.directXDefault;
    CaptureModeInput input;
    input.jpegQuality = 77;
    input.maxFps = 25;
    input.videoMode = c.videoMode;
    uint8_t directX = c.directXBefore;
    // directX is passed by reference and may be rewritten, which the check against directXAfter
    // reads back.
    const CaptureModeResult result = SetCaptureMode(client, model, input, directX);

    EXPECT_EQ(result.h264, c.h264 != 0);
    EXPECT_EQ(result.captionId, c.caption);
    EXPECT_EQ(result.topBarOffset, c.offset);
    EXPECT_EQ(directX, c.directXAfter);
    // Every setter must be called exactly once, with the argument formatted into the recorded call
    // text.
    EXPECT_EQ(client.CallsOf("SetImageCoding"), std::vector<std::string>{c.coding});
    EXPECT_EQ(client.CallsOf("SetJpegQuality"), std::vector<std::string>{"SetJpegQuality 77"});
    EXPECT_EQ(client.CallsOf("SetMaxFPS"), std::vector<std::string>{"SetMaxFPS 25"});
    EXPECT_EQ(client.CallsOf("SetPreBufTime"), std::vector<std::string>{c.prebuffer});
    EXPECT_EQ(client.CallsOf("SetAspectRatio"), std::vector<std::string>{"SetAspectRatio 0"});
    // The capture layer argument mirrors the flag after the call, so the stored flag and the layer
    // given to the client cannot disagree.
    EXPECT_EQ(client.CallsOf("SetCapLayer"),
              std::vector<std::string>{c.directXAfter ? "SetCapLayer 1" : "SetCapLayer 0"});
    EXPECT_EQ(client.CallsOf("SetEnlargeFactor").size(), c.enlargeCall ? 1u : 0u);
    if (c.enlargeCall) {
      // The factor is 8 whenever the receiver takes enlarging; nothing in the input sets it.
      EXPECT_EQ(client.CallsOf("SetEnlargeFactor")[0], "SetEnlargeFactor 8");
    }

    const std::vector<std::string> log = DisplayCallLog();
    const auto has = [&](const std::string& line) {
      return std::find(log.begin(), log.end(), line) != log.end();
    };
    // SetDXEMode appears in the display log only when menu entry 2 is zero, while SetDirectDraw
    // appears in every row; both carry the flag after the call.
    EXPECT_EQ(has("SetDXEMode " + std::to_string(c.directXAfter)), c.menuC == 0);
    EXPECT_TRUE(has("SetDirectDraw " + std::to_string(c.directXAfter)));
  }
}

// The menu's encoding choice against what the receiver takes: only Diff.Jpg turns H.264 down;
// none takes H.264 from a receiver without it.
TEST(CaptureModeTest, CodingFollowsTheEncodingChoice) {
  // Each row sets the settings' three encoding flags, turns them into the input through
  // ChosenEncoding, and pairs them with the receiver's answer.
  struct Row {
    const char* name;
    bool diffJpg, h264, autoFlag;  // the settings' three flags
    int receiverH264;
    const char* coding;
  } const rows[] = {
      {"auto, H.264 receiver", false, false, true, 1, "SetImageCoding 7"},
      {"auto, JPEG receiver", false, false, true, 0, "SetImageCoding 4"},
      {"Diff.Jpg, H.264 receiver", true, false, false, 1, "SetImageCoding 4"},
      {"H.264, H.264 receiver", false, true, false, 1, "SetImageCoding 7"},
      {"H.264, JPEG receiver", false, true, false, 0, "SetImageCoding 4"},
      {"no flag counts as auto", false, false, false, 1, "SetImageCoding 7"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    SenderSettingsValues values;
    values.encodingDiffJpg = r.diffJpg;
    values.encodingH264 = r.h264;
    values.encodingAuto = r.autoFlag;
    RecordingClient client;
    client.SetResult("IsH264Supported", r.receiverH264);
    ClearDisplayState();
    CaptureModeInput input;
    input.encoding = ChosenEncoding(values);
    uint8_t directX = 0;
    const CaptureModeResult result = SetCaptureMode(client, ReceiverModelFlags{}, input, directX);
    // result.h264 follows the receiver alone, even in the Diff.Jpg row where the coding is 4, so
    // the flag and the chosen coding may differ.
    EXPECT_EQ(result.h264, r.receiverH264 != 0);
    EXPECT_EQ(client.CallsOf("SetImageCoding"), std::vector<std::string>{r.coding});
  }
}

}  // namespace
