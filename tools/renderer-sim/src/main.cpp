// renderer-sim: the fake renderer as a program, for trying a control point by hand. It serves
// until its standard input ends (or it is signalled) and prints its description address.
//
//   renderer-sim [--address A] [--udn U] [--name N] [--timeout T] [--notify-first]
//                [--embedded] [--ssdp]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "RendererSim.h"

int main(int argc, char** argv) {
  beamora::sim::RendererSimConfig config;
  bool ssdp = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "renderer-sim: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--address") {
      config.address = value();
    } else if (arg == "--udn") {
      config.udn = value();
    } else if (arg == "--name") {
      config.friendly_name = value();
    } else if (arg == "--timeout") {
      config.timeout_header = value();
    } else if (arg == "--notify-first") {
      config.notify_before_subscribe_answer = true;
    } else if (arg == "--embedded") {
      config.embedded_renderer = true;
    } else if (arg == "--ssdp") {
      ssdp = true;
    } else {
      std::fprintf(stderr,
                   "usage: renderer-sim [--address A] [--udn U] [--name N] [--timeout T] "
                   "[--notify-first] [--embedded] [--ssdp]\n");
      return 2;
    }
  }
  beamora::sim::RendererSim sim(config);
  if (ssdp) sim.EnableSsdp();
  if (!sim.Start()) {
    std::fprintf(stderr, "renderer-sim: cannot listen on %s (or on the SSDP port)\n",
                 config.address.c_str());
    return 1;
  }
  if (ssdp) sim.SendNotify(true);
  std::printf("%s\n", sim.Location().c_str());
  std::fflush(stdout);
  char buffer[256];
  while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
  if (ssdp) sim.SendNotify(false);
  sim.Stop();
  return 0;
}
