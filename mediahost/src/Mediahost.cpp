#include "Mediahost.h"

#include <algorithm>
#include <mutex>

#include "beamora/base/IniFile.h"
#include "beamora/base/Paths.h"

namespace mediahost {
namespace {

constexpr uint32_t kSettingBufferSize = 128;
constexpr char kSection[] = "MDH";

std::string readSetting(const char* key, const char* defaultValue,
                        const std::filesystem::path& iniFile) {
  char buffer[kSettingBufferSize];
  const uint32_t n = beamora::base::GetPrivateProfileString(kSection, key, defaultValue, buffer,
                                                            sizeof buffer, iniFile);
  return std::string(buffer, n);
}

}  // namespace

namespace {
// Not destroyed at exit: threads of a server that outlived its stop may still log while the
// process exits. Freed only by releaseLogger when the library is unloaded.
Logger* theLogger = new Logger;
}  // namespace

Logger& Mediahost::logger() {
  if (theLogger != nullptr) return *theLogger;
  static Logger silent;  // after releaseLogger: never opened, so nothing is written
  return silent;
}

void Mediahost::releaseLogger() {
  Logger* logger = theLogger;
  theLogger = nullptr;
  delete logger;
}

Mediahost::Settings Mediahost::loadSettings(const std::filesystem::path& iniFile) {
  Settings settings;
  if (std::optional<int> level = logLevelFromName(readSetting("MDH_LogLevel", "INFO", iniFile))) {
    settings.logLevel = *level;
  }
  const std::string append = readSetting("MDH_LogAppend", "true", iniFile);
  settings.logAppend =
      append.size() == 4 && std::equal(append.begin(), append.end(), "true",
                                       [](char a, char b) { return (a | 0x20) == b; });
  settings.logFile = readSetting("MDH_LogFile", "", iniFile);
  return settings;
}

void Mediahost::applySettings(const Settings& settings, const std::filesystem::path& baseFolder) {
  if (settings.logFile.empty()) {
    logger().open(nullptr, kLogError, false);
    return;
  }
  std::string file = settings.logFile;
  std::replace(file.begin(), file.end(), '\\', '/');
  std::filesystem::path path(file);
  if (path.is_relative()) path = baseFolder / path;
  // A log that cannot be opened silences the log; the server works on.
  logger().open(path.c_str(), settings.logLevel, settings.logAppend);
}

void Mediahost::readIniSettings() {
  static std::once_flag once;
  std::call_once(once, [] { applySettings(loadSettings(settingsFile()), programFolder()); });
}

std::filesystem::path Mediahost::settingsFile() { return programFolder() / "qzs.ini"; }

std::filesystem::path Mediahost::programFolder() { return beamora::base::ProgramFolder(); }

}  // namespace mediahost
