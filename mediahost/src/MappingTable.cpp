#include "MappingTable.h"

#include <algorithm>

#include "StreamUrl.h"
#include "beamora/base/Text.h"

namespace mediahost {

void MappingTable::freeSlot(int index) {
  Slot& slot = slots_[index];
  if (auto it = byUrl_.find(slot.url); it != byUrl_.end()) {
    std::erase(it->second, index);
    if (it->second.empty()) byUrl_.erase(it);
  }
  slot.path.clear();
  slot.pathUtf8.clear();
  slot.url.clear();
  slot.refCount = 0;
  slot.rangeStart = 0;
  slot.bytesSent = 0;
}

bool MappingTable::urlInUse(const std::string& url) const { return byUrl_.count(url) != 0; }

MappingTable::Entry MappingTable::entryOf(int index) const {
  const Slot& s = slots_[index];
  return Entry{index, s.path, s.url, s.refCount, s.pathUtf8};
}

int MappingTable::add(const std::wstring& path, std::string* url, uint32_t tickMs) {
  if (path.empty() || url == nullptr) return -1;
  std::lock_guard<std::mutex> lock(mutex_);
  int index = -1;
  for (int i = 0; i < kSlots; ++i) {
    if (slots_[i].path.empty()) {
      index = i;
      break;
    }
  }
  if (index < 0) return -1;
  if (url->empty() || url->front() != '/') {
    const std::string extension = StreamUrl::extensionOf(path);
    // A caller may have chosen a URL that looks generated; step past it.
    do {
      *url = StreamUrl::make(StreamUrl::nextNumber(tickMs), extension);
    } while (urlInUse(*url));
  }
  Slot& slot = slots_[index];
  slot.path = path;
  slot.pathUtf8 = beamora::base::WideToUtf8(path);
  slot.url = *url;
  std::vector<int>& same = byUrl_[slot.url];
  same.insert(std::lower_bound(same.begin(), same.end(), index), index);
  slot.refCount += 1;
  slot.rangeStart = 0;
  slot.bytesSent = 0;
  return index;
}

std::optional<MappingTable::Entry> MappingTable::releasePath(const std::wstring& path,
                                                             bool* removed) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < kSlots; ++i) {
    Slot& s = slots_[i];
    if (s.path.empty() || s.path != path) continue;
    s.refCount -= 1;
    Entry entry = entryOf(i);
    const bool free = s.refCount < 1;
    if (free) freeSlot(i);
    if (removed) *removed = free;
    return entry;
  }
  if (removed) *removed = false;
  return std::nullopt;
}

std::optional<MappingTable::Entry> MappingTable::removeUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = byUrl_.find(url);
  if (it == byUrl_.end()) return std::nullopt;
  const int index = it->second.front();
  Entry entry = entryOf(index);
  entry.refCount -= 1;
  freeSlot(index);
  return entry;
}

std::optional<MappingTable::Entry> MappingTable::findUrl(const std::string& url) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = byUrl_.find(url);
  if (it == byUrl_.end()) return std::nullopt;
  return entryOf(it->second.front());
}

int MappingTable::progress(const std::wstring& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Slot& s : slots_) {
    if (!s.path.empty() && s.path == path) {
      const uint64_t position = static_cast<uint64_t>(s.rangeStart.load() + s.bytesSent.load());
      return static_cast<int>(static_cast<uint32_t>(position));
    }
  }
  return -1;
}

std::vector<MappingTable::Entry> MappingTable::listing() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Entry> out;
  for (int i = 0; i < kSlots && !slots_[i].path.empty(); ++i) {
    out.push_back(entryOf(i));
  }
  return out;
}

void MappingTable::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < kSlots; ++i) {
    if (!slots_[i].path.empty()) freeSlot(i);
  }
  byUrl_.clear();
}

void MappingTable::setRangeStart(int index, int64_t start) {
  if (index >= 0 && index < kSlots) slots_[index].rangeStart = start;
}

void MappingTable::setBytesSent(int index, int64_t sent) {
  if (index >= 0 && index < kSlots) slots_[index].bytesSent = sent;
}

}  // namespace mediahost
