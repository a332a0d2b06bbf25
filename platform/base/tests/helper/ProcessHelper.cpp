// A second process for the process tests: it takes a named mutex or starts a program detached,
// says on its standard output what happened, and then waits to be killed or ends.
//   base-process-helper mutex NAME [PROGRAM ARG...]   "held [PID]" then waits, or "busy"
//   base-process-helper detach PROGRAM ARG...          "PID" then ends
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "beamora/base/NamedMutex.h"
#include "beamora/base/Process.h"

namespace {

int Detach(const std::vector<std::string>& argv, pid_t* pid) {
  beamora::base::SpawnOptions options;
  options.search_path = true;
  options.stdout_to = beamora::base::StdioTarget::Null();
  return beamora::base::StartDetached(argv, options, pid);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "mutex" && argc > 2) {
    beamora::base::NamedMutex mutex;
    const int err = mutex.TryTake(argv[2]);
    if (err != 0) {
      std::printf("busy %d\n", err);
      return 3;
    }
    std::string line = "held";
    if (argc > 3) {
      pid_t pid = 0;
      if (Detach(std::vector<std::string>(argv + 3, argv + argc), &pid) != 0) return 4;
      line += " " + std::to_string(pid);
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    for (;;) pause();
  }
  if (mode == "detach" && argc > 2) {
    pid_t pid = 0;
    const int err = Detach(std::vector<std::string>(argv + 2, argv + argc), &pid);
    if (err != 0) return 4;
    std::printf("%d\n", static_cast<int>(pid));
    return 0;
  }
  std::fprintf(stderr,
               "usage: base-process-helper mutex NAME [PROGRAM ARG...] | detach PROGRAM ARG...\n");
  return 2;
}
