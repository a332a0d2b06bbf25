#pragma once
// The levelled text log of Mediahost. One process-wide instance lives in Mediahost; every line
// reads "HH:MM:SS.mmm TAG   | message [File.cpp:line]".

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string_view>

#include "beamora/base/File.h"
#include "beamora/base/Format.h"

namespace mediahost {

enum LogLevel : int {
  kLogFatal = 0,
  kLogAlert = 100,
  kLogCrit = 200,
  kLogError = 300,
  kLogWarn = 400,
  kLogNotice = 500,
  kLogInfo = 600,
  kLogDebug = 700,
};

// The six-character tag of a level ("INFO  "), or "UNKNOWN" for any other value.
const char* logLevelTag(int level);
// The level of a name ("debug", "INFO", ...) compared without regard to case; nullopt for
// anything else.
std::optional<int> logLevelFromName(std::string_view name);

// Thread-safe: each line is written and flushed under the logger's lock, so lines from
// different threads never interleave. Asking whether a level is enabled takes no lock, so a
// silent log costs one atomic load per line.
class Logger {
 public:
  Logger() = default;
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Closes any open file and stores the level. A null file selects the standard-error sink;
  // otherwise the file is opened for appending (append) or afresh. Returns 0, or -10 when the
  // file cannot be opened, which leaves no sink (nothing is logged).
  int open(const char* file, int level, bool append);
  // Clears the sink and closes the file.
  void close();

  // True when a line of this level would be written somewhere.
  bool enabled(int level) const { return level <= threshold_.load(std::memory_order_relaxed); }
  int level() const;
  // Writes one line (time, tag, "| ", message, newline) when enabled(level).
  void write(int level, std::string_view message);
  // Bytes of text written since the last open (time, tag, "| " and message).
  uint32_t bytesWritten() const;

 private:
  enum class Sink { kNone, kStderr, kFile };
  mutable std::mutex mutex_;
  beamora::base::UniqueFile file_;
  Sink sink_ = Sink::kNone;
  int level_ = kLogInfo;
  // level_ while a sink is set, else below every level.
  std::atomic<int> threshold_{kNoThreshold};
  static constexpr int kNoThreshold = -1;
  uint32_t bytesWritten_ = 0;
};

// Formats the message (the platform's typed printf-style formatter: "%I64d", "%ls" and the
// like print as the system's texts expect), appends " [" + the source file's base name + ":" +
// line + "]" and writes it through logger (null: nothing). A format ending in a newline puts the
// location on the next line. Messages are not cut.
void LogPrintArgs(Logger* logger, const char* sourceFile, int line, int level,
                  std::string_view format, std::initializer_list<beamora::base::FormatArg> args);

template <typename... Args>
void LogPrint(Logger* logger, const char* sourceFile, int line, int level, std::string_view format,
              const Args&... args) {
  if (logger == nullptr || !logger->enabled(level)) return;
  LogPrintArgs(logger, sourceFile, line, level, format, {beamora::base::FormatArg(args)...});
}

}  // namespace mediahost
