// The media half of the client: local video and audio files played by the receiver from this
// PC's media server, the desktop played as a video stream, and the playback controls that
// follow them.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>

#include "ClientRules.h"
#include "ErrorMessageTable.h"
#include "LogPrint.h"
#include "MediaUrls.h"
#include "QZSClient.h"
#include "QZSClientParts.h"
#include "StreamingPort.h"
#include "beamora/base/Text.h"
#include "beamora/base/TickClock.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/net/Socket.h"
#include "beamora/ui/MessagePump.h"

namespace {

namespace net = beamora::net;
using client_rules::Dropped;
using client_rules::JudgeAnswer;

constexpr int kAnswerBusy = 2;
// PlayVideo's kind and mode bytes for a file.
constexpr uint8_t kMediaKind = 0;
constexpr uint8_t kMediaMode = 3;
// TestPort's results that mean "not usable" rather than a failed call.
constexpr int kTestSocketFailed = 10;
constexpr int kTestBindFailed = 20;
constexpr int kTestListenFailed = 30;
constexpr int kTestNotReached = 40;
constexpr int kTestBacklog = 2;
const CmdClient::Tail kStopTail{1, 0, 0, 0};
// PlayVideo's kind byte for the screen stream when the receiver decodes JPEG.
constexpr uint8_t kScreenStreamJpegKind = 0x40;
// The receiver needs a moment to clear its screen before the picture's first blocks.
constexpr int kClearScreenTimeoutSeconds = 5;
// A request another thread has in flight gets this long (1,000 x 30 ms) to finish before the
// picture's requests go out on the same channel.
constexpr int kChannelWaitRounds = 1000;
constexpr uint32_t kChannelWaitMs = 30;
// Tries for a screen-stream port the receiver can reach; after them the last port is used.
constexpr int kScreenPortTries = 10;
// The encoder takes seconds to serve its first picture; the window stays drawn meanwhile
// (150 x 30 ms = 4.5 s).
constexpr int kEncoderStartRounds = 150;
constexpr uint32_t kEncoderStartRoundMs = 30;

// Sets the busy flag for a scope, so re-entrant calls during a blocking step drop out.
class BusyScope {
 public:
  explicit BusyScope(BusyFlag& flag) : flag_(flag) { flag_ = true; }
  ~BusyScope() { flag_ = false; }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  BusyFlag& flag_;
};

// A play request's answer r: a failed request's error is taken over, answer 0 is a refusal,
// answer 2 a receiver busy with something else; 0 when the receiver plays. The error state is
// left for the caller on success.
int JudgePlayAnswer(QZSClient& client, const KVErrorHandler& channel, int r, int line) {
  if (r < 0) {
    client.CopyError(channel);
    return r;
  }
  if (r == 0 || r == kAnswerBusy) {
    const int code = r == 0 ? kErrPlayRefused : kErrDeviceBusy;
    client.SetError(code, nullptr, nullptr, line, __FILE__);
    return code;
  }
  return 0;
}

}  // namespace

uint16_t QZSClient::GetStreamingPort() const {
  return StreamingPort::Current(deviceRecord_.MediaPort());
}

std::string QZSClient::GetMediaAddress() {
  boost::recursive_mutex::scoped_lock lock(apiLock_);
  return mediaAddress_;
}

void QZSClient::EndMediaFile() {
  if (mediaPath_.empty()) return;
  ib_->Stop(false);
  ib_->CloseConnect();
  parts_->fileStream.Stop(mediaPath_.c_str());
  mediaPath_.clear();
  mediaAddress_.clear();
}

int QZSClient::CheckConference() {
  const int ncc = cmd_->CheckNCC();
  if (ncc < 0) {
    CopyError(*cmd_);
    return ncc;
  }
  if (ncc == CmdClient::kNccConference) {
    KV_SET_ERROR(kErrConference, nullptr, nullptr);
    return kErrConference;
  }
  return 0;
}

int QZSClient::PlayVideoFileW(const SharedPath& path, bool findPort, bool transcode) {
  return PlayVideoFileW(path ? path->c_str() : L"", findPort, transcode);
}

int QZSClient::PlayAudioFileW(const SharedPath& path, bool findPort) {
  return PlayAudioFileW(path ? path->c_str() : L"", findPort);
}

int QZSClient::PlayVideoFileW(const wchar_t* path, bool findPort, bool transcode) {
  return PlayMediaFile(path, findPort, transcode, false);
}

