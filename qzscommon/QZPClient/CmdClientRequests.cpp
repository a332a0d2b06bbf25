// The command client's requests and their answer readers.

#include <cstring>

#include "CmdClient.h"
#include "CmdPayload.h"
#include "ErrorMessageTable.h"
#include "LogPrint.h"
#include "WireBytes.h"
#include "beamora/base/SystemError.h"
#include "beamora/base/Text.h"
#include "beamora/net/Ipv4Address.h"

namespace base = beamora::base;
namespace net = beamora::net;

namespace {

// These are the request timeouts, in the same unit as ChangeValue's timeoutSeconds parameter,
// which fills the same slot of Request.
constexpr int kTimeout = 10;
constexpr int kPlayVideoTimeout = 35;
constexpr int kStopVideoTimeout = 15;
constexpr int kForwardTimeout = 15;
// Volume 255 is the mute toggle: SetVideoVol sends it without first unmuting, and MuteUnmuteVolume
// sends it to flip the receiver's mute.
constexpr uint8_t kMuteToggle = 255;
// Stands in the log for every login code and password.
constexpr const char* kMasked = "****";

// The range [offset, offset + n) is clipped to the buffer, so a 40-byte buffer with offset 32 and
// n 32 yields 8 bytes, or 16 characters.
std::string Hex(const CmdPayload::Bytes& b, size_t offset, size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = offset; i < offset + n && i < b.size(); ++i) {
    s += digits[b[i] >> 4];
    s += digits[b[i] & 15];
  }
  return s;
}

}  // namespace

// ---- readers (network thread) -------------------------------------------------------------------

int CmdClient::RecvBytes(Bytes& payload, size_t n) {
  // The payload is sized to n before reading and keeps that size even when the read fails.
  payload.resize(n);
  // A zero-length read succeeds with 1 and never touches the channel, so empty bodies count as
  // success.
  if (n == 0) return 1;
  const int r = channel().Recv(payload.data(), static_cast<int>(n));
  if (r == static_cast<int>(n)) return r;
  // A partial read is an error (-1), 0 means the channel closed, and any negative result becomes
  // -1. Callers therefore treat only positive values as success.
  return r > 0 ? -1 : (r == 0 ? 0 : -1);
}

// A good answer is copied into answer_ under answerMutex_, where the requesting thread picks it up
// with TakeAnswer.
int CmdClient::RecvAnswer(Bytes& payload, size_t n) {
  const int r = RecvBytes(payload, n);
  if (r > 0) {
    std::lock_guard<std::mutex> guard(answerMutex_);
    answer_ = payload;
  }
  return r;
}

int CmdClient::Recv1ByteParam(Bytes& payload) {
  const int r = RecvAnswer(payload, 1);
  if (r > 0) KV_LOG(LogLevel::kDebug, "Recv1ByteParam 0x%02X", payload[0]);
  return r;
}

int CmdClient::Recv2ByteParam(Bytes& payload) {
  const int r = RecvAnswer(payload, 2);
  if (r > 0) KV_LOG(LogLevel::kDebug, "Recv2ByteParam 0x%02X 0x%02X", payload[0], payload[1]);
  return r;
}

int CmdClient::Recv4ByteParam(Bytes& payload) {
  const int r = RecvAnswer(payload, 4);
  if (r > 0) {
    KV_LOG(LogLevel::kDebug, "Recv4ByteParam 0x%02X 0x%02X 0x%02X 0x%02X", payload[0], payload[1],
           payload[2], payload[3]);
  }
  return r;
}

// The capability record is parsed straight from the channel and stored in capAnswer_ rather than
// answer_. The payload stays empty, and GetDeviceCap reads the record from there.
int CmdClient::RecvDeviceCapParam(Bytes& payload) {
  payload.clear();
  DeviceCapRecord rec;
  const int r = DeviceCapRecord::Read(
      [this](uint8_t* buffer, int n) { return channel().Recv(buffer, n); }, &rec);
  if (r <= 0) return r;
  KV_LOG(LogLevel::kDebug,
         "RecvDeviceCapParam w:%d h:%d bpp:%d abpp:%d iw:%d ih:%d iabpp:%d fbf:0x%02X "
         "fbf2:0x%02X fbf3:0x%02X max_vol:%d cur_vol:%d fps:%d",
         rec.Width(), rec.Height(), rec.Bpp(), rec.Abpp(), rec.ImageWidth(), rec.ImageHeight(),
         rec.ImageAbpp(), rec.FeatureFlags1(), rec.FeatureFlags2(), rec.FeatureFlags3(),
         rec.MaxVolume(), rec.CurrentVolume(), rec.Fps());
  std::lock_guard<std::mutex> guard(answerMutex_);
  capAnswer_ = std::move(rec);
  return r;
}

