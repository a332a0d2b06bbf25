#pragma once
// Which thread sends a record the encode thread just made: itself, or the send thread.
// Algorithm: only with nothing ahead of it (else the send thread has records to keep in order),
// the encode thread sends a whole picture always, and another record when it is small and does
// not fill the flow-control window. A whole picture is coded only once the one before it was sent
// (the newest picture wins), so the encode thread would wait for the send thread anyway: sent
// here, it costs two thread wake-ups less, and its send counts in the coder's time per picture
// that paces the capture. A small record costs less to send than a wake-up; a large one, or one
// that makes the sender wait for the receiver, goes to the send thread so that the encode thread
// codes the next block meanwhile.

#include <cstddef>

class IbSendSide {
 public:
  // Records up to this size are sent by the encode thread: about a wake-up's worth of sending.
  static constexpr size_t kSendHereBytes = 65536;

  static bool SendHere(bool nothingAhead, bool wholePicture, size_t length, bool windowFull) {
    if (!nothingAhead) return false;
    return wholePicture || (length <= kSendHereBytes && !windowFull);
  }
};
