#pragma once
// Which machines the media server answers. Until a caller names a peer every machine is
// answered, as the server always did for callers that never name one; once a caller names the
// peers it handed a URL to (the receiver, a renderer), only they and this machine itself are
// answered until clear(), so that no other machine of the network can list or fetch the files.
//
// Threads: any thread may change the list while workers ask it about every request.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace mediahost {

class PeerFilter {
 public:
  // Peers listed at most: a caller that names more than this has lost track of them.
  static constexpr size_t kMaxPeers = 256;

  // address: IPv4 in host order. False when the list is full (the address is then not added).
  bool allow(uint32_t address);
  // False when the address was not listed.
  bool disallow(uint32_t address);
  void clear();

  // Whether a request from peer, on a connection whose own end is local, is answered: always
  // when nothing is listed, else when the peer is listed or is this machine (a loopback
  // address, or the very address it reached the server at, as a program of this machine does
  // that fetches the URL handed out).
  bool admits(uint32_t peer, uint32_t local) const;
  // A peer has been named since the last clear().
  bool restricted() const { return restricted_.load(std::memory_order_acquire); }
  size_t size() const;

 private:
  // Lets the workers' question stay one atomic load while nothing is listed.
  std::atomic<bool> restricted_{false};
  mutable std::mutex mutex_;
  std::vector<uint32_t> peers_;  // guarded by mutex_; few, so a plain search
};

}  // namespace mediahost
