/*
 * Owning handles for file descriptors and stdio streams that close what they hold on reset, plus a
 * loop that writes a whole buffer and a pipe maker. Every descriptor, pipe and stream opened here
 * is close-on-exec, so a started child process does not inherit it.
 */
#include "beamora/base/File.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace beamora::base {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Self-move is skipped; otherwise Reset closes the old descriptor before taking over the
  // other's.
  if (this != &other) Reset(other.Release());
  return *this;
}

UniqueFd UniqueFd::Open(const std::filesystem::path& path, int flags, unsigned mode) {
  return Open(path.c_str(), flags, mode);
}

UniqueFd UniqueFd::Open(const char* path, int flags, unsigned mode) {
  return UniqueFd(::open(path, flags | O_CLOEXEC, mode));
}

int UniqueFd::Release() { return std::exchange(fd_, -1); }

void UniqueFd::Reset(int fd) {
  // Any negative fd is stored as -1; resetting to the descriptor already held keeps it open
  // instead of closing it.
  const int old = std::exchange(fd_, fd < 0 ? -1 : fd);
  if (old >= 0 && old != fd_) ::close(old);
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes would make the loop spin, so it is turned into a failure with errno
    // set to EIO.
    if (n == 0) errno = EIO;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool CreatePipe(UniqueFd* read_end, UniqueFd* write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end->Reset(fds[0]);
  write_end->Reset(fds[1]);
  return true;
}

UniqueFile& UniqueFile::operator=(UniqueFile&& other) noexcept {
  if (this != &other) {
    Close();
    file_ = other.Release();
  }
  return *this;
}

UniqueFile UniqueFile::Open(const std::filesystem::path& path, const char* mode) {
  // The "e" mode letter is the glibc extension that opens the stream with O_CLOEXEC.
  const std::string with_cloexec = std::string(mode) + "e";
  return UniqueFile(std::fopen(path.c_str(), with_cloexec.c_str()));
}

std::FILE* UniqueFile::Release() { return std::exchange(file_, nullptr); }

int UniqueFile::Close() {
  std::FILE* file = std::exchange(file_, nullptr);
  // An empty handle closes to 0; otherwise fclose's result is returned.
  return file ? std::fclose(file) : 0;
}

}  // namespace beamora::base
