#pragma once
// Finding receivers on the local networks: a "QZPS" probe broadcast on one UDP port per cycle
// (the ports take turns, one cycle every 501 ms), and every receiver that answers with a valid
// 128-byte "KVPP" record from a local subnet is listed once.
//
// Runs on the caller's thread and keeps its window messages flowing, so it may run on the
// user-interface thread. Only the stop flag is touched by other threads.

#include <atomic>
#include <cstdint>
#include <set>
#include <vector>

#include "KVErrorHandler.h"
#include "ReceiverRecord.h"

// "Can't init any UDP broadcast socket between this port range: %s"
inline constexpr int kErrNoBroadcastSocket = -6528104;

// Fills broadcasts with 255.255.255.255 and the directed broadcast address of every local IPv4
// interface, and masks with every nonzero interface mask. Addresses in host order.
void GetLocalBroadcastAddrs(std::set<uint32_t>& broadcasts, std::set<uint32_t>& masks);

class ReceiverDiscovery {
 public:
  // One probe cycle at most this often.
  static constexpr uint32_t kProbeIntervalMs = 501;
  // Sleep of an idle pass (nothing to read).
  static constexpr uint32_t kIdleSleepMs = 30;

  // Searches for timeoutSeconds (at least one probe and one poll even with 0). records is
  // emptied first; one converted record is appended per new receiver. stop (may be null) ends
  // the search at the next pass when it turns true; stopAtFirst ends it after the first record.
  // Errors are recorded on owner and logged through its logger. 0, or a negative code:
  // kErrNoBroadcastSocket when no port of [firstPort, lastPort] could be bound, or a negated
  // system error when a socket could not be made or polled.
  static int Run(KVErrorHandler& owner, std::vector<ReceiverRecord>& records,
                 const std::atomic<bool>* stop, bool stopAtFirst, uint16_t firstPort,
                 uint16_t lastPort, int timeoutSeconds);
};
