/*
 * Routes the client's playback, volume and status operations to a DLNA renderer through Castlink
 * once rendererFound_ is set, and to the plain QZSClient operations otherwise. Three atomic flags
 * carry the state. rendererFound_ is set by Castlink's finding callback and cleared when the DLNA
 * session or the receiver's connection ends. mediaActive_ marks a file of ours playing, and
 * paused_ follows successful pause toggles. Castlink's stop and disconnect callbacks become the
 * client's OnStopVideo through RaiseStopVideo. LoginImpl opens the DLNA session before the
 * ordinary login.
 */
#include "DlnaBmrSender.h"

#include <arpa/inet.h>

#include <fstream>

#include "CmdClient.h"
#include "ErrorMessageTable.h"
#include "LogPrint.h"
#include "MessagePump.h"
#include "beamora/base/Text.h"
#include "beamora/net/Ipv4Address.h"

namespace {

// The first status byte of a stop: 0 ended by itself (no error), 2 stopped by a failure.
constexpr uint8_t kStopEnded = 0;
// Castlink stop reasons -1 and -3 map to kStopEnded, and every other reason maps to kStopFailed.
constexpr uint8_t kStopFailed = 2;
constexpr int kStopReasonEnded = -1;
constexpr int kStopReasonTakenOver = -3;

}  // namespace

DlnaBmrSender::DlnaBmrSender() {
  // Castlink's waits keep the owner's window responsive, as every other wait of the client does.
  SetMessagePump([] { PumpAllMessages(); });
}

DlnaBmrSender::~DlnaBmrSender() {
  StopCallbacks();
  Shutdown();
}

template <typename Call>
int DlnaBmrSender::WhileBusy(Call call) {
  busyFlag() = true;
  const int result = call();
  busyFlag() = false;
  return result;
}

// Records the code with no texts and this file's name, and returns it so callers can write return
// Record(...).
int DlnaBmrSender::Record(int value, int line) {
  SetError(value, nullptr, nullptr, line, __FILE__);
  return value;
}

void DlnaBmrSender::RaiseStopVideo(uint8_t reason) {
  OnStopVideo(std::string(), CmdClient::Tail{reason, 0, 0, 0});
}

// Castlink's callbacks.

int DlnaBmrSender::OnDisconnect(int) {
  // A disconnect during our playback is reported as a failed stop before OnDlnaDisconnect clears
  // the flags.
  if (rendererFound_ && mediaActive_) RaiseStopVideo(kStopFailed);
  OnDlnaDisconnect();
  return 0;
}

int DlnaBmrSender::OnStop(int reason) {
  KV_LOG(LogLevel::kInfo, "OnStop %d %d %d", reason, mediaActive_ ? 1 : 0, rendererFound_ ? 1 : 0);
  // exchange clears the flag and yields its old value, so a stop with no file of ours active
  // raises nothing, and of two concurrent stops only one raises.
  if (!mediaActive_.exchange(false)) return 0;
  if (rendererFound_) {
    // For example, reason -3 gives status byte 0 and reason 5 gives status byte 2.
    const bool ended = reason == kStopReasonEnded || reason == kStopReasonTakenOver;
    RaiseStopVideo(ended ? kStopEnded : kStopFailed);
  }
  return 0;
}

int DlnaBmrSender::OnFindingTheDMRByIP() {
  KV_LOG(LogLevel::kInfo, "OnFindingTheDMRByIP");
  rendererFound_ = true;
  return 0;
}

void DlnaBmrSender::OnDMRAdded(char*, char*) {}

void DlnaBmrSender::SetMediaInfoParas(unsigned int duration, int size, int bitrate) {
  Castlink::SetMediaInfoParas(duration, size, bitrate);
}

void DlnaBmrSender::OnDlnaDisconnect() {
  KV_LOG(LogLevel::kInfo, "OnDlnaDisconnect");
  paused_ = false;
  mediaActive_ = false;
  rendererFound_ = false;
}

int DlnaBmrSender::PlayMediaFileW(const wchar_t* path, int mediaType, bool findPort, bool) {
  const std::wstring file = path != nullptr ? path : L"";
  const std::string fileText = beamora::base::WideToUtf8(file);
  KV_LOG(LogLevel::kInfo, "PlayMediaFileW %s %d %d", fileText.c_str(), findPort ? 1 : 0,
         IsBusy() ? 1 : 0);
  boost::recursive_mutex::scoped_lock lock(apiLock());
  // The message pump may re-enter on this thread through the recursive lock, so a call made while
  // a Castlink step runs is turned away here with result 0.
  if (IsBusy()) return Record(0, __LINE__);
  if (QZSClient::GetStatus() == kStatusDisconnected) return Record(kErrNoSession, __LINE__);
  // The stream is opened only to prove the file is readable, and it closes at the end of the
  // expression.
  if (file.empty() || !std::ifstream(fileText, std::ios::binary)) {
    KV_SET_ERROR(kErrFileMissing, file.c_str(), nullptr);
    return kErrFileMissing;
  }
  const int ncc = cmd().CheckNCC();
  // A receiver in conference mode refuses renderer playback too.
  if (ncc == CmdClient::kNccConference) return Record(kErrConference, __LINE__);
  if (ncc < 0) {
    CopyError(cmd());
    return ncc;
  }
  StopTheOthers(3);
  if (findPort) {
    if (const int r = FindVideoPort(3); r < 0) return r;
  }
  // The renderer fetches from the address the receiver would: this PC's end of the session.
  const std::string localIp = beamora::net::Ipv4ToText(localAddress().address);
  const uint16_t port = GetStreamingPort();
  // Both Castlink steps run with the busy flag set, so any re-entrant call during them stops at
  // the IsBusy check above.
  if (const int r = WhileBusy(
          [&] { return MediaSourceByLocalFile(file.c_str(), localIp.c_str(), port, mediaType); });
      r != 0) {
    return Record(r, __LINE__);
  }
  if (const int r = WhileBusy([&] { return Castlink::Play(); }); r != 0) {
    return Record(r, __LINE__);
  }
  // Set only after Play succeeded, so OnStop and GetStatus ignore a failed attempt.
  mediaActive_ = true;
  paused_ = false;
  return Record(0, __LINE__);
}

