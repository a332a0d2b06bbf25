#include "PathWatcher.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "beamora/base/File.h"

// Why a thread of its own rather than the inotify descriptor in a worker's wait set: the file
// table lives apart from any server (files are registered before the server starts, and it
// outlives a restart), the workers' sets come and go with the server, and the watcher waits on
// the mount table too. Events are rare, so the thread costs nothing while nothing changes.
//
// The race that is left: a change is queued by the kernel at once, and this thread marks the
// path's tickets when it wakes for it, one thread's wake-up later (microseconds on an idle core).
// A request that read the generation just before the mark serves the bytes it had, exactly like
// a request today whose stat of the path came just before the change: the window is of the same
// kind and size as the one between a request's stat and its send (a header built and sent in
// between), and a loaded machine widens both alike.
//
// Mounts: inotify itself sees a filesystem go away only for watched inodes on it (IN_UNMOUNT),
// and not at all a filesystem mounted over a watched folder (the folder is merely covered, and
// a lazy unmount of a filesystem holding the open file never reports either). So the thread
// also waits on /proc/self/mountinfo, which the kernel signals on every change of the process's
// mount table (mount, unmount, lazy unmount, bind and move, including those propagated from
// other namespaces, remounts and changes of propagation too), and compares the table's lines
// with those it saw before: the tickets whose path lies on or under a mount point whose line
// came, went or changed are broken, and their paths watched anew at their next request. Mounts
// elsewhere (a network namespace bound under /run, say) leave the other paths' tickets alone.
// Not seen: a change made to a filesystem's storage other than through this kernel (a network or
// FUSE filesystem's server, a shared block device), which is why only local filesystems are
// watched, and a change in a mount namespace that does not propagate into ours, which does not
// change what our paths name.

namespace mediahost {

namespace {

// The file itself: its bytes, size, rights, links and its own move or deletion.
constexpr uint32_t kFileMask =
    IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVE_SELF | IN_DELETE_SELF | IN_DONT_FOLLOW;
// A folder on the path: its rights, its own move or deletion, and entries coming and going
// under the name the path goes on with (events about other entries are told apart by name).
// A symbolic link on the path fails IN_ONLYDIR | IN_DONT_FOLLOW: its target's folders would go
// unwatched.
constexpr uint32_t kFolderMask = IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF | IN_MOVED_FROM |
                                 IN_MOVED_TO | IN_CREATE | IN_DELETE | IN_ONLYDIR | IN_DONT_FOLLOW;

}  // namespace

struct PathWatcher::Core {
  // A ticket's use of a watch: next is the name the ticket's path goes on with below a watched
  // folder; empty for the file itself.
  struct Use {
    Ticket* ticket;
    std::string next;
  };
  // A mount of the mount table: its mount point, and its whole line (id, device, root, options,
  // propagation, type and source), so that any change of it tells which point it was at.
  using Mount = std::pair<std::string, std::string>;

  mutable std::mutex mutex;
  beamora::base::UniqueFd inotify;
  beamora::base::UniqueFd mounts;
  FilesystemCheck check;
  std::unordered_map<int, std::vector<Use>> watches;
  std::unordered_set<Ticket*> tickets;
  bool dead = false;           // the thread failed: nothing is vouched for any more
  std::set<Mount> mountTable;  // as last read; the thread's own
  std::atomic<uint64_t> changes{0};

  // Both under mutex.
  static void bump(Ticket* ticket, bool lost) {
    if (lost) ticket->broken_.store(true, std::memory_order_release);
    ticket->generation_.fetch_add(1, std::memory_order_acq_rel);
  }
  void bumpAll(bool lost) {
    for (Ticket* ticket : tickets) bump(ticket, lost);
    changes.fetch_add(1, std::memory_order_acq_rel);
  }

  void handle(const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
      // Events were lost, the kernel's word that a watch is gone among them perhaps: every path
      // is watched anew.
      bumpAll(true);
      return;
    }
    const auto it = watches.find(event.wd);
    if (it == watches.end()) return;  // a watch dropped meanwhile
    const bool self = event.len == 0;
    const std::string_view name = self ? std::string_view() : std::string_view(event.name);
    const bool lost = (event.mask & (IN_IGNORED | IN_UNMOUNT)) != 0;
    bool any = false;
    for (const Use& use : it->second) {
      if (self || use.next == name) {
        bump(use.ticket, lost);
        any = true;
      }
    }
    if (event.mask & IN_IGNORED) {
      // The kernel dropped the watch; its number may be given to another one later.
      for (const Use& use : it->second) std::erase(use.ticket->watches_, event.wd);
      watches.erase(it);
    }
    if (any) changes.fetch_add(1, std::memory_order_acq_rel);
  }

