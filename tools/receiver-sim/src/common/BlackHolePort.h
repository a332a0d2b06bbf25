#pragma once
// A loopback port that takes connects and never completes them: a listener whose accept queue is
// kept full, so the kernel drops every further SYN and the caller's connect hangs as it would
// towards an address that does not answer. Lets tests exercise connect time-outs and cancels
// without sending anything beyond loopback.

#include <cstdint>
#include <vector>

#include "beamora/net/Socket.h"

namespace beamora::sim {

class BlackHolePort {
 public:
  BlackHolePort() = default;
  BlackHolePort(const BlackHolePort&) = delete;
  BlackHolePort& operator=(const BlackHolePort&) = delete;

  // Listens on 127.0.0.1 (a free port) and fills the accept queue. 0 or a negated Winsock number.
  int Open();
  uint16_t port() const { return port_; }

 private:
  net::Socket listener_;
  std::vector<net::Socket> fillers_;
  uint16_t port_ = 0;
};

}  // namespace beamora::sim
