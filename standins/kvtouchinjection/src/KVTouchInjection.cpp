#include "kvtouchinjection/KVTouchInjection.h"

#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "TouchSinks.h"

namespace {

std::mutex g_mutex;
std::unique_ptr<kvtouch::TouchSink> g_sink;  // guarded by g_mutex
std::atomic<unsigned char> g_slideBar{0};

}  // namespace

#define KVTOUCH_EXPORT extern "C" __attribute__((visibility("default")))

KVTOUCH_EXPORT void StartKVTouchInject(int screenNumber) {
  std::lock_guard lock(g_mutex);
  g_sink.reset();
  if (access("/dev/uinput", W_OK) == 0) g_sink = kvtouch::MakeUinputSink("/dev/uinput");
  if (!g_sink) g_sink = kvtouch::MakeXTestSink(screenNumber - 1);
}

KVTOUCH_EXPORT void StopKVTouchInject(void) {
  std::lock_guard lock(g_mutex);
  g_sink.reset();
}

KVTOUCH_EXPORT int KVSetFingerInfo(unsigned char id, unsigned short x, unsigned short y,
                                   unsigned char state) {
  std::lock_guard lock(g_mutex);
  if (!g_sink) return KVTOUCH_NOT_STARTED;
  bool bad = false;
  g_sink->Report(id, x, y, (state & 0x01) != 0, &bad);
  return bad ? KVTOUCH_BAD_CONTACT : KVTOUCH_OK;
}

KVTOUCH_EXPORT void KVShowSlideBar(unsigned char show) { g_slideBar = show; }
