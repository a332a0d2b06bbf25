#pragma once
// The receiver's sound input: listens on the sound port (1688) for the sender's projected PCM
// (Soundbeam's format: a stream header per connection, then packets with a sequence number and
// a time), checks each connection strictly and records what arrived. A malformed header, an
// oversized packet, a header that does not come in time or a run of packets without sound is
// recorded as the connection's error and closes it.
//
// One thread serves the listener and every connection; public calls may come from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beamora/net/Socket.h"

namespace beamora::sim {

struct PcmSinkOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 1688;  // 0 takes a free port (see Port())
  // 0 keeps every sample of a connection (tests look at all of it); otherwise a connection keeps
  // at least its newest keep_bytes and never more than twice that, so a receiver left running
  // for hours does not grow without bound. A bounded sink also keeps only the newest packets'
  // sequence numbers and times, and lets go of what an earlier connection that has closed kept
  // once a later one carries sound.
  size_t keep_bytes = 0;
  // A connection whose stream header has not arrived by then is closed.
  std::chrono::milliseconds header_timeout{10000};
};

// One connection as the sink saw it.
struct PcmStream {
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;
  std::vector<uint32_t> sequences;  // of each packet, in arrival order (the newest, when bounded)
  std::vector<uint32_t> times;      // ms since the video start, of each packet
  uint64_t packets = 0;             // every packet that arrived, kept or not
  std::vector<uint8_t> pcm;         // the packets' samples, joined (the newest, when bounded)
  uint64_t bytes = 0;               // every sample byte that arrived, kept or not
  bool closed = false;              // the connection ended (by the sender or an error)
  std::string error;                // why the sink closed it; empty otherwise
  // A bounded sink judges a closed connection's tone before it lets go of its samples, so its
  // summary still names it: the tail's frequency then, or -1 while the samples are kept.
  int releasedFrequency = -1;
};

class PcmSink {
 public:
  explicit PcmSink(PcmSinkOptions options = {});
  ~PcmSink();
  PcmSink(const PcmSink&) = delete;
  PcmSink& operator=(const PcmSink&) = delete;

  // Binds and starts serving: 0 or a negated system error.
  int Start();
  void Stop();
  uint16_t Port() const { return port_; }

  std::vector<PcmStream> Streams() const;
  // Waits until done(streams) holds or timeout passes; returns its last answer.
  bool WaitFor(const std::function<bool(const std::vector<PcmStream>&)>& done,
               std::chrono::milliseconds timeout) const;

  // The strongest frequency (Hz, in 10 Hz steps from 50 Hz to a quarter of rate) of one channel
  // of 16-bit interleaved PCM; 0 for silence or too few samples.
  static int DominantFrequency(const std::vector<uint8_t>& pcm, uint32_t rate, uint16_t channels,
                               uint16_t channel = 0);
  // DominantFrequency of channel 0 over the newest two seconds a stream holds (its figure from
  // before its samples were let go, when they were).
  static int TailFrequency(const PcmStream& stream);

 private:
  struct Connection;
  void Run();
  // Parses what a connection has buffered; false when it must be closed.
  bool Consume(Connection& c, PcmStream& stream);
  // Bounded: what closed connections before index kept, once index carries sound.
  void ReleaseEarlier(size_t index);

  PcmSinkOptions options_;
  beamora::net::Socket listener_;
  uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<PcmStream> streams_;  // guarded by mutex_
  bool stop_ = false;               // guarded by mutex_
  std::thread thread_;
};

}  // namespace beamora::sim
