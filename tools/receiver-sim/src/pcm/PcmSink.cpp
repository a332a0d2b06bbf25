/*
 * Accepts sender connections on one TCP port and turns each into a PcmStream that other threads
 * can copy or wait on. Start binds and launches Run, which polls the listener and every
 * connection. Run appends received bytes to a per-connection buffer and lets Consume parse the
 * stream header, then whole packets, from it. Every change to streams_ happens under mutex_ and is
 * followed by a notification on changed_, which WaitFor relies on. With keep_bytes set, old
 * samples and packet records are trimmed, and closed earlier streams lose theirs once their tone
 * is measured.
 */
#include "PcmSink.h"

#include <poll.h>
#include <sys/socket.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "beamora/net/Ipv4Address.h"
#include "soundbeam/SoundbeamWire.h"

namespace beamora::sim {

using beamora::net::Socket;

namespace {

// A bounded sink keeps the sequence numbers and times of at least this many newest packets.
constexpr size_t kKeptPackets = 4096;
// Packets without samples in a row that end a connection: a sender has sound to send.
constexpr uint32_t kMaxEmptyPackets = 64;

// keep 0 means no bound. With keep 4 the vector grows to 8 entries, is cut back to its newest 4,
// and grows again.
template <typename T>
void KeepNewest(std::vector<T>& v, size_t keep) {
  // Cut back only once twice the bound is held, so each entry moves at most once.
  if (keep != 0 && v.size() >= 2 * keep) {
    v.erase(v.begin(), v.end() - static_cast<std::ptrdiff_t>(keep));
  }
}

}  // namespace

// State used only by the Run thread; index links it to its PcmStream, which outlives the
// connection.
struct PcmSink::Connection {
  Socket socket;
  size_t index = 0;  // into streams_
  bool headerDone = false;
  std::chrono::steady_clock::time_point headerDeadline;
  uint32_t emptyRun = 0;  // packets without samples in a row
  // Bytes received but not yet parsed: a partial header or packet waits here for the next read.
  std::vector<uint8_t> buffer;
};

PcmSink::PcmSink(PcmSinkOptions options) : options_(std::move(options)) {}

PcmSink::~PcmSink() { Stop(); }

// Returns the create error, -22 for an address that is not dotted IPv4, or the bind or listen
// result; Run starts only after all of these succeeded.
int PcmSink::Start() {
  int error = 0;
  listener_ = Socket::Create(beamora::net::SocketType::kTcp, &error);
  if (!listener_.valid()) return error;
  const std::optional<uint32_t> address = beamora::net::Ipv4FromText(options_.address);
  if (!address) return -22;
  listener_.SetReuseAddress(true);
  if (int r = listener_.Bind({*address, options_.port}); r != 0) return r;
  if (int r = listener_.Listen(SOMAXCONN); r != 0) return r;
  // Reading the bound address back gives the real port when options_.port was 0.
  beamora::net::SocketAddress local;
  listener_.LocalAddress(&local);
  port_ = local.port;
  thread_ = std::thread([this] { Run(); });
  return 0;
}

// stop_ makes a second call return at once; the thread is joined before the listener closes
// because Run polls its descriptor.
void PcmSink::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stop_) return;
    stop_ = true;
  }
  if (thread_.joinable()) thread_.join();
  listener_.Close();
}

std::vector<PcmStream> PcmSink::Streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

bool PcmSink::WaitFor(const std::function<bool(const std::vector<PcmStream>&)>& done,
                      std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate runs under mutex_ after each notification from Run, so done never sees streams_
  // mid-update.
  return changed_.wait_for(lock, timeout, [&] { return done(streams_); });
}

