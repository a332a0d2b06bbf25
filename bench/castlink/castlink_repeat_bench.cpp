// Resident memory and open descriptors of a process that drives the fake renderer over and over:
// each round makes a controller, finds the renderer by address, publishes a file through the
// real media server, plays it, changes the volume, seeks, stops and destroys the controller. The
// renderer runs as its own program (build/bin/renderer-sim), so what it records of every request
// stays out of the figures. The reference is the process itself after the first tenth of the run
// (allocators and the media server's threads settled); the figures are the last round's against
// it, with the median and spread of samples taken every tenth of the run. Exit status 1 when a
// round failed (each failure is named by its step, its result and when it happened), descriptors
// grew or memory grew by more than CASTLINK_REPEAT_RSS_SLACK_KIB (default 4096), so CTest can run
// it (label slow).
//
// Length: the first argument or CASTLINK_REPEAT_SECONDS, default 90 s (some thousand rounds,
// enough for a leak of a few hundred bytes a round to show); the long run takes 600 or more.

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "BenchController.h"
#include "Castlink.h"
#include "SharedControlPoint.h"
#include "Spread.h"
#include "beamora/base/Paths.h"
#include "beamora/base/Process.h"
#include "beamora/net/Socket.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using beamora::bench::Spread;
using castlink::bench::Found;

long ResidentKib() {
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
    closedir(dir);
  }
  return count - 1;  // the directory's own descriptor
}

uint16_t FreePort() {
  namespace net = beamora::net;
  net::Socket socket = net::Socket::Create(net::SocketType::kTcp);
  socket.Bind({net::kLoopbackAddress, 0});
  net::SocketAddress local;
  socket.LocalAddress(&local);
  return local.port;
}

constexpr double kDefaultSeconds = 90;

double Seconds(int argc, char** argv) {
  const char* text = argc > 1 ? argv[1] : std::getenv("CASTLINK_REPEAT_SECONDS");
  const double seconds = text ? std::atof(text) : kDefaultSeconds;
  return seconds > 0 ? seconds : kDefaultSeconds;
}

// What went wrong in a round: the step and what it returned.
struct Failure {
  const char* step = nullptr;
  int result = 0;
  double millis = 0;  // how long the step took
};

