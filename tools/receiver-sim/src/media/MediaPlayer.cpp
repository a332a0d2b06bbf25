/*
 * Turns PlayVideo and PlayAudio requests into one background fetch of the whole file in chunks,
 * and StopVideo into stopping it. Play and Stop hold threadMutex_ while Join raises stop_ and
 * waits for the running thread, so at most one Run is alive at a time. Run checks stop_ only
 * between chunk requests, so stopping can wait for the request in flight. When it ends, for any
 * reason, Run appends its Fetch to plays_ under mutex_ and wakes WaitPlays.
 */
#include "MediaPlayer.h"

#include <algorithm>
#include <chrono>

namespace beamora::sim {

namespace {

constexpr uint8_t kNoticeEvent = 0x9A;
constexpr uint8_t kPreBufferDone = 0xB6;
// The url fields of the requests and of the stop event.
constexpr size_t kPlayVideoUrlOffset = 4;
// PlayAudio carries its address in a fixed 256-byte field from offset 4, ended by the first zero
// byte or by the field's end.
constexpr size_t kPlayAudioUrlOffset = 4;
constexpr size_t kPlayAudioUrlField = 256;
constexpr size_t kStopEventUrlField = 256;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

}  // namespace

// Stopping here joins the fetch thread before the members it uses are destroyed.
MediaPlayer::~MediaPlayer() { Stop(); }

void MediaPlayer::OnRequest(uint8_t code, const Bytes& payload) {
  if (code == 0xA0 && payload.size() >= kPlayVideoUrlOffset) {
    // PlayVideo's address length is the little-endian 16-bit value at offsets 2-3, cut to the
    // bytes actually present after offset 4.
    const size_t n = std::min<size_t>(Le16(payload.data() + 2), payload.size() - 4);
    Play(std::string(payload.begin() + kPlayVideoUrlOffset,
                     payload.begin() + static_cast<long>(kPlayVideoUrlOffset + n)));
  } else if (code == 0xAE && payload.size() >= kPlayAudioUrlOffset + kPlayAudioUrlField) {
    const auto begin = payload.begin() + kPlayAudioUrlOffset;
    const auto end = std::find(begin, begin + kPlayAudioUrlField, 0);
    Play(std::string(begin, end));
  } else if (code == 0xA2) {
    Stop();
  }
}

// Join must come before stop_ is cleared: clearing it first could let the previous fetch run on
// beside the new one.
void MediaPlayer::Play(std::string address) {
  std::lock_guard threadLock(threadMutex_);
  Join();
  {
    std::lock_guard lock(mutex_);
    stop_ = false;
  }
  // The address is moved into the thread, so it does not depend on the request's payload staying
  // alive.
  thread_ = std::thread([this, address = std::move(address)] { Run(address); });
}

void MediaPlayer::Stop() {
  std::lock_guard threadLock(threadMutex_);
  Join();
}

// Callers hold threadMutex_; mutex_ is released before joining because Run takes it to check stop_
// and to store its result.
void MediaPlayer::Join() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  if (thread_.joinable()) thread_.join();
}

void MediaPlayer::Run(std::string address) {
  Fetch fetch;
  fetch.address = address;
  const std::optional<MediaAddress> parsed = MediaFetcher::Parse(address);
  if (!parsed) fetch.error = "not a media address";
  uint64_t next = 0;
  bool announced = false;
  // A parse failure skips the loop and is still recorded as an ended play.
  while (parsed) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) {
        fetch.error = "stopped";
        break;
      }
    }
    // Ranges are consecutive: 0-65535, then 65536-131071, each starting where the bytes received
    // so far end.
    HttpReply reply = MediaFetcher::Get(*parsed, next, next + kChunkBytes - 1);
    fetch.statuses.push_back(reply.status);
    // Only 206 Partial Content continues; a 200 carrying the whole file ends the fetch as a
    // failure.
    if (reply.status != 206) {
      fetch.error = "status " + std::to_string(reply.status);
      break;
    }
    fetch.body += reply.body;
    next += reply.body.size();
    // The pre-buffer notice goes out once per play, after the first chunk, on this thread.
    if (!announced) {
      announced = true;
      sendEvent_(kNoticeEvent, {kPreBufferDone});
    }
    // "bytes first-last/size": done once last is the final byte.
    const std::string& range = reply.headers["content-range"];
    const size_t slash = range.rfind('/');
    if (reply.body.empty() || slash == std::string::npos) {
      fetch.error = "no content range";
      break;
    }
    // Example: a 100000-byte file gives 65536 bytes with "bytes 0-65535/100000", then 34464 more;
    // next reaches 100000 and matches the total after the slash.
    if (range.substr(slash + 1) == std::to_string(next)) {
      fetch.complete = true;
      break;
    }
  }
  std::lock_guard lock(mutex_);
  plays_.push_back(std::move(fetch));
  changed_.notify_all();
}

// Counts every ended play since construction, stopped and failed ones included.
bool MediaPlayer::WaitPlays(int count, int timeoutMs) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return static_cast<int>(plays_.size()) >= count; });
}

std::vector<MediaPlayer::Fetch> MediaPlayer::Plays() const {
  std::lock_guard lock(mutex_);
  return plays_;
}

Bytes MediaPlayer::StopEvent(const std::string& url, const std::array<uint8_t, 4>& status) {
  // Layout: kind byte 0 left zero, url length little-endian at 1-2, url in a zero-padded 256-byte
  // field from 3, then the four status bytes, 263 bytes in all; a longer url is cut to 256.
  Bytes b(3 + kStopEventUrlField + 4, 0);
  const size_t n = std::min(url.size(), kStopEventUrlField);
  b[1] = static_cast<uint8_t>(n & 0xFF);
  b[2] = static_cast<uint8_t>(n >> 8);
  std::copy(url.begin(), url.begin() + static_cast<long>(n), b.begin() + 3);
  std::copy(status.begin(), status.end(), b.end() - 4);
  return b;
}

}  // namespace beamora::sim
