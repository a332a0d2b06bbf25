#include "beamora/ui/WindowRegistry.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "WindowTable.h"
#include "beamora/base/Paths.h"
#include "beamora/base/SystemError.h"
#include "beamora/base/Text.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/RegisteredMessages.h"
#include "beamora/ui/Window.h"

namespace beamora::ui {
namespace {

constexpr size_t kMaxPacket = 4096;
// A peer that takes longer than this to answer one request is treated as gone.
constexpr int kPeerTimeoutMs = 1000;
constexpr size_t kMaxText = 1024;  // class names, titles and message names, in UTF-8 bytes

enum Request : uint8_t { kFind = 'F', kPost = 'P', kBroadcast = 'B' };

// A file descriptor closed by its holder.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Packets are read and written on the same machine, so integers keep the host's layout.
class PacketWriter {
 public:
  template <typename T>
  void Put(T value) {
    const size_t at = bytes_.size();
    bytes_.resize(at + sizeof value);
    std::memcpy(bytes_.data() + at, &value, sizeof value);
  }
  void PutText(std::string_view text) {
    Put(static_cast<uint32_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
  }
  const std::vector<char>& bytes() const { return bytes_; }

 private:
  std::vector<char> bytes_;
};

class PacketReader {
 public:
  PacketReader(const char* data, size_t size) : data_(data), size_(size) {}
  template <typename T>
  bool Get(T& value) {
    if (size_ - at_ < sizeof value) return false;
    std::memcpy(&value, data_ + at_, sizeof value);
    at_ += sizeof value;
    return true;
  }
  bool GetText(std::string& text) {
    uint32_t length = 0;
    if (!Get(length) || length > kMaxText || size_ - at_ < length) return false;
    text.assign(data_ + at_, length);
    at_ += length;
    return true;
  }

