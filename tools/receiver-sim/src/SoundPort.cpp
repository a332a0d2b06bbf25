/*
 * Wraps the PCM sink for a person running the program. Start binds the sink and prints the port
 * actually bound. PrintEnded is polled to announce each closed connection once. Finish stops the
 * sink, prints one summary per connection and writes the newest connection that carried sound as a
 * WAV.
 */
#include "SoundPort.h"

#include <cstdio>

#include "RunMessages.h"
#include "WavFile.h"

namespace beamora::sim {

namespace {

// What the program keeps of each connection for its WAV file: at least the newest 16 MiB, about
// 95 s of 44.1 kHz 16-bit stereo.
constexpr size_t kKeptBytes = size_t{16} << 20;

PcmSinkOptions Bounded(PcmSinkOptions options) {
  // A keep_bytes of 0 becomes 16 MiB; any other value reaches the sink unchanged.
  if (options.keep_bytes == 0) options.keep_bytes = kKeptBytes;
  return options;
}

}  // namespace

std::string DescribeSoundStream(size_t number, const PcmStream& s) {
  std::string line = "sound connection " + std::to_string(number) + ": channels " +
                     std::to_string(s.channels) + " rate " + std::to_string(s.rate) + " bits " +
                     std::to_string(s.bits) + " packets " + std::to_string(s.packets) + " bytes " +
                     std::to_string(s.bytes) + " frequency " +
                     std::to_string(PcmSink::TailFrequency(s)) + " Hz";
  if (!s.error.empty()) line += " error " + s.error;
  return line;
}

SoundPort::SoundPort(const PcmSinkOptions& options, std::string wav)
    : sink_(Bounded(options)), wav_(std::move(wav)) {}

std::unique_ptr<SoundPort> SoundPort::Start(const PcmSinkOptions& options, std::string wav) {
  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<SoundPort> port(new SoundPort(options, std::move(wav)));
  if (int e = port->sink_.Start(); e < 0) {
    std::fprintf(stderr, "receiver-sim: sound: %s\n",
                 DescribeListenFailure(options.address, {options.port}, e).c_str());
    return nullptr;
  }
  // Port() is printed rather than options.port, so a configured 0 shows the port the system
  // picked.
  std::printf("sound listening %s:%u\n", options.address.c_str(), port->sink_.Port());
  std::fflush(stdout);
  return port;
}

void SoundPort::PrintEnded() {
  const std::vector<PcmStream> streams = sink_.Streams();
  // Growing with false keeps the flags of connections already announced, so each closed connection
  // prints once across calls.
  announced_.resize(streams.size(), false);
  for (size_t i = 0; i < streams.size(); ++i) {
    if (!streams[i].closed || announced_[i]) continue;
    announced_[i] = true;
    std::printf("sound connection %zu closed\n", i + 1);
  }
  std::fflush(stdout);
}

int SoundPort::Finish() {
  // Stopping first makes the list final before the summaries are printed.
  sink_.Stop();
  const std::vector<PcmStream> streams = sink_.Streams();
  const PcmStream* last = nullptr;
  for (size_t i = 0; i < streams.size(); ++i) {
    std::printf("%s\n", DescribeSoundStream(i + 1, streams[i]).c_str());
    // Connections without PCM are skipped, so the WAV holds the latest one that carried sound, not
    // simply the last to arrive. The pointer stays valid because streams lives until return.
    if (!streams[i].pcm.empty()) last = &streams[i];
  }
  std::fflush(stdout);
  if (wav_.empty()) return 0;
  if (last == nullptr) {
    std::fprintf(stderr, "receiver-sim: no sound arrived; %s not written\n", wav_.c_str());
    return 1;
  }
  std::string why;
  if (!WriteWav(wav_, last->channels, last->rate, last->bits, last->pcm, &why)) {
    std::fprintf(stderr, "receiver-sim: %s\n", why.c_str());
    return 1;
  }
  return 0;
}

}  // namespace beamora::sim