// One round; a failure names its step.
Failure Round(const fs::path& file, uint16_t port) {
  Found castlink;
  char ip[] = "127.0.0.1";
  auto since = std::chrono::steady_clock::now();
  const auto took = [&] {
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - since).count();
    since = now;
    return ms;
  };
  castlink.ConnectOpen(ip);
  for (int i = 0; i < 500 && !castlink.found; ++i) std::this_thread::sleep_for(5ms);
  if (!castlink.found) return {"finding the renderer", 0, took()};
  took();
  // The controller's first Stop may still wait for its answer.
  int result = castlink::kCastlinkBusy;
  for (int i = 0; i < 500 && result == castlink::kCastlinkBusy; ++i) {
    result = castlink.MediaSourceByLocalFile(file.wstring().c_str(), "127.0.0.1", port, 1);
    if (result == castlink::kCastlinkBusy) std::this_thread::sleep_for(5ms);
  }
  if (result != 0) return {"MediaSourceByLocalFile", result, took()};
  took();
  const struct {
    const char* name;
    std::function<int()> call;
  } steps[] = {
      {"Play", [&] { return castlink.Play(); }},
      {"SetVolLevel", [&] { return castlink.SetVolLevel(40); }},
      {"SeekMediaFile", [&] { return castlink.SeekMediaFile(5); }},
      {"Stop", [&] { return castlink.Stop(); }},
  };
  for (const auto& step : steps) {
    result = step.call();
    const double ms = took();
    if (result != 0) return {step.name, result, ms};
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = Seconds(argc, argv);
  const char* slackText = std::getenv("CASTLINK_REPEAT_RSS_SLACK_KIB");
  const long slack = slackText ? std::atol(slackText) : 4096;
  const fs::path dir = fs::temp_directory_path() / ("castlink-repeat-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "tone.wav";
  {
    beamora::base::SpawnOptions options;
    options.search_path = true;
    auto sox = beamora::base::Process::Spawn({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16",
                                              file.string(), "synth", "3", "sine", "440"},
                                             options);
    const auto status = sox.Wait();
    if (!status || !status->success()) {
      std::fprintf(stderr, "sox could not make the sound file\n");
      return 2;
    }
  }
  // The renderer program serves until its standard input ends; its first line is its address.
  int input[2], output[2];
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) return 2;
  beamora::base::SpawnOptions options;
  options.stdin_to = beamora::base::StdioTarget::Fd(input[0]);
  options.stdout_to = beamora::base::StdioTarget::Fd(output[1]);
  auto renderer = beamora::base::Process::Spawn(
      {(fs::path(beamora::base::ProgramFolder()) / ".." / "bin" / "renderer-sim").string(), "--udn",
       "repeat-bench-renderer"},
      options);
  close(input[0]);
  close(output[1]);
  std::string location;
  char c = 0;
  while (read(output[0], &c, 1) == 1 && c != '\n') location += c;
  close(output[0]);
  auto shared = castlink::SharedControlPoint::Acquire(nullptr, false);
  if (!renderer.running() || location.empty() || !shared) {
    std::fprintf(stderr, "renderer-sim did not start\n");
    return 2;
  }
  shared->RunOnChain([&] {
    shared->point().cp().OnDeviceAnnouncement("repeat-bench-renderer", true, location, 100000, 2);
  });
  const uint16_t port = FreePort();

  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  long baseRss = -1;
  int baseFds = -1, rounds = 0, failures = 0;
  std::map<std::string, int> failedSteps;
  std::vector<double> rssSamples, fdSamples;
  double nextSample = 0;
  const double sampleEvery = seconds / 10;
  while (elapsed() < seconds) {
    const Failure failure = Round(file, port);
    ++rounds;
    if (failure.step != nullptr) {
      ++failures;
      ++failedSteps[failure.step];
      // The first few in full; the count per step closes the run.
      if (failures <= 10) {
        std::printf("round %d at %.1f s: %s failed (result %d after %.0f ms)\n", rounds, elapsed(),
                    failure.step, failure.result, failure.millis);
        std::fflush(stdout);
      }
    }
    if (baseRss < 0 && elapsed() >= sampleEvery) {
      baseRss = ResidentKib();
      baseFds = OpenDescriptors();
      nextSample = elapsed() + sampleEvery;
    }
    if (baseRss >= 0 && elapsed() >= nextSample) {
      rssSamples.push_back(static_cast<double>(ResidentKib() - baseRss));
      fdSamples.push_back(OpenDescriptors() - baseFds);
      nextSample += sampleEvery;
    }
  }
  const long endRss = ResidentKib();
  // The last round's connections may still be closing on the chain and server threads: a
  // descriptor that goes within two seconds is not kept, one that stays is.
  int endFds = OpenDescriptors();
  for (int i = 0; i < 40 && endFds > baseFds && baseFds >= 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    endFds = std::min(endFds, OpenDescriptors());
  }
  if (baseRss < 0) {
    baseRss = endRss;
    baseFds = endFds;
  }
  const Spread rss = beamora::bench::Summarise(rssSamples),
               fds = beamora::bench::Summarise(fdSamples);
  std::printf(
      "%d rounds in %.0f s (%d failed): resident %ld KiB against %ld KiB after the first tenth "
      "(ratio %.3f, growth at each tenth median %.0f KiB [%.0f..%.0f]); descriptors %d against %d "
      "(each tenth median %+.0f [%+.0f..%+.0f])\n",
      rounds, elapsed(), failures, endRss, baseRss,
      static_cast<double>(endRss) / static_cast<double>(baseRss), rss.median, rss.min, rss.max,
      endFds, baseFds, fds.median, fds.min, fds.max);
  shared.reset();
  close(input[1]);
  renderer.Wait();
  fs::remove_all(dir);
  for (const auto& [step, count] : failedSteps)
    std::printf("%s failed %d times\n", step.c_str(), count);
  // A leak per round shows as hundreds of descriptors; a controller may still open one or two
  // for good late in a run (a new socket of its pools, a renewal), which is no leak.
  constexpr int kDescriptorSlack = 2;
  const bool flat =
      endFds <= baseFds + kDescriptorSlack && endRss - baseRss <= slack && failures == 0;
  if (!flat) std::printf("NOT FLAT (slack %ld KiB, %d descriptors)\n", slack, kDescriptorSlack);
  return flat ? 0 : 1;
}
