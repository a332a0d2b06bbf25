#pragma once
// The receiver's player for media files the sender serves: takes the address of a PlayVideo
// (0xA0) or PlayAudio (0xAE) request, fetches the whole file with consecutive Range requests of
// kChunkBytes, reports pre-buffering done (event 0x9A, byte 0xB6) once the first chunk arrived,
// and keeps what it fetched for exact comparison. StopVideo (0xA2) ends the fetch.
//
// Threads: OnRequest comes on the command connection's thread; the fetch runs on a thread of
// its own, joined by the next play, by Stop and by the destructor. sendEvent is called on the
// fetch thread and must stay callable until Stop returned.

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MediaFetcher.h"
#include "SimTypes.h"

namespace beamora::sim {

class MediaPlayer {
 public:
  static constexpr size_t kChunkBytes = 64 * 1024;
  using SendEvent = std::function<void(uint8_t code, Bytes payload)>;

  explicit MediaPlayer(SendEvent sendEvent) : sendEvent_(std::move(sendEvent)) {}
  ~MediaPlayer();
  MediaPlayer(const MediaPlayer&) = delete;
  MediaPlayer& operator=(const MediaPlayer&) = delete;

  void OnRequest(uint8_t code, const Bytes& payload);
  void Stop();

  struct Fetch {
    std::string address;        // as the request carried it
    std::vector<int> statuses;  // one per Range request
    std::string body;           // the bytes fetched, in order
    bool complete = false;      // the whole file arrived
    std::string error;          // why it ended early
  };
  // Waits until count plays have ended (complete or failed); false on time-out.
  bool WaitPlays(int count, int timeoutMs);
  std::vector<Fetch> Plays() const;

  // The payload of the receiver's stop event (0xA2): kind 0, the url, the four status bytes.
  static Bytes StopEvent(const std::string& url, const std::array<uint8_t, 4>& status);

 private:
  void Play(std::string address);
  void Run(std::string address);
  void Join();

  SendEvent sendEvent_;
  std::thread thread_;  // OnRequest's caller and Stop only
  std::mutex threadMutex_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Fetch> plays_;  // guarded by mutex_
  bool stop_ = false;         // guarded by mutex_
};

}  // namespace beamora::sim