int CmdClient::RecvConnectToDeviceThruIPParam(Bytes& payload) {
  KV_LOG(LogLevel::kDebug, "RecvConnectToDeviceThruIPParam");
  return RecvAnswer(payload, ReceiverRecord::kSize);
}

int CmdClient::RecvGetValueParam(Bytes& payload) {
  KV_LOG(LogLevel::kDebug, "RecvGetValueParam");
  return RecvAnswer(payload, CmdPayload::kValueFieldSize);
}

int CmdClient::RecvVideoDurationParam(Bytes& payload) {
  KV_LOG(LogLevel::kDebug, "RecvVideoDurationParam");
  const int r = RecvAnswer(payload, 20);
  if (r > 0) {
    std::lock_guard<std::mutex> guard(answerMutex_);
    // The caller's payload still holds all 20 bytes; only the stored answer is trimmed.
    answer_.resize(4);  // the 16 bytes behind the duration are read and dropped
  }
  return r;
}

int CmdClient::RecvSetFrameBufferParam(Bytes& payload) {
  KV_LOG(LogLevel::kDebug, "RecvSetFrameBufferParam");
  return RecvAnswer(payload, CmdPayload::kFrameBufferSize);
}

// The reply head carries the big-endian body size at offset 0 and is not kept. Only the body
// becomes the answer, so a size of 0 leaves an empty answer with a result of 1.
int CmdClient::RecvForwardMessageReplyParam(Bytes& payload) {
  Bytes head;
  int r = RecvBytes(head, CmdPayload::kForwardReplyHeadSize);
  if (r <= 0) return r;
  const uint32_t size = wire_bytes::GetU32Be(head.data());
  if (size > kMaxForwardBody) {
    KV_LOG(LogLevel::kError, "RecvForwardMessageReplyParam size:%u exceeds %u", size,
           kMaxForwardBody);
    return RefuseFrame();
  }
  KV_LOG(LogLevel::kDebug, "RecvForwardMessageReplyParam size:%d", static_cast<int>(size));
  r = RecvAnswer(payload, size);
  return r;
}

// ---- requests -----------------------------------------------------------------------------------

CmdClient::Bytes CmdClient::TakeAnswer() {
  std::lock_guard<std::mutex> guard(answerMutex_);
  // The answer is moved out, so a second take without a new request does not return the same
  // bytes.
  return std::move(answer_);
}

int CmdClient::Request(uint8_t req, uint8_t ans, const wchar_t* name, const Bytes& payload,
                       int timeout) {
  {
    std::lock_guard<std::mutex> guard(answerMutex_);
    // Clearing first keeps a stale answer from an earlier request from being taken as this one's.
    answer_.clear();
  }
  return RequestCommand(req, ans, name, payload, true, timeout);
}

int CmdClient::AnswerByte(const char* name) {
  const Bytes answer = TakeAnswer();
  // An empty answer reads as 0. The byte is also recorded with SetError, so the error code mirrors
  // what the receiver answered.
  const int byte = answer.empty() ? 0 : answer[0];
  if (name) KV_LOG(LogLevel::kDebug, "%s RET 0x%02X", name, byte);
  SetError(byte, nullptr, nullptr, __LINE__, __FILE__);
  return byte;
}

int CmdClient::AnswerByteRequest(uint8_t req, const wchar_t* name, const char* logName,
                                 const Bytes& payload, int timeout) {
  // The expected answer code is the request code plus one, for example 0x84 gives 0x85. A negative
  // request result is returned without touching the answer.
  int r = Request(req, req + 1, name, payload, timeout);
  if (r < 0) return r;
  return AnswerByte(logName);
}