// QZSClient's operations.

int DlnaBmrSender::GetMaxVolLevel() {
  if (!rendererFound_) return QZSClient::GetMaxVolLevel();
  // Castlink is queried twice, once for the recorded result code and once for the return value.
  Record(Castlink::GetMaxVolLevel(), __LINE__);
  return Castlink::GetMaxVolLevel();
}

int DlnaBmrSender::GetVolLevel() {
  if (!rendererFound_) return QZSClient::GetVolLevel();
  Record(Castlink::GetVolLevel(), __LINE__);
  return Castlink::GetVolLevel();
}

int DlnaBmrSender::SetVolLevel(int level) {
  if (!rendererFound_) return QZSClient::SetVolLevel(level);
  return Record(WhileBusy([&] { return Castlink::SetVolLevel(level); }), __LINE__);
}

int DlnaBmrSender::MuteUnmuteVolume() {
  if (!rendererFound_) return QZSClient::MuteUnmuteVolume();
  return Record(WhileBusy([&] { return SetMuteState(); }), __LINE__);
}

int DlnaBmrSender::GetMuteState() {
  if (!rendererFound_) return QZSClient::GetMuteState();
  Record(Castlink::GetMuteState(), __LINE__);
  return Castlink::GetMuteState();
}

int DlnaBmrSender::PlayVideoFileW(const wchar_t* path, bool findPort, bool) {
  // The trailing flag is dropped in both modes: QZSClient gets false, and PlayMediaFileW does not
  // read its last argument.
  if (!rendererFound_) return QZSClient::PlayVideoFileW(path, findPort, false);
  return PlayMediaFileW(path, kMediaVideo, findPort, false);
}

int DlnaBmrSender::PlayAudioFileW(const wchar_t* path, bool findPort) {
  if (!rendererFound_) return QZSClient::PlayAudioFileW(path, findPort);
  return PlayMediaFileW(path, kMediaAudio, findPort, false);
}

bool DlnaBmrSender::IsGetMediaProgress() {
  // In DLNA mode progress is always reported as available.
  return rendererFound_ ? true : QZSClient::IsGetMediaProgress();
}

int DlnaBmrSender::GetMediaProgress() {
  if (!rendererFound_) return QZSClient::GetMediaProgress();
  Record(static_cast<int>(Castlink::GetMediaProgress()), __LINE__);
  return static_cast<int>(Castlink::GetMediaProgress());
}

int DlnaBmrSender::GetMediaDuration() {
  if (!rendererFound_) return QZSClient::GetMediaDuration();
  Record(static_cast<int>(Castlink::GetMediaDuration()), __LINE__);
  return static_cast<int>(Castlink::GetMediaDuration());
}

int DlnaBmrSender::StopVideoFile() {
  if (!rendererFound_) return QZSClient::StopVideoFile();
  // Castlink is asked to stop only while a file of ours is active, and its result is ignored, so
  // the call reports 0.
  if (mediaActive_) {
    WhileBusy([&] { return Castlink::Stop(); });
    mediaActive_ = false;
  }
  return Record(0, __LINE__);
}

int DlnaBmrSender::PauseResumeVideoFile() {
  if (!rendererFound_) return QZSClient::PauseResumeVideoFile();
  const int r = WhileBusy([&] { return PauseResume(); });
  // paused_ flips only when PauseResume returned 0, which keeps it in step with the renderer.
  if (r == 0) paused_ = !paused_;
  return Record(r, __LINE__);
}

int DlnaBmrSender::SeekVideoFile(int seconds) {
  if (!rendererFound_) return QZSClient::SeekVideoFile(seconds);
  return Record(WhileBusy([&] { return SeekMediaFile(seconds); }), __LINE__);
}

int DlnaBmrSender::GetStatus() {
  // Paused playback reports kStatusAudioFile, and running playback reports kStatusMediaFile.
  if (rendererFound_ && mediaActive_) return paused_ ? kStatusAudioFile : kStatusMediaFile;
  return QZSClient::GetStatus();
}

void DlnaBmrSender::OnConnectClose() {
  // ConnectClose goes to Castlink only when a renderer was found, and the flags are cleared either
  // way.
  if (rendererFound_) ConnectClose();
  paused_ = false;
  mediaActive_ = false;
  rendererFound_ = false;
}

int DlnaBmrSender::LoginImpl(bool supervisor, uint32_t ip, const char* user, const char* code) {
  // ip arrives in network order and is turned into host order for the text, and the DLNA session
  // opens before the receiver login.
  std::string address = beamora::net::Ipv4ToText(ntohl(ip));
  ConnectOpen(address.data());
  return QZSClient::LoginImpl(supervisor, ip, user, code);
}
