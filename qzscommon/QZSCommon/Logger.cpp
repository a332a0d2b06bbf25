#include "Logger.h"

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

void WriteFormattedLine(std::FILE* stream, int level, const char* message) {
  beamora::base::LocalTime t = beamora::base::GetLocalTime();
  std::fprintf(stream, "%02hu:%02hu:%02hu.%03hu %s| %s\n", t.hour, t.minute, t.second,
               t.millisecond, Logger::LevelTag(level), message);
  std::fflush(stream);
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
  file_ = beamora::base::UniqueFile::Open(file, append ? "a+" : "w");
  if (!file_) return -10;
  sink_.store(Sink::kFile, std::memory_order_release);
  return 0;
}

void Logger::CloseFile() { file_.Close(); }

void Logger::writeLine(std::FILE* stream, int level, const char* format, va_list args) {
  boost::recursive_mutex::scoped_lock guard(lock_);
  WriteFormattedLine(stream, level, FormatMessage(format, args).c_str());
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
      if (file_) WriteFormattedLine(file_.get(), level, message);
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
