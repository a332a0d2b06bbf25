// Screen projection: starting, pausing, refreshing and stopping the presentation over the
// command channel (first leg) and the image channel (second leg).

#include <arpa/inet.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "ActivityMonitor.h"
#include "ClientRules.h"
#include "CodecLibraryHandles.h"
#include "ErrorMessageTable.h"
#include "FrameFit.h"
#include "LogPrint.h"
#include "QZSClient.h"
#include "QZSClientParts.h"
#include "beamora/base/Text.h"
#include "beamora/base/TickClock.h"
#include "shotrkit/CShotr.h"

namespace {}  // namespace

// Searches the coding list from the receiver's capability record linearly; the list is read
// without taking any lock.
bool QZSClient::HasImageCoding(uint8_t coding) const {
  return std::find(parts_->capRecord.codings.begin(), parts_->capRecord.codings.end(), coding) !=
         parts_->capRecord.codings.end();
}

// Measures the area that will be captured by building a temporary CShotr with the current screen
// and window selection. Width and height are set to zero first, so anything GetWindowSize leaves
// unset reads as 0.
void QZSClient::GetCaptureSize(int& width, int& height) {
  width = height = 0;
  CShotr capture;
  capture.SetScreenCapture(captureScreen_);
  capture.SetWindowCapture(captureWindow_, false);
  // Rotation counts toward the size only while capability flag 2 bit 7 is clear. PlayImage follows
  // the same rule when it hands the rotation to the image client.
  if (!cmd_->HasCapFlag2Bit7()) capture.SetRotation(rotation_);
  capture.GetWindowSize(width, height);
}

// The checks run in order, and the first one that decides wins. A preference of kCodingH264 forces
// yes. Any other nonzero preference forces no. Preference 0 defers to capability flag 2 bit 4,
// then the pre-buffer time, then the vendor rule, and finally the picture area.
bool QZSClient::CanUseH264() {
  const int preference = codingPreference_;
  if (preference == kCodingH264) return true;
  if (preference != 0) return false;
  if (cmd_->HasCapFlag2Bit4()) return true;
  if (preBufTime_ == 0) return false;
  // Early receivers of the maker's own make decode H.264 too slowly to be offered it.
  if (deviceRecord_.ProtocolVersion() <= 291 && deviceRecord_.ModelText().empty() &&
      deviceRecord_.VendorText() == "KORVA") {
    return false;
  }
  int captureWidth = 0, captureHeight = 0;
  GetCaptureSize(captureWidth, captureHeight);
  // Each axis is the smaller of the receiver's image size and the capture size. The product is
  // taken in 64 bits, so large sizes cannot overflow int.
  const int64_t area = int64_t{std::min<int>(parts_->capRecord.ImageWidth(), captureWidth)} *
                       std::min<int>(parts_->capRecord.ImageHeight(), captureHeight);
  // At quality 80 or below, the area must exceed 737280: 1280x720 = 921600 qualifies, but 1280x576
  // = 737280 does not. Above 80 the bar is lower and inclusive: 800x600 = 480000 qualifies.
  return jpegQuality_ <= 80 ? area > 737280 : area >= 480000;
}

// A coding counts as available only if the receiver lists it and, for JPEG and H.264, the matching
// codec library is loaded. H.264 is preferred, then JPEG, then raw.
int QZSClient::ChooseImageCoding(uint8_t position) {
  // Only codings the receiver lists ever go out; a receiver that lists none takes raw blocks.
  if (parts_->capRecord.codings.empty()) return kCodingRaw;
  const bool raw = HasImageCoding(kCodingRaw);
  const bool jpeg = HasImageCoding(kCodingJpeg) && CodecLibraryHandles::HasStillcodec();
  const bool h264 = HasImageCoding(kCodingH264) && CodecLibraryHandles::HasMotionenc();
  int coding = -1;
  // H.264 additionally needs the full-screen bit in the position, no still image file, and
  // CanUseH264.
  if (h264 && (position & kFullScreenPosition) != 0 && imageFile_.empty() && CanUseH264()) {
    coding = kCodingH264;
  } else if (jpeg) {
    coding = kCodingJpeg;
  } else if (raw) {
    coding = kCodingRaw;
  }
  // Raw overrides any earlier pick when the position lacks the full-screen bit or raw is the
  // preference. For example, a receiver listing JPEG and raw at a non-full-screen position gets
  // raw.
  if (raw && ((position & kFullScreenPosition) == 0 || codingPreference_ == kCodingRaw))
    coding = kCodingRaw;
  // -1 means nothing fit, and it maps to kErrNoCoding.
  return coding < 0 ? kErrNoCoding : coding;
}