 private:
  const char* data_;
  size_t size_;
  size_t at_ = 0;
};

bool PeerIsThisUser(int fd, pid_t* pid = nullptr) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return false;
  if (pid != nullptr) *pid = cred.pid;
  return cred.uid == ::geteuid();
}

void SetTimeouts(int fd) {
  timeval tv{kPeerTimeoutMs / 1000, (kPeerTimeoutMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool FillAddress(const std::string& path, sockaddr_un* address) {
  if (path.size() >= sizeof address->sun_path) return false;
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// The socket folder, created when missing; empty unless it is this user's folder closed to
// everyone else.
std::string UsableFolder(int* error) {
  *error = 0;
  const std::string runtime = base::RuntimeFolder();
  if (runtime.empty()) {
    *error = base::kErrorPathNotFound;
    return {};
  }
  const std::string folder = runtime + "/" + WindowRegistry::kFolderName;
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = base::kErrorPathNotFound;
    return {};
  }
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    *error = base::kErrorAccessDenied;
    return {};
  }
  return folder;
}

// The message number a peer's message maps to here: registered messages travel by name.
UINT LocalMessage(UINT message, const std::string& name) {
  if (name.empty()) return message;
  return RegisterWindowMessage(base::Utf8ToWide(name));
}

std::vector<HWND> TopLevelWindows() {
  detail::WindowTable& table = detail::WindowTable::Instance();
  std::lock_guard<std::mutex> lock(table.mutex());
  std::vector<HWND> windows;
  table.ForEach([&](detail::WindowRecord& rec) {
    if (!rec.parent && !rec.destroying) windows.push_back(rec.hwnd);
  });
  return windows;
}

bool IsTopLevel(HWND hwnd) { return IsWindow(hwnd) && GetAncestor(hwnd, GA_PARENT) == nullptr; }

void PostToAllLocal(UINT message, WPARAM wParam, LPARAM lParam) {
  for (HWND hwnd : TopLevelWindows()) ::beamora::ui::PostMessage(hwnd, message, wParam, lParam);
}

HWND ToHwnd(uint64_t handle) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(handle)); }
uint64_t FromHwnd(HWND hwnd) { return reinterpret_cast<uintptr_t>(hwnd); }

// One request of a peer, answered in place.
std::vector<char> Serve(const char* data, size_t size) {
  PacketReader in(data, size);
  PacketWriter out;
  uint8_t kind = 0;
  in.Get(kind);
  if (kind == kFind) {
    std::string cls, title;
    HWND found = nullptr;
    if (in.GetText(cls) && in.GetText(title)) {
      found = ::beamora::ui::FindWindow(base::Utf8ToWide(cls), base::Utf8ToWide(title));
    }
    out.Put<uint8_t>(found != nullptr);
    out.Put<uint64_t>(FromHwnd(found));
  } else if (kind == kPost || kind == kBroadcast) {
    uint64_t handle = 0;
    UINT message = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    std::string name;
    bool ok = (kind == kBroadcast || in.Get(handle)) && in.Get(message) && in.Get(wParam) &&
              in.Get(lParam) && in.GetText(name);
    if (ok) {
      const UINT local = LocalMessage(message, name);
      if (kind == kBroadcast) {
        PostToAllLocal(local, wParam, lParam);
      } else {
        const HWND hwnd = ToHwnd(handle);
        ok = IsTopLevel(hwnd) && ::beamora::ui::PostMessage(hwnd, local, wParam, lParam);
      }
    }
    out.Put<uint8_t>(ok);
  }
  return out.bytes();
}

class Listener {
 public:
  int Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable()) return 0;
    int error = 0;
    const std::string folder = UsableFolder(&error);
    if (folder.empty()) return error;
    path_ = folder + "/" + std::to_string(::getpid());
    sockaddr_un address;
    if (!FillAddress(path_, &address)) return base::kErrorFilenameTooLong;
    Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) return base::kErrorTooManyOpenFiles;
    // A socket left by an earlier process that had this id is stale by definition.
    ::unlink(path_.c_str());
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path_.c_str(), 0600) != 0 || ::listen(fd.get(), 16) != 0) {
      ::unlink(path_.c_str());
      return base::kErrorAccessDenied;
    }
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
      ::unlink(path_.c_str());
      return base::kErrorTooManyOpenFiles;
    }
    listen_ = std::move(fd);
    wake_ = std::move(wake);
    thread_ = std::thread([this] { Run(); });
    return 0;
  }

  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
    thread_.join();
    ::unlink(path_.c_str());
    listen_.reset();
    wake_.reset();
  }

  ~Listener() { Stop(); }

 private:
  void Run() {
    for (;;) {
      pollfd fds[2] = {{listen_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      Fd peer(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer || !PeerIsThisUser(peer.get())) continue;
      SetTimeouts(peer.get());
      char packet[kMaxPacket];
      const ssize_t n = ::recv(peer.get(), packet, sizeof packet, 0);
      if (n <= 0) continue;
      const std::vector<char> reply = Serve(packet, static_cast<size_t>(n));
      ::send(peer.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  }

  std::mutex mutex_;
  std::thread thread_;
  std::string path_;
  Fd listen_;
  Fd wake_;
};

Listener& TheListener() {
  static Listener listener;
  return listener;
}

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
    if (errno == ECONNREFUSED) {
      // Remove it only when it is still the same file.
      struct stat again {};
      if (::lstat(path.c_str(), &again) == 0 && again.st_ino == st.st_ino &&
          again.st_dev == st.st_dev && again.st_uid == ::geteuid()) {
        ::unlink(path.c_str());
      }
    }
    return Fd();
  }
  if (!PeerIsThisUser(fd.get(), pid)) return Fd();
  return fd;
}

// Sends request to the process behind path and reads its answer; nullopt when it is not a
// usable peer or did not answer.
// With expected_pid set, only that process is asked.
std::optional<std::vector<char>> Ask(const std::string& path, const PacketWriter& request,
                                     pid_t* pid = nullptr, pid_t expected_pid = 0) {
  pid_t answering = 0;
  Fd fd = ConnectPeer(path, &answering);
  if (!fd || (expected_pid != 0 && answering != expected_pid)) return std::nullopt;
  if (pid != nullptr) *pid = answering;
  const std::vector<char>& bytes = request.bytes();
  if (::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(bytes.size())) {
    return std::nullopt;
  }
  std::vector<char> reply(kMaxPacket);
  const ssize_t n = ::recv(fd.get(), reply.data(), reply.size(), 0);
  if (n <= 0) return std::nullopt;
  reply.resize(static_cast<size_t>(n));
  return reply;
}

// The sockets of the other processes in the folder.
std::vector<std::string> PeerPaths(const std::string& folder) {
  std::vector<std::string> paths;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return paths;
  const std::string self = std::to_string(::getpid());
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || name == self) continue;
    paths.push_back(folder + "/" + name);
  }
  ::closedir(dir);
  return paths;
}

