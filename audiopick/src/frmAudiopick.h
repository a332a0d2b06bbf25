#pragma once
// Audiopick's one form: it holds the report file and writes the dumps into it. The program shows
// no window, so the form's list box and buttons have no counterpart here; the three dumps stay
// separate operations as the buttons ran them.

#include <fstream>
#include <string>
#include <vector>

#include "WmiInstances.h"

namespace audiopick {

class frmAudiopick {
 public:
  // report_path: the whole command-line text; sysroot: where system files are read ("/").
  frmAudiopick(std::string report_path, std::string sysroot, bool ask_sound_server = true);

  // The form's load: with a path longer than one character, creates (or empties) the report
  // and writes the operating-system, signed-driver and sound-device dumps. False when the
  // report cannot be opened; nothing is written then.
  bool Load();

  void DumpOperatingSystem();
  void DumpSignedDrivers();
  void DumpSoundDevices();

 private:
  void Dump(const std::string& wmi_class, const std::vector<WmiInstance>& instances);
  void WriteLine(const std::string& line);

  std::string report_path_;
  std::string sysroot_;
  bool ask_sound_server_;
  std::ofstream report_;
};

}  // namespace audiopick
