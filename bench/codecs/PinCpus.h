#pragma once
// Pinning a benchmark to a few CPUs, so that both sides of a comparison run on the same ones.

#include <string>

namespace beamora::bench {

// Pins the process to the first cpus CPUs it may use; the text names them ("not pinned" when
// the system refused).
std::string PinToCpus(int cpus);

}  // namespace beamora::bench
