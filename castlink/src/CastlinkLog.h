#pragma once
// Castlink's log lines. Each line goes to the sink a program installs (none by default) and to
// the process's "DLNA SDK.log" when that file exists beside the program: the library stays
// silent inside a host that never asked for its log. Any thread may log; lines never interleave.

#include <functional>
#include <string>

namespace castlink {

using LogSink = std::function<void(const std::string& line)>;

// The log file's name, looked up in the program's folder.
inline constexpr char kLogFileName[] = "DLNA SDK.log";

// Replaces the sink; an empty function turns it off. The sink gets the message alone, without
// the newline.
void SetLogSink(LogSink sink);
// Writes one message at INFO; the file's line ends with " [castlink:line]".
void LogAt(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
#define CASTLINK_LOG(...) ::castlink::LogAt(__LINE__, __VA_ARGS__)

// Counts the live controllers of the process. The first opens the log file for appending when it
// exists and writes the banner; the last writes the closing line and closes it.
void RetainProcessLog();
void ReleaseProcessLog();

}  // namespace castlink