bool PcmSink::Consume(Connection& c, PcmStream& stream) {
  size_t at = 0;
  if (!c.headerDone) {
    // Too few bytes for the header: keep them and wait for more.
    if (c.buffer.size() < soundbeam::kStreamHeaderSize) return true;
    const uint8_t* h = c.buffer.data();
    if (std::memcmp(h, soundbeam::kMagic, 4) != 0 ||
        soundbeam::GetU16(h + 4) != soundbeam::kVersion) {
      stream.error = "bad stream header";
      return false;
    }
    // Header fields sit at offsets 4 (version), 6 (channels), 8 (rate) and 12 (bits); only 16-bit
    // samples with at least one channel and a nonzero rate go on.
    stream.channels = soundbeam::GetU16(h + 6);
    stream.rate = soundbeam::GetU32(h + 8);
    stream.bits = soundbeam::GetU16(h + 12);
    if (stream.channels == 0 || stream.bits != 16 || stream.rate == 0) {
      stream.error = "unsupported format";
      return false;
    }
    c.headerDone = true;
    at = soundbeam::kStreamHeaderSize;
  }
  for (;;) {
    if (c.buffer.size() - at < soundbeam::kPacketHeadSize) break;
    const uint8_t* p = c.buffer.data() + at;
    // Each packet head holds the sequence at 0, the time at 4 and the sample byte count at 8; the
    // count is checked before its body has arrived, so a bad one closes the connection at once.
    const uint32_t length = soundbeam::GetU32(p + 8);
    // The length must be whole 16-bit frames: with 2 channels, a multiple of 4.
    if (length > soundbeam::kMaxPacketBytes || length % (2u * stream.channels) != 0) {
      stream.error = "bad packet length " + std::to_string(length);
      return false;
    }
    // Body not complete yet: stop, leaving it from at onward for the next call.
    if (c.buffer.size() - at - soundbeam::kPacketHeadSize < length) break;
    // Sound resets the run; the 65th empty packet in a row closes the connection before it is
    // counted.
    c.emptyRun = length == 0 ? c.emptyRun + 1 : 0;
    if (c.emptyRun > kMaxEmptyPackets) {
      stream.error = "packets without sound";
      return false;
    }
    ++stream.packets;
    stream.sequences.push_back(soundbeam::GetU32(p));
    stream.times.push_back(soundbeam::GetU32(p + 4));
    stream.pcm.insert(stream.pcm.end(), p + soundbeam::kPacketHeadSize,
                      p + soundbeam::kPacketHeadSize + length);
    stream.bytes += length;
    const bool bounded = options_.keep_bytes != 0;
    // The pcm bound is rounded down to whole frames, so 1001 bytes of stereo becomes 1000; as each
    // packet adds whole frames, trimming never splits one.
    KeepNewest(stream.pcm, options_.keep_bytes / (2u * stream.channels) * (2u * stream.channels));
    KeepNewest(stream.sequences, bounded ? kKeptPackets : 0);
    KeepNewest(stream.times, bounded ? kKeptPackets : 0);
    // Only sound arriving on this connection frees what earlier closed ones held.
    if (bounded && length != 0) ReleaseEarlier(c.index);
    at += soundbeam::kPacketHeadSize + length;
  }
  // Consumed bytes leave the buffer in one erase per read, after every whole packet in it was
  // handled.
  c.buffer.erase(c.buffer.begin(), c.buffer.begin() + static_cast<std::ptrdiff_t>(at));
  return true;
}

// Runs under mutex_, from Consume. The tail frequency is stored before the vectors are swapped
// with empty ones, which frees their capacity where clear would not; zero capacities mark a stream
// already handled.
void PcmSink::ReleaseEarlier(size_t index) {
  for (size_t i = 0; i < index; ++i) {
    PcmStream& old = streams_[i];
    if (!old.closed || (old.pcm.capacity() == 0 && old.sequences.capacity() == 0)) continue;
    if (old.releasedFrequency < 0) old.releasedFrequency = TailFrequency(old);
    std::vector<uint8_t>().swap(old.pcm);
    std::vector<uint32_t>().swap(old.sequences);
    std::vector<uint32_t>().swap(old.times);
  }
}

