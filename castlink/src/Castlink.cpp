/*
 * Castlink's public calls: each logs its name and then hands off to KVDController. Transport and
 * volume changes go through the controller's Send helpers. Getters read the volume, mute and
 * progress values that the controller's threads keep up to date. Every call that needs a renderer
 * checks HasRenderer first and otherwise returns NoRenderer's code, which is the control point's
 * error when one is stored. ConnectOpen stores the target address and starts the login loop, which
 * selects the renderer whose host matches it. MediaSourceByURI and SetMediaInfoParas supply the
 * address and the media facts used to build its DIDL-Lite metadata.
 */
#include "Castlink.h"

#include <beamora/base/Text.h>

#include <cstring>

#include "CastlinkLog.h"

using namespace castlink;

Castlink::Castlink() { CASTLINK_LOG("======== Castlink Constructor ========"); }

Castlink::~Castlink() = default;

int Castlink::ConnectOpen(char* ip) {
  CASTLINK_LOG("======== ConnectOpen IP: %s ========", ip ? ip : "");
  // Without a control point the address is still kept: the login loop tries again to make it.
  const int attached = AttachControlPoint();
  {
    std::lock_guard<std::mutex> hold(renderer_lock_);
    bound_ = true;
    // Clearing the selection drops the previous renderer, so HasRenderer stays false until the
    // login loop matches the new target.
    selected_ = Selected{};
    // The address keeps at most 31 characters. SetMainDMRRenderer selects only a renderer whose
    // host equals this text exactly.
    target_ = std::string(ip ? ip : "").substr(0, 31);
    bound_ = false;
  }
  // StartLoginLoop makes the thread only once. The poke wakes a search that is already asleep, so
  // it tries the new target at once.
  StartLoginLoop();
  PokeLoginLoop();
  return attached;
}

int Castlink::ConnectClose() {
  CASTLINK_LOG("======== ConnectClose ========");
  std::lock_guard<std::mutex> hold(renderer_lock_);
  // With an empty target no renderer's host can match, and bound_ set to true keeps the login loop
  // in its 3 s idle rounds instead of searching.
  target_.clear();
  bound_ = true;
  selected_ = Selected{};
  return 0;
}

int Castlink::Play() {
  CASTLINK_LOG("======== Play ========");
  return SendPlay();
}

int Castlink::Stop() {
  CASTLINK_LOG("======== Stop ========");
  return SendStop();
}

int Castlink::PauseResume() {
  CASTLINK_LOG("======== PauseResume ========");
  if (!HasRenderer()) return NoRenderer();
  // The numbers are GetPlayState's: 2 (paused) resumes with Play and 0 (playing) pauses. Stopped,
  // transitioning, no media or an unnamed state give -1.
  const int state = GetPlayState();
  if (state == 2) return SendPlay();
  if (state == 0) return SendPause();
  return -1;
}

int Castlink::GetMaxVolLevel() {
  CASTLINK_LOG("======== GetMaxVolLevel ========");
  return HasRenderer() ? volume_maximum_.load() : NoRenderer();
}

int Castlink::GetMinVolLevel() {
  CASTLINK_LOG("======== GetMinVolLevel ========");
  return HasRenderer() ? volume_minimum_.load() : NoRenderer();
}

int Castlink::GetVolLevel() {
  CASTLINK_LOG("======== GetVolLevel ========");
  return HasRenderer() ? volume_level_.load() : NoRenderer();
}

int Castlink::SetVolLevel(int level) {
  CASTLINK_LOG("======== SetVolLevel %d ========", level);
  return SendSetVolume(level);
}

int Castlink::SetMuteState() {
  CASTLINK_LOG("======== SetMuteState ========");
  if (!HasRenderer()) return NoRenderer();
  if (mute_state_ == kCastlinkNotSupported) return kCastlinkNotSupported;
  // Toggles: a renderer whose mute_state_ is not 1 is sent mute=true, a muted one mute=false. The
  // answer handler then flips mute_state_ on success.
  return SendSetMute(mute_state_ != 1);
}