int QZSClient::PlayAudioFileW(const wchar_t* path, bool findPort) {
  return PlayMediaFile(path, findPort, false, true);
}

int QZSClient::PlayMediaFile(const wchar_t* path, bool findPort, bool transcode, bool audio) {
  const std::wstring file = path != nullptr ? path : L"";
  const std::string fileText = beamora::base::WideToUtf8(file);
  if (audio) {
    KV_LOG(LogLevel::kInfo, "PlayAudioFileW %s %d %d", fileText.c_str(), findPort ? 1 : 0,
           IsBusy() ? 1 : 0);
  } else {
    KV_LOG(LogLevel::kInfo, "PlayVideoFileW %s %d %d", fileText.c_str(), findPort ? 1 : 0,
           IsBusy() ? 1 : 0);
  }
  boost::recursive_mutex::scoped_lock lock(apiLock_);
  if (Dropped(*this)) return 0;
  if (NoSession(__LINE__)) return kErrNoSession;
  if (file.empty() || !std::ifstream(fileText, std::ios::binary)) {
    KV_SET_ERROR(kErrFileMissing, file.c_str(), nullptr);
    return kErrFileMissing;
  }
  if (int r = CheckConference(); r != 0) return r;
  StopTheOthers(3);
  if (findPort) {
    if (int r = FindVideoPort(3); r < 0) return r;
  }
  const uint16_t port = GetStreamingPort();
  if (int r = parts_->fileStream.Initialize(port, transcode); r != 0) {
    CopyError(parts_->fileStream);
    return r;
  }
  // Only the receiver is handed the address: no other machine may list or fetch the file. A
  // Mediahost that cannot restrict its answers still plays the file, to everybody, as before.
  if (parts_->fileStream.AllowPeer(net::Ipv4ToText(ntohl(connectedAddress_.load()))) != 0) {
    KV_LOG(LogLevel::kWarn, "The media server answers every machine: %d",
           parts_->fileStream.GetErrorCode());
  }
  std::string streamPath;
  {
    // Audio keeps the busy flag off here, as the receiver-side flow always did.
    std::optional<BusyScope> busy;
    if (!audio) busy.emplace(busy_);
    if (int r = parts_->fileStream.Start(file.c_str(), &streamPath); r != 0) {
      CopyError(parts_->fileStream);
      return r;
    }
  }
  addressScratch_ = MakeHttpUrl(streamPath, parts_->localAddress.address, port);
  mediaAddress_ = addressScratch_;
  int r;
  if (audio && cmd_->SupportsPlayAudio()) {
    r = cmd_->PlayAudio(mediaAddress_, 0, captureWindow_.load() != nullptr);
  } else {
    r = cmd_->PlayVideo(kMediaKind, kMediaMode, mediaAddress_);
  }
  if (const int code = JudgePlayAnswer(*this, *cmd_, r, __LINE__); code != 0) {
    // A refused or failed request never leaves the file published.
    parts_->fileStream.Stop(file.c_str());
    mediaAddress_.clear();
    return code;
  }
  mediaPath_ = file;
  mediaProgress_ = 0;
  if (audio && captureWindow_.load() != nullptr && cmd_->IsProtocolAtLeast275()) {
    return ShowPictureBesideAudio();
  }
  KV_SET_ERROR(0, nullptr, nullptr);
  return 0;
}

int QZSClient::ShowPictureBesideAudio() {
  // The audio plays already: every failure here only costs the picture.
  for (int i = 0; i < kChannelWaitRounds && cmd_->IsWaiting(); ++i) {
    beamora::base::Sleep(kChannelWaitMs);
  }
  // The receiver is told the raw blocks the picture comes in, whatever an earlier presentation
  // used.
  imageCoding_ = kCodingRaw;
  bool changed = false;
  if (const int r = ChangeFrameBuffer(kFullScreenPosition, changed); r < 0) return r;
  ib_->Stop(true);
  ib_->CloseConnect();
  cmd_->ClearScreen(kFullScreenPosition, kClearScreenTimeoutSeconds);
  ib_->SetWindowCapture(captureWindow_.load(), captureWindowFlag_.load());
  ib_->Set16BitRGB(parts_->capRecord.PixelFormat() == "565");
  ib_->SetImageFile(nullptr);
  if (ConnectImageChannel() < 0) {
    KV_LOG(LogLevel::kNotice, "No picture beside the audio: image channel %d", ib_->GetErrorCode());
    KV_SET_ERROR(0, nullptr, nullptr);
    return 0;
  }
  // Placed as a full-screen presentation is: the same aspect and overscan rules, in the frame
  // the receiver reports.
  const bool alpha = alpha_ || actualBpp_ == 32;
  const int aspect = overscanX_ > 0 || overscanY_ > 0 ? 0 : aspectMode_.load();
  const int overscanX = changed ? overscanX_.load() : 0;
  const int overscanY = changed ? overscanY_.load() : 0;
  if (ib_->Start(parts_->capRecord.Width(), parts_->capRecord.Height(), parts_->capRecord.Bpp(),
                 kFullScreenPosition, kCodingRaw, alpha, enlargeFactorF_.load(), aspect, overscanX,
                 overscanY) < 0) {
    ib_->CloseConnect();
  }
  KV_SET_ERROR(0, nullptr, nullptr);
  return 0;
}

