/*
 * Runs the alive handshake per socket descriptor: sends the request once, gathers reply bytes
 * across calls until the full size arrives, then compares them; Reset forgets every socket's
 * progress.
 */
#include "AliveHandshake.h"

#include <cstring>

int AliveHandshake::Check(beamora::net::Socket& socket) {
  const int fd = socket.fd();
  if (sent_.insert(fd).second) socket.Send(kRequest, kSize);
  std::vector<uint8_t>& held = received_[fd];
  if (held.size() >= kSize) return -1;  // a wrong reply stays wrong
  uint8_t buffer[kSize];
  // Asks only for the bytes still missing (5 held means 7 asked), so nothing after the reply is
  // taken from the socket.
  const int got = socket.Receive(buffer, kSize - held.size());
  if (got <= 0) return -1;
  held.insert(held.end(), buffer, buffer + got);
  if (held.size() < kSize) return -1;
  return std::memcmp(held.data(), kReply, kSize) == 0 ? 0 : -1;
}

void AliveHandshake::Reset() {
  received_.clear();
  sent_.clear();
}
