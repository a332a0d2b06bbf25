// Request round trip of the channel engine against the simulated receiver on loopback, against a
// bare loopback request and answer through one reader thread measured in the same run: on a
// second connection to the same receiver, the requesting thread sends the same frame and sleeps
// on a condition until a reader thread has received the answer (the shape of the engine's path
// without its framing, dispatch and bookkeeping).
// Interleaved rounds, everything pinned to the same cores; prints the medians of the rounds'
// median and p99 round trips with their spread, the ratio of the medians, and a verdict.
// Goal: the engine's median round trip within 1.2x of the bare one. Exit status 1 on a miss.

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "CommandReceiver.h"
#include "PinCpus.h"
#include "ProtocolBase.h"
#include "Rounds.h"
#include "Spread.h"

namespace {

using beamora::sim::Bytes;

constexpr int kRounds = 7;
constexpr int kRequestsPerRound = 300;
constexpr double kGoalRatio = 1.2;

class BenchChannel : public ProtocolBase {
 public:
  BenchChannel() {
    SetCmdPrefix("qzpcmd\0\0", 8);
    SetReader(0x11, &BenchChannel::ReadAnswer);
  }
  ~BenchChannel() override { StopThreads(); }
  int ReadAnswer(Bytes& payload) {
    payload.resize(4);
    return channel().Recv(payload.data(), 4);
  }
};

// A second connection to the same simulated receiver with one reader thread that hands each
// answer to the waiting requester: the frames of the engine's request and answer, nothing else.
class BareLoop {
 public:
  static constexpr char kRequest[] = "qzpcmd\0\0\x10";  // prefix and code, no payload
  static constexpr size_t kRequestSize = 9;
  static constexpr size_t kAnswerSize = 13;  // prefix, code, four bytes

  bool Open(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (client_ < 0 ||
        ::connect(client_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      return false;
    }
    const int on = 1;
    ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    reader_ = std::thread([this] { Read(); });
    return true;
  }
  ~BareLoop() {
    if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (client_ >= 0) ::close(client_);
  }
  bool Request() {
    std::unique_lock<std::mutex> lock(mutex_);
    const long before = answers_;
    if (::send(client_, kRequest, kRequestSize, MSG_NOSIGNAL) !=
        static_cast<ssize_t>(kRequestSize)) {
      return false;
    }
    return answered_.wait_for(lock, std::chrono::seconds(5), [&] {
      return answers_ > before || closed_;
    }) && !closed_;
  }

 private:
  static bool ReadAll(int fd, char* data, size_t size) {
    for (size_t done = 0; done < size;) {
      const ssize_t n = ::recv(fd, data + done, size - done, 0);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  void Read() {
    char answer[kAnswerSize];
    while (ReadAll(client_, answer, sizeof answer)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++answers_;
      }
      answered_.notify_one();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    answered_.notify_one();
  }

  int client_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable answered_;
  long answers_ = 0;
  bool closed_ = false;
};

struct Trips {
  double median, p99;
};

template <class Call>
bool TimeRequests(Call call, Trips* out) {
  std::vector<double> micros;
  micros.reserve(kRequestsPerRound);
  for (int i = 0; i < kRequestsPerRound; ++i) {
    bool ok = true;
    micros.push_back(beamora::bench::TimeUs([&] { ok = call(); }));
    if (!ok) return false;
  }
  *out = {beamora::bench::Percentile(micros, 50), beamora::bench::Percentile(micros, 99)};
  return true;
}

}  // namespace

int main() {
  beamora::bench::PinToCpus(2);  // threads made from here on inherit it
  beamora::sim::CommandReceiverOptions options;
  options.scripted_only = true;
  options.custom_prefix.clear();
  beamora::sim::CommandReceiver server(options);
  server.EditScript([](beamora::sim::ChannelScript& s) { s.Answer(0x10, 0x11, {1, 2, 3, 4}); });
  if (server.Start() != 0) {
    std::fprintf(stderr, "receiver-sim did not start\n");
    return 1;
  }
  BenchChannel channel;
  if (channel.OpenConnect("127.0.0.1", {server.Port()}, false, 5) != 0) {
    std::fprintf(stderr, "connect failed\n");
    return 1;
  }
  BareLoop bare;
  if (!bare.Open(server.Port())) {
    std::fprintf(stderr, "bare loopback connection failed\n");
    return 1;
  }
  std::vector<double> engineMedian, engineP99, bareMedian, bareP99, ratio;
  bool ok = true;
  beamora::bench::InterleaveRounds(
      kRounds,
      [&](int) {
        Trips t{};
        ok = ok &&
             TimeRequests(
                 [&] { return channel.RequestCommand(0x10, 0x11, L"Bench", {}, false, 5) == 0; },
                 &t);
        engineMedian.push_back(t.median);
        engineP99.push_back(t.p99);
      },
      [&](int) {
        Trips t{};
        ok = ok && TimeRequests([&] { return bare.Request(); }, &t);
        bareMedian.push_back(t.median);
        bareP99.push_back(t.p99);
      });
  if (!ok) {
    std::fprintf(stderr, "a request failed\n");
    return 1;
  }
  for (size_t i = 0; i < engineMedian.size(); ++i) ratio.push_back(engineMedian[i] / bareMedian[i]);
  using beamora::bench::Summarise;
  const auto em = Summarise(engineMedian), ep = Summarise(engineP99);
  const auto bm = Summarise(bareMedian), bp = Summarise(bareP99), r = Summarise(ratio);
  std::printf("%d interleaved rounds of %d requests, pinned to 2 CPUs\n", kRounds,
              kRequestsPerRound);
  std::printf("engine request round trip: median %.1f us [%.1f..%.1f], p99 %.1f us [%.1f..%.1f]\n",
              em.median, em.min, em.max, ep.median, ep.min, ep.max);
  std::printf("bare request and answer:   median %.1f us [%.1f..%.1f], p99 %.1f us [%.1f..%.1f]\n",
              bm.median, bm.min, bm.max, bp.median, bp.min, bp.max);
  const bool met = r.median <= kGoalRatio;
  std::printf("engine / bare: %.2fx [%.2f..%.2f]; goal <= %.1fx: %s\n", r.median, r.min, r.max,
              kGoalRatio, met ? "met" : "MISSED");
  return met ? 0 : 1;
}
