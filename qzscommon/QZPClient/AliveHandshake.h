#pragma once
// The alive handshake on a freshly connected command-channel candidate: the sender writes
// kRequest once, the receiver must answer with exactly kReply. A candidate is checked again and
// again while its connect runs, so what each candidate has sent and received so far is kept per
// socket until Reset (at the start of every connect attempt: the system hands out a closed
// descriptor's number again at once, so stale state would be taken for a new socket's).
//
// Connect thread only.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "beamora/net/Socket.h"

class AliveHandshake {
 public:
  static constexpr char kRequest[] = "llirwfuuGFXO";
  static constexpr char kReply[] = "puxctyjcDWTM";
  static constexpr size_t kSize = 12;

  // Sends the request on the first call for this socket, then takes what has arrived (the
  // socket is non-blocking). 0 once the whole reply is there and right; -1 while it is
  // incomplete and for good once it is wrong.
  int Check(beamora::net::Socket& socket);
  void Reset();

 private:
  std::map<int, std::vector<uint8_t>> received_;
  std::set<int> sent_;
};
