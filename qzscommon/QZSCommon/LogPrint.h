#pragma once
// The ordinary logging calls of the whole program. LogPrint appends the source position as
// " [file:line]" (base name of the source path); LogPrintPlain writes the message alone.
// Nothing is written when the logger is silent or the level is above the logger's level.

#include <string_view>

#include "Logger.h"

void LogPrint(Logger& logger, const char* sourceFilePath, int line, int level, const char* format,
              ...) __attribute__((format(printf, 5, 6)));
void LogPrintPlain(Logger& logger, int level, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The part of a source path after its last separator ('/' or '\\'); the whole path without one.
std::string_view SourceBaseName(std::string_view path);

// Logs through the logger of the enclosing KVErrorHandler-derived object with the caller's
// position.
#define KV_LOG(level, ...) LogPrint(LoggerRef(), __FILE__, __LINE__, (level), __VA_ARGS__)
