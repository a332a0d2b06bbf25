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
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "ThreadQueue.h"
#include "WindowRegistryServe.h"
#include "WindowTable.h"
#include "beamora/base/Paths.h"
#include "beamora/base/SystemError.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/RegisteredMessages.h"
#include "beamora/ui/Window.h"

namespace beamora::ui {
namespace {

constexpr size_t kMaxPacket = 4096;
// A peer that takes longer than this to answer one request is treated as gone.
constexpr int kPeerTimeoutMs = 1000;
constexpr size_t kMaxText = 1024;  // class names, titles and message names, in UTF-8 bytes
// Texts of WM_SETTEXT handed to windows and not yet taken: a peer that floods a window whose
// thread is busy cannot grow this process without bound.
constexpr int kMaxTextsInFlight = 32;
constexpr WPARAM kScRestore = 0xF120;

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
  bool GetText(std::string& text, size_t max = kMaxText) {
    uint32_t length = 0;
    if (!Get(length) || length > max || size_ - at_ < length) return false;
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

// The platform's own windows take WM_USER-based messages whose lParam is a pointer.
bool IsPlatformClass(const std::wstring& cls) {
  static const wchar_t* const kClasses[] = {WC_BUTTON,      WC_STATIC,      WC_EDIT,
                                            WC_COMBOBOX,    WC_LISTVIEW,    WC_IPADDRESS,
                                            TRACKBAR_CLASS, TOOLTIPS_CLASS, L"#32768"};
  for (const wchar_t* name : kClasses) {
    if (cls == name) return true;
  }
  return false;
}

// Whether a message of another process can reach hwnd without a pointer in it.
bool CarriesNoPointer(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
    case WM_SETTEXT:  // its text travels in the packet
      return true;
    case WM_COMMAND:
      return lParam == 0;
    case WM_SYSCOMMAND:
      return (wParam & 0xFFF0) == kScRestore;
    default:
      return message >= WM_USER && message <= 0xFFFF && !IsPlatformClass(GetClassName(hwnd));
  }
}

std::mutex& FilterMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<HWND, WindowRegistry::SenderFilter>& Filters() {
  static std::map<HWND, WindowRegistry::SenderFilter> filters;
  return filters;
}

bool SenderAllowed(HWND hwnd, pid_t sender, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowRegistry::SenderFilter filter;
  {
    std::lock_guard<std::mutex> lock(FilterMutex());
    auto it = Filters().find(hwnd);
    if (it == Filters().end()) return true;
    filter = it->second;
  }
  return filter(sender, message, wParam, lParam);
}

std::atomic<int> g_texts_in_flight{0};

// A WM_SETTEXT whose text this process owns until the window's thread has served it.
struct OwnedText {
  detail::PendingSend send;
  std::wstring text;
  ~OwnedText() { --g_texts_in_flight; }
};

// Answers for served texts go to a queue no thread waits on.
std::shared_ptr<detail::ThreadQueue> NobodysQueue() {
  static const auto queue = std::make_shared<detail::ThreadQueue>(0);
  return queue;
}

bool HandText(HWND hwnd, const std::string& utf8) {
  std::shared_ptr<detail::ThreadQueue> target;
  {
    detail::WindowTable& table = detail::WindowTable::Instance();
    std::lock_guard<std::mutex> lock(table.mutex());
    if (detail::WindowRecord* rec = table.Find(hwnd)) target = rec->queue;
  }
  if (!target) return false;
  if (++g_texts_in_flight > kMaxTextsInFlight) {
    --g_texts_in_flight;
    return false;
  }
  auto owned = std::make_shared<OwnedText>();
  owned->text = base::Utf8ToWide(utf8);
  owned->send.hwnd = hwnd;
  owned->send.message = WM_SETTEXT;
  owned->send.lParam = reinterpret_cast<LPARAM>(owned->text.c_str());
  owned->send.sender = NobodysQueue();
  // The send shares ownership of the text, so the text lives until the send is served or dropped.
  return target->EnqueueSend(std::shared_ptr<detail::PendingSend>(owned, &owned->send));
}

void LogRefusal(pid_t sender, UINT message, const char* why) {
  std::fprintf(stderr, "window registry: message 0x%X from process %d refused (%s)\n", message,
               static_cast<int>(sender), why);
}

// Delivers a peer's message to one top-level window of this process.
bool Deliver(HWND hwnd, pid_t sender, UINT message, WPARAM wParam, LPARAM lParam,
             const std::string& text) {
  if (!CarriesNoPointer(hwnd, message, wParam, lParam)) {
    LogRefusal(sender, message, "it may carry a pointer");
    return false;
  }
  if (!SenderAllowed(hwnd, sender, message, wParam, lParam)) {
    LogRefusal(sender, message, "the window's sender filter");
    return false;
  }
  if (message == WM_SETTEXT) return HandText(hwnd, text);
  return ::beamora::ui::PostMessage(hwnd, message, wParam, lParam);
}

}  // namespace

// One request of a peer, answered in place.
std::vector<char> detail::ServeRegistryRequest(const char* data, size_t size, pid_t sender) {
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
    std::string name, text;
    bool ok = (kind == kBroadcast || in.Get(handle)) && in.Get(message) && in.Get(wParam) &&
              in.Get(lParam) && in.GetText(name) && in.GetText(text, kMaxPacket);
    if (ok) {
      const UINT local = LocalMessage(message, name);
      if (kind == kBroadcast) {
        // A process without windows still counts as reached; one whose windows all refused not.
        const std::vector<HWND> windows = TopLevelWindows();
        ok = windows.empty();
        for (HWND hwnd : windows) ok |= Deliver(hwnd, sender, local, wParam, lParam, text);
      } else {
        const HWND hwnd = ToHwnd(handle);
        ok = IsTopLevel(hwnd) && Deliver(hwnd, sender, local, wParam, lParam, text);
      }
    }
    out.Put<uint8_t>(ok);
  }
  return out.bytes();
}