  // Reads the mount table; false when it cannot be read.
  bool readMounts(std::set<Mount>* table) const {
    std::string text;
    char chunk[8192];
    if (::lseek(mounts.get(), 0, SEEK_SET) != 0) return false;
    while (true) {
      const ssize_t got = ::read(mounts.get(), chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return false;
      if (got == 0) break;
      text.append(chunk, static_cast<size_t>(got));
    }
    table->clear();
    // "36 35 98:0 /root /mount/point options ...": the mount point fifth, with blanks and
    // backslashes written as \ooo.
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      const std::string_view line(text.data() + at, end - at);
      at = end + 1;
      std::string_view fields[5];
      size_t from = 0;
      int count = 0;
      for (; count < 5 && from <= line.size(); ++count) {
        size_t space = line.find(' ', from);
        if (space == std::string_view::npos) space = line.size();
        fields[count] = line.substr(from, space - from);
        from = space + 1;
      }
      if (count < 5) continue;
      std::string point;
      const std::string_view raw = fields[4];
      const auto octal = [](char c) { return c >= '0' && c <= '7'; };
      for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 3 < raw.size() && octal(raw[i + 1]) && octal(raw[i + 2]) &&
            octal(raw[i + 3])) {
          point += static_cast<char>((raw[i + 1] - '0') * 64 + (raw[i + 2] - '0') * 8 +
                                     (raw[i + 3] - '0'));
          i += 3;
        } else {
          point += raw[i];
        }
      }
      table->emplace(std::move(point), std::string(line));
    }
    return true;
  }

  // Under mutex: the mount table changed.
  void mountsChanged() {
    std::set<Mount> now;
    if (!readMounts(&now)) {
      bumpAll(true);
      return;
    }
    std::vector<Mount> moved;
    std::set_symmetric_difference(mountTable.begin(), mountTable.end(), now.begin(), now.end(),
                                  std::back_inserter(moved));
    mountTable = std::move(now);
    if (moved.empty()) {
      // Signalled, yet no line of the table changed: a mount taken away and one just like it
      // (same id, device and all) put in its place between two reads. Nothing tells which
      // paths it touched.
      bumpAll(true);
      return;
    }
    bool any = false;
    for (Ticket* ticket : tickets) {
      for (const Mount& mount : moved) {
        const std::string& point = mount.first;
        const std::string& path = ticket->path_;
        const bool under = path.starts_with(point) && (path.size() == point.size() ||
                                                       point == "/" || path[point.size()] == '/');
        if (under) {
          bump(ticket, true);
          any = true;
          break;
        }
      }
    }
    if (any) changes.fetch_add(1, std::memory_order_acq_rel);
  }

  // Under mutex.
  void release(Ticket* ticket) {
    tickets.erase(ticket);
    std::vector<int>& mine = ticket->watches_;
    std::sort(mine.begin(), mine.end());
    mine.erase(std::unique(mine.begin(), mine.end()), mine.end());
    for (const int wd : mine) {
      const auto it = watches.find(wd);
      if (it == watches.end()) continue;
      std::erase_if(it->second, [ticket](const Use& use) { return use.ticket == ticket; });
      if (it->second.empty()) {
        ::inotify_rm_watch(inotify.get(), wd);
        watches.erase(it);
      }
    }
    mine.clear();
  }
};