// On failure the error is recorded and *out is left unchanged.
int CmdClient::LocalAddress(uint32_t* out) {
  net::SocketAddress local;
  const int r = GetLocalAddress(&local);
  if (r < 0) {
    SetError(r, nullptr, nullptr, __LINE__, __FILE__);
    return r;
  }
  *out = local.address;
  return 0;
}

int CmdClient::GetDeviceCap(DeviceCapRecord& caps) {
  KV_LOG(LogLevel::kInfo, "GetDeviceCap");
  RequestLock lock(requestLock_);
  int r = Request(0x80, 0x81, L"GetDeviceCap", {}, kTimeout);
  if (r < 0) return r;
  std::lock_guard<std::mutex> guard(answerMutex_);
  caps = capAnswer_;
  // The three feature-flag bytes are cached in members whenever a capability request succeeds.
  flags1_ = caps.FeatureFlags1();
  flags2_ = caps.FeatureFlags2();
  flags3_ = caps.FeatureFlags3();
  return r;
}

int CmdClient::CopyAnswerRequest(uint8_t req, const wchar_t* name, std::span<uint8_t> out) {
  KV_LOG(LogLevel::kInfo, "%s", base::WideToUtf8(name).c_str());
  RequestLock lock(requestLock_);
  int r = Request(req, static_cast<uint8_t>(req + 1), name, {}, kTimeout);
  if (r < 0) return r;
  Bytes a = TakeAnswer();
  // The answer is copied only when its size matches exactly; otherwise out keeps its old contents
  // while r is still returned.
  if (a.size() == out.size()) std::copy(a.begin(), a.end(), out.begin());
  return r;
}

int CmdClient::GetDeviceStatus(std::array<uint8_t, 2>& out) {
  return CopyAnswerRequest(0x82, L"GetDeviceStatus", out);
}

int CmdClient::Login(const std::string& user, const std::string& code) {
  KV_LOG(LogLevel::kInfo, "Login %s %s", user.c_str(), kMasked);
  RequestLock lock(requestLock_);
  uint32_t local;
  // The payload carries this host's local IPv4 address, so login fails before sending if that
  // address cannot be read.
  if (int r = LocalAddress(&local); r < 0) return r;
  return AnswerByteRequest(0x84, L"Login", nullptr, CmdPayload::Login(user, local, code));
}

int CmdClient::LoginEx(const std::string& user, const std::string& code, uint8_t os, uint8_t app,
                       uint8_t pointInput, uint8_t sidebar, uint32_t version,
                       const std::array<uint8_t, 8>& productId) {
  // The product id is up to 8 bytes, cut at its first NUL, and is used only for the log line.
  const std::string pid(reinterpret_cast<const char*>(productId.data()),
                        strnlen(reinterpret_cast<const char*>(productId.data()), 8));
  KV_LOG(LogLevel::kInfo, "LoginEx %s %s os:%d app:%d poin:%d sb:%d ver:%d pid:%s", user.c_str(),
         kMasked, os, app, pointInput, sidebar, static_cast<int>(version), pid.c_str());
  RequestLock lock(requestLock_);
  uint32_t local;
  if (int r = LocalAddress(&local); r < 0) return r;
  return AnswerByteRequest(
      0x92, L"LoginEx", nullptr,
      CmdPayload::LoginEx(user, local, code, os, app, pointInput, sidebar, version, productId));
}

int CmdClient::StartPlayImage(uint8_t position) {
  KV_LOG(LogLevel::kInfo, "StartPlayImage 0x%02X %d", position, playState_.Get());
  RequestLock lock(requestLock_);
  // The image-playing state is committed only when the answer byte is positive.
  PlayState::Tentative state(playState_, PlayState::kImagePlaying);
  int r = AnswerByteRequest(0x86, L"StartPlayImage", "StartPlayImage", {position});
  if (r > 0) state.Commit();
  return r;
}

int CmdClient::StartPlayAckImage(uint8_t position) {
  KV_LOG(LogLevel::kInfo, "StartPlayAckImage 0x%02X %d", position, playState_.Get());
  RequestLock lock(requestLock_);
  PlayState::Tentative state(playState_, PlayState::kImagePlaying);
  int r = AnswerByteRequest(0x8C, L"StartPlayAckImage", "StartPlayAckImage", {position});
  if (r > 0) state.Commit();
  return r;
}

