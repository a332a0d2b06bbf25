#pragma once
// Pinning a benchmark to a few CPUs, so that both sides of a comparison run on the same ones.

#include <sys/types.h>

#include <initializer_list>
#include <string>

namespace beamora::bench {

// Pins the calling thread (call it from main before any thread starts, so every thread inherits
// it) to the first cpus CPUs it may use, and each process in others (a private X server, a peer
// that shares the cores) to the same CPUs. The text names them ("CPUs 0,1"), or "not pinned" when
// the system refused this process's pinning; a refused pinning of another process is not fatal.
std::string PinToCpus(int cpus, std::initializer_list<pid_t> others = {});

// The first CPU the process may use after its first skip ones (a CPU of its own for a peer beside
// the pinned ones), or -1.
int AllowedCpuAfter(int skip);

}  // namespace beamora::bench
