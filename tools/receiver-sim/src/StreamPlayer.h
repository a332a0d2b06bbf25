#pragma once
// The receiver's media player, as far as tests need it: fetches the address the sender asked the
// receiver to play and decodes its video, keeping the count of decoded frames and the last
// picture. The screen-to-video stream's "mmsh://a.b.c.d:port" address is fetched over HTTP (the
// stand-in encoders serve HTTP), with the zero-padded address bytes read as decimal.
//
// Threads: Play and Stop from any thread; decoding runs on a thread of its own.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace beamora::sim {

class StreamPlayer {
 public:
  struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3 bytes, rows top-down
  };

  StreamPlayer() = default;
  ~StreamPlayer();
  StreamPlayer(const StreamPlayer&) = delete;
  StreamPlayer& operator=(const StreamPlayer&) = delete;

  // The URL a media address is fetched from: "mmsh://" becomes "http://" with the host's four
  // numbers as decimal; "http://" stays. nullopt for anything else or a malformed address.
  static std::optional<std::string> FetchUrl(const std::string& mediaAddress);

  // Starts fetching and decoding address (a running play is stopped first). False when the
  // address is not one FetchUrl takes.
  bool Play(const std::string& mediaAddress);
  void Stop();

  int FramesDecoded() const { return frames_.load(); }
  // Waits until at least count frames were decoded; false on time-out or when the stream ended.
  bool WaitFrames(int count, std::chrono::milliseconds timeout);
  std::optional<Picture> LastPicture() const;
  // Why the last play ended early (empty while it runs or when stopped).
  std::string Error() const;

 private:
  void Run(std::string url);
  void Finish(std::string error);

  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> frames_{0};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool ended_ = false;
  std::string error_;
  std::optional<Picture> last_;
};

}  // namespace beamora::sim