int CmdClient::StopPlayImage(uint8_t position, bool force) {
  KV_LOG(LogLevel::kInfo, "StopPlayImage 0x%02X %d", position, playState_.Get());
  RequestLock lock(requestLock_);
  // Without force, a stop while no image is active returns 1 and sends nothing.
  if (!force && !playState_.ImageActive()) {
    SetError(1, nullptr, nullptr, __LINE__, __FILE__);
    return 1;
  }
  PlayState::Tentative state(playState_, PlayState::kIdle);
  int r = AnswerByteRequest(0x88, L"StopPlayImage", "StopPlayImage", {position});
  // A timeout is also committed, so a receiver that never answered is treated as stopped.
  if (r > 0 || r == kErrResponseTimeout) state.Commit();
  return r;
}

int CmdClient::CheckNCC() {
  KV_LOG(LogLevel::kInfo, "CheckNCC %d %d", playState_.Get(), ignoreNcc_ ? 1 : 0);
  RequestLock lock(requestLock_);
  // While NCC checks are ignored, the request is not sent and 1 is returned.
  if (ignoreNcc_) {
    SetError(1, nullptr, nullptr, __LINE__, __FILE__);
    return 1;
  }
  return AnswerByteRequest(0x8A, L"CheckNCC", "CheckNCC", {});
}

void CmdClient::SetIgnoreNCC(bool ignore) {
  KV_LOG(LogLevel::kInfo, "SetIgnoreNCC %d", ignore ? 1 : 0);
  ignoreNcc_ = ignore;
}

int CmdClient::ConnectToDeviceThruIP(ReceiverRecord& record) {
  KV_LOG(LogLevel::kInfo, "ConnectToDeviceThruIP");
  RequestLock lock(requestLock_);
  int r = Request(0x90, 0x91, L"ConnectToDeviceThruIP", {}, kTimeout);
  // A failed request leaves the caller's record and the stored version as they were: nothing
  // arrived to convert, and a version we did not read must not decide the capability tests.
  if (r < 0) return r;
  Bytes a = TakeAnswer();
  // The record is parsed and converted before the version is stored. The record's address is then
  // replaced by the channel's peer address when that address can be read.
  record = ReceiverRecord::FromBytes(a.data(), a.size());
  ConvertDeviceInfo(record);
  KV_LOG(LogLevel::kDebug, "DevAnnounce %s %hu %hu %hu %hu", record.VendorText().c_str(),
         record.CommandPort(), record.ImagePort(), record.MediaPort(), record.FourthPort());
  version_ = record.ProtocolVersion();
  net::SocketAddress peer;
  if (channel().PeerAddress(&peer) == 0) record.SetAddress(peer.address);
  // Success returns the client's current error code rather than r.
  return GetErrorCode();
}

int CmdClient::PausePlayImage(uint8_t position) {
  KV_LOG(LogLevel::kInfo, "PausePlayImage 0x%02X %d", position, playState_.Get());
  RequestLock lock(requestLock_);
  PlayState::Tentative state(playState_, PlayState::kImagePaused);
  int r = AnswerByteRequest(0x94, L"PausePlayImage", "PausePlayImage", {position});
  if (r > 0) state.Commit();
  return r;
}

int CmdClient::ChangeValue(const Bytes& key, const Bytes& value, int timeoutSeconds) {
  // The payload's first 32 bytes are the key and the next 32 are the value, which is how the log
  // line splits them.
  const Bytes payload = CmdPayload::ChangeValue(key, value);
  KV_LOG(LogLevel::kInfo, "ChangeValue %s %s", Hex(payload, 0, 32).c_str(),
         Hex(payload, 32, 32).c_str());
  RequestLock lock(requestLock_);
  return AnswerByteRequest(0x96, L"ChangeValue", "ChangeValue", payload, timeoutSeconds);
}

int CmdClient::GetValue(const Bytes& key, std::array<uint8_t, 32>& out, int timeoutSeconds) {
  const Bytes payload = CmdPayload::GetValue(key);
  KV_LOG(LogLevel::kInfo, "GetValue %s", Hex(payload, 0, 32).c_str());
  RequestLock lock(requestLock_);
  int r = Request(0x98, 0x99, L"GetValue", payload, timeoutSeconds);
  if (r < 0) return r;
  Bytes a = TakeAnswer();
  // The value is copied only when exactly 32 bytes arrived.
  if (a.size() == out.size()) std::copy(a.begin(), a.end(), out.begin());
  return r;
}

