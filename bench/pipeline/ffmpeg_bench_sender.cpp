// Our side of ffmpeg_bench in a process of its own: the client facade logged in to the
// benchmark's receiver on 127.0.0.1, projecting the X display in DISPLAY. A program apart from
// the benchmark, so that its size holds what our sender holds and none of the libraries the
// benchmark reads ffmpeg's stream with (libavcodec and the codecs it loads: several MiB).
//
//   ffmpeg_bench_sender CODING FPS      presents at once until SIGTERM or SIGINT
//   ffmpeg_bench_sender --stops CODING  logged in; each SIGUSR1 starts or stops a presentation
//
// CODING is the image coding's number (4 JPEG, 7 H.264).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "CodecLibraryHandles.h"
#include "QZSClient.h"
#include "shotrkit/CaptureSource.h"
#include "shotrkit/ShotrX11.h"

namespace {

volatile sig_atomic_t g_end = 0;
void OnEnd(int) { g_end = 1; }

int OurSender(int coding, int fps) {
  signal(SIGTERM, OnEnd);
  signal(SIGINT, OnEnd);
  CodecLibraryHandles::LoadAll();
  SetCaptureSourceFactory([] { return MakeX11CaptureSource(); });
  QZSClient client;
  client.SetCursorMode(0);
  client.SetImageCoding(coding);
  client.SetMaxFPS(fps);
  if (client.Login(htonl(INADDR_LOOPBACK), "bench", "0000") != 0 ||
      client.StartPlayImage(0x80) != 0) {
    std::fprintf(stderr, "ffmpeg_bench: our sender did not start (%d)\n", client.GetErrorCode());
    return 1;
  }
  std::printf("presenting\n");
  std::fflush(stdout);
  while (!g_end) pause();
  client.StopPlayImage();
  client.Logout();
  SetCaptureSourceFactory(nullptr);
  return 0;
}

// The process's resident size now, MiB.
double OwnRssMiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

// Our side for the size after a stop: logged in and resting, it prints its size; then each
// SIGUSR1 starts a presentation or stops it, and each stop prints the size again. What a stop
// leaves behind is what the sender keeps between presentations.
volatile sig_atomic_t g_toggle = 0;
void OnToggle(int) { g_toggle = 1; }

int OurSenderStops(int coding) {
  signal(SIGTERM, OnEnd);
  signal(SIGINT, OnEnd);
  signal(SIGUSR1, OnToggle);
  // The signals stay blocked except inside sigsuspend (in every thread, as they inherit the
  // mask), so none comes between a look at the flags and the wait.
  sigset_t wanted, open;
  sigemptyset(&wanted);
  for (int sig : {SIGUSR1, SIGTERM, SIGINT}) sigaddset(&wanted, sig);
  pthread_sigmask(SIG_BLOCK, &wanted, &open);
  CodecLibraryHandles::LoadAll();
  SetCaptureSourceFactory([] { return MakeX11CaptureSource(); });
  QZSClient client;
  client.SetCursorMode(0);
  client.SetImageCoding(coding);
  client.SetMaxFPS(30);
  if (client.Login(htonl(INADDR_LOOPBACK), "bench", "0000") != 0) {
    std::fprintf(stderr, "ffmpeg_bench: our sender did not log in (%d)\n", client.GetErrorCode());
    return 1;
  }
  std::printf("resting %.1f\n", OwnRssMiB());
  std::fflush(stdout);
  bool presenting = false;
  for (;;) {
    while (!g_end && !g_toggle) sigsuspend(&open);
    if (g_end) break;
    g_toggle = 0;
    if (presenting) {
      client.StopPlayImage();
      std::printf("stopped %.1f\n", OwnRssMiB());
      presenting = false;
    } else if (client.StartPlayImage(0x80) == 0) {
      std::printf("presenting\n");
      presenting = true;
    } else {
      std::printf("failed %d\n", client.GetErrorCode());
    }
    std::fflush(stdout);
  }
  if (presenting) client.StopPlayImage();
  client.Logout();
  SetCaptureSourceFactory(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--stops") return OurSenderStops(std::atoi(argv[2]));
  if (argc == 3) return OurSender(std::atoi(argv[1]), std::atoi(argv[2]));
  std::fprintf(stderr, "usage: ffmpeg_bench_sender CODING FPS | --stops CODING\n");
  return 2;
}
