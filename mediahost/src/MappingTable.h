#pragma once
// The files registered with the media server: 1024 slots, each a local path served under a URL
// path. Thread-safe: the table's own lock (the mapping lock) guards every slot; the two
// progress fields of a slot are atomics written without it by the connection serving the slot.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace mediahost {

class MappingTable {
 public:
  static constexpr int kSlots = 1024;

  // A copy of one used slot.
  struct Entry {
    int index = -1;
    std::wstring path;
    std::string url;
    int32_t refCount = 0;  // after the operation that returned the entry
    std::string pathUtf8;  // path as UTF-8, the form files are opened by
  };

  MappingTable() = default;
  MappingTable(const MappingTable&) = delete;
  MappingTable& operator=(const MappingTable&) = delete;

  // Takes the free slot with the lowest index for path. *url: kept when it begins with '/',
  // else a generated "/streaming/<number><ext>" is written into it (a number that no used slot
  // has). Every call takes a new slot, even for a path already registered. -1 when full.
  int add(const std::wstring& path, std::string* url, uint32_t tickMs);
  // The first used slot holding exactly path: its count drops by one and the slot is freed at
  // 0. nullopt when no slot holds it. *removed tells whether the slot was freed.
  std::optional<Entry> releasePath(const std::wstring& path, bool* removed);
  // The first used slot whose url equals url exactly (case-sensitive): freed whatever its count.
  std::optional<Entry> removeUrl(const std::string& url);
  // The first used slot whose url equals url exactly. A hash lookup: every request asks.
  std::optional<Entry> findUrl(const std::string& url) const;
  // Low 32 bits of rangeStart + bytesSent of the first slot holding path; -1 when none.
  int progress(const std::wstring& path) const;
  // The used slots from index 0 up to the first free one.
  std::vector<Entry> listing() const;
  // Frees every slot.
  void clear();

  // Progress of the transfer now running from a slot (no lock; ignored for a bad index).
  void setRangeStart(int index, int64_t start);
  void setBytesSent(int index, int64_t sent);

 private:
  struct Slot {
    std::wstring path;  // empty: free
    std::string pathUtf8;
    std::string url;
    int32_t refCount = 0;
    std::atomic<int64_t> rangeStart{0};
    std::atomic<int64_t> bytesSent{0};
  };
  void freeSlot(int index);
  bool urlInUse(const std::string& url) const;
  Entry entryOf(int index) const;

  mutable std::mutex mutex_;
  std::array<Slot, kSlots> slots_;
  // The used slots of each URL, lowest index first (a caller may register one URL twice).
  std::unordered_map<std::string, std::vector<int>> byUrl_;
};

}  // namespace mediahost