int CmdClient::ForwardMessage(uint32_t id, const Bytes& body, Bytes* reply, bool dontReply) {
  KV_LOG(LogLevel::kInfo, "ForwardMessage: id=%d, size=%d dontrep=%d", static_cast<int>(id),
         static_cast<int>(body.size()), dontReply ? 1 : 0);
  RequestLock lock(requestLock_);
  // The body limit is checked before anything is sent, using the same kMaxForwardBody that the
  // readers enforce on incoming frames.
  if (body.size() > kMaxForwardBody) {
    SetError(-base::kWsaEMsgSize, nullptr, nullptr, __LINE__, __FILE__);
    return -base::kWsaEMsgSize;
  }
  int r = Request(0xC0, 0xC1, L"ForwardMessage", CmdPayload::ForwardMessage(id, body, dontReply),
                  dontReply ? 0 : kForwardTimeout);
  if (r < 0) return r;
  if (reply && !dontReply) *reply = TakeAnswer();
  return r;
}

int CmdClient::HideScreen(uint8_t flag) {
  KV_LOG(LogLevel::kInfo, "HideScreen");
  RequestLock lock(requestLock_);
  return AnswerByteRequest(0x9C, L"HideScreen", "HideScreen", {flag});
}

int CmdClient::ClearScreen(uint8_t position, int timeoutSeconds) {
  KV_LOG(LogLevel::kInfo, "ClearScreen 0x%02X %d", position, timeoutSeconds);
  RequestLock lock(requestLock_);
  return AnswerByteRequest(0xB6, L"ClearScreen", "ClearScreen", {position}, timeoutSeconds);
}

int CmdClient::TestPort(uint16_t port) {
  KV_LOG(LogLevel::kInfo, "TestPort %hu", port);
  RequestLock lock(requestLock_);
  int r = Request(0x9E, 0x9F, L"TestPort", CmdPayload::TestPort(port), kTimeout);
  if (r < 0) return r;
  Bytes a = TakeAnswer();
  // The result is the second byte of a 2-byte answer; any other size gives 0.
  const int result = a.size() == 2 ? a[1] : 0;
  SetError(result, nullptr, nullptr, __LINE__, __FILE__);
  return result;
}

int CmdClient::MediaRequest(bool audio, uint8_t kind, uint8_t mode, const std::string& url,
                            uint32_t value, bool flag) {
  RequestLock lock(requestLock_);
  Bytes payload =
      audio ? CmdPayload::PlayAudio(url, value, flag) : CmdPayload::PlayVideo(kind, mode, url);
  // An empty payload means the builder rejected the arguments (for example the URL), so nothing is
  // sent.
  if (payload.empty()) {
    SetError(-base::kWsaEInval, base::Utf8ToWide(url).c_str(), nullptr, __LINE__, __FILE__);
    return -base::kWsaEInval;
  }
  PlayState::Tentative state(playState_, PlayState::kMediaPlaying);
  // The medium type and the audio flag are recorded so that RepeatMedia can replay the same kind.
  lastMediaAudio_ = audio;
  if (audio) savedAudioFlag_ = flag;
  preBuf_.Arm();
  const wchar_t* name = audio ? L"PlayAudio" : L"PlayVideo";
  // The audio timeout follows the keep-alive timeout minus 5, so a keep-alive timeout of 30 gives
  // 25. Video uses a fixed 35.
  const int timeout = audio ? alive_.TimeoutSeconds() - 5 : kPlayVideoTimeout;
  int r = Request(audio ? 0xAE : 0xA0, audio ? 0xAF : 0xA1, name, payload, timeout);
  if (r < 0) {
    // BackupError and RestoreError keep the original failure as the reported error across the
    // StopVideo call.
    BackupError();
    if (r == kErrResponseTimeout) {
      // The receiver may still start the medium: tell it to stop. The tail tells whom.
      playState_.Set(PlayState::kMediaPlaying);
      StopVideo(0, url, audio ? Tail{0, 0, 0, 0} : Tail{1, 0, 0, 0});
    }
    RestoreError();
    return r;
  }
  r = AnswerByte(audio ? "PlayAudio" : "PlayVideo");
  // Only an answer byte of exactly 1 commits the playing state and starts the pre-buffer wait,
  // passing along the current mute flag.
  if (r == 1) {
    state.Commit();
    StartPreBufWait(PreBufferWait::kMediaSteps, muted_);
  }
  return r;
}

