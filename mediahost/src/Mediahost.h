#pragma once
// Process-wide state of Mediahost that every part shares: its log and the settings that set the
// log up (section "MDH" of ".\qzs.ini", in the program's folder).

#include <filesystem>
#include <string>

#include "Logger.h"

namespace mediahost {

class Mediahost {
 public:
  // Settings of section "MDH"; the defaults stand for a missing file or key.
  struct Settings {
    int logLevel = kLogInfo;  // MDH_LogLevel; a name that is none of the eight levels keeps INFO
    bool logAppend = true;    // MDH_LogAppend == "true" (any case)
    std::string logFile;      // MDH_LogFile; empty: no file
  };

  // The one log of the library; lives as long as the library stays loaded.
  static Logger& logger();
  // Frees the log when the library is unloaded (MediaServer::releaseOnUnload).
  static void releaseLogger();

  // Reads the settings from an INI file with the private-profile rules (128-character values).
  static Settings loadSettings(const std::filesystem::path& iniFile);
  // Opens the log as the settings say. An empty log file selects the standard-error sink at
  // level ERROR, so none of Mediahost's INFO lines is written anywhere. A relative log path
  // (either slash) is taken from baseFolder, never from the current folder.
  static void applySettings(const Settings& settings, const std::filesystem::path& baseFolder);
  // loadSettings(settingsFile()) and applySettings, once per process; later calls do nothing.
  static void readIniSettings();

  // The settings file ".\qzs.ini": "qzs.ini" in the program's folder.
  static std::filesystem::path settingsFile();
  // The folder of the running program.
  static std::filesystem::path programFolder();
};

}  // namespace mediahost

// Logs one line at INFO, the level of every line Mediahost writes. The arguments are evaluated
// only when the line is written, so they must not do work the program relies on.
#define MDH_LOG(...)                                                                              \
  do {                                                                                            \
    ::mediahost::Logger& mdhLogger_ = ::mediahost::Mediahost::logger();                           \
    if (mdhLogger_.enabled(::mediahost::kLogInfo)) {                                              \
      ::mediahost::LogPrint(&mdhLogger_, __FILE__, __LINE__, ::mediahost::kLogInfo, __VA_ARGS__); \
    }                                                                                             \
  } while (false)
