/*
 * Keeps the read, write and error sets as one fixed array of wait entries, searched linearly by
 * descriptor, with one entry per descriptor whose wanted bits are merged. The wait fills each
 * entry's ready bits, which IsSet reads and ClearReady resets.
 */
#include "SelectSets.h"

namespace castlink {

const beamora::net::SocketWaitEntry* SelectSets::Find(int fd) const {
  for (size_t i = 0; i < count_; ++i) {
    if (entries_[i].fd == fd) return &entries_[i];
  }
  return nullptr;
}

// A descriptor already present only gains bits, which succeeds even when the array is full; a
// negative descriptor is refused.
bool SelectSets::Add(int fd, unsigned conditions) {
  if (fd < 0) return false;
  if (auto* entry = const_cast<beamora::net::SocketWaitEntry*>(Find(fd))) {
    entry->want |= conditions;
    return true;
  }
  // A new descriptor with the array full is refused and nothing changes.
  if (count_ == entries_.size()) return false;
  entries_[count_++] = {fd, conditions, 0};
  return true;
}

bool SelectSets::IsSet(int fd, unsigned condition) const {
  const auto* entry = Find(fd);
  return entry && (entry->ready & condition);
}

bool SelectSets::IsWanted(int fd, unsigned condition) const {
  const auto* entry = Find(fd);
  return entry && (entry->want & condition);
}

// The wanted bits are kept, so the same sets can be waited on again.
void SelectSets::ClearReady() {
  for (size_t i = 0; i < count_; ++i) entries_[i].ready = 0;
}

}  // namespace castlink
