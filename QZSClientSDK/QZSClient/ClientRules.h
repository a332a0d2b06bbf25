#pragma once
// Rules the facade's operations share (internal to the facade's sources).

#include "QZSClient.h"

namespace client_rules {

// The busy rule: a call made while the client is busy is dropped, its error state cleared.
inline bool Dropped(QZSClient& client, const char* file = __builtin_FILE(),
                    int line = __builtin_LINE()) {
  if (!client.IsBusy()) return false;
  client.SetError(0, nullptr, nullptr, line, file);
  return true;
}

// A control request's answer r: a failed request's error is taken over, answer 0 is the
// receiver's refusal (refusedCode), anything else success (0).
inline int JudgeAnswer(QZSClient& client, const KVErrorHandler& channel, int r, int refusedCode,
                       int line, const char* file = __builtin_FILE()) {
  if (r < 0) {
    client.CopyError(channel);
    return r;
  }
  if (r == 0) {
    client.SetError(refusedCode, nullptr, nullptr, line, file);
    return refusedCode;
  }
  client.SetError(0, nullptr, nullptr, line, file);
  return 0;
}

}  // namespace client_rules
