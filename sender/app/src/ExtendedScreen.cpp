#include "ExtendedScreen.h"

#include <string>

#include "MirrorDriverControl.h"
#include "QZSClient.h"
#include "beamora/base/OsCode.h"
#include "beamora/base/Paths.h"
#include "beamora/base/RegistryStore.h"
#include "beamora/display/DisplayTopology.h"

namespace beamora::sender {

namespace {

constexpr wchar_t kDriverKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Virtual display driver_is1";
constexpr char kLowestDriverVersion[] = "1.0.2.1";
constexpr unsigned kNotSupportedText = 65319;
constexpr unsigned kInstallComponentText = 65318;
constexpr unsigned kUpdateDriverText = 65409;

}  // namespace

bool ExtendedScreen::ScreenSize(int*, int*) { return false; }

MachineExtendedScreen::MachineExtendedScreen(ExtendedScreenHost& host)
    : host_(host),
      driver_(std::make_unique<MirrorDriverControl>(beamora::base::GetOSCode(),
                                                    DisplayTopology::Instance())) {
  // A run that ended without its exit left the virtual output on.
  DisplayTopology::Instance().RecoverAfterCrash();
  // Spanview is a library: it lives in the program's library folder.
  driver_->Init(beamora::base::ProgramLibFolder());
  driver_->Detect();
}

MachineExtendedScreen::~MachineExtendedScreen() = default;

bool MachineExtendedScreen::DriverUpToDate() const {
  beamora::base::RegistryKey key;
  if (beamora::base::RegistryKey::Open(kDriverKey, &key) != 0) return false;
  wchar_t text[128] = {};
  uint32_t size = sizeof text - sizeof(wchar_t);
  uint32_t type = 0;
  if (key.QueryValue(L"DisplayVersion", &type, text, &size) != 0 || type != beamora::base::kRegSz)
    return false;
  std::string version;
  for (const wchar_t* c = text; *c; ++c) version.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
  return DriverVersionAtLeast(version, kLowestDriverVersion);
}

bool MachineExtendedScreen::Check() {
  const int code = host_.OsCode();
  if (code < 10 || code > 15) {
    chosen_ = false;
    host_.Tell(kNotSupportedText);
    return false;
  }
  if (!driver_->Detect()) {
    chosen_ = false;
    host_.Tell(kInstallComponentText);
    return false;
  }
  const bool current = code == 14 || code == 15;
  if (current || DriverUpToDate()) {
    chosen_ = true;
    // A second display the sender attached itself (chosen again after a new login) is not one
    // of the user's: leaving the extended screen takes it down all the same.
    if (!DisplayTopology::Instance().IsAttached()) displaysBefore_ = driver_->CountDisplays();
    if (current && displaysBefore_ == 1) return true;
    if (driver_->Activate() != kEFail) return true;
    host_.Tell(current ? kNotSupportedText : kInstallComponentText);
    return false;
  }
  chosen_ = false;
  host_.Tell(kUpdateDriverText);
  return false;
}

bool MachineExtendedScreen::Start() {
  int display = driver_->FindExtendedDisplay();
  if (display <= 0) {
    if (driver_->Activate() == kEFail) return false;
    display = driver_->FindExtendedDisplay();
  }
  const int monitor = display > 0 ? DisplayTopology::Instance().MonitorIndex(display) : -1;
  if (monitor < 0) return false;
  if (QZSClient* client = host_.Client()) client->SetScreenCapture(monitor);
  active_ = true;
  return true;
}

void MachineExtendedScreen::Stop() {
  if (QZSClient* client = host_.Client()) client->SetScreenCapture(0);
  // Two displays were there before the sender: nothing of them is the sender's to turn off.
  if (displaysBefore_ != 1) driver_->Deactivate();
  active_ = false;
}

bool MachineExtendedScreen::ScreenSize(int* width, int* height) {
  return DisplayTopology::Instance().ScreenSize(width, height);
}

bool MachineExtendedScreen::Available() {
  DisplayTopology& topology = DisplayTopology::Instance();
  if (topology.IsAttached() || topology.CountActiveDisplays() >= 2) return true;
  for (const DisplayTarget& t : topology.ListTargets())
    if (t.status == kTargetForcible) return true;
  return false;
}

}  // namespace beamora::sender
