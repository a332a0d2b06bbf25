// Resident memory and open descriptors of a process that drives the fake renderer over and over:
// each round makes a controller, finds the renderer by address, publishes a file through the
// real media server, plays it, changes the volume, seeks, stops and destroys the controller. The
// renderer runs as its own program (build/bin/renderer-sim), so what it records of every request
// stays out of the figures. The reference is the process itself after the first tenth of the run
// (allocators and the media server's threads settled); the figures are the last round's against
// it, with the median and spread of the per-minute samples. Exit status 1 when descriptors grew
// or memory grew by more than CASTLINK_REPEAT_RSS_SLACK_KIB (default 4096), so CTest can run it
// (label slow).
//
// Length: the first argument or CASTLINK_REPEAT_SECONDS, default 600 (ten minutes).

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "BenchController.h"
#include "Spread.h"
#include "Castlink.h"
#include "SharedControlPoint.h"
#include "beamora/base/Paths.h"
#include "beamora/base/Process.h"
#include "beamora/net/Socket.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using castlink::bench::Found;
using beamora::bench::Spread;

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

double Seconds(int argc, char** argv) {
  const char* text = argc > 1 ? argv[1] : std::getenv("CASTLINK_REPEAT_SECONDS");
  const double seconds = text ? std::atof(text) : 600.0;
  return seconds > 0 ? seconds : 600.0;
}

// One round; false when a step failed.
bool Round(const fs::path& file, uint16_t port) {
  Found castlink;
  char ip[] = "127.0.0.1";
  castlink.ConnectOpen(ip);
  for (int i = 0; i < 500 && !castlink.found; ++i) std::this_thread::sleep_for(5ms);
  if (!castlink.found) return false;
  // The controller's first Stop may still wait for its answer.
  int set = castlink::kCastlinkBusy;
  for (int i = 0; i < 500 && set == castlink::kCastlinkBusy; ++i) {
    set = castlink.MediaSourceByLocalFile(file.wstring().c_str(), "127.0.0.1", port, 1);
    if (set == castlink::kCastlinkBusy) std::this_thread::sleep_for(5ms);
  }
  return set == 0 && castlink.Play() == 0 && castlink.SetVolLevel(40) == 0 &&
         castlink.SeekMediaFile(5) == 0 && castlink.Stop() == 0;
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
  std::vector<double> rssSamples, fdSamples;
  double nextSample = 0;
  while (elapsed() < seconds) {
    if (!Round(file, port)) ++failures;
    ++rounds;
    if (baseRss < 0 && elapsed() >= seconds / 10) {
      baseRss = ResidentKib();
      baseFds = OpenDescriptors();
      nextSample = elapsed() + 60;
    }
    if (baseRss >= 0 && elapsed() >= nextSample) {
      rssSamples.push_back(static_cast<double>(ResidentKib() - baseRss));
      fdSamples.push_back(OpenDescriptors() - baseFds);
      nextSample += 60;
    }
  }
  const long endRss = ResidentKib();
  const int endFds = OpenDescriptors();
  if (baseRss < 0) {
    baseRss = endRss;
    baseFds = endFds;
  }
  const Spread rss = beamora::bench::Summarise(rssSamples), fds = beamora::bench::Summarise(fdSamples);
  std::printf(
      "%d rounds in %.0f s (%d failed): resident %ld KiB against %ld KiB after the first tenth "
      "(ratio %.3f, per-minute growth median %.0f KiB [%.0f..%.0f]); descriptors %d against %d "
      "(per-minute median %+.0f [%+.0f..%+.0f])\n",
      rounds, elapsed(), failures, endRss, baseRss,
      static_cast<double>(endRss) / static_cast<double>(baseRss), rss.median, rss.min, rss.max,
      endFds, baseFds, fds.median, fds.min, fds.max);
  shared.reset();
  close(input[1]);
  renderer.Wait();
  fs::remove_all(dir);
  const bool flat = endFds <= baseFds && endRss - baseRss <= slack && failures == 0;
  if (!flat) std::printf("NOT FLAT (slack %ld KiB)\n", slack);
  return flat ? 0 : 1;
}
