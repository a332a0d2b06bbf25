/*
 * Runs a body on its own thread and sets an event when it returns, so Join can wait with a timeout
 * before joining.
 */
#include "beamora/ui/WaitableThread.h"

namespace beamora::ui {

WaitableThread::WaitableThread(std::function<void()> body)
    : thread_([this, body = std::move(body)] {
        body();
        finished_.Set();
      }) {}

WaitableThread::~WaitableThread() {
  if (thread_.joinable()) thread_.join();
}

bool WaitableThread::Join(uint32_t timeout_ms) {
  if (!finished_.Wait(timeout_ms)) return false;
  if (thread_.joinable()) thread_.join();
  return true;
}

}  // namespace beamora::ui
