#include "PeerFilter.h"

#include <algorithm>

namespace mediahost {
namespace {

// 127.0.0.0/8: every address of it is this machine.
bool isLoopback(uint32_t address) { return (address >> 24) == 127; }

}  // namespace

bool PeerFilter::allow(uint32_t address) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::find(peers_.begin(), peers_.end(), address) == peers_.end()) {
    if (peers_.size() >= kMaxPeers) return false;
    peers_.push_back(address);
  }
  restricted_ = true;
  return true;
}

bool PeerFilter::disallow(uint32_t address) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = std::find(peers_.begin(), peers_.end(), address);
  if (it == peers_.end()) return false;
  peers_.erase(it);
  // The last peer gone does not open the server to everybody again: a caller that named peers
  // once keeps it closed to the others until the server stops.
  return true;
}

void PeerFilter::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  peers_.clear();
  restricted_ = false;
}

bool PeerFilter::admits(uint32_t peer, uint32_t local) const {
  if (!restricted() || isLoopback(peer) || peer == local) {
    return true;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  return std::find(peers_.begin(), peers_.end(), peer) != peers_.end();
}

size_t PeerFilter::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peers_.size();
}

}  // namespace mediahost
