#pragma once
// The cross-process window registry's sockets and packets (internal): what the listener of a
// publishing process and the asking side share. No toolkit state is touched here, so a program
// that only asks other processes (RemoteWindows.h) links this without the toolkit.

#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace beamora::ui::wire {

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
  void reset();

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

// Whether the process at the other end of fd runs as this user; *pid receives its id.
bool PeerIsThisUser(int fd, pid_t* pid = nullptr);
void SetTimeouts(int fd);
bool FillAddress(const std::string& path, sockaddr_un* address);
// The socket folder, created when missing; empty unless it is this user's folder closed to
// everyone else (*error then holds the Win32 number).
std::string UsableFolder(int* error);

// Sends request to the process behind path and reads its answer; nullopt when it is not a
// usable peer or did not answer. *pid receives the answering process. With expected_pid set,
// only that process is asked.
std::optional<std::vector<char>> Ask(const std::string& path, const PacketWriter& request,
                                     pid_t* pid = nullptr, pid_t expected_pid = 0);
// The sockets of the other processes in the folder.
std::vector<std::string> PeerPaths(const std::string& folder);
bool ReplyOk(const std::optional<std::vector<char>>& reply);

// The first window of another process with that class and/or title (UTF-8; empty matches any):
// its process and handle there.
std::optional<std::pair<pid_t, uint64_t>> FindInOtherProcesses(std::string_view class_name,
                                                               std::string_view title);
// Posts a message to a window of process pid. name is the message's registered name (empty for
// a plain number), text the WM_SETTEXT text. False when it did not arrive.
bool PostToProcess(pid_t pid, uint64_t handle, uint32_t message, uint64_t wParam, int64_t lParam,
                   std::string_view name, std::string_view text);

}  // namespace beamora::ui::wire
