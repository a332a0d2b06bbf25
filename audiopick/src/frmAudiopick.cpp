/*
 * Writes the three-class report. Load opens the file, then each dump fetches its class's instances
 * from sysroot_ and passes them to Dump, which frames them with Start and End lines and writes
 * every property through WriteLine, the only writer of report_. The public dumps are called by
 * Load only after the open succeeds.
 */
#include "frmAudiopick.h"

namespace audiopick {
namespace {
const std::string kRule(56, '-');
}  // namespace

frmAudiopick::frmAudiopick(std::string report_path, std::string sysroot, bool ask_sound_server)
    : report_path_(std::move(report_path)),
      sysroot_(std::move(sysroot)),
      ask_sound_server_(ask_sound_server) {}

bool frmAudiopick::Load() {
  // A path of zero or one character makes no report, yet counts as success.
  if (report_path_.size() <= 1) return true;
  report_.open(report_path_, std::ios::binary | std::ios::out | std::ios::trunc);
  if (!report_) return false;
  DumpOperatingSystem();
  DumpSignedDrivers();
  DumpSoundDevices();
  report_.close();
  return true;
}

void frmAudiopick::DumpOperatingSystem() {
  Dump("Win32_OperatingSystem", OperatingSystemInstances(sysroot_));
}

void frmAudiopick::DumpSignedDrivers() {
  Dump("Win32_PnPSignedDriver", SignedDriverInstances(sysroot_));
}

void frmAudiopick::DumpSoundDevices() {
  Dump("Win32_SoundDevice", SoundDeviceInstances(sysroot_, ask_sound_server_));
}

void frmAudiopick::Dump(const std::string& wmi_class, const std::vector<WmiInstance>& instances) {
  WriteLine(wmi_class + " Start " + kRule);
  int counter = 0;
  for (const WmiInstance& instance : instances) {
    WriteLine(std::to_string(++counter) + "Device");
    // A null value prints as "name= " with nothing after it.
    for (const auto& [name, value] : instance) WriteLine(name + "= " + value.value_or(""));
    WriteLine("");
  }
  WriteLine(wmi_class + " End");
  WriteLine(kRule);
}

void frmAudiopick::WriteLine(const std::string& line) {
  // Line breaks inside a value would break the report's layout; they become blanks.
  std::string text = line;
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  // Binary mode keeps these CRLF endings untranslated.
  report_ << text << "\r\n";
}

}  // namespace audiopick