int Castlink::GetMuteState() {
  CASTLINK_LOG("======== GetMuteState ========");
  if (!HasRenderer()) return NoRenderer();
  if (mute_state_ == kCastlinkNotSupported) return kCastlinkNotSupported;
  return mute_state_ != 1 ? 1 : 0;
}

int Castlink::SeekMediaFile(int seconds) {
  CASTLINK_LOG("======== SeekMediaFile Seek Time: %d ========", seconds);
  if (!HasRenderer()) return NoRenderer();
  const int result = SendSeek(seconds);
  if (result != 0) return result;
  StopTimer timer;
  // After a seek succeeds, waits at most 5 rounds of 400 ms (about 2 s) for the polled position to
  // come within 3 s of the target. For example, a seek to 120 ends early once the position reads
  // 118. The result stays 0 either way.
  for (int sleeps = 0; sleeps < 5; ++sleeps) {
    if (std::abs(seconds - static_cast<int>(progress_->position.load())) < 3) break;
    if (pump_) pump_();
    timer.Sleep(std::chrono::milliseconds(400));
  }
  return 0;
}

unsigned int Castlink::GetMediaProgress() {
  CASTLINK_LOG("======== GetMediaProgress ========");
  // A failure code comes back through the unsigned type, so -6528904 reads as 4288438392.
  return HasRenderer() ? progress_->position.load() : static_cast<unsigned>(NoRenderer());
}

unsigned int Castlink::GetMediaDuration() {
  CASTLINK_LOG("======== GetMediaDuration ========");
  // WaitMediaDuration prefers a duration given through SetMediaInfoParas. Otherwise it waits up to
  // about 2.5 s for playing and returns the polled track duration.
  return HasRenderer() ? WaitMediaDuration() : static_cast<unsigned>(NoRenderer());
}

int Castlink::MediaSourceByURI(wchar_t* uri, int mediaType) {
  // A null address counts as empty. The length check below counts UTF-8 bytes, not wide
  // characters.
  const std::string narrow = beamora::base::WideToUtf8(uri ? uri : L"");
  CASTLINK_LOG("======== MediaSourceByURI File: %s Media Type:%d ========", narrow.c_str(),
               mediaType);
  if (!HasRenderer()) return NoRenderer();
  // The address is kept in 127 bytes; a longer one is refused rather than cut, since a cut
  // address names another file.
  if (narrow.size() > kMaxMediaUriBytes) {
    CASTLINK_LOG("======== The media URI is longer than %zu bytes ========", kMaxMediaUriBytes);
    return -1;
  }
  std::string metaData;
  // The DIDL-Lite description is built from media_, the facts given through SetMediaInfoParas. If
  // it cannot be built, the address is refused.
  if (!GenerateMetaData(media_, narrow, &metaData)) return -1;
  return SendSetAVTransportURI(narrow, metaData);
}

int Castlink::GetPlayState() {
  CASTLINK_LOG("======== GetPlayState ========");
  if (!HasRenderer()) return NoRenderer();
  const std::string name = GetTransportStateName();
  // The returned numbers come from these pairs, not from the state's index in the controller's
  // name table. A name not listed, such as the empty name of an unnamed state, gives -1.
  const std::pair<const char*, int> states[] = {{"AVRCP_PLAYING", 0},   {"AVRCP_STOPPED", 1},
                                                {"AVRCP_PAUSED", 2},    {"AVRCP_TRANSITIONING", 3},
                                                {"AVRCP_RECORDING", 4}, {"AVRCP_NO_MEDIA", 5},
                                                {"AVRCP_UNKNOWN", 6}};
  for (const auto& [text, value] : states) {
    if (name == text) return value;
  }
  return -1;
}

void Castlink::SetMediaInfoParas(unsigned int duration, int size, int bitrate) {
  // Durations above 2147483647 are clamped so media_.duration stays nonnegative. WaitMediaDuration
  // uses it only when it is above 0.
  media_.duration = static_cast<int>(std::min(duration, 2147483647u));
  media_.size = size;
  media_.bitrate = bitrate;
}
