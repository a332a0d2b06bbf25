/*
 * Checks the start arguments, opens a recorder on the default sink's monitor, and gives a
 * Projection to one thread that connects, sends the stream header, then reads a packet of PCM at a
 * time, stamps it with a sequence number and time, and sends it. After a failed send the thread
 * closes the socket and reconnects. Stop sets the flag under the mutex, shuts the socket down to
 * break a blocked send, wakes the reconnect wait and joins. g_control serialises start and stop,
 * and the video start tick is read once per start.
 */
#include "soundbeam/Soundbeam.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "beamora/audio/PulseRecorder.h"
#include "beamora/base/TickClock.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/net/Socket.h"
#include "soundbeam/SoundbeamWire.h"

namespace {

using beamora::net::Socket;

// Used both as the connect timeout and as the pause between connect attempts.
constexpr uint32_t kReconnectMs = 500;
constexpr uint32_t kSendTimeoutMs = 2000;

// The fields above the mutex are set before the thread starts; only stop and socket are shared
// across threads afterwards.
struct Projection {
  beamora::net::SocketAddress receiver;
  int rate = 0, channels = 0;
  size_t packetBytes = 0;
  std::unique_ptr<beamora::audio::PulseRecorder> recorder;
  uint32_t startTick = 0;

  std::mutex mutex;
  std::condition_variable stopped;
  bool stop = false;
  Socket socket;  // guarded by mutex while it is replaced or shut down
  std::thread thread;

  bool Stopping() {
    std::lock_guard lock(mutex);
    return stop;
  }

  // Connects and sends the stream header; false when stopping.
  bool Connect() {
    for (;;) {
      Socket s = Socket::Create(beamora::net::SocketType::kTcp);
      if (s.valid() && ConnectWithin(s, kReconnectMs)) {
        s.SetNoDelay(true);
        s.SetSendTimeout(kSendTimeoutMs);
        uint8_t header[soundbeam::kStreamHeaderSize] = {};
        std::memcpy(header, soundbeam::kMagic, 4);
        soundbeam::PutU16(header + 4, soundbeam::kVersion);
        soundbeam::PutU16(header + 6, static_cast<uint16_t>(channels));
        soundbeam::PutU32(header + 8, static_cast<uint32_t>(rate));
        soundbeam::PutU16(header + 12, 16);
        if (SendAll(s, header, sizeof header)) {
          std::lock_guard lock(mutex);
          // Checked under the lock Stop takes, so a socket connected after Stop ran is dropped
          // rather than left open and never shut down.
          if (stop) return false;
          socket = std::move(s);
          return true;
        }
      }
      std::unique_lock lock(mutex);
      // The wait returns true only once stop is set; on a timeout the loop tries again.
      if (stopped.wait_for(lock, std::chrono::milliseconds(kReconnectMs), [&] { return stop; })) {
        return false;
      }
    }
  }

  // A connect that neither succeeds nor fails within ms is given up, so Stop never waits on
  // an unreachable receiver.
  bool ConnectWithin(Socket& s, uint32_t ms) {
    // Non-blocking makes Connect return at once with the attempt in progress, so poll can bound
    // the wait.
    if (s.SetNonBlocking(true) != 0) return false;
    int r = s.Connect(receiver);
    if (r != 0) {
      pollfd fd{s.fd(), POLLOUT, 0};
      // A poll result of 0 (timeout) or -1 (error) both give up this attempt.
      if (poll(&fd, 1, static_cast<int>(ms)) != 1) return false;
      // Writability only means the attempt ended; the socket's own result says whether it
      // succeeded.
      r = s.ConnectResult();
    }
    // Blocking mode is restored so that sends are bounded by the send timeout instead of returning
    // early.
    return r == 0 && s.SetNonBlocking(false) == 0;
  }