int QZSClient::StartTvlink(int s1, int s2, int s3, int s4, uint8_t s5, uint8_t s6, bool findPort) {
  KV_LOG(LogLevel::kInfo, "StartTvlink %d %d %d %d %d %d %d %d", s1, s2, s3, s4, s5, s6,
         findPort ? 1 : 0, IsBusy() ? 1 : 0);
  boost::recursive_mutex::scoped_lock lock(apiLock_);
  if (Dropped(*this)) return 0;
  if (NoSession(__LINE__)) return kErrNoSession;
  if (int r = CheckConference(); r != 0) return r;
  StopTheOthers(0);

  std::srand(static_cast<unsigned>(std::time(nullptr)));
  uint16_t port = StreamingPort::FirstScreenStreamPort(std::rand());
  if (findPort) {
    for (int i = 0; i < kScreenPortTries; ++i) {
      const int r = TestPort(port);
      if (r < 0) return r;
      if (r == 0) break;
      port = StreamingPort::Next(port, std::rand());
    }
  }
  {
    BusyScope busy(busy_);
    // Only the receiver may watch the screen.
    parts_->screenStream.SetReceiver(ntohl(connectedAddress_.load()));
    if (parts_->screenStream.Start(s1, s2, s3, s4, port, s5, s6) < 0) {
      CopyError(parts_->screenStream);
      return GetErrorCode();
    }
  }
  for (int i = 0; i < kEncoderStartRounds; ++i) {
    {
      BusyScope busy(busy_);
      beamora::ui::PumpTimerAndPaintMessages();
    }
    beamora::base::Sleep(kEncoderStartRoundMs);
  }
  StopPlayImage();

  addressScratch_ = MakeMmshUrl(port, parts_->localAddress.address);
  const uint8_t kind = HasImageCoding(kCodingJpeg) ? kScreenStreamJpegKind : kMediaKind;
  const int r = cmd_->PlayVideo(kind, kMediaMode, addressScratch_);
  if (const int code = JudgePlayAnswer(*this, *cmd_, r, __LINE__); code != 0) {
    parts_->screenStream.Stop();
    return code;
  }
  screenStreamPort_ = port;
  KV_SET_ERROR(0, nullptr, nullptr);
  return 0;
}

int QZSClient::StopTvlink() {
  KV_LOG(LogLevel::kInfo, "StopTvlink %d", IsBusy() ? 1 : 0);
  boost::recursive_mutex::scoped_lock lock(apiLock_);
  if (Dropped(*this)) return 0;
  if (GetStatus() != kStatusScreenStream) {
    parts_->screenStream.Stop();
    KV_SET_ERROR(0, nullptr, nullptr);
    return 0;
  }
  // The stop names the address the receiver was asked to play.
  addressScratch_ = MakeMmshUrl(screenStreamPort_, parts_->localAddress.address);
  const int r = cmd_->StopVideo(0, addressScratch_, kStopTail);
  if (r > 0) {
    if (const int stopped = parts_->screenStream.Stop(); stopped < 0) {
      CopyError(parts_->screenStream);
      return stopped;
    }
    KV_SET_ERROR(0, nullptr, nullptr);
    return 0;
  }
  parts_->screenStream.Stop();
  if (const int code = cmd_->GetErrorCode(); code != 0) {
    CopyError(*cmd_);
    return code;
  }
  KV_SET_ERROR(kErrStopVideoRefused, nullptr, nullptr);
  return kErrStopVideoRefused;
}

