/*
 * Lets windows of the same user's processes find and message each other. Publish starts a listener
 * thread on a Unix SOCK_SEQPACKET socket, named after the process id in a shared folder. The
 * thread serves one request per connection through ServeRegistryRequest, which handles find, post
 * and broadcast requests. A peer's message reaches a top-level window only if it cannot carry a
 * pointer and passes that window's optional sender filter. WM_SETTEXT text is copied into a queued
 * send; registered messages travel by name. The WindowRegistry calls look locally first and then
 * ask other processes through the wire helpers.
 */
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
#include "registry/RegistryWire.h"

namespace beamora::ui {
namespace {

using wire::Fd;
using wire::kMaxPacket;
using wire::PacketReader;
using wire::PacketWriter;

// Texts of WM_SETTEXT handed to windows and not yet taken: a peer that floods a window whose
// thread is busy cannot grow this process without bound.
constexpr int kMaxTextsInFlight = 32;
constexpr WPARAM kScRestore = 0xF120;

// The message number a peer's message maps to here: registered messages travel by name.
UINT LocalMessage(UINT message, const std::string& name) {
  // Registered message numbers differ between processes, so a named message is registered again
  // here and its local number used.
  if (name.empty()) return message;
  return RegisterWindowMessage(base::Utf8ToWide(name));
}

// Windows being destroyed are left out.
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
    // Names are matched exactly against this list.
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
      // A WM_COMMAND passes only with lParam 0.
      return lParam == 0;
    case WM_SYSCOMMAND:
      return (wParam & 0xFFF0) == kScRestore;
    default:
      // Otherwise only the application range from WM_USER up to 0xFFFF passes, and only for
      // windows not of a platform class.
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

// No filter means allowed. The filter is copied and called after the lock is released, so it may
// call SetSenderFilter itself.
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
  // A queue for thread id 0, shared by every handed text.
  static const auto queue = std::make_shared<detail::ThreadQueue>(0);
  return queue;
}

// The counter is raised before checking, so concurrent callers cannot overshoot. For example, the
// 33rd text in flight raises the count to 33, which exceeds 32, so it is lowered again and the
// text refused. Returns false for a gone window, a full budget or a refused enqueue.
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
  // The pointer check runs first, so a sender filter never sees a message that could carry a
  // pointer.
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
  // A request starts with a kind byte. Find carries a class and a title, and its reply is a found
  // byte plus a handle. Post carries a handle, message, wParam, lParam, name and text; broadcast
  // carries the same without the handle. Both reply with one success byte, and any other kind gets
  // an empty reply.
  PacketReader in(data, size);
  PacketWriter out;
  uint8_t kind = 0;
  in.Get(kind);
  if (kind == wire::kFind) {
    std::string cls, title;
    HWND found = nullptr;
    if (in.GetText(cls) && in.GetText(title)) {
      found = ::beamora::ui::FindWindow(base::Utf8ToWide(cls), base::Utf8ToWide(title));
    }
    out.Put<uint8_t>(found != nullptr);
    out.Put<uint64_t>(FromHwnd(found));
  } else if (kind == wire::kPost || kind == wire::kBroadcast) {
    uint64_t handle = 0;
    UINT message = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;
    std::string name, text;
    bool ok = (kind == wire::kBroadcast || in.Get(handle)) && in.Get(message) && in.Get(wParam) &&
              in.Get(lParam) && in.GetText(name) && in.GetText(text, kMaxPacket);
    if (ok) {
      const UINT local = LocalMessage(message, name);
      if (kind == wire::kBroadcast) {
        // A process without windows still counts as reached; one whose windows all refused not.
        const std::vector<HWND> windows = TopLevelWindows();
        // For example, two windows where one refuses still count as reached, while no windows at
        // all counts as reached too.
        ok = windows.empty();
        for (HWND hwnd : windows) ok |= Deliver(hwnd, sender, local, wParam, lParam, text);
      } else {
        const HWND hwnd = ToHwnd(handle);
        // IsTopLevel also rejects a handle missing from the table, so an arbitrary number from a
        // peer cannot reach a child or an unknown window.
        ok = IsTopLevel(hwnd) && Deliver(hwnd, sender, local, wParam, lParam, text);
      }
    }
    out.Put<uint8_t>(ok);
  }
  return out.bytes();
}

