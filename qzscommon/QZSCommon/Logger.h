#pragma once
// The levelled log writer of the SDK. A line reads: local time "hh:mm:ss.mmm", a blank, a
// six-character level tag, "| " and the message. The same writer serves every component that
// logs in this format (the SDK, the streaming classes, the application; Castlink opens its own
// process-wide one), so the line format lives here once.

#include <atomic>
#include <boost/thread/recursive_mutex.hpp>
#include <cstdarg>
#include <cstdio>

#include "beamora/base/File.h"

// Log levels: a message is written when its level is at most the logger's level.
struct LogLevel {
  static constexpr int kFatal = 0;
  static constexpr int kAlert = 100;
  static constexpr int kCrit = 200;
  static constexpr int kError = 300;
  static constexpr int kWarn = 400;
  static constexpr int kNotice = 500;
  static constexpr int kInfo = 600;
  static constexpr int kDebug = 700;
};

class Logger {
 public:
  // Where lines go: nowhere (silent), standard error, or the file opened by open().
  enum class Sink { kNone, kStdErr, kFile };

  Logger() = default;
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Closes any open file and sets the level. A null file selects standard error and returns 0.
  // Otherwise opens the file for appending (append) or truncated; returns -10 when it cannot be
  // opened (the logger then stays silent), else 0.
  int open(const char* file, int level, bool append);

  // Writes one whole line (time, tag, "| ", the formatted message, "\n") to stream under the
  // logger lock and flushes it. Lines of concurrent writers never interleave.
  void writeLine(std::FILE* stream, int level, const char* format, va_list args);
  // Writes one line with an already formatted message to the current sink (if any), without a
  // level check. Used by LogPrint and LogPrintPlain.
  void writeMessage(int level, const char* message);

  // True when a line of this level would be written now. Any thread, no lock.
  bool IsOn(int level) const {
    return sink_.load(std::memory_order_acquire) != Sink::kNone &&
           level <= level_.load(std::memory_order_relaxed);
  }
  int level() const { return level_.load(std::memory_order_relaxed); }
  Sink sink() const { return sink_.load(std::memory_order_acquire); }

  // The exact tag of a level: "FATAL ", "ALERT ", "CRIT  ", "ERROR ", "WARN  ", "NOTICE",
  // "INFO  ", "DEBUG ", or "UNKNOWN" for any other value.
  static const char* LevelTag(int level);

 private:
  void CloseFile();

  boost::recursive_mutex lock_;
  beamora::base::UniqueFile file_;  // guarded by lock_
  std::atomic<int> level_{0};
  std::atomic<Sink> sink_{Sink::kNone};
};
