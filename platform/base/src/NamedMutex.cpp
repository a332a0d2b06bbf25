#include "beamora/base/NamedMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "beamora/base/Paths.h"
#include "beamora/base/SystemError.h"

namespace beamora::base {

std::string NamedMutexFile(std::string_view name) {
  const std::string runtime = RuntimeFolder();
  if (runtime.empty()) return {};
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string file;
  for (unsigned char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '_' || c == '-' || (c == '.' && !file.empty());
    if (plain) {
      file += static_cast<char>(c);
    } else {
      file += '%';
      file += kHex[c >> 4];
      file += kHex[c & 15];
    }
  }
  return runtime + "/beamora/mutex/" + file + ".lock";
}

NamedMutex::~NamedMutex() { Release(); }

NamedMutex::NamedMutex(NamedMutex&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

NamedMutex& NamedMutex::operator=(NamedMutex&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int NamedMutex::TryTake(std::string_view name) {
  Release();
  if (name.empty()) return kErrorInvalidParameter;
  const std::string file = NamedMutexFile(name);
  if (file.empty()) return kErrorPathNotFound;
  if (int err = CreateFolderTree(file.substr(0, file.find_last_of('/')), 0700)) return err;
  // The file is never removed: unlinking a lock file races with a process that has just opened
  // it and would let two holders lock two different files.
  const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return LastSystemError(ErrorDomain::kFile);
  int rc;
  while ((rc = flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    const int err =
        errno == EWOULDBLOCK ? kErrorAlreadyExists : LastSystemError(ErrorDomain::kFile);
    close(fd);
    return err;
  }
  // Stamped with the take: what was made for this holder is newer than the stamp.
  (void)futimens(fd, nullptr);
  fd_ = fd;
  return 0;
}

void NamedMutex::Release() {
  if (fd_ >= 0) close(std::exchange(fd_, -1));
}

}  // namespace beamora::base
