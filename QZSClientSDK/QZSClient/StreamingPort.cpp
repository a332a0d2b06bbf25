#include "StreamingPort.h"

#include <atomic>

namespace {

// 0 until a port was found; a port is never 0, so one atomic holds the flag and the port.
std::atomic<uint32_t> g_found{0};

}  // namespace

int StreamingPort::Fold(int port) {
  constexpr int kSpan = kHighest - kLowest + 1;
  if (port > kHighest) return kLowest + (port - kHighest - 1) % kSpan;  // wraps to the bottom
  if (port < kLowest) return kLowest + port % kSpan;
  return port;
}

uint16_t StreamingPort::Next(uint16_t port, int r) {
  const int step = (r < 0 ? -r : r) % kStepWindow + 1;
  return static_cast<uint16_t>(Fold(static_cast<int>(port) + step));
}

uint16_t StreamingPort::FirstScreenStreamPort(int r) {
  return static_cast<uint16_t>(Fold((r < 0 ? -r : r) % kScreenWindow + kLowest));
}

std::optional<uint16_t> StreamingPort::Found() {
  const uint32_t v = g_found.load();
  if (v == 0) return std::nullopt;
  return static_cast<uint16_t>(v);
}

void StreamingPort::SetFound(uint16_t port) { g_found = port; }

uint16_t StreamingPort::Current(uint16_t receiverPort) { return Found().value_or(receiverPort); }