int QZSClient::FindVideoPort(int tries) {
  KV_LOG(LogLevel::kInfo, "FindVideoPort %d", tries);
  if (StreamingPort::Found()) {
    KV_SET_ERROR(0, nullptr, nullptr);
    return 0;
  }
  std::srand(beamora::base::GetTickCount());
  uint16_t port = GetStreamingPort();
  for (int i = 0; i < tries; ++i) {
    const int r = TestPort(port);
    if (r < 0) return r;
    if (r == 0) {
      StreamingPort::SetFound(port);
      KV_SET_ERROR(0, nullptr, nullptr);
      return 0;
    }
    port = StreamingPort::Next(port, std::rand());
  }
  KV_SET_ERROR(kErrNoInboundPort, nullptr, nullptr);
  return kErrNoInboundPort;
}

int QZSClient::TestPort(uint16_t port) {
  int result;
  {
    net::Socket listener = net::Socket::Create(net::SocketType::kTcp);
    if (!listener.valid()) {
      KV_LOG(LogLevel::kWarn, "TestPort init socket failed");
      result = kTestSocketFailed;
    } else if (listener.Bind({net::kAnyAddress, port}) != 0) {
      KV_LOG(LogLevel::kNotice, "TestPort bind port %hu error", port);
      result = kTestBindFailed;
    } else if (listener.Listen(kTestBacklog) != 0) {
      KV_LOG(LogLevel::kWarn, "TestPort listen port %hu error", port);
      result = kTestListenFailed;
    } else {
      const int answer = cmd_->TestPort(port);
      if (answer < 0) {
        CopyError(*cmd_);
        return answer;
      }
      if (answer != 0) {
        KV_LOG(LogLevel::kInfo, "TestPort %hu success", port);
        result = 0;
      } else {
        KV_LOG(LogLevel::kInfo, "TestPort %hu failed", port);
        result = kTestNotReached;
      }
    }
  }
  KV_SET_ERROR(result, nullptr, nullptr);
  return result;
}

void QZSClient::OnStopVideo(const std::string& url, const CmdClient::Tail& status) {
  boost::recursive_mutex::scoped_lock lock(apiLock_);
  // Only the medium the receiver reports is played again, and only while it is still the one
  // this client serves: an address of an earlier file would point at a withdrawn URL.
  if (status[0] == 0 && repeat_.load() && !mediaPath_.empty() && url == mediaAddress_) {
    cmd_->RepeatMedia(mediaAddress_);
    return;
  }
  if (parts_->screenStream.IsRunning()) parts_->screenStream.Stop();
  EndMediaFile();
}

int QZSClient::StopVideoFile() {
  KV_LOG(LogLevel::kInfo, "StopVideoFile %d", IsBusy() ? 1 : 0);
  boost::recursive_mutex::scoped_lock lock(apiLock_);
  if (IsBusy() || mediaPath_.empty()) {
    KV_SET_ERROR(0, nullptr, nullptr);
    return 0;
  }
  const int status = GetStatus();
  if (status == kStatusMediaFile || status == kStatusAudioFile) {
    cmd_->StopVideo(0, mediaAddress_, kStopTail);
    const int code = cmd_->GetErrorCode();
    if (code == 0) {
      KV_SET_ERROR(kErrStopVideoRefused, nullptr, nullptr);
      return kErrStopVideoRefused;
    }
    {
      BusyScope busy(busy_);
      EndMediaFile();
    }
    CopyError(*cmd_);
    return code;
  }
  EndMediaFile();
  KV_SET_ERROR(0, nullptr, nullptr);
  return 0;
}

int QZSClient::PauseResumeVideoFile() {
  KV_LOG(LogLevel::kInfo, "PauseResumeVideoFile %d", GetStatus());
  boost::recursive_mutex::scoped_lock lock(apiLock_);
  if (Dropped(*this)) return 0;
  if (NoSession(__LINE__)) return kErrNoSession;
  const int state = cmd_->GetPlayState();
  if (state != 3 && state != 4) {
    KV_SET_ERROR(0, nullptr, nullptr);
    return 0;
  }
  return JudgeAnswer(*this, *cmd_, cmd_->PauseVideo(0, mediaAddress_), kErrPauseRefused, __LINE__);
}

int QZSClient::SeekVideoFile(int position) {
  KV_LOG(LogLevel::kInfo, "SeekVideoFile %d", position);
  boost::recursive_mutex::scoped_lock lock(apiLock_);
  if (Dropped(*this)) return 0;
  if (NoSession(__LINE__)) return kErrNoSession;
  if (GetStatus() != kStatusMediaFile) {
    KV_SET_ERROR(0, nullptr, nullptr);
    return 0;
  }
  mediaProgress_ = position;
  return JudgeAnswer(*this, *cmd_,
                     cmd_->SeekVideo(0, static_cast<uint32_t>(position), mediaAddress_),
                     kErrSeekRefused, __LINE__);
}

