/*
 * Pins to the lowest-numbered CPUs in the process's allowed set; AllowedCpuAfter walks the same
 * set to pick one beyond them.
 */
#include "PinCpus.h"

#include <sched.h>

namespace beamora::bench {

std::string PinToCpus(int cpus, std::initializer_list<pid_t> others) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return "not pinned";
  cpu_set_t chosen;
  CPU_ZERO(&chosen);
  std::string names;
  // Asking for 4 CPUs with only 0 and 2 allowed pins to those two and names them "0,2".
  for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cpus; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    CPU_SET(cpu, &chosen);
    names += (taken++ ? "," : "") + std::to_string(cpu);
  }
  if (sched_setaffinity(0, sizeof(chosen), &chosen) != 0) return "not pinned";
  for (const pid_t pid : others) sched_setaffinity(pid, sizeof(chosen), &chosen);
  return "CPUs " + names;
}

int AllowedCpuAfter(int skip) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return -1;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    // skip counts down only on allowed CPUs: with 0, 2 and 3 allowed and skip 1, CPU 2 is
    // returned.
    if (CPU_ISSET(cpu, &allowed) && skip-- <= 0) return cpu;
  }
  return -1;
}

}  // namespace beamora::bench