namespace {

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
      pid_t sender = 0;
      if (!peer || !PeerIsThisUser(peer.get(), &sender)) continue;
      SetTimeouts(peer.get());
      char packet[kMaxPacket];
      const ssize_t n = ::recv(peer.get(), packet, sizeof packet, 0);
      if (n <= 0) continue;
      const std::vector<char> reply =
          detail::ServeRegistryRequest(packet, static_cast<size_t>(n), sender);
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

// False when the message cannot travel (a text too long for one packet).
bool PutMessage(PacketWriter& out, UINT message, WPARAM wParam, LPARAM lParam) {
  std::string text;
  if (message == WM_SETTEXT && lParam != 0) {
    text = base::WideToUtf8(reinterpret_cast<const wchar_t*>(lParam));
    if (text.size() > kMaxPacket / 2) return false;
  }
  out.Put<uint32_t>(message);
  out.Put<uint64_t>(wParam);
  out.Put<int64_t>(lParam);
  out.PutText(base::WideToUtf8(GetRegisteredMessageName(message)));
  out.PutText(text);
  return true;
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
  if (!PutMessage(request, message, wParam, lParam)) return false;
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
  if (!PutMessage(request, message, wParam, lParam)) return reached;
  for (const std::string& path : PeerPaths(folder)) {
    if (ReplyOk(Ask(path, request))) ++reached;
  }
  return reached;
}

void WindowRegistry::SetSenderFilter(HWND window, SenderFilter filter) {
  std::lock_guard<std::mutex> lock(FilterMutex());
  auto& filters = Filters();
  // Handles are never reused, so a gone window's filter can only be dropped.
  for (auto it = filters.begin(); it != filters.end();) {
    it = IsWindow(it->first) ? std::next(it) : filters.erase(it);
  }
  if (filter) {
    filters[window] = std::move(filter);
  } else {
    filters.erase(window);
  }
}

}  // namespace beamora::ui
