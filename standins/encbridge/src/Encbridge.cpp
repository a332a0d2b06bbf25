#include "encbridge/Encbridge.h"

#include <mutex>

#include "screencast/ScreenStreamServer.h"

namespace {

std::mutex g_mutex;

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
  return Server().Start(settings) == 0 ? ENCBRIDGE_OK : ENCBRIDGE_E_START;
}

int StopWMEnc(void) {
  std::lock_guard<std::mutex> lock(g_mutex);
  Server().Stop();
  return ENCBRIDGE_OK;
}