namespace {

// Owns the listening socket, its wake eventfd and the serving thread. mutex_ makes Start and Stop
// exclusive. Start returns 0 when running or started, else an error code; Stop wakes the thread,
// joins it and removes the socket file.
class Listener {
 public:
  int Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (thread_.joinable()) return 0;
    int error = 0;
    const std::string folder = wire::UsableFolder(&error);
    if (folder.empty()) return error;
    path_ = folder + "/" + std::to_string(::getpid());
    sockaddr_un address;
    if (!wire::FillAddress(path_, &address)) return base::kErrorFilenameTooLong;
    // Seqpacket keeps message boundaries, so one recv returns one whole request.
    Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) return base::kErrorTooManyOpenFiles;
    // A socket left by an earlier process that had this id is stale by definition.
    ::unlink(path_.c_str());
    // Mode 0600 limits connecting to the owner, and Run also checks each peer's user.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path_.c_str(), 0600) != 0 || ::listen(fd.get(), 16) != 0) {
      ::unlink(path_.c_str());
      return base::kErrorAccessDenied;
    }
    // Writing to this eventfd is how Stop breaks the thread out of its blocking poll.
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
  // Serves connections one at a time, with one request and one reply each. A peer of another user,
  // or one that sends nothing, is dropped without a reply.
  void Run() {
    for (;;) {
      pollfd fds[2] = {{listen_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // A wake request wins over pending connections, so Stop does not wait for queued peers to be
      // served.
      if (fds[1].revents != 0) return;
      if (fds[0].revents == 0) continue;
      Fd peer(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      pid_t sender = 0;
      if (!peer || !wire::PeerIsThisUser(peer.get(), &sender)) continue;
      wire::SetTimeouts(peer.get());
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

// A function-local static, so it is built on first use and its destructor stops the thread at
// exit.
Listener& TheListener() {
  static Listener listener;
  return listener;
}

// The text a message carries across (WM_SETTEXT's); false when it cannot travel (too long for
// one packet).
bool MessageText(UINT message, LPARAM lParam, std::string* text) {
  // The limit is half a packet of UTF-8 bytes, leaving room for the other fields. Other messages
  // carry no text and always pass.
  if (message == WM_SETTEXT && lParam != 0) {
    *text = base::WideToUtf8(reinterpret_cast<const wchar_t*>(lParam));
    if (text->size() > kMaxPacket / 2) return false;
  }
  return true;
}

}  // namespace

int WindowRegistry::Publish() { return TheListener().Start(); }

void WindowRegistry::Withdraw() { TheListener().Stop(); }

std::string WindowRegistry::Folder() {
  int error = 0;
  return wire::UsableFolder(&error);
}

// A local window wins. Otherwise the first match reported by other processes is returned as its
// pid and handle.
std::optional<RemoteWindow> WindowRegistry::FindWindow(std::wstring_view class_name,
                                                       std::wstring_view title) {
  if (HWND local = ::beamora::ui::FindWindow(class_name, title)) {
    return RemoteWindow{::getpid(), FromHwnd(local)};
  }
  const auto found =
      wire::FindInOtherProcesses(base::WideToUtf8(class_name), base::WideToUtf8(title));
  if (!found) return std::nullopt;
  return RemoteWindow{found->first, found->second};
}

bool WindowRegistry::PostMessage(const RemoteWindow& window, UINT message, WPARAM wParam,
                                 LPARAM lParam) {
  if (window.pid == ::getpid()) {
    const HWND hwnd = ToHwnd(window.handle);
    // A local post skips the pointer and sender-filter checks that peers' messages go through, but
    // still reaches only top-level windows.
    return IsTopLevel(hwnd) && ::beamora::ui::PostMessage(hwnd, message, wParam, lParam);
  }
  std::string text;
  if (!MessageText(message, lParam, &text)) return false;
  return wire::PostToProcess(window.pid, window.handle, message, wParam, lParam,
                             base::WideToUtf8(GetRegisteredMessageName(message)), text);
}

// Returns this process, counted as 1, plus each peer that replied with success; local post results
// are not counted. An unusable folder or a text too long for a packet stops after the local posts.
int WindowRegistry::BroadcastMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  PostToAllLocal(message, wParam, lParam);
  int reached = 1;
  int error = 0;
  const std::string folder = wire::UsableFolder(&error);
  if (folder.empty()) return reached;
  std::string text;
  if (!MessageText(message, lParam, &text)) return reached;
  PacketWriter request;
  request.Put<uint8_t>(wire::kBroadcast);
  request.Put<uint32_t>(message);
  request.Put<uint64_t>(wParam);
  request.Put<int64_t>(lParam);
  request.PutText(base::WideToUtf8(GetRegisteredMessageName(message)));
  request.PutText(text);
  for (const std::string& path : wire::PeerPaths(folder)) {
    if (wire::ReplyOk(wire::Ask(path, request))) ++reached;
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
