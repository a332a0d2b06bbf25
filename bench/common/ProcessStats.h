#pragma once
// What a benchmark reads about a process it started (or itself) from /proc and the CPU affinity
// calls: CPU time, peak resident size, a free loopback port, and starting threads on one CPU.

#include <pthread.h>
#include <sched.h>
#include <sys/types.h>

#include <cstdint>

namespace beamora::bench {

// CPU seconds (user + system) the process has used so far; 0 when it is gone.
double ProcessCpuSeconds(pid_t pid);

// The process's peak resident size (VmHWM) in MiB; 0 when it is gone.
double PeakRssMiB(pid_t pid);

// True when nothing holds the TCP port on 127.0.0.1 (a receiver simulator can take it).
bool LoopbackPortFree(uint16_t port);

// Runs start() with the calling thread on cpu (not pinned at all when cpu < 0), so that the
// threads it starts run there; the caller's own CPUs are restored after.
template <typename F>
int StartOnCpu(int cpu, F&& start) {
  cpu_set_t own;
  CPU_ZERO(&own);
  if (cpu < 0 || pthread_getaffinity_np(pthread_self(), sizeof(own), &own) != 0) return start();
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  pthread_setaffinity_np(pthread_self(), sizeof(one), &one);
  const int rc = start();
  pthread_setaffinity_np(pthread_self(), sizeof(own), &own);
  return rc;
}

}  // namespace beamora::bench
