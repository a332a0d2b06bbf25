// CPU of an idle connected command client: connected to the simulated receiver (its own
// process), doing nothing for 20 s in four interleaved rounds of 5 s. Reference, measured in the
// same run between the client's rounds: one thread that wakes every 30 ms (the poll step the
// engine's threads used to wake on). Everything runs pinned to one core. Prints the client's
// share of a core and its wake-ups (voluntary context switches) against the reference's, median
// and spread, and the ratio; the goal for the client is below 0.05% of a core.

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CmdClient.h"
#include "PinCpus.h"
#include "Spread.h"
#include "beamora/base/File.h"
#include "beamora/base/ParseInt.h"
#include "beamora/base/Paths.h"
#include "beamora/base/Process.h"

namespace {

using namespace std::chrono_literals;
namespace base = beamora::base;

constexpr int kRounds = 4;
constexpr auto kRoundLength = 5s;
constexpr double kGoalPercent = 0.05;

struct Sample {
  double cpuPercent;  // of one core
  double wakeupsPerSecond;
};

// CPU and voluntary switches of the whole process while the calling thread sleeps.
Sample Measure() {
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kRoundLength);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                     seconds(before.ru_stime);
  // The sleeping main thread itself switches once per round.
  const double switches = static_cast<double>(after.ru_nvcsw - before.ru_nvcsw - 1);
  return {cpu / wall * 100.0, std::max(0.0, switches) / wall};
}

// One thread waking every 30 ms on a condition, as a polling wait does.
Sample MeasurePoller() {
  std::mutex mutex;
  std::condition_variable cv;
  bool stop = false;
  std::thread poller([&] {
    std::unique_lock<std::mutex> lock(mutex);
    while (!stop) cv.wait_for(lock, 30ms);
  });
  const Sample sample = Measure();
  {
    std::lock_guard<std::mutex> guard(mutex);
    stop = true;
  }
  cv.notify_all();
  poller.join();
  return sample;
}

// The simulated receiver as its own program, so only the client's threads count here.
class Receiver {
 public:
  explicit Receiver(const std::filesystem::path& folder) {
    const std::filesystem::path config = folder / "receiver.conf";
    std::ofstream(config) << "[command]\naddress = 127.0.0.1\nports = 0\n"
                             "[discovery]\nenabled = no\n";
    const std::string program = base::ProgramFolder() + "/../bin/receiver-sim";
    base::UniqueFd write_end;
    if (!base::CreatePipe(&out_, &write_end)) return;
    base::SpawnOptions options;
    options.stdout_to = base::StdioTarget::Fd(write_end.get());
    process_ = base::Process::Spawn({program, "--config", config.string()}, options);
  }
  ~Receiver() {
    if (process_.Terminate() == 0) process_.Wait();
  }
  // The command port the receiver announced, or nullopt.
  std::optional<uint16_t> Port() {
    const std::string marker = "command listening 127.0.0.1:";
    std::string text;
    char c;
    pollfd p{out_.get(), POLLIN, 0};
    while (poll(&p, 1, 10000) > 0 && read(out_.get(), &c, 1) == 1) {
      if (c != '\n') {
        text += c;
        continue;
      }
      if (text.rfind(marker, 0) == 0) {
        return base::ParseInt<uint16_t>(std::string_view(text).substr(marker.size()), 1, 65535);
      }
      text.clear();
    }
    return std::nullopt;
  }

 private:
  base::Process process_;
  base::UniqueFd out_;
};

}  // namespace

int main() {
  beamora::bench::PinToCpus(1);  // threads made from here on inherit it

  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("beamora-idle-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  int status = 1;
  {
    Receiver receiver(folder);
    const std::optional<uint16_t> port = receiver.Port();
    if (!port) {
      std::fprintf(stderr, "receiver-sim did not start\n");
    } else {
      std::vector<double> clientCpu, clientWake, refCpu, refWake;
      CmdClient client;
      for (int round = 0; round < kRounds; ++round) {
        if (client.OpenConnect("127.0.0.1", {*port}, 5) != 0) {
          std::fprintf(stderr, "connect failed\n");
          break;
        }
        std::this_thread::sleep_for(200ms);  // the connect's own work settles
        const Sample c = Measure();
        client.CloseConnect();
        const Sample r = MeasurePoller();
        clientCpu.push_back(c.cpuPercent);
        clientWake.push_back(c.wakeupsPerSecond);
        refCpu.push_back(r.cpuPercent);
        refWake.push_back(r.wakeupsPerSecond);
      }
      if (clientCpu.size() == kRounds) {
        using beamora::bench::Summarise;
        const auto cc = Summarise(clientCpu), cw = Summarise(clientWake);
        const auto rc = Summarise(refCpu), rw = Summarise(refWake);
        std::printf("idle client: %.4f%% of a core (%.4f..%.4f), %.1f wake-ups/s (%.1f..%.1f)\n",
                    cc.median, cc.min, cc.max, cw.median, cw.min, cw.max);
        std::printf(
            "reference, one 30 ms poller: %.4f%% of a core (%.4f..%.4f), %.1f wake-ups/s "
            "(%.1f..%.1f)\n",
            rc.median, rc.min, rc.max, rw.median, rw.min, rw.max);
        std::printf("goal %.2f%% of a core: %s\n", kGoalPercent,
                    cc.median < kGoalPercent ? "met" : "MISSED");
        std::printf("idle client / 30 ms poller: cpu %.3f, wake-ups %.3f\n",
                    rc.median > 0 ? cc.median / rc.median : 0.0,
                    rw.median > 0 ? cw.median / rw.median : 0.0);
        status = cc.median < kGoalPercent ? 0 : 1;
      }
    }
  }
  std::filesystem::remove_all(folder);
  return status;
}