std::wstring QZSClient::NoCodingReason(uint8_t position) {
  // The table's text names the JPEG case; a receiver that lists H.264 alone is refused here
  // rather than sent raw blocks it never asked for, so the text says why H.264 is out.
  if (!HasImageCoding(kCodingH264) || HasImageCoding(kCodingJpeg) || HasImageCoding(kCodingRaw))
    return {};
  std::wstring why;
  if (!CodecLibraryHandles::HasMotionenc()) {
    why = L"the H.264 encoder library is not loaded";
  } else if ((position & kFullScreenPosition) == 0) {
    why = L"H.264 is sent only in the full-screen position";
  } else if (!imageFile_.empty()) {
    why = L"a still image is never sent as H.264";
  } else {
    why = L"the coding preference, pre-buffer time or picture size rule out H.264";
  }
  return L"The receiver takes only H.264 images, and " + why + L".";
}

// imageFile_ is cleared so the presentation captures the screen. The recursive apiLock_ stays held
// through PlayImage, which locks it again.
int QZSClient::StartPlayImage(uint8_t position) {
  KV_LOG(LogLevel::kInfo, "StartPlayImage 0x%02X %d", position, IsBusy() ? 1 : 0);
  // The image file is the running start's: a dropped call (a click during its waits, or the
  // receiver's start event on the dispatcher) must not change it under that start.
  boost::recursive_mutex::scoped_lock lock(apiLock_);
  if (client_rules::Dropped(*this)) return 0;
  imageFile_.clear();
  return PlayImage(position);
}

int QZSClient::PlayImageFile(const SharedPath& path, uint8_t position) {
  // A null shared path becomes an empty string, which the wide overload rejects as a missing file.
  return PlayImageFile(path ? path->c_str() : L"", position);
}

int QZSClient::PlayImageFile(const wchar_t* path, uint8_t position) {
  const std::wstring file = path != nullptr ? path : L"";
  const std::string fileText = beamora::base::WideToUtf8(file);
  KV_LOG(LogLevel::kInfo, "PlayImageFile %s 0x%02X %d", fileText.c_str(), position,
         IsBusy() ? 1 : 0);
  // Existence is tested by opening the UTF-8 name for reading, before the lock is taken. An empty
  // path or a file that cannot be opened yields kErrFileMissing.
  if (file.empty() || !std::ifstream(fileText, std::ios::binary)) {
    KV_SET_ERROR(kErrFileMissing, file.c_str(), nullptr);
    return kErrFileMissing;
  }
  boost::recursive_mutex::scoped_lock lock(apiLock_);
  if (client_rules::Dropped(*this)) return 0;
  imageFile_ = file;
  return PlayImage(position);
}

