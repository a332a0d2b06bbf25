/*
 * Lets processes of the same user find or post to each other's windows through per-process
 * SOCK_SEQPACKET sockets in a private runtime folder. UsableFolder checks the folder, PeerPaths
 * lists its entries other than this process's own, and Ask connects through ConnectPeer, which
 * checks the socket's owner and the peer's credentials, then sends one PacketWriter packet and
 * reads one reply of at most kMaxPacket bytes. ReplyOk counts a reply as success when its first
 * byte is 1. FindInOtherProcesses asks peers in directory order and keeps the first that says yes.
 */
#include "RegistryWire.h"

#include <dirent.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "beamora/base/Paths.h"
#include "beamora/base/SystemError.h"
#include "beamora/ui/WindowRegistry.h"

namespace beamora::ui::wire {

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool PeerIsThisUser(int fd, pid_t* pid) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  if (pid != nullptr) *pid = cred.pid;
  return cred.uid == ::geteuid();
}

void SetTimeouts(int fd) {
  // Splits the milliseconds into seconds and microseconds: 1000 gives {1, 0}, 1500 would give {1,
  // 500000}.
  timeval tv{kPeerTimeoutMs / 1000, (kPeerTimeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
  // sun_path must also hold the terminating NUL copied below, so a path exactly its size is
  // refused.
  if (path.size() >= sizeof address->sun_path) return false;
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

std::string UsableFolder(int* error) {
  *error = 0;
  const std::string runtime = base::RuntimeFolder();
  if (runtime.empty()) {
    *error = base::kErrorPathNotFound;
    return {};
  }
  const std::string folder = runtime + "/" + WindowRegistry::kFolderName;
  // An existing folder is accepted here and checked below like a new one.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = base::kErrorPathNotFound;
    return {};
  }
  struct stat st {};
  // lstat makes a symlink in the folder's place fail S_ISDIR; any group or other permission bit
  // refuses the folder.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    *error = base::kErrorAccessDenied;
    return {};
  }
  return folder;
}

namespace {

// Connects to the socket at path when it belongs to a live process of this user. A dead
// process's socket is removed; anyone else's socket is left alone and never used.
Fd ConnectPeer(const std::string& path, pid_t* pid) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
    return Fd();
  }
  sockaddr_un address;
  if (!FillAddress(path, &address)) return Fd();
  Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (!fd) return Fd();
  SetTimeouts(fd.get());
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // ECONNREFUSED means nothing listens on it, so the socket is taken as left by a dead process.
    if (errno == ECONNREFUSED) {
      // Remove it only when it is still the same file.
      struct stat again {};
      // Comparing inode, device and owner keeps a socket made anew at this path between the two
      // lstat calls from being removed.
      if (::lstat(path.c_str(), &again) == 0 && again.st_ino == st.st_ino &&
          again.st_dev == st.st_dev && again.st_uid == ::geteuid()) {
        ::unlink(path.c_str());
      }
    }
    return Fd();
  }
  // The file's owner is not enough: the kernel's credentials for the connected peer must be this
  // user as well.
  if (!PeerIsThisUser(fd.get(), pid)) return Fd();
  return fd;
}

}  // namespace

std::optional<std::vector<char>> Ask(const std::string& path, const PacketWriter& request,
                                     pid_t* pid, pid_t expected_pid) {
  pid_t answering = 0;
  Fd fd = ConnectPeer(path, &answering);
  // With expected_pid set, an answer from any other process is dropped before anything is sent.
  if (!fd || (expected_pid != 0 && answering != expected_pid)) return std::nullopt;
  if (pid != nullptr) *pid = answering;
  const std::vector<char>& bytes = request.bytes();
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; a short send counts as failure.
  if (::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(bytes.size())) {
    return std::nullopt;
  }
  std::vector<char> reply(kMaxPacket);
  const ssize_t n = ::recv(fd.get(), reply.data(), reply.size(), 0);
  // Zero means the peer closed without answering, negative a timeout or error; both give nullopt.
  if (n <= 0) return std::nullopt;
  reply.resize(static_cast<size_t>(n));
  return reply;
}

std::vector<std::string> PeerPaths(const std::string& folder) {
  std::vector<std::string> paths;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return paths;
  const std::string self = std::to_string(::getpid());
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // Sockets are named by process id, so the entry with this process's id is its own.
    if (name == "." || name == ".." || name == self) continue;
    paths.push_back(folder + "/" + name);
  }
  ::closedir(dir);
  return paths;
}

bool ReplyOk(const std::optional<std::vector<char>>& reply) {
  // An empty reply is never ok.
  return reply && !reply->empty() && (*reply)[0] == 1;
}

std::optional<std::pair<pid_t, uint64_t>> FindInOtherProcesses(std::string_view class_name,
                                                               std::string_view title) {
  // Over-long texts are refused before any peer is asked.
  if (class_name.size() > kMaxText || title.size() > kMaxText) return std::nullopt;
  int error = 0;
  const std::string folder = UsableFolder(&error);
  if (folder.empty()) return std::nullopt;
  PacketWriter request;
  request.Put<uint8_t>(kFind);
  request.PutText(class_name);
  request.PutText(title);
  for (const std::string& path : PeerPaths(folder)) {
    pid_t pid = 0;
    const std::optional<std::vector<char>> reply = Ask(path, request, &pid);
    if (!ReplyOk(reply)) continue;
    PacketReader in(reply->data(), reply->size());
    uint8_t found = 0;
    uint64_t handle = 0;
    // found rereads the status byte ReplyOk checked, then the handle follows; a reply too short
    // for both moves on to the next peer.
    if (in.Get(found) && in.Get(handle)) return std::make_pair(pid, handle);
  }
  return std::nullopt;
}

bool PostToProcess(pid_t pid, uint64_t handle, uint32_t message, uint64_t wParam, int64_t lParam,
                   std::string_view name, std::string_view text) {
  int error = 0;
  const std::string folder = UsableFolder(&error);
  if (folder.empty()) return false;
  PacketWriter request;
  request.Put<uint8_t>(kPost);
  request.Put<uint64_t>(handle);
  request.Put<uint32_t>(message);
  request.Put<uint64_t>(wParam);
  request.Put<int64_t>(lParam);
  request.PutText(name);
  request.PutText(text);
  // The socket's name says which process it is, the kernel says who answers: both must agree.
  return ReplyOk(Ask(folder + "/" + std::to_string(pid), request, nullptr, pid));
}

}  // namespace beamora::ui::wire