int CmdClient::PlayVideo(uint8_t kind, uint8_t mode, const std::string& url) {
  KV_LOG(LogLevel::kInfo, "PlayVideo 0x%02X 0x%02X %s %d", kind, mode, url.c_str(),
         playState_.Get());
  return MediaRequest(false, kind, mode, url, 0, false);
}

int CmdClient::PlayAudio(const std::string& url, uint32_t value, bool flag) {
  KV_LOG(LogLevel::kInfo, "PlayAudio %s %d %d", url.c_str(), static_cast<int>(value), flag ? 1 : 0);
  return MediaRequest(true, 0, 0, url, value, flag);
}

int CmdClient::RepeatMedia(const std::string& url) {
  KV_LOG(LogLevel::kInfo, "RepeatMedia");
  // Audio repeats with value 0 and the saved flag; video repeats with kind 0 and mode 3.
  if (lastMediaAudio_) return PlayAudio(url, 0, savedAudioFlag_);
  return PlayVideo(0, 3, url);
}

int CmdClient::StopVideo(uint8_t kind, const std::string& url, const Tail& tail) {
  KV_LOG(LogLevel::kInfo, "StopVideo 0x%02X %s 0x%02X 0x%02X 0x%02X 0x%02X %d", kind, url.c_str(),
         tail[0], tail[1], tail[2], tail[3], playState_.Get());
  RequestLock lock(requestLock_);
  // With no medium active, 1 is returned and nothing is sent.
  if (!playState_.MediaActive()) {
    SetError(1, nullptr, nullptr, __LINE__, __FILE__);
    return 1;
  }
  Bytes payload = CmdPayload::StopVideo(kind, url, tail);
  if (payload.empty()) {
    SetError(-base::kWsaEInval, nullptr, nullptr, __LINE__, __FILE__);
    return -base::kWsaEInval;
  }
  PlayState::Tentative state(playState_, PlayState::kIdle);
  int r = AnswerByteRequest(0xA2, L"StopVideo", "StopVideo", payload, kStopVideoTimeout);
  if (r > 0 || r == kErrResponseTimeout) state.Commit();
  return r;
}

int CmdClient::PauseVideo(uint8_t kind, const std::string& url) {
  KV_LOG(LogLevel::kInfo, "PauseVideo 0x%02X %s %d", kind, url.c_str(), playState_.Get());
  RequestLock lock(requestLock_);
  if (!playState_.MediaActive()) {
    SetError(1, nullptr, nullptr, __LINE__, __FILE__);
    return 1;
  }
  Bytes payload = CmdPayload::PauseVideo(kind, url);
  if (payload.empty()) {
    SetError(-base::kWsaEInval, nullptr, nullptr, __LINE__, __FILE__);
    return -base::kWsaEInval;
  }
  // This toggles the state: a playing medium becomes paused, and any other active state becomes
  // playing.
  PlayState::Tentative state(playState_, playState_.Is(PlayState::kMediaPlaying)
                                             ? PlayState::kMediaPaused
                                             : PlayState::kMediaPlaying);
  int r = AnswerByteRequest(0xA4, L"PauseVideo", "PauseVideo", payload);
  if (r > 0) state.Commit();
  return r;
}

int CmdClient::SetVideoVol(uint8_t volume) {
  KV_LOG(LogLevel::kInfo, "SetVideoVol 0x%02X", volume);
  RequestLock lock(requestLock_);
  // Setting a real volume while muted first unmutes. Volume 255 skips this step, so
  // MuteUnmuteVolume's own call does not loop back into it.
  if (volume != kMuteToggle && muted_) {
    if (int r = MuteUnmuteVolume(); r < 0) return r;
  }
  return AnswerByteRequest(0xA8, L"SetVideoVol", "SetVideoVol", {volume});
}