// Order of work: pick a coding, check for a conference, stop other streams, open the first leg on
// the command channel, set pre-buffering, reset the image client, change the frame buffer,
// configure and connect the image channel, clear the screen, then start the image client.
int QZSClient::PlayImage(uint8_t position) {
  // A new presentation starts a new pair of pointer axes.
  parts_->pointer.Reset();
  boost::recursive_mutex::scoped_lock lock(apiLock_);
  if (client_rules::Dropped(*this)) return 0;
  if (NoSession(__LINE__)) return kErrNoSession;
  // On receivers without all positions, 0 or anything above 4 becomes full screen. For example,
  // position 7 becomes kFullScreenPosition.
  if (!cmd_->SupportsAllPositions() && (position == 0 || position > 4))
    position = kFullScreenPosition;

  const int coding = ChooseImageCoding(position);
  if (coding < 0) {
    const std::wstring why = NoCodingReason(position);
    if (why.empty()) {
      KV_SET_ERROR(coding, nullptr, nullptr);
    } else {
      SetErrorWithText(coding, why, __LINE__, __FILE__);
    }
    return coding;
  }
  // The coding is stored before the frame-buffer request because ChangeFrameBuffer derives its
  // mode from imageCoding_. GetImageCoding also reports it.
  imageCoding_ = static_cast<uint8_t>(coding);

  const bool deviceStart = deviceStart_;
  // The conference check is skipped for a receiver-started presentation and for resuming a paused
  // one at the same position. Answer 255 means a conference; a negative answer is a channel error.
  if (!deviceStart && !(GetStatus() == kStatusPaused && position == lastPosition_)) {
    const int r = cmd_->CheckNCC();
    if (r == 255) {
      KV_SET_ERROR(kErrConference, nullptr, nullptr);
      return kErrConference;
    }
    if (r < 0) {
      CopyError(*cmd_);
      return r;
    }
  }

  // Flag 0 stops the other streams but leaves the image presentation alone. A change of position
  // then stops it explicitly, unless the receiver started it.
  StopTheOthers(0);
  if (position != lastPosition_ && !deviceStart) StopPlayImage();
  // Re-registered at the end after a successful start, unless this start is for a re-sync.
  ActivityMonitor::Unregister(this);

  // The first leg is requested only when the play state isn't 1. The acknowledged form is used
  // when supported, and an answer of 0 counts as refusal.
  if (cmd_->GetPlayState() != 1) {
    const int r = cmd_->SupportsStartPlayAck() ? cmd_->StartPlayAckImage(position)
                                               : cmd_->StartPlayImage(position);
    if (r == kErrResponseTimeout) {
      // The receiver may have started after all: it must not wait for frames that never come.
      cmd_->BackupError();
      cmd_->StopPlayImage(kFullScreenPosition, true);
      cmd_->RestoreError();
      CopyError(*cmd_);
      return r;
    }
    if (r < 0) {
      CopyError(*cmd_);
      return r;
    }
    if (r == 0) {
      KV_SET_ERROR(kErrStartRefused, nullptr, nullptr);
      return kErrStartRefused;
    }
  }

  if (cmd_->SupportsPreBuffer()) {
    cmd_->SetPreBufTime(preBufTime_, true, true);
    // The image client's pre-buffer level is set two above the level the command channel reports.
    ib_->SetPreBufLevel(cmd_->GetPreBufLevel() + 2);
  }

  // The status is read before the image client stops, so the clear-screen test below can still
  // tell a resume from pause.
  const int previousStatus = GetStatus();
  ib_->Stop(true);
  // Only a screen presentation drops the image connection here. Later, a connection is opened only
  // if the image client reports not connected.
  if (imageFile_.empty()) ib_->CloseConnect();

  bool changed = false;
  // If the receiver refuses the new frame buffer, the first leg is withdrawn and the frame-buffer
  // error is kept.
  if (const int r = ChangeFrameBuffer(position, changed); r < 0) {
    BackupError();
    cmd_->StopPlayImage(kFullScreenPosition, false);
    if (cmd_->GetPlayState() != 0) {
      KV_LOG(LogLevel::kWarn,
             "I'm trapped in the transition state. Device let in my 1st leg but refuse my 2nd "
             "leg. I wanna retract my 1st leg, but device don't let me go.");
    }
    RestoreError();
    return r;
  }

  // For example, a device reporting 60 fps gets a cap of 30 with H.264. With JPEG or raw, it gets
  // 60 only when the capability mode is 2; otherwise the cap is 70.
  const bool reportsFps = cmd_->SupportsDeviceFrameRate() && preBufTime_ != 0;
  if (coding == kCodingH264) {
    ib_->SetMaxMouseFPS(reportsFps ? std::min<int>(parts_->capRecord.Fps(), 30) : 30);
  } else {
    ib_->SetMaxMouseFPS(reportsFps && parts_->capRecord.Mode() == 2 ? parts_->capRecord.Fps() : 70);
  }
  ib_->SetWindowCapture(captureWindow_, captureWindowFlag_);
  ib_->SetScreenCapture(captureScreen_);
  ib_->SetRotation(cmd_->HasCapFlag2Bit7() ? 0 : rotation_.load());
  // 16-bit RGB is used only when the receiver's pixel format text is "565".
  ib_->Set16BitRGB(parts_->capRecord.PixelFormat() == "565");
  ib_->SetImageFile(imageFile_.empty() ? nullptr : imageFile_.c_str());

  // If the image channel cannot connect, the first leg is withdrawn and the image client's error
  // is returned.
  if (ib_->GetState() == IBClient::kStateNotConnected && ConnectImageChannel() < 0) {
    cmd_->StopPlayImage(kFullScreenPosition, false);
    CopyError(*ib_);
    return GetErrorCode();
  }

  // The screen is cleared only for a screen capture at full screen that is not resuming from
  // pause.
  if (imageFile_.empty() && (position & kFullScreenPosition) != 0 &&
      previousStatus != kStatusPaused) {
    cmd_->ClearScreen(position, 5);
  }

  ib_->SetRefreshBands(cmd_->HasCapFlag1Bit6());
  ib_->SetFullscreenJPEG(cmd_->HasCapFlag2Bit5());
  ib_->SetCursorMode(SenderDrawsCursor() ? 1 : 0);

  // Any overscan forces aspect mode 0. The overscan offsets reach the image client only when the
  // frame was not taken as fitted. For example, with overscanX_ = 10 and changed false, the offset
  // sent is 0.
  const int aspect = overscanX_ > 0 || overscanY_ > 0 ? 0 : aspectMode_.load();
  const int overscanX = changed ? overscanX_.load() : 0;
  const int overscanY = changed ? overscanY_.load() : 0;
  // Alpha is on when requested or when the actual depth is 32 bits.
  const bool alpha = alpha_ || actualBpp_ == 32;
  // The picture is laid out in the frame the receiver has now: after a frame-buffer request that
  // is the one its capability answer reports, not necessarily the one asked for.
  const int r = ib_->Start(parts_->capRecord.Width(), parts_->capRecord.Height(),
                           parts_->capRecord.Bpp(), position, static_cast<uint8_t>(coding), alpha,
                           enlargeFactorF_.load(), aspect, overscanX, overscanY);
  // On failure the image connection is closed, keeping its error, and the first leg is withdrawn.
  if (r < 0) {
    ib_->BackupError();
    ib_->CloseConnect();
    ib_->RestoreError();
    cmd_->StopPlayImage(kFullScreenPosition, false);
  } else if (!resync_) {
    // A start made for the re-sync stays unregistered; the one before it unregistered above.
    ActivityMonitor::Register(this, preBufTime_.load());
  }
  // The start time and position are recorded whatever Start returned. The result is the image
  // client's error code.
  playStartMs_ = beamora::base::GetTickCount();
  lastPosition_ = position;
  CopyError(*ib_);
  return GetErrorCode();
}

