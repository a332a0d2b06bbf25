#pragma once
// The three select sets of one chain round (read, write, error) kept as one list of up to
// kMaxWaitSockets sockets for the platform's socket wait.

#include <array>
#include <cstddef>
#include <span>

#include "beamora/net/SocketWait.h"

namespace castlink {

class SelectSets {
 public:
  // The condition bits are beamora::net::WaitFor (kWaitRead, kWaitWrite, kWaitError).
  // Adds the conditions for fd; false (nothing added) when 64 sockets are already in the sets.
  bool Add(int fd, unsigned conditions);
  // After the wait: whether the condition holds for fd.
  bool IsSet(int fd, unsigned condition) const;
  // Whether fd is in the sets with that condition wanted (before the wait).
  bool IsWanted(int fd, unsigned condition) const;
  void Clear() { count_ = 0; }
  // Forgets what the wait reported (a failed wait must not look like readiness).
  void ClearReady();
  size_t size() const { return count_; }
  std::span<beamora::net::SocketWaitEntry> entries() { return {entries_.data(), count_}; }

 private:
  const beamora::net::SocketWaitEntry* Find(int fd) const;

  std::array<beamora::net::SocketWaitEntry, beamora::net::kMaxWaitSockets> entries_{};
  size_t count_ = 0;
};

}  // namespace castlink