  static bool SendAll(Socket& s, const uint8_t* data, size_t size) {
    while (size > 0) {
      const int n = s.Send(data, size);
      // Zero or negative covers an error, a send timeout and a socket shut down by Stop.
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }

  void Run() {
    beamora::net::BlockSigpipeOnThisThread();
    std::vector<uint8_t> packet(soundbeam::kPacketHeadSize + packetBytes);
    // One packet's length in ms, truncated: 4096 bytes at 44100 Hz stereo gives 4096000 / 176400 =
    // 23.
    const uint32_t packetMs =
        static_cast<uint32_t>(packetBytes * 1000 / (size_t(rate) * channels * 2));
    uint32_t sequence = 0;
    bool connected = false;
    while (!Stopping()) {
      if (!connected) {
        // Sound recorded while no receiver listens is dropped, not queued: the projection is
        // live.
        connected = Connect();
        if (!connected) break;
      }
      // A read error ends the thread; the Projection stays in place until the next Stop or Start.
      if (recorder->Read(packet.data() + soundbeam::kPacketHeadSize, packetBytes) != 0) break;
      const uint32_t now = beamora::base::GetTickCount();
      const uint32_t since = beamora::base::TickDiff(now, startTick);
      // The sequence is never reset on reconnect, so a new connection's first packet continues the
      // count.
      soundbeam::PutU32(packet.data(), sequence++);
      // The packet's time is taken after its last sample arrives, so one packet's length is
      // subtracted: 1000 ms elapsed minus 23 gives 977, clamped at 0.
      soundbeam::PutU32(packet.data() + 4, since > packetMs ? since - packetMs : 0);
      soundbeam::PutU32(packet.data() + 8, static_cast<uint32_t>(packetBytes));
      if (!SendAll(socket, packet.data(), packet.size())) {
        std::lock_guard lock(mutex);
        socket.Close();
        connected = false;
      }
    }
    // Closed under the lock because Stop may be shutting the same socket down at that moment.
    std::lock_guard lock(mutex);
    socket.Close();
  }

  void Stop() {
    {
      std::lock_guard lock(mutex);
      stop = true;
      // A send blocked on a full window ends at once.
      if (socket.valid()) socket.Shutdown(beamora::net::ShutdownHow::kBoth);
    }
    stopped.notify_all();
    if (thread.joinable()) thread.join();
  }
};

// Start and stop are serialised whole, so two starts never leave a projection running unseen.
std::mutex g_control;
std::unique_ptr<Projection> g_projection;  // guarded by g_control
std::atomic<uint32_t> g_videoStart{0};

// The caller holds g_control; Stop joins the thread before reset destroys the Projection that
// thread uses.
void StopLocked() {
  if (g_projection) g_projection->Stop();
  g_projection.reset();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int StartSoundbeam(const char* receiverIp,
                                                                     int port, int sampleRate,
                                                                     int channels,
                                                                     int bitsPerSample,
                                                                     int packetBytes) {
  // Only whole 16-bit frames are accepted: 11007 bytes with 2 channels is refused because 11007 %
  // 4 != 0.
  if (receiverIp == nullptr || port <= 0 || port > 65535 || sampleRate < 8000 ||
      sampleRate > 192000 || channels < 1 || channels > 8 || bitsPerSample != 16 ||
      packetBytes <= 0 || static_cast<uint32_t>(packetBytes) > soundbeam::kMaxPacketBytes ||
      packetBytes % (channels * 2) != 0) {
    return SOUNDBEAM_BAD_ARGUMENT;
  }
  const std::optional<uint32_t> address = beamora::net::Ipv4FromText(receiverIp);
  if (!address) return SOUNDBEAM_BAD_ARGUMENT;
  std::lock_guard lock(g_control);
  StopLocked();
  auto p = std::make_unique<Projection>();
  p->receiver = {*address, static_cast<uint16_t>(port)};
  p->rate = sampleRate;
  p->channels = channels;
  p->packetBytes = static_cast<size_t>(packetBytes);
  int error = 0;
  p->recorder = beamora::audio::PulseRecorder::Open(
      "Soundbeam", beamora::audio::kDefaultSinkMonitor, static_cast<uint32_t>(sampleRate),
      static_cast<uint8_t>(channels), static_cast<uint32_t>(packetBytes), &error);
  // Returning here destroys p before any thread exists, and the old projection has already been
  // stopped.
  if (!p->recorder) return SOUNDBEAM_NO_SOUND;
  const uint32_t videoStart = g_videoStart.load();
  // 0 means no video start time was set, so times are measured from now.
  p->startTick = videoStart != 0 ? videoStart : beamora::base::GetTickCount();
  Projection* raw = p.get();
  // The raw pointer stays valid because the Projection is freed only after Stop has joined this
  // thread.
  p->thread = std::thread([raw] { raw->Run(); });
  g_projection = std::move(p);
  return SOUNDBEAM_OK;
}

extern "C" __attribute__((visibility("default"))) void StopSoundbeam() {
  std::lock_guard lock(g_control);
  StopLocked();
}

extern "C" __attribute__((visibility("default"))) void SetVideoStartTime(int startTick) {
  // Only the next Start reads this value; a projection that is already running keeps its own
  // startTick.
  g_videoStart = static_cast<uint32_t>(startTick);
}
