#pragma once
// The capture settings every login and every presentation start hand to the client: the image
// coding the receiver takes, quality and frame rate, the pre-buffer of video mode, the DirectX
// capture mode and the enlarge factor. GUI thread.

#include <cstdint>

#include "ReceiverModel.h"
#include "beamora/ui/Types.h"

class QZSClient;

// The mode button's captions (string ids): the button names the mode a press switches to.
inline constexpr beamora::ui::UINT kCaptionForVideos = 65362;
inline constexpr beamora::ui::UINT kCaptionForApplications = 65363;

// The user's choice of image coding (the menu's "Screen Encoding Format").
enum class EncodingChoice {
  kAuto,     // H.264 when the receiver takes it, else JPEG
  kDiffJpg,  // JPEG of the changed blocks only, whatever the receiver takes
  kH264,     // H.264 where the receiver supports it
};

struct SenderSettingsValues;
// The choice the settings hold; none of the three flags set counts as automatic.
EncodingChoice ChosenEncoding(const SenderSettingsValues& values);

struct CaptureModeInput {
  int jpegQuality = 65;
  int maxFps = 30;
  bool videoMode = true;  // SpeedyMode
  EncodingChoice encoding = EncodingChoice::kAuto;
};

struct CaptureModeResult {
  bool h264 = false;                // the receiver takes coding 7 (whatever was chosen)
  beamora::ui::UINT captionId = 0;  // the mode button's caption (one of the two above)
  int topBarOffset = 0;             // 21 in video mode, else 0
};

// Hands the settings to client and the capture library. directXFlag is the window's DirectX
// capture flag: unless menu byte C keeps it as it is, it takes the receiver's default and goes to
// the capture library's DirectX mode; layered-window capture and DirectDraw follow it.
CaptureModeResult SetCaptureMode(QZSClient& client, const ReceiverModelFlags& model,
                                 const CaptureModeInput& input, uint8_t& directXFlag);
