#pragma once
// The sender's log folder and what each start writes there. The folder is
// $XDG_DATA_HOME/Beamora_Sender/log (one folder for the application log, the diagnostics
// output and the registry's "LogPath"); every start empties it, so a run's logs survive only
// until the next start.

#include <string>

class Logger;

namespace beamora::sender {

std::string LogFolder();

// Deletes the regular files in folder (never a subfolder, and never through a link: a link is
// removed by nobody and its target is left alone), then creates the folder (0700) when it is
// missing. 0 or a Win32 number for the folder.
int CleanLogFolder(const std::string& folder);

struct StartupLogResult {
  std::string app_log;  // the application log, opened and headed (empty when logging is off)
  int audiopick = 0;    // StartDetached's result for the diagnostics program (0 when not run)
  int log_path = 0;     // the registry's result for "LogPath": 0, or the Win32 number it gave
};

// Sets "LogPath" under HKCU\SOFTWARE\KORVA to the log folder when logging is on, else to the
// empty text. When logging is on: points logger (the application's logger, at DEBUG) at the
// application log Deskcast_App.log (truncated, 0600) and writes its two header lines, and starts
// the diagnostics program "audiopick" from program_folder with the path of System.log as its one
// argument. With logging off the logger is left silent. A "LogPath" the registry did not take
// is in the result, and with logging on also in the log, with the error's text.
StartupLogResult WriteStartupLogs(bool logging, const std::string& program_folder, Logger& logger);

}  // namespace beamora::sender