int QZSClient::ConnectImageChannel() {
  // Fallback ports. The record's image port goes first when it is nonzero and not already listed:
  // 9000 gives {9000, 515, 8080}, while 8080 leaves the list unchanged.
  std::vector<uint16_t> ports{515, 8080};
  const uint16_t imagePort = deviceRecord_.ImagePort();
  if (imagePort != 0 && std::find(ports.begin(), ports.end(), imagePort) == ports.end()) {
    ports.insert(ports.begin(), imagePort);
  }
  ib_->SetHandshake(cmd_->IsProtocolAtLeast282());
  // connectedAddress_ holds network order, so it is converted before connecting.
  if (const int r = ib_->OpenConnect(ntohl(connectedAddress_.load()), ports); r < 0) return r;
  if (cmd_->SupportsSenderId()) {
    uint8_t id[4];
    std::copy(senderKey_.begin(), senderKey_.end(), id);
    ib_->SendSenderId(id);
  }
  return 0;
}

// Gathers capture size, enlarge factor and the receiver's image size for the shared fit routine.
// Stretching is chosen when either overscan is set or aspect mode is 0. A fit with nothing to fit
// is refused with kErrStartRefused.
int QZSClient::FitCaptureToDevice(int overscanX, int overscanY, int& width, int& height) {
  FrameFitInput in;
  GetCaptureSize(in.captureWidth, in.captureHeight);
  in.enlarge = enlargeFactor_;
  in.deviceWidth = parts_->capRecord.ImageWidth();
  in.deviceHeight = parts_->capRecord.ImageHeight();
  in.overscanX = overscanX;
  in.overscanY = overscanY;
  in.stretch = overscanX_ >= 1 || overscanY_ > 0 || aspectMode_ == 0;
  if (!::FitCaptureToDevice(in, &width, &height)) {
    KV_LOG(LogLevel::kError, "FitCaptureToDevice cw:%d ch:%d dw:%d dh:%d has nothing to fit",
           in.captureWidth, in.captureHeight, in.deviceWidth, in.deviceHeight);
    KV_SET_ERROR(kErrStartRefused, nullptr, nullptr);
    return kErrStartRefused;
  }
  return 0;
}

