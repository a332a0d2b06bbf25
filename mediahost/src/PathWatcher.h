#pragma once
// Tells when a path may have come to name another file, or its file other bytes or rights: an
// inotify watch on the file and on every folder of its path, from the root down, and the
// process's mount table. The file table keeps the descriptor a request opened and serves it
// again while nothing on its path has changed, without looking at the path per request; any
// change on the path makes the next request look at it by name again.
//
// Paths it cannot vouch for get no ticket, and their requests keep looking at the path each
// time: relative paths, paths with "." or ".." parts or a symbolic link on them, paths on a
// filesystem whose changes the kernel may not all report to inotify (network, FUSE, overlay and
// other stacked filesystems: only local disk and memory filesystems are watched), and paths
// whose watches the system refuses (the per-user inotify limits).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "beamora/net/WakeUp.h"

namespace mediahost {

class PathWatcher {
  struct Core;

 public:
  // Whether files and folders on a filesystem of this statfs f_type report every change to
  // inotify. Called at watch time, any thread.
  using FilesystemCheck = std::function<bool(int64_t type)>;
  // The local filesystems the kernel itself changes (ext2/3/4, xfs, btrfs, tmpfs, f2fs): nothing
  // else writes to them behind its back.
  static bool isLocalFilesystem(int64_t type);

  // A watched path. Its generation moves with every change seen on the path; a holder that
  // checked the path by name at generation g may trust its check while the generation is still
  // g. Dropping the ticket drops its watches.
  class Ticket {
   public:
    ~Ticket();
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    // One atomic load; any thread.
    uint64_t generation() const { return generation_.load(std::memory_order_acquire); }
    // A watch of the path is gone (its file or a folder deleted, its filesystem unmounted) or the
    // mount table changed: the folders watched may no longer be the path's, so a look by name
    // cannot make the ticket good again; the path must be watched anew.
    bool broken() const { return broken_.load(std::memory_order_acquire); }

   private:
    friend class PathWatcher;
    explicit Ticket(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    std::shared_ptr<Core> core_;
    std::string path_;          // as watched: absolute, no empty parts
    std::vector<int> watches_;  // inotify's watch descriptors; guarded by the core's lock
    std::atomic<uint64_t> generation_{0};
    std::atomic<bool> broken_{false};
  };

  explicit PathWatcher(FilesystemCheck check = isLocalFilesystem);
  // Stops and joins the thread; tickets still held are broken (their holders look by name).
  ~PathWatcher();
  PathWatcher(const PathWatcher&) = delete;
  PathWatcher& operator=(const PathWatcher&) = delete;

  // For tests: which filesystems count as watchable from now on.
  void setFilesystemCheck(FilesystemCheck check);

  // Watches path (UTF-8); null when it cannot be watched (see the top). Made before the file is
  // opened, so that whatever happens to the path after the open is seen. Any thread; the first
  // call starts the watcher's thread.
  std::shared_ptr<Ticket> watch(const std::string& path);

  // Changes seen on watched paths so far: a test waits for it to move after changing a file.
  uint64_t changes() const;
  // Kernel watches held (one per distinct file or folder watched).
  size_t watchCount() const;

 private:
  bool startLocked();
  void run();

  std::shared_ptr<Core> core_;
  beamora::net::WakeUp stop_;
  std::thread thread_;
};

}  // namespace mediahost
