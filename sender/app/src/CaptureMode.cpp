#include "CaptureMode.h"

#include "QZSClient.h"
#include "SenderSettings.h"
#include "shotrkit/DisplaySettings.h"

namespace {
constexpr int kLongPrebufferMs = 1000;
constexpr int kPrebufferMs = 500;
constexpr int kVideoModeTopBarOffset = 21;
constexpr int kEnlargeFactor = 8;
}  // namespace

EncodingChoice ChosenEncoding(const SenderSettingsValues& values) {
  // The menu sets one flag at a time; the first set in its order wins.
  if (values.encodingDiffJpg) return EncodingChoice::kDiffJpg;
  if (values.encodingH264) return EncodingChoice::kH264;
  return EncodingChoice::kAuto;
}

CaptureModeResult SetCaptureMode(QZSClient& client, const ReceiverModelFlags& model,
                                 const CaptureModeInput& input, uint8_t& directXFlag) {
  CaptureModeResult result;
  result.h264 = client.IsH264Supported();
  // Automatic and H.264 alike ask for H.264 only from a receiver that takes it.
  const bool h264 = result.h264 && input.encoding != EncodingChoice::kDiffJpg;
  client.SetImageCoding(h264 ? QZSClient::kCodingH264 : QZSClient::kCodingJpeg);
  client.SetJpegQuality(input.jpegQuality);
  client.SetMaxFPS(input.maxFps);
  if (input.videoMode) {
    result.captionId = kCaptionForApplications;
    result.topBarOffset = kVideoModeTopBarOffset;
    client.SetPreBufTime(model.longPrebuffer ? kLongPrebufferMs : kPrebufferMs);
  } else {
    result.captionId = kCaptionForVideos;
    result.topBarOffset = 0;
    client.SetPreBufTime(0);
  }
  client.SetAspectRatio(0);
  if (model.menu[2] == 0) {
    directXFlag = model.directXDefault;
    SetDXEMode(directXFlag);
  }
  // Layered windows are captured exactly when the capture runs in DirectX mode.
  client.SetCapLayer(directXFlag != 0);
  SetDirectDraw(directXFlag);
  if (client.IsEnlargeSupported()) client.SetEnlargeFactor(kEnlargeFactor);
  return result;
}