int QZSClient::ChangeFrameBuffer(uint8_t position, bool& changed) {
  boost::recursive_mutex::scoped_lock lock(apiLock_);
  changed = false;
  if (client_rules::Dropped(*this)) return 0;
  // Receivers without capability flag 1 bit 3 get no request, and changed stays false.
  if (!cmd_->HasCapFlag1Bit3()) return 0;
  uint8_t bpp = static_cast<uint8_t>(bits16_.load());
  // A nonzero bits16_ is used as given. Otherwise the depth comes from the record: 16 stays 16 for
  // "565" and becomes 15 for other formats. 32 becomes 24 unless alpha is on, so a record of 32
  // with alpha_ false asks for 24.
  if (bpp == 0) {
    bpp = parts_->capRecord.Bpp();
    if (bpp == 16) bpp = parts_->capRecord.PixelFormat() == "565" ? 16 : 15;
    if (bpp == 32) bpp = alpha_ ? 32 : 24;
  }
  actualBpp_ = bpp;
  int captureWidth = 0, captureHeight = 0;
  GetCaptureSize(captureWidth, captureHeight);
  KV_LOG(LogLevel::kDebug, "ChangeFrameBuffer iw:%d ih:%d abpp:%d aw:%d ah:%d",
         parts_->capRecord.ImageWidth(), parts_->capRecord.ImageHeight(), bpp, captureWidth,
         captureHeight);
  const uint8_t mode = imageCoding_ == kCodingJpeg || imageCoding_ == kCodingH264 ? 2 : 1;
  const bool scale = demandScaler_ != 0;
  const auto rotation = static_cast<uint8_t>(rotation_.load());

  // One frame-buffer request and the capability refresh after it; sets the actual bits per
  // pixel and gives the frame size the receiver now has.
  auto request = [&](uint16_t& width, uint16_t& height) -> int {
    uint8_t abpp = bpp, cs = mode, cd = imageCoding_;
    const int r = cmd_->SetFrameBuffer(width, height, abpp, cs, scale, cd,
                                       static_cast<uint16_t>(captureWidth),
                                       static_cast<uint16_t>(captureHeight), rotation);
    if (r < 0) {
      CopyError(*cmd_);
      return r;
    }
    // Any nonzero answer counts as a refusal.
    if (r != 0) {
      KV_SET_ERROR(kErrStartRefused, nullptr, nullptr);
      return kErrStartRefused;
    }
    if (const int c = cmd_->GetDeviceCap(parts_->capRecord); c < 0) {
      CopyError(*cmd_);
      return c;
    }
    // Only from protocol 281 does the refreshed record replace the depth and size. Before that,
    // width and height stay as asked, so the fit always reads as matched.
    if (cmd_->IsProtocolAtLeast281()) {
      actualBpp_ = parts_->capRecord.Abpp();
      width = parts_->capRecord.Width();
      height = parts_->capRecord.Height();
    }
    return 0;
  };

  // The fitting path applies only to screen capture at full screen with the image scaler on.
  // Everything else asks for the receiver's own image size.
  if (imageFile_.empty() && (position & kFullScreenPosition) != 0 && imageScaler_) {
    // One fit, its frame-buffer request and the capability refresh; match: the receiver took the
    // fitted frame as it was asked.
    auto fitAndRequest = [&](int overscanX, int overscanY, bool* match) -> int {
      int fitWidth = 0, fitHeight = 0;
      if (const int r = FitCaptureToDevice(overscanX, overscanY, fitWidth, fitHeight); r < 0) {
        return r;
      }
      // The fit is narrowed to 16 bits, and match compares the answer with the unnarrowed fit.
      auto width = static_cast<uint16_t>(fitWidth), height = static_cast<uint16_t>(fitHeight);
      if (const int r = request(width, height); r < 0) return r;
      *match = width == fitWidth && height == fitHeight;
      return 0;
    };
    bool match = false;
    if (const int r = fitAndRequest(overscanX_, overscanY_, &match); r < 0) return r;
    if (match) {
      // When the receiver took the fitted frame, the image client scales by 1 and no overscan
      // offsets are passed.
      enlargeFactorF_ = 1.0f;
      changed = false;
    } else {
      enlargeFactorF_ = static_cast<float>(enlargeFactor_.load());
      changed = true;
      // The receiver would not take the frame with the overscan border: it is asked for the
      // plain fit instead. The picture is still placed inside the border (changed stays true,
      // so the offsets reach the image client), whatever this second answer says.
      if (overscanX_ > 0 || overscanY_ > 0) {
        if (const int r = fitAndRequest(0, 0, &match); r < 0) return r;
      }
    }
    KV_SET_ERROR(0, nullptr, nullptr);
    return 0;
  }

  // The receiver's image size is requested as it stands, and the enlarge factor and offsets always
  // apply.
  uint16_t width = parts_->capRecord.ImageWidth(), height = parts_->capRecord.ImageHeight();
  if (const int r = request(width, height); r < 0) return r;
  enlargeFactorF_ = static_cast<float>(enlargeFactor_.load());
  changed = true;
  CopyError(*cmd_);
  return GetErrorCode();
}

