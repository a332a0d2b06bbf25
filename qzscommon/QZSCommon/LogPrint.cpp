#include "LogPrint.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

std::string VFormat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(n);
  return text;
}

}  // namespace

std::string_view SourceBaseName(std::string_view path) {
  size_t slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void LogPrint(Logger& logger, const char* sourceFilePath, int line, int level, const char* format,
              ...) {
  if (!logger.IsOn(level)) return;
  va_list args;
  va_start(args, format);
  std::string message = VFormat(format, args);
  va_end(args);
  // The position is appended to the formatted message rather than spliced into the format, so a
  // '%' in a file name cannot be read as a conversion.
  std::string_view base = SourceBaseName(sourceFilePath ? sourceFilePath : "");
  message += " [";
  message += base;
  message += ':';
  message += std::to_string(line);
  message += ']';
  logger.writeMessage(level, message.c_str());
}

void LogPrintPlain(Logger& logger, int level, const char* format, ...) {
  if (!logger.IsOn(level)) return;
  va_list args;
  va_start(args, format);
  std::string message = VFormat(format, args);
  va_end(args);
  logger.writeMessage(level, message.c_str());
}
