#pragma once
// Waiting on several sockets at once, the way the system uses select: readable, writable and
// error conditions on up to kMaxWaitSockets sockets with a time-out in milliseconds, optionally
// ended early by a WakeUp handle.

#include <cstddef>
#include <cstdint>
#include <span>

namespace beamora::net {

class WakeUp;

inline constexpr size_t kMaxWaitSockets = 64;
inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

// Conditions, combined as bits in SocketWaitEntry::want and ::ready.
enum WaitFor : unsigned {
  kWaitRead = 1,   // data, a connection to accept, or the end of the stream (or an error)
  kWaitWrite = 2,  // room to send; a connect under way has succeeded
  kWaitError = 4,  // a failed connect or another pending socket error; out-of-band data
  // The stream has ended both ways or failed (shut down on this side, reset): a sender waiting
  // for room learns that none will come. Without it such a socket is no longer watched.
  kWaitHangUp = 8,
};

struct SocketWaitEntry {
  int fd = -1;
  unsigned want = 0;   // WaitFor bits
  unsigned ready = 0;  // filled by WaitSockets: the wanted conditions that hold
};

// Waits until one of the wanted conditions holds on some entry, the wake-up handle (when given)
// is signalled, or timeout_ms passed (kWaitForever: no limit; 0: just look). A socket with a
// pending error is never reported writable, so a refused connect shows up only as kWaitError (and
// kWaitRead), as select reports it.
// Returns the number of entries with ready bits set (0 on time-out or when only woken), or a
// negated Winsock number: -WSAEINVAL for more than kMaxWaitSockets entries, -WSAENOTSOCK for a
// closed descriptor. *woken (when given) tells whether the wake-up handle was signalled; the
// signal is consumed by this wait.
int WaitSockets(std::span<SocketWaitEntry> entries, uint32_t timeout_ms, WakeUp* wake = nullptr,
                bool* woken = nullptr);

}  // namespace beamora::net