int QZSClient::StopPlayImage() {
  KV_LOG(LogLevel::kInfo, "StopPlayImage %d", IsBusy() ? 1 : 0);
  // A presentation the receiver started cannot be stopped from here and yields kErrSystemBusy.
  if (deviceStart_) {
    KV_SET_ERROR(kErrSystemBusy, nullptr, nullptr);
    return kErrSystemBusy;
  }
  boost::recursive_mutex::scoped_lock lock(apiLock_);
  if (client_rules::Dropped(*this)) return 0;
  ActivityMonitor::Unregister(this);
  // The image side is always shut down. The receiver is told to stop only while presenting or
  // paused.
  ib_->Stop(false);
  ib_->CloseConnect();
  const int status = GetStatus();
  if (status != kStatusPresenting && status != kStatusPaused) {
    KV_SET_ERROR(0, nullptr, nullptr);
    return 0;
  }
  const int r = cmd_->StopPlayImage(kFullScreenPosition, false);
  if (r < 0) {
    CopyError(*cmd_);
    return r;
  }
  // Answer 0 is refusal. A positive answer is both returned and recorded as the error code.
  if (r == 0) {
    KV_SET_ERROR(kErrStopImageRefused, nullptr, nullptr);
    return kErrStopImageRefused;
  }
  SetError(r, nullptr, nullptr, __LINE__, __FILE__);
  return r;
}

// Only the image client pauses; the first leg stays open, so PlayImage at the same position can
// resume without a conference check.
int QZSClient::PausePlayImage() {
  KV_LOG(LogLevel::kInfo, "PausePlayImage %d", IsBusy() ? 1 : 0);
  boost::recursive_mutex::scoped_lock lock(apiLock_);
  if (client_rules::Dropped(*this)) return 0;
  // The re-sync pauses only to start again at once, unregistered.
  if (!resync_) ActivityMonitor::Unregister(this);
  const int status = GetStatus();
  if (status == kStatusDisconnected) {
    KV_SET_ERROR(kErrNoSession, nullptr, nullptr);
    return kErrNoSession;
  }
  // Pausing when not presenting is a no-op that succeeds.
  if (status != kStatusPresenting) {
    KV_SET_ERROR(0, nullptr, nullptr);
    return 0;
  }
  ib_->Pause();
  CopyError(*ib_);
  return GetErrorCode();
}

int QZSClient::RefreshScreenImage() {
  KV_LOG(LogLevel::kInfo, "RefreshScreenImage %d", IsBusy() ? 1 : 0);
  boost::recursive_mutex::scoped_lock lock(apiLock_);
  if (client_rules::Dropped(*this)) return 0;
  const int status = GetStatus();
  if (status == kStatusDisconnected) {
    KV_SET_ERROR(kErrNoSession, nullptr, nullptr);
    return kErrNoSession;
  }
  // Outside presenting or paused there is nothing to refresh, and the call still succeeds.
  if (status == kStatusPresenting || status == kStatusPaused) ib_->RefreshScreenImage();
  KV_SET_ERROR(0, nullptr, nullptr);
  return 0;
}

int QZSClient::HideScreen() {
  KV_LOG(LogLevel::kInfo, "HideScreen %d", IsBusy() ? 1 : 0);
  boost::recursive_mutex::scoped_lock lock(apiLock_);
  if (client_rules::Dropped(*this)) return 0;
  if (NoSession(__LINE__)) return kErrNoSession;
  // The command channel's hide answer is judged against kErrHideRefused.
  return client_rules::JudgeAnswer(*this, *cmd_, cmd_->HideScreen(kFullScreenPosition),
                                   kErrHideRefused, __LINE__);
}

// This is the position of the latest PlayImage that got past its refusals, including a start that
// then failed in the image client.
uint8_t QZSClient::GetPlayPosition() { return lastPosition_; }

uint8_t QZSClient::GetImageCoding() {
  const int status = GetStatus();
  // Reports 0 unless presenting or paused.
  return status == kStatusPresenting || status == kStatusPaused ? imageCoding_.load() : 0;
}

void QZSClient::OnSendIBError() {}