bool PathWatcher::isLocalFilesystem(int64_t type) {
  switch (static_cast<uint32_t>(type)) {
    case EXT2_SUPER_MAGIC:  // ext3 and ext4 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

PathWatcher::Ticket::~Ticket() {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->release(this);
}

PathWatcher::PathWatcher(FilesystemCheck check) : core_(std::make_shared<Core>()) {
  core_->check = std::move(check);
}

PathWatcher::~PathWatcher() {
  if (thread_.joinable()) {
    stop_.Signal();
    thread_.join();
  }
  // Nothing watches the tickets still held from now on.
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->dead = true;
  core_->bumpAll(true);
}

void PathWatcher::setFilesystemCheck(FilesystemCheck check) {
  std::lock_guard<std::mutex> lock(core_->mutex);
  core_->check = std::move(check);
}

bool PathWatcher::startLocked() {
  if (core_->dead) return false;
  if (thread_.joinable()) return true;
  if (!stop_.valid()) return false;
  beamora::base::UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  // Without the mount table's signal a mount over a folder would go unseen: nothing is watched.
  beamora::base::UniqueFd mounts = beamora::base::UniqueFd::Open("/proc/self/mountinfo", O_RDONLY);
  if (!inotify.valid() || !mounts.valid()) return false;
  core_->inotify = std::move(inotify);
  core_->mounts = std::move(mounts);
  // The table every later change is compared with, read before any path is watched.
  if (!core_->readMounts(&core_->mountTable)) return false;
  thread_ = std::thread([this] { run(); });
  return true;
}

void PathWatcher::run() {
  Core& core = *core_;
  pollfd fds[3] = {
      {core.inotify.get(), POLLIN, 0}, {core.mounts.get(), POLLPRI, 0}, {stop_.fd(), POLLIN, 0}};
  alignas(inotify_event) char buffer[16384];
  while (true) {
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[2].revents != 0) return;
    if (fds[1].revents & (POLLPRI | POLLERR)) {
      std::lock_guard<std::mutex> lock(core.mutex);
      core.mountsChanged();
    }
    if (fds[0].revents & POLLIN) {
      while (true) {
        const ssize_t got = ::read(core.inotify.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        std::lock_guard<std::mutex> lock(core.mutex);
        // The kernel hands whole events only, each padded to keep the next one aligned.
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          const ssize_t whole = static_cast<ssize_t>(sizeof(inotify_event) + event->len);
          if (at + whole > got) break;
          core.handle(*event);
          at += whole;
        }
      }
    } else if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      break;
    }
  }
  // The thread cannot go on: whatever was vouched for is looked at by name from now on.
  std::lock_guard<std::mutex> lock(core.mutex);
  core.dead = true;
  core.bumpAll(true);
}

std::shared_ptr<PathWatcher::Ticket> PathWatcher::watch(const std::string& path) {
  if (path.empty() || path.front() != '/') return nullptr;
  std::vector<std::string_view> parts;
  for (size_t at = 1; at <= path.size();) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string_view part(path.data() + at, end - at);
    if (part == "." || part == "..") return nullptr;
    if (!part.empty()) parts.push_back(part);
    at = end + 1;
  }
  if (parts.empty()) return nullptr;

  FilesystemCheck check;
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    if (!startLocked()) return nullptr;
    check = core_->check;
  }
  std::shared_ptr<Ticket> ticket(new Ticket(core_));
  for (const std::string_view part : parts) {
    ticket->path_ += '/';
    ticket->path_ += part;
  }
  {
    std::lock_guard<std::mutex> lock(core_->mutex);
    core_->tickets.insert(ticket.get());
  }
  // From the root down: once a folder is watched, anything that replaces the next one on the
  // path is seen, so the path cannot change unseen between two of these steps.
  const auto add = [&](const std::string& target, uint32_t mask, std::string_view next) {
    struct statfs fs {};
    if (::statfs(target.c_str(), &fs) != 0 || !check || !check(static_cast<int64_t>(fs.f_type))) {
      return false;
    }
    // Added and recorded under the lock the thread handles events under, so that no event of
    // the new watch is handled before the ticket's use of it is known.
    std::lock_guard<std::mutex> lock(core_->mutex);
    const int wd = ::inotify_add_watch(core_->inotify.get(), target.c_str(), mask);
    if (wd < 0) return false;
    core_->watches[wd].push_back(Core::Use{ticket.get(), std::string(next)});
    ticket->watches_.push_back(wd);
    return true;
  };
  std::string at = "/";
  for (const std::string_view part : parts) {
    if (!add(at, kFolderMask, part)) return nullptr;
    if (at.size() > 1) at += '/';
    at += part;
  }
  if (!add(at, kFileMask, {})) return nullptr;
  return ticket;
}

uint64_t PathWatcher::changes() const { return core_->changes.load(std::memory_order_acquire); }

size_t PathWatcher::watchCount() const {
  std::lock_guard<std::mutex> lock(core_->mutex);
  return core_->watches.size();
}

}  // namespace mediahost
