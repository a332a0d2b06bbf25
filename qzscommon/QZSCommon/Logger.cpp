#include "Logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "beamora/base/TickClock.h"

namespace {

// Formats a printf-style message of any length.
std::string FormatMessage(const char* format, va_list args) {
  char small[512];
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return {};
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
  std::string big(static_cast<size_t>(n) + 1, '\0');
  va_copy(copy, args);
  std::vsnprintf(big.data(), big.size(), format, copy);
  va_end(copy);
  big.resize(n);
  return big;
}

// The bytes written (0 when the write failed).
uint64_t WriteFormattedLine(std::FILE* stream, int level, const char* message) {
  beamora::base::LocalTime t = beamora::base::GetLocalTime();
  const int n = std::fprintf(stream, "%02hu:%02hu:%02hu.%03hu %s| %s\n", t.hour, t.minute, t.second,
                             t.millisecond, Logger::LevelTag(level), message);
  std::fflush(stream);
  return n > 0 ? static_cast<uint64_t>(n) : 0;
}

}  // namespace

Logger::~Logger() {
  sink_.store(Sink::kNone, std::memory_order_release);
  boost::recursive_mutex::scoped_lock guard(lock_);
  CloseFile();
}

int Logger::open(const char* file, int level, bool append) {
  // The sink goes off first so that lines racing with the re-open are dropped rather than
  // written to a closed stream.
  sink_.store(Sink::kNone, std::memory_order_release);
  boost::recursive_mutex::scoped_lock guard(lock_);
  CloseFile();
  level_.store(level, std::memory_order_relaxed);
  if (file == nullptr) {
    sink_.store(Sink::kStdErr, std::memory_order_release);
    return 0;
  }
  path_ = file;
  if (!OpenFile(append)) return -10;
  sink_.store(Sink::kFile, std::memory_order_release);
  return 0;
}

void Logger::SetSizeCap(uint64_t bytes) {
  boost::recursive_mutex::scoped_lock guard(lock_);
  sizeCap_ = bytes;
}

bool Logger::OpenFile(bool append) {
  // Close-on-exec: programs the process starts must not hold the log open.
  const int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (append ? 0 : O_TRUNC);
  beamora::base::UniqueFd fd = beamora::base::UniqueFd::Open(path_.c_str(), flags, 0600);
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  // The log names hosts, files and users: a file of ours that others could read is closed.
  // Only a regular file: a log pointed at a device must not change the device.
  rotatable_ = S_ISREG(st.st_mode);
  if (rotatable_ && st.st_uid == ::geteuid() && (st.st_mode & 077) != 0) ::fchmod(fd.get(), 0600);
  size_ = rotatable_ ? static_cast<uint64_t>(st.st_size) : 0;
  checkedAt_ = size_;
  std::FILE* stream = ::fdopen(fd.get(), "a");
  if (stream == nullptr) return false;
  fd.Release();
  file_ = beamora::base::UniqueFile(stream);
  return true;
}

void Logger::RotateIfFull() {
  if (!rotatable_ || sizeCap_ == 0) return;
  // Several loggers may append to one file (each client opens the SDK's log): now and then, and
  // before moving the file aside, look at the file itself, which may have grown by their lines
  // or been moved aside by one of them already.
  constexpr uint64_t kCheckEvery = 64u << 10;
  if (size_ < sizeCap_ && size_ - checkedAt_ < kCheckEvery) return;
  struct stat mine {
  }, named{};
  const int fd = ::fileno(file_.get());
  if (::fstat(fd, &mine) == 0) size_ = static_cast<uint64_t>(mine.st_size);
  checkedAt_ = size_;
  if (::stat(path_.c_str(), &named) != 0) {
    // Deleted from outside: not made again; the lines still go somewhere bounded.
    if (size_ >= sizeCap_ && ::ftruncate(fd, 0) == 0) size_ = checkedAt_ = 0;
    return;
  }
  const bool moved = named.st_ino != mine.st_ino || named.st_dev != mine.st_dev;
  if (!moved && size_ < sizeCap_) return;
  file_.Close();
  // The previous file goes; a failed rename still starts the file afresh, so the cap holds.
  if (!moved) std::rename(path_.c_str(), PreviousFileName(path_).c_str());
  if (!OpenFile(moved)) sink_.store(Sink::kNone, std::memory_order_release);
}

void Logger::CloseFile() {
  file_.Close();
  path_.clear();
  rotatable_ = false;
  size_ = 0;
}

void Logger::writeLine(std::FILE* stream, int level, const char* format, va_list args) {
  boost::recursive_mutex::scoped_lock guard(lock_);
  const uint64_t n = WriteFormattedLine(stream, level, FormatMessage(format, args).c_str());
  if (file_ && stream == file_.get()) {
    size_ += n;
    RotateIfFull();
  }
}

void Logger::writeMessage(int level, const char* message) {
  boost::recursive_mutex::scoped_lock guard(lock_);
  switch (sink_.load(std::memory_order_acquire)) {
    case Sink::kNone:
      return;
    case Sink::kStdErr:
      WriteFormattedLine(stderr, level, message);
      return;
    case Sink::kFile:
      if (file_) {
        size_ += WriteFormattedLine(file_.get(), level, message);
        RotateIfFull();
      }
      return;
  }
}

const char* Logger::LevelTag(int level) {
  switch (level) {
    case LogLevel::kFatal:
      return "FATAL ";
    case LogLevel::kAlert:
      return "ALERT ";
    case LogLevel::kCrit:
      return "CRIT  ";
    case LogLevel::kError:
      return "ERROR ";
    case LogLevel::kWarn:
      return "WARN  ";
    case LogLevel::kNotice:
      return "NOTICE";
    case LogLevel::kInfo:
      return "INFO  ";
    case LogLevel::kDebug:
      return "DEBUG ";
    default:
      return "UNKNOWN";
  }
}