int CmdClient::MuteUnmuteVolume() {
  KV_LOG(LogLevel::kInfo, "MuteUnmuteVolume %d", muted_ ? 1 : 0);
  RequestLock lock(requestLock_);
  // The receiver is only told to toggle when it is connected and a medium is active; otherwise
  // only the local flag flips.
  if (IsConnected() && playState_.MediaActive()) {
    int r = SetVideoVol(kMuteToggle);
    if (r < 0) return r;
    // A 0 answer means the receiver refused the toggle, so muted_ keeps its value.
    if (r == 0) {
      SetError(kErrSetVideoVolume, nullptr, nullptr, __LINE__, __FILE__);
      return kErrSetVideoVolume;
    }
  }
  muted_ = !muted_;
  // The result is 0 for muted and 1 for unmuted, the same encoding GetMuteState uses.
  const int result = muted_ ? 0 : 1;
  SetError(result, nullptr, nullptr, __LINE__, __FILE__);
  return result;
}

int CmdClient::GetMuteState() {
  KV_LOG(LogLevel::kInfo, "GetMuteState %d", muted_ ? 1 : 0);
  return muted_ ? 0 : 1;
}

int CmdClient::SeekVideo(uint8_t kind, uint32_t position, const std::string& url) {
  KV_LOG(LogLevel::kInfo, "SeekVideo 0x%02X %d %s", kind, static_cast<int>(position), url.c_str());
  RequestLock lock(requestLock_);
  Bytes payload = CmdPayload::SeekVideo(kind, position, url);
  if (payload.empty()) {
    SetError(-base::kWsaEInval, nullptr, nullptr, __LINE__, __FILE__);
    return -base::kWsaEInval;
  }
  // The pre-buffer is armed before the request, and only an answer of 1 starts the seek wait,
  // which never passes the mute flag.
  preBuf_.Arm();
  int r = AnswerByteRequest(0xAA, L"SeekVideo", "SeekVideo", payload);
  if (r == 1) StartPreBufWait(PreBufferWait::kSeekSteps, false);
  return r;
}

namespace {
// The first 4 bytes are read as a big-endian signed value, so FF FF FF FF gives -1. Fewer than 4
// bytes give 0.
int32_t Signed32(const CmdPayload::Bytes& a) {
  return a.size() >= 4 ? static_cast<int32_t>(wire_bytes::GetU32Be(a.data())) : 0;
}
}  // namespace

int CmdClient::SignedValueRequest(uint8_t req, const wchar_t* name, const char* retTag,
                                  const Bytes& payload, int negativeCode) {
  KV_LOG(LogLevel::kInfo, "%s", base::WideToUtf8(name).c_str());
  RequestLock lock(requestLock_);
  int r = Request(req, static_cast<uint8_t>(req + 1), name, payload, kTimeout);
  if (r < 0) return r;
  const int32_t v = Signed32(TakeAnswer());
  KV_LOG(LogLevel::kDebug, "%s %d", retTag, v);
  // A negative value is mapped to negativeCode. GetSenderCount passes 0, so its negative values
  // are returned as they are.
  if (v < 0 && negativeCode != 0) {
    SetError(negativeCode, nullptr, nullptr, __LINE__, __FILE__);
    return negativeCode;
  }
  return v;
}

int CmdClient::GetVideoPos() {
  return SignedValueRequest(0xAC, L"GetVideoPos", "GetVideoPos VPOS_RET", {}, kErrVideoPosition);
}

int CmdClient::GetVideoDuration() {
  // The duration request carries 16 zero bytes as its payload.
  return SignedValueRequest(0xB8, L"GetVideoDuration", "GetVideoDuration VDUR_RET", Bytes(16, 0),
                            kErrVideoDuration);
}

int CmdClient::GetSenderCount() {
  return SignedValueRequest(0xBC, L"GetSenderCount", "GetSenderCount SCNT_RET", {}, 0);
}

