/*
 * Implements the levelled log. A table maps each level to its name for parsing and its tag for
 * output. open and close switch the sink and the level under the logger's mutex. write builds one
 * timestamped line and flushes it. LogPrintArgs formats a message and appends its source location.
 * The atomic threshold is raised to the level only once a sink is ready and is dropped to -1 by
 * close, so enabled() can answer without the lock.
 */
#include "Logger.h"

#include <string>

#include "beamora/base/TickClock.h"

namespace mediahost {
namespace {

struct LevelName {
  int level;
  const char* name;
  const char* tag;
};
// Lookups scan the whole table, so entry order does not matter. Each tag is padded to six
// characters so that messages line up.
constexpr LevelName kLevels[] = {
    {kLogFatal, "FATAL", "FATAL "}, {kLogAlert, "ALERT", "ALERT "},
    {kLogCrit, "CRIT", "CRIT  "},   {kLogError, "ERROR", "ERROR "},
    {kLogWarn, "WARN", "WARN  "},   {kLogNotice, "NOTICE", "NOTICE"},
    {kLogInfo, "INFO", "INFO  "},   {kLogDebug, "DEBUG", "DEBUG "},
};

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // ASCII-only folding: adding 32 maps 'A'..'Z' to lowercase, so "Debug" matches "DEBUG".
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

const char* logLevelTag(int level) {
  for (const LevelName& l : kLevels) {
    if (l.level == level) return l.tag;
  }
  return "UNKNOWN";
}

std::optional<int> logLevelFromName(std::string_view name) {
  for (const LevelName& l : kLevels) {
    if (sameIgnoringCase(name, l.name)) return l.level;
  }
  return std::nullopt;
}

Logger::~Logger() { close(); }

// Everything is reset before opening, so a failed open leaves no sink and a threshold of -1, while
// level_ keeps the requested level. For example, a failed open(path, kLogInfo) returns -10, and
// afterwards enabled(kLogError) is false.
int Logger::open(const char* file, int level, bool append) {
  std::lock_guard<std::mutex> lock(mutex_);
  file_.Close();
  sink_ = Sink::kNone;
  threshold_ = kNoThreshold;
  level_ = level;
  bytesWritten_ = 0;
  if (file == nullptr) {
    sink_ = Sink::kStderr;
    threshold_ = level;
    return 0;
  }
  // Close-on-exec: the muxer Mediahost starts must not hold the log open.
  file_ = beamora::base::UniqueFile::Open(file, append ? "a+" : "w");
  if (!file_) return -10;
  sink_ = Sink::kFile;
  threshold_ = level;
  return 0;
}

void Logger::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  sink_ = Sink::kNone;
  threshold_ = kNoThreshold;
  file_.Close();
}

int Logger::level() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return level_;
}

uint32_t Logger::bytesWritten() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytesWritten_;
}

void Logger::write(int level, std::string_view message) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked again under the lock because enabled() was read without it, and a close may have run
  // in between.
  if (sink_ == Sink::kNone || level > level_) return;
  const beamora::base::LocalTime t = beamora::base::GetLocalTime();
  char time[32];
  const int timeLen = std::snprintf(time, sizeof time, "%02hu:%02hu:%02hu.%03hu ", t.hour, t.minute,
                                    t.second, t.millisecond);
  std::string line;
  // The extra 8 covers a six-character tag plus "| ". "UNKNOWN" is one character longer, and the
  // string simply grows to fit.
  line.reserve(static_cast<size_t>(timeLen) + 8 + message.size() + 1);
  line.append(time, static_cast<size_t>(timeLen));
  line += logLevelTag(level);
  line += "| ";
  line += message;
  line += '\n';
  std::FILE* out = sink_ == Sink::kFile ? file_.get() : stderr;
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
  // The newline is not counted. For example, a 13-character time, a 6-character tag, "| " and
  // "hello" count 26 bytes, although 27 are written.
  bytesWritten_ += static_cast<uint32_t>(line.size() - 1);
}

void LogPrintArgs(Logger* logger, const char* sourceFile, int line, int level,
                  std::string_view format, std::initializer_list<beamora::base::FormatArg> args) {
  // Checked again so that direct callers skip formatting when the level is disabled.
  if (logger == nullptr || !logger->enabled(level)) return;
  std::string message = beamora::base::FormatText(format, args);
  std::string_view base = sourceFile ? sourceFile : "";
  // Both separators are stripped, so "src\\Logger.cpp" becomes "Logger.cpp".
  const size_t slash = base.find_last_of("/\\");
  if (slash != std::string_view::npos) base.remove_prefix(slash + 1);
  message += " [";
  message += base;
  message += ":" + std::to_string(line) + "]";
  logger->write(level, message);
}

}  // namespace mediahost
