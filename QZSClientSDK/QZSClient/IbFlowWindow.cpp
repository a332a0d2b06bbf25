#include "IbFlowWindow.h"

bool IbFlowWindow::MustWait(uint32_t last_acked, uint32_t last_sent, int window) {
  if (last_acked == 0 || window == 0) return false;
  // In 64 bits so that neither a large window nor a serial near the top of its range wraps.
  return int64_t(last_acked) + window - 1 < int64_t(last_sent);
}
