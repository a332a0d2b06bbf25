// At start the presentation's sound goes to the virtual audio device on current systems
// (Tonekeeper), the user's endpoints are recorded and muted, and all of it is put back at exit
// (Tonekeeper also puts back what a crashed run left). On older systems the legacy routing
// records the PC's own output and starts the sound helpers (LegacyAudioRouting).
//
// No system file is deleted: the mixer-configuration program is no file of the sender's.
#include "MachineSetup.h"

#include "CKVControlSound.h"
#include "DisplayModes.h"
#include "EnvironmentInfo.h"
#include "ExtendedScreen.h"
#include "LegacyAudioRouting.h"
#include "LogPrint.h"
#include "Logger.h"
#include "MainWindowCommands.h"
#include "Portwarden.h"
#include "PowerSchemeManager.h"
#include "SenderSettings.h"
#include "WifiJoin.h"
#include "beamora/base/Paths.h"
#include "beamora/base/SystemError.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/WindowRegistry.h"
#include "shotrkit/DisplaySettings.h"

namespace beamora::sender {

namespace bui = beamora::ui;

namespace {

// Only codes 13 to 15 count as current systems here.
bool CurrentSystem(int code) { return code >= 13 && code <= 15; }

}  // namespace

// What the extended screen needs, from the machine and the window.
class MachineSetup::ExtendedView : public ExtendedScreenHost {
 public:
  // Keeps a reference to the MachineSetup whose host it forwards to.
  explicit ExtendedView(MachineSetup& setup) : s_(setup) {}
  int OsCode() const override { return s_.os_code(); }
  QZSClient* Client() const override { return s_.host_.Client(); }
  void Tell(unsigned textId) override { s_.host_.Tell(textId); }

 private:
  MachineSetup& s_;
};

MachineSetup::MachineSetup(MachineSetupHost& host) : host_(host) {}

MachineSetup::~MachineSetup() = default;

void MachineSetup::ReadMachine() {
  osCode_ = GetWindowsVersionCode();
  programFolder_ = beamora::base::ProgramFolder();
}

void MachineSetup::ReadEnvironment() { environment_ = std::make_unique<EnvironmentInfo>(); }

void MachineSetup::SwitchAudioDeviceAtStart() {
  // Set first, because RestoreAtExit does nothing unless this ran.
  restoreDue_ = true;
  CKVControlSound sound;
  // Only current systems keep the old default device and switch to the virtual one; every system
  // records and mutes the endpoints.
  if (CurrentSystem(osCode_)) {
    oldAudioDevice_ = sound.GetDefaultAudioDeviceName();
    sound.SetDefaultDevice(kVirtualAudioDeviceName);
  }
  sound.RecordSound();
  sound.Mute(true);
}

void MachineSetup::RestoreAudioAtExit() {
  CKVControlSound sound;
  sound.RestoreSound();
  // The old default comes back only when a name was read at start.
  if (CurrentSystem(osCode_) && !oldAudioDevice_.empty()) sound.SetDefaultDevice(oldAudioDevice_);
}

void MachineSetup::DeleteMixerConfigProgram() {}

void MachineSetup::OpenFirewall() {
  // The rule names the sender executable in the program folder.
  KVOpenFirewall(beamora::base::Utf8ToWide(programFolder_ + "/beamora-sender").c_str());
}

void MachineSetup::CreateDisplayObjects(const ExtendedScreenFactory& make) {
  // The view exists before the factory runs, so the screen it makes gets a live host.
  extendedView_ = std::make_unique<ExtendedView>(*this);
  extended_ = make(*extendedView_);
}

void MachineSetup::CollectDisplayModes() {
  // Empty when X or RandR is missing or no output shows the desktop.
  landscapeModes_ = ::LandscapeModes(::AttachedDisplayModes());
}

void MachineSetup::SaveWifiState() { host_.Wifi().StartUp(); }

void MachineSetup::ApplyPowerScheme() {
  // Made even when automatic power management is off, so RestorePowerScheme has an object after
  // this call.
  powerScheme_ = std::make_unique<PowerSchemeManager>();
  if (!host_.Settings() || !host_.Settings()->values().autoPowerManager) return;
  // Logged only when applying failed with a stored error code.
  if (!powerScheme_->ApplySenderScheme(L"Beamora Sender") && powerScheme_->storeError() != 0)
    LogPrint(host_.Log(), __FILE__, __LINE__, LogLevel::kError,
             "The sender's power scheme was not written: %s",
             beamora::base::SystemErrorLine(powerScheme_->storeError()).c_str());
}

void MachineSetup::RestorePowerScheme() {
  if (powerScheme_) powerScheme_->RestoreScheme();
}

void MachineSetup::StartAudioHelpers() {
  // Without ReadEnvironment, a default EnvironmentInfo is passed.
  audioRouting_ = std::make_unique<LegacyAudioRouting>(
      osCode_, environment_ ? *environment_ : EnvironmentInfo(), programFolder_, &host_.Log());
  audioRouting_->StartMixerHelper();
  // The mixer helper runs first because it chooses the stereo source the Tuneset step reads.
  audioRouting_->StartTunesetHelper();
  // waveMixer_ copies that choice for the mixer restore at exit.
  waveMixer_ = audioRouting_->stereoSource();
}

void MachineSetup::RestoreMixerLine() {
  if (audioRouting_) audioRouting_->RestoreMixerLine();
}

void MachineSetup::StartAudioSwitch() {
  if (audioRouting_) audioRouting_->StartAudioSwitch();
}

// True while the audio switch thread runs.
bool MachineSetup::BusyForExit() const { return audioRouting_ && audioRouting_->switchBusy(); }

// 1 when the legacy routing chose a stereo source, else 0.
uint8_t MachineSetup::AudioRouteFlag1() const {
  return audioRouting_ && audioRouting_->stereoSource() ? 1 : 0;
}

// 1 when the legacy routing found the default devices virtual, else 0.
uint8_t MachineSetup::AudioRouteFlag2() const {
  return audioRouting_ && audioRouting_->virtualAudio() ? 1 : 0;
}

void MachineSetup::RestoreAtExit() {
  if (!restoreDue_) return;
  // Cleared first, so a second call returns at once.
  restoreDue_ = false;
  RestoreAudioAtExit();
  RestorePowerScheme();
  if (host_.Settings() && host_.Settings()->values().autoPowerManager) RestorePowerScheme();
  LogPrint(host_.Log(), __FILE__, __LINE__, LogLevel::kDebug, "App exit");
  // The legacy mixer line is put back only on older systems with environment data and a chosen
  // stereo source; the mixer controller window, if found, then gets its restore command.
  if (!CurrentSystem(osCode_) && environment_ && waveMixer_) {
    RestoreMixerLine();
    if (const auto mixer = bui::WindowRegistry::FindWindow(L"", kMixerControllerTitle))
      bui::WindowRegistry::PostMessage(*mixer, bui::WM_COMMAND, kMixerControllerRestore, 0);
  }
  ::RestoreAllDispSetting();
  // The extended screen is stopped last, and only while it is active.
  if (extended_ && extended_->active()) extended_->Stop();
}

}  // namespace beamora::sender