bool QZSClient::IsGetMediaProgress() {
  KV_LOG(LogLevel::kInfo, "IsGetMediaProgress");
  return cmd_->HasCapFlag1Bit1();
}

int QZSClient::GetMediaProgress() {
  KV_LOG(LogLevel::kInfo, "GetMediaProgress %d", IsBusy() ? 1 : 0);
  boost::recursive_mutex::scoped_lock lock(apiLock_);
  if (Dropped(*this)) return mediaProgress_.load();
  const int status = GetStatus();
  if (status != kStatusMediaFile && status != kStatusAudioFile) return 0;
  const int r = cmd_->GetVideoPos();
  if (r < 0) {
    CopyError(*cmd_);
    return r;
  }
  mediaProgress_ = r;
  KV_SET_ERROR(0, nullptr, nullptr);
  return r;
}

int QZSClient::GetMediaDuration() {
  KV_LOG(LogLevel::kInfo, "GetMediaDuration %d", IsBusy() ? 1 : 0);
  boost::recursive_mutex::scoped_lock lock(apiLock_);
  if (Dropped(*this)) return 0;
  const int status = GetStatus();
  if ((status != kStatusMediaFile && status != kStatusAudioFile) || !cmd_->HasCapFlag1Bit2()) {
    return 0;
  }
  const int r = cmd_->GetVideoDuration();
  if (r < 0) {
    CopyError(*cmd_);
    return r;
  }
  KV_SET_ERROR(0, nullptr, nullptr);
  return r;
}

void QZSClient::SetVideoFileRepeat(bool repeat) {
  KV_LOG(LogLevel::kInfo, "SetVideoFileRepeat %d", repeat ? 1 : 0);
  repeat_ = repeat;
}

bool QZSClient::GetVideoFileRepeat() { return repeat_.load(); }

int QZSClient::GetMaxVolLevel() { return parts_->capRecord.head[37]; }

int QZSClient::GetVolLevel() {
  KV_LOG(LogLevel::kInfo, "GetVolLevel %d", IsBusy() ? 1 : 0);
  boost::recursive_mutex::scoped_lock lock(apiLock_);
  if (Dropped(*this)) return parts_->capRecord.head[38];
  if (NoSession(__LINE__)) return kErrNoSession;
  if (int r = cmd_->GetDeviceCap(parts_->capRecord); r < 0) {
    CopyError(*cmd_);
    return r;
  }
  KV_SET_ERROR(0, nullptr, nullptr);
  return parts_->capRecord.head[38];
}

int QZSClient::SetVolLevel(int level) {
  KV_LOG(LogLevel::kInfo, "SetVolLevel %d %d", level, IsBusy() ? 1 : 0);
  boost::recursive_mutex::scoped_lock lock(apiLock_);
  if (Dropped(*this)) return 0;
  if (NoSession(__LINE__)) return kErrNoSession;
  const int status = GetStatus();
  if (status != kStatusMediaFile && status != kStatusAudioFile && status != kStatusScreenStream) {
    KV_SET_ERROR(0, nullptr, nullptr);
    return 0;
  }
  level = std::clamp(level, 0, static_cast<int>(parts_->capRecord.head[37]));
  if (level == parts_->capRecord.head[38]) {
    KV_SET_ERROR(0, nullptr, nullptr);
    return 0;
  }
  const int r = cmd_->SetVideoVol(static_cast<uint8_t>(level));
  if (r < 0) {
    CopyError(*cmd_);
    return r;
  }
  if (r == 0) {
    KV_SET_ERROR(kErrVolumeRefused, nullptr, nullptr);
    return kErrVolumeRefused;
  }
  parts_->capRecord.head[38] = static_cast<uint8_t>(level);
  KV_SET_ERROR(0, nullptr, nullptr);
  return 0;
}

int QZSClient::MuteUnmuteVolume() {
  KV_LOG(LogLevel::kInfo, "MuteUnmuteVolume %d", IsBusy() ? 1 : 0);
  boost::recursive_mutex::scoped_lock lock(apiLock_);
  if (IsBusy()) return GetMuteState();
  const int r = cmd_->MuteUnmuteVolume();
  CopyError(*cmd_);
  return r;
}

int QZSClient::GetMuteState() {
  const int r = cmd_->GetMuteState();
  KV_SET_ERROR(r, nullptr, nullptr);
  return r;
}
