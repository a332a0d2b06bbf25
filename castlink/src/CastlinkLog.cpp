/*
 * Keeps one process-wide log state behind a single mutex: an optional sink, an optional file and a
 * count of live controllers. LogAt formats a message and passes it to WriteLine, which writes to
 * whichever outputs exist. RetainProcessLog and ReleaseProcessLog work as a pair: the first retain
 * opens the file and the last release closes it.
 */
#include "CastlinkLog.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>

#include "LogPrint.h"
#include "Logger.h"
#include "beamora/base/File.h"
#include "beamora/base/Paths.h"

namespace castlink {
namespace {

constexpr char kVersion[] = "1.0.2.3";

struct ProcessLog {
  std::mutex lock;
  LogSink sink;
  std::unique_ptr<Logger> file;  // open while a controller lives and the file exists
  int controllers = 0;
};

// A function-local static, so the state is built on first use by whichever thread logs first.
ProcessLog& State() {
  static ProcessLog state;
  return state;
}

// The file beside the program, never in the current folder (whatever the launcher left there).
std::string LogFilePath() {
  const std::string folder = beamora::base::ProgramFolder();
  // An unknown program folder gives an empty path, and RetainProcessLog then opens no file.
  if (folder.empty()) return {};
  return (std::filesystem::path(folder) / kLogFileName).string();
}

void WriteLine(ProcessLog& state, int line, const std::string& message) {
  if (state.sink) state.sink(message);
  if (state.file) LogPrint(*state.file, "castlink", line, LogLevel::kInfo, "%s", message.c_str());
}

}  // namespace

void SetLogSink(LogSink sink) {
  ProcessLog& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  state.sink = std::move(sink);
}

void LogAt(int line, const char* format, ...) {
  ProcessLog& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  // Nobody listens, so formatting is skipped altogether.
  if (!state.sink && !state.file) return;
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring vsnprintf consumes args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string message;
  if (length > 0) {
    // One extra byte holds the terminator vsnprintf writes, then it is trimmed. A negative or zero
    // length sends an empty message.
    message.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(message.data(), message.size(), format, again);
    message.resize(static_cast<size_t>(length));
  }
  va_end(again);
  WriteLine(state, line, message);
}

void RetainProcessLog() {
  ProcessLog& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  // Only the first controller goes on; later ones are just counted.
  if (state.controllers++ > 0) return;
  const std::string path = LogFilePath();
  // Opening for reading checks that the file already exists, so the library never creates it.
  if (path.empty() || !beamora::base::UniqueFile::Open(path, "r")) return;
  auto file = std::make_unique<Logger>();
  // If the logger cannot open, the file stays unset and lines go to the sink alone.
  if (file->open(path.c_str(), LogLevel::kInfo, true) != 0) return;
  state.file = std::move(file);
  WriteLine(state, __LINE__, "======== Begin DLNA Control Pointer Log ========");
  WriteLine(state, __LINE__, std::string("DLNA SDK Version: ") + kVersion);
  WriteLine(state, __LINE__,
            std::string("This program is compiled on ") + __DATE__ + " " + __TIME__);
}

void ReleaseProcessLog() {
  ProcessLog& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  if (--state.controllers > 0) return;
  if (state.file) WriteLine(state, __LINE__, "======== End DLNA Control Pointer Log ========");
  state.file.reset();
}

}  // namespace castlink