void PcmSink::Run() {
  std::vector<std::unique_ptr<Connection>> connections;
  std::vector<uint8_t> chunk(64 * 1024);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (stop_) break;
    }
    // fds[0] is the listener and fds[i] is connection i-1; an accept below appends after fds was
    // built, and closed connections stay until erase_if at the end of the pass, so the mapping
    // holds.
    std::vector<pollfd> fds{{listener_.fd(), POLLIN, 0}};
    for (const auto& c : connections) fds.push_back({c->socket.fd(), POLLIN, 0});
    // The time-out bounds how late Stop and a missing header are seen.
    const int ready = poll(fds.data(), fds.size(), 50);
    const auto now = std::chrono::steady_clock::now();
    for (auto& c : connections) {
      // The header deadline is checked on every pass, whether or not poll saw data.
      if (c->headerDone || now < c->headerDeadline) continue;
      std::lock_guard lock(mutex_);
      streams_[c->index].error = "no stream header";
      streams_[c->index].closed = true;
      c->socket.Close();
      changed_.notify_all();
    }
    if (ready <= 0) {
      // Sockets closed for a missing header are dropped even on a pass with no input.
      std::erase_if(connections, [](const auto& c) { return !c->socket.valid(); });
      continue;
    }
    if (fds[0].revents & POLLIN) {
      Socket accepted;
      if (listener_.Accept(&accepted) == 0) {
        auto c = std::make_unique<Connection>();
        c->socket = std::move(accepted);
        c->headerDeadline = std::chrono::steady_clock::now() + options_.header_timeout;
        std::lock_guard lock(mutex_);
        c->index = streams_.size();
        streams_.emplace_back();
        connections.push_back(std::move(c));
        changed_.notify_all();
      }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Connection& c = *connections[i - 1];
      if (!c.socket.valid()) continue;  // closed above for its missing header
      const int n = c.socket.Receive(chunk.data(), chunk.size());
      std::lock_guard lock(mutex_);
      PcmStream& stream = streams_[c.index];
      // n of 0 or less means the sender closed or the read failed; either ends the stream without
      // an error text.
      bool keep = n > 0;
      if (keep) {
        c.buffer.insert(c.buffer.end(), chunk.begin(), chunk.begin() + n);
        keep = Consume(c, stream);
      }
      if (!keep) {
        stream.closed = true;
        c.socket.Close();
      }
      changed_.notify_all();
    }
    std::erase_if(connections, [](const auto& c) { return !c->socket.valid(); });
  }
  std::lock_guard lock(mutex_);
  // Connections still open when the loop ends are marked closed, so waiters see an end.
  for (auto& c : connections) streams_[c->index].closed = true;
  changed_.notify_all();
}

int PcmSink::TailFrequency(const PcmStream& s) {
  // A released stream answers with the value stored before its samples were let go.
  if (s.releasedFrequency >= 0) return s.releasedFrequency;
  if (s.channels == 0 || s.rate == 0) return 0;
  // The finder costs a pass per candidate over its input, so a stream of minutes is judged by
  // its tail; two seconds place a steady tone to its 10 Hz step.
  constexpr size_t kSeconds = 2;
  const size_t frameBytes = 2u * s.channels;
  // At 48000 Hz stereo the window is 2 * 48000 * 4 = 384000 bytes; start is rounded down to a
  // frame so channel 0 stays aligned.
  const size_t window = kSeconds * s.rate * frameBytes;
  if (s.pcm.size() <= window) return DominantFrequency(s.pcm, s.rate, s.channels);
  const size_t start = (s.pcm.size() - window) / frameBytes * frameBytes;
  const std::vector<uint8_t> tail(s.pcm.begin() + static_cast<std::ptrdiff_t>(start), s.pcm.end());
  return DominantFrequency(tail, s.rate, s.channels);
}

int PcmSink::DominantFrequency(const std::vector<uint8_t>& pcm, uint32_t rate, uint16_t channels,
                               uint16_t channel) {
  if (channels == 0 || rate == 0 || channel >= channels) return 0;
  const size_t frames = pcm.size() / (2u * channels);
  // Fewer frames than a twentieth of a second, 2400 at 48000 Hz, give 0.
  if (frames < rate / 20) return 0;
  std::vector<double> x(frames);
  for (size_t i = 0; i < frames; ++i) {
    const uint8_t* s = pcm.data() + (i * channels + channel) * 2;
    // Frame i's sample on the chosen channel, read as little-endian signed 16-bit.
    x[i] = static_cast<int16_t>(s[0] | (s[1] << 8));
  }
  // Goertzel power at each candidate frequency.
  int best = 0;
  // A floor that grows with length: a signal whose best power stays below it counts as silence and
  // returns 0.
  double bestPower = 1e-3 * static_cast<double>(frames);
  // At 48000 Hz the candidates are 50, 60, ... 12000; because the test is strict, a tie keeps the
  // lower frequency.
  for (int f = 50; f <= static_cast<int>(rate / 4); f += 10) {
    const double w = 2.0 * M_PI * f / rate;
    const double k = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (double v : x) {
      const double s0 = v + k * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    // The squared magnitude at f after the last sample.
    const double power = s1 * s1 + s2 * s2 - k * s1 * s2;
    if (power > bestPower) {
      bestPower = power;
      best = f;
    }
  }
  return best;
}

}  // namespace beamora::sim
