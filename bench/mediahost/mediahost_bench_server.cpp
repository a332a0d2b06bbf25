// Serves files through libmediahost.so, loaded by name as its users load it:
//   mediahost-bench-server PORT FILE...
// Each FILE is served as "/streaming/<its base name>". Prints "ready" once the server listens;
// stops cleanly on SIGINT or SIGTERM.

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "beamora/base/ParseInt.h"
#include "beamora/base/SharedLibrary.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PORT FILE...\n", argv[0]);
    return 2;
  }
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);  // every thread inherits the mask

  auto lib = beamora::base::SharedLibrary::Load("mediahost");
  if (!lib) {
    std::fprintf(stderr, "cannot load libmediahost: %s\n", lib.error().c_str());
    return 1;
  }
  auto init = lib.Function<bool(int)>("MDHInit");
  auto shutdown = lib.Function<bool()>("MDHShutdown");
  auto initFinished = lib.Function<bool()>("MDHInitFinished");
  auto registerFile = lib.Function<bool(const char*, char*)>("MDHRegister");
  if (!init || !shutdown || !initFinished || !registerFile) {
    std::fprintf(stderr, "missing export: %s\n", lib.error().c_str());
    return 1;
  }
  const std::optional<int> port = beamora::base::ParseInt<int>(argv[1], 1, 65535);
  if (!port) {
    std::fprintf(stderr, "not a port: %s\n", argv[1]);
    return 2;
  }
  bool initResult = false;
  std::thread server([&] { initResult = init(*port); });
  for (int i = 2; i < argc; ++i) {
    const char* slash = std::strrchr(argv[i], '/');
    char url[64] = {};
    std::snprintf(url, sizeof url, "/streaming/%s", slash ? slash + 1 : argv[i]);
    if (!registerFile(argv[i], url)) {
      std::fprintf(stderr, "cannot register %s\n", argv[i]);
    }
  }
  if (!initFinished()) {
    server.join();
    std::fprintf(stderr, "the server did not start on port %d\n", *port);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  int signal = 0;
  sigwait(&stopSignals, &signal);
  shutdown();
  server.join();
  return initResult ? 0 : 1;
}
