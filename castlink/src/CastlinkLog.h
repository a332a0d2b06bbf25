#pragma once
// Castlink's log lines. They go to the sink a program installs (none by default, so the library
// stays silent inside a host that never asked for them). Any thread may log; the sink is called
// under a lock, one whole line at a time, without the trailing newline.

#include <functional>
#include <string>

namespace castlink {

using LogSink = std::function<void(const std::string& line)>;

// Replaces the sink; an empty function turns logging off.
void SetLogSink(LogSink sink);
void Log(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace castlink
