#pragma once
// The files registered with the media server: 1024 slots, each a local path served under a URL
// path, with the descriptor its requests opened last. Thread-safe: the table's own lock (the
// mapping lock) guards every slot; the two progress fields of a slot are atomics written without
// it by the connection serving the slot. A kept descriptor's path is watched (PathWatcher, one
// per table and so one per server), so that its requests need not look at the path while
// nothing on it changes.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "PathWatcher.h"
#include "beamora/base/File.h"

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

  // A slot's file opened for reading, shared by the requests that serve it. Sent from with an
  // explicit offset only, so one descriptor serves any number of requests at once.
  struct OpenFile {
    beamora::base::UniqueFd fd;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t changeSec = 0;
    int64_t changeNsec = 0;
    int64_t size = 0;
    // The path's watch; null when it is not watched (then every request looks at the path).
    std::shared_ptr<PathWatcher::Ticket> watch;
    // The watch's generation at which the path was last seen to name this file unchanged.
    mutable std::atomic<uint64_t> checkedAt{0};
  };
  // Slots that keep their file open between requests, at most: the descriptors count against
  // the process's limit beside the connections.
  static constexpr int kKeptOpen = 64;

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
  // What serving a request for url needs of its slot (the first whose url equals url exactly):
  // its index, its path as UTF-8 and the file its requests opened last (null: none), under one
  // lock and without the copies of an Entry.
  struct Served {
    int index = -1;
    std::string pathUtf8;
    std::shared_ptr<const OpenFile> file;
  };
  std::optional<Served> findServed(const std::string& url) const;
  // Low 32 bits of rangeStart + bytesSent of the first slot holding path; -1 when none.
  int progress(const std::wstring& path) const;
  // The used slots from index 0 up to the first free one.
  std::vector<Entry> listing() const;
  // Frees every slot.
  void clear();

  // The file of slot index opened for reading; path: the slot's path as findUrl gave it. While
  // the path still names the file an earlier request opened, unchanged (same device, inode and
  // change time), that descriptor serves again: no look at the path while its watch has seen no
  // change since it was last looked at, else one stat instead of an open, a stat and a close. A
  // file replaced, rewritten or given other rights is opened anew. *size: the
  // file's size; null and -1 when the path names no regular file that can be opened. A slot
  // freed or given another path meanwhile gets a descriptor of its own that is not kept.
  std::shared_ptr<const OpenFile> openFile(int index, const std::string& path, int64_t* size);
  // The same with the slot's last file as findServed gave it: no lock while it still serves.
  std::shared_ptr<const OpenFile> openFile(int index, const std::string& path, int64_t* size,
                                           const std::shared_ptr<const OpenFile>& last);
  // Slots keeping a file open (for tests).
  int keptOpenCount() const;
  // For tests: requests that looked at their path by name, the watcher's count of changes seen
  // (wait for it to move after changing a file), its kernel watches, and which filesystems it
  // watches (set before any file is opened).
  uint64_t pathLooks() const { return pathLooks_.load(std::memory_order_relaxed); }
  uint64_t watchChanges() const { return watcher_.changes(); }
  size_t watchCount() const { return watcher_.watchCount(); }
  void setFilesystemCheck(PathWatcher::FilesystemCheck check) {
    watcher_.setFilesystemCheck(std::move(check));
  }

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
    std::shared_ptr<const OpenFile> file;  // kept for the slot's next request; null: none
  };
  void freeSlot(int index);
  bool urlInUse(const std::string& url) const;
  Entry entryOf(int index) const;

  // First, so that it goes last: the slots' files hold tickets of it.
  PathWatcher watcher_;
  mutable std::mutex mutex_;
  std::array<Slot, kSlots> slots_;
  // The used slots of each URL, lowest index first (a caller may register one URL twice).
  std::unordered_map<std::string, std::vector<int>> byUrl_;
  int keptOpen_ = 0;  // slots whose file is non-null
  std::atomic<uint64_t> pathLooks_{0};
};

}  // namespace mediahost