int CmdClient::SetFrameBuffer(uint16_t& width, uint16_t& height, uint8_t& abpp, uint8_t& cs,
                              bool scale, uint8_t& cd, uint16_t areaWidth, uint16_t areaHeight,
                              uint8_t rotation) {
  KV_LOG(LogLevel::kInfo,
         "SetFrameBuffer w:%hu h:%hu abpp:%d cs:%d scl:%d cd:%d aw:%hu ah:%hu rot:%d", width,
         height, abpp, cs, scale ? 1 : 0, cd, areaWidth, areaHeight, rotation);
  RequestLock lock(requestLock_);
  int r = Request(0xBA, 0xBB, L"SetFrameBuffer",
                  CmdPayload::SetFrameBuffer(width, height, abpp, cs, scale, cd, areaWidth,
                                             areaHeight, rotation),
                  kTimeout);
  if (r < 0) return r;
  const Bytes a = TakeAnswer();
  // An answer of the wrong size leaves every output unchanged and returns r.
  if (a.size() != CmdPayload::kFrameBufferSize) return r;
  // The answer holds big-endian width and height at offsets 0 and 2, abpp at 4, cs at 5, a status
  // byte at 6 and cd at 7. A nonzero status is returned as the error.
  if (a[6] != 0) {
    SetError(a[6], nullptr, nullptr, __LINE__, __FILE__);
    return a[6];
  }
  width = wire_bytes::GetU16Be(a.data());
  height = wire_bytes::GetU16Be(a.data() + 2);
  abpp = a[4];
  cs = a[5];
  // cd is updated only when the receiver sends a nonzero value.
  if (a[7] != 0) cd = a[7];
  KV_LOG(LogLevel::kDebug, "SetFrameBuffer recv %hu %hu %d %d %d", width, height, abpp, cs, cd);
  SetError(0, nullptr, nullptr, __LINE__, __FILE__);
  return 0;
}

int CmdClient::SupervisorLogin(const std::string& password) {
  KV_LOG(LogLevel::kInfo, "SupervisorLogin %s", kMasked);
  RequestLock lock(requestLock_);
  return AnswerByteRequest(0xB0, L"SupervisorLogin", nullptr,
                           CmdPayload::SupervisorLogin(password));
}

int CmdClient::SetPreBufTime(uint16_t time, bool force, bool flag) {
  RequestLock lock(requestLock_, boost::defer_lock);
  if (force) {
    lock.lock();
  } else {
    // A non-forced call with the same time as the last one sent returns 0 without sending
    // anything.
    if (preBufSent_ && time == lastPreBufTime_) {
      SetError(0, nullptr, nullptr, __LINE__, __FILE__);
      return 0;
    }
    // The activity monitor calls this from its own thread and must never wait for a request.
    if (!lock.try_lock()) {
      SetError(kErrFunctionReentry, L"CmdClient::SetPreBufTime", nullptr, __LINE__, __FILE__);
      return kErrFunctionReentry;
    }
  }
  // The log line sits after the lock, so calls that were skipped or refused write nothing.
  KV_LOG(LogLevel::kInfo, "SetPreBufTime %d %d", time, force ? 1 : 0);
  // The time and the sent flag are recorded before the request goes out, whatever its result.
  lastPreBufTime_ = time;
  preBufSent_ = true;
  return AnswerByteRequest(0x8E, L"SetPreBufTime", nullptr,
                           CmdPayload::SetPreBufTime(time, force, flag));
}

int CmdClient::SetPenAttribute(const std::array<uint8_t, 3>& rgb, uint8_t width) {
  KV_LOG(LogLevel::kInfo, "SetPenAttribute cl:%02X%02X%02X w:%d", rgb[0], rgb[1], rgb[2], width);
  RequestLock lock(requestLock_);
  // The pen attribute is refused locally with kErrReceiverTooOld when the receiver lacks
  // remote-input support.
  if (!SupportsRemoteInput()) {
    SetError(kErrReceiverTooOld, L"SetPenAttribute", nullptr, __LINE__, __FILE__);
    return kErrReceiverTooOld;
  }
  return AnswerByteRequest(0xBE, L"SetPenAttribute", nullptr,
                           CmdPayload::SetPenAttribute(rgb, width));
}

uint16_t CmdClient::GetPreBufTime() const {
  // The result is 0 whenever the receiver does not support a pre-buffer, whatever was last set.
  return SupportsPreBuffer() ? lastPreBufTime_.load() : 0;
}

int CmdClient::GetKey(std::array<uint8_t, 4>& out) {
  // The key is copied only when the answer is exactly 4 bytes.
  return CopyAnswerRequest(0xB2, L"GetKey", out);
}
