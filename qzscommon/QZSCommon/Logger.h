#pragma once
// The levelled log writer of the SDK. A line reads: local time "hh:mm:ss.mmm", a blank, a
// six-character level tag, "| " and the message. The same writer serves every component that
// logs in this format (the SDK, the streaming classes, the application; Castlink opens its own
// process-wide one), so the line format lives here once.
//
// A log file is private to its user (mode 0600, also when it was there before with a wider
// mode) and has a size cap: once a line takes it past the cap, the file becomes "<file>.1"
// (replacing the previous one) and a fresh file takes the next lines, so an event flood costs
// at most twice the cap on disk. Whole lines only: a line is never split between the two.

#include <atomic>
#include <boost/thread/recursive_mutex.hpp>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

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

  // A log file's size cap: a day of ordinary DEBUG tracing fits, a flood of events is cut.
  static constexpr uint64_t kDefaultSizeCap = 10u << 20;
  // The name the previous file takes when the cap is reached.
  static std::string PreviousFileName(const std::string& file) { return file + ".1"; }

  // Closes any open file and sets the level. A null file selects standard error and returns 0.
  // Otherwise opens the file for appending (append) or truncated; returns -10 when it cannot be
  // opened (the logger then stays silent), else 0.
  int open(const char* file, int level, bool append);
  // The size cap of files opened from now on (0: none). For tests and for callers with their
  // own budget; any thread.
  void SetSizeCap(uint64_t bytes);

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
  // Opens path_ (appending or truncated) private to this user; false when it cannot be opened.
  bool OpenFile(bool append);
  // After a line to the file: moves a full file aside and starts a fresh one.
  void RotateIfFull();

  boost::recursive_mutex lock_;
  beamora::base::UniqueFile file_;      // guarded by lock_
  std::string path_;                    // guarded by lock_: the open file's name
  bool rotatable_ = false;              // guarded by lock_: a regular file (not a device or pipe)
  uint64_t size_ = 0;                   // guarded by lock_: the open file's size as written
  uint64_t checkedAt_ = 0;              // guarded by lock_: size_ when the file was last looked at
  uint64_t sizeCap_ = kDefaultSizeCap;  // guarded by lock_
  std::atomic<int> level_{0};
  std::atomic<Sink> sink_{Sink::kNone};
};