void PutMessage(PacketWriter& out, UINT message, WPARAM wParam, LPARAM lParam) {
  out.Put<uint32_t>(message);
  out.Put<uint64_t>(wParam);
  out.Put<int64_t>(lParam);
  out.PutText(base::WideToUtf8(GetRegisteredMessageName(message)));
}

bool ReplyOk(const std::optional<std::vector<char>>& reply) {
  return reply && !reply->empty() && (*reply)[0] == 1;
}

}  // namespace

int WindowRegistry::Publish() { return TheListener().Start(); }

void WindowRegistry::Withdraw() { TheListener().Stop(); }

std::string WindowRegistry::Folder() {
  int error = 0;
  return UsableFolder(&error);
}

std::optional<RemoteWindow> WindowRegistry::FindWindow(std::wstring_view class_name,
                                                       std::wstring_view title) {
  if (HWND local = ::beamora::ui::FindWindow(class_name, title)) {
    return RemoteWindow{::getpid(), FromHwnd(local)};
  }
  const std::string cls = base::WideToUtf8(class_name);
  const std::string text = base::WideToUtf8(title);
  if (cls.size() > kMaxText || text.size() > kMaxText) return std::nullopt;
  int error = 0;
  const std::string folder = UsableFolder(&error);
  if (folder.empty()) return std::nullopt;
  PacketWriter request;
  request.Put<uint8_t>(kFind);
  request.PutText(cls);
  request.PutText(text);
  for (const std::string& path : PeerPaths(folder)) {
    pid_t pid = 0;
    const std::optional<std::vector<char>> reply = Ask(path, request, &pid);
    if (!ReplyOk(reply)) continue;
    PacketReader in(reply->data(), reply->size());
    uint8_t found = 0;
    uint64_t handle = 0;
    if (in.Get(found) && in.Get(handle)) return RemoteWindow{pid, handle};
  }
  return std::nullopt;
}

bool WindowRegistry::PostMessage(const RemoteWindow& window, UINT message, WPARAM wParam,
                                 LPARAM lParam) {
  if (window.pid == ::getpid()) {
    const HWND hwnd = ToHwnd(window.handle);
    return IsTopLevel(hwnd) && ::beamora::ui::PostMessage(hwnd, message, wParam, lParam);
  }
  int error = 0;
  const std::string folder = UsableFolder(&error);
  if (folder.empty()) return false;
  PacketWriter request;
  request.Put<uint8_t>(kPost);
  request.Put<uint64_t>(window.handle);
  PutMessage(request, message, wParam, lParam);
  // The socket's name says which process it is, the kernel says who answers: both must agree.
  return ReplyOk(Ask(folder + "/" + std::to_string(window.pid), request, nullptr, window.pid));
}

int WindowRegistry::BroadcastMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  PostToAllLocal(message, wParam, lParam);
  int reached = 1;
  int error = 0;
  const std::string folder = UsableFolder(&error);
  if (folder.empty()) return reached;
  PacketWriter request;
  request.Put<uint8_t>(kBroadcast);
  PutMessage(request, message, wParam, lParam);
  for (const std::string& path : PeerPaths(folder)) {
    if (ReplyOk(Ask(path, request))) ++reached;
  }
  return reached;
}

}  // namespace beamora::ui
