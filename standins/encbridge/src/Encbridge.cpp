/*
 * Implements the bridge's three entry points over one process-wide screen stream server. A single
 * mutex serialises starting, stopping and changing the receiver, and StartWMEncEx copies the
 * receiver last set by SetWMEncReceiver into its settings.
 */
#include "encbridge/Encbridge.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "screencast/ScreenStreamServer.h"

namespace {

std::mutex g_mutex;
uint32_t g_receiver = 0x7F000001;  // guarded by g_mutex

screencast::ScreenStreamServer& Server() {
  static screencast::ScreenStreamServer server;
  return server;
}

}  // namespace

int StartWMEncEx(int x, int y, int width, int height, uint16_t port, uint8_t frameRate,
                 uint8_t bitRate) {
  screencast::StreamSettings settings;
  if (!screencast::StreamSettings::FromValues(x, y, width, height, port, frameRate, bitRate,
                                              &settings)) {
    return ENCBRIDGE_E_ARGUMENT;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  // Read under the lock, so a concurrent SetWMEncReceiver lands wholly before or after this start.
  settings.receiver = g_receiver;
  const int started = Server().Start(settings);
  if (started != 0) {
    // Start reports failure as a negated errno value, hence strerror(-started).
    std::fprintf(stderr, "encbridge: cannot serve port %u: %s\n", settings.port,
                 std::strerror(-started));
    return ENCBRIDGE_E_START;
  }
  return ENCBRIDGE_OK;
}

int SetWMEncReceiver(const char* address) {
  in_addr parsed{};
  if (address == nullptr || ::inet_pton(AF_INET, address, &parsed) != 1) {
    return ENCBRIDGE_E_ARGUMENT;
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  // inet_pton yields network order; ntohl makes it match g_receiver's host order.
  g_receiver = ntohl(parsed.s_addr);
  return ENCBRIDGE_OK;
}

int StopWMEnc(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Server().Stop();
  return ENCBRIDGE_OK;
}
