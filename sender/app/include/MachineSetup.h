#pragma once
// What the sender switches on this machine for its run, and what its exit puts back: the
// default playback device and the muted endpoints, the power hold, the legacy mixer line and
// its helpers, the Wi-Fi state a crashed run left, the firewall's opening for the program, and
// the virtual extended screen with the display settings. The window's start-up runs the steps
// in its order; RestoreAtExit puts back once, and only after the start switched. GUI thread,
// except the audio routing's flags, which the client's threads read.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>

class Logger;
class QZSClient;
class PowerSchemeManager;
class LegacyAudioRouting;
class SenderSettings;
class WifiJoin;
struct EnvironmentInfo;

namespace beamora::sender {

class ExtendedScreen;
class ExtendedScreenHost;

// What the machine's setup needs of the window.
class MachineSetupHost {
 public:
  virtual ~MachineSetupHost() = default;
  // The settings file; null before it is read.
  virtual SenderSettings* Settings() const = 0;
  virtual Logger& Log() = 0;
  virtual QZSClient* Client() const = 0;
  // Tells the user why the extended screen cannot be chosen (an information message).
  virtual void Tell(unsigned textId) = 0;
  // The Wi-Fi switch of the connections.
  virtual WifiJoin& Wifi() = 0;
};

class MachineSetup {
 public:
  using ExtendedScreenFactory = std::function<std::unique_ptr<ExtendedScreen>(ExtendedScreenHost&)>;

  // host outlives this object.
  explicit MachineSetup(MachineSetupHost& host);
  ~MachineSetup();
  MachineSetup(const MachineSetup&) = delete;
  MachineSetup& operator=(const MachineSetup&) = delete;

  // First at start: the system's version code and the program's folder (the executable's; the
  // current folder is never changed).
  void ReadMachine();
  int os_code() const { return osCode_; }
  const std::string& program_folder() const { return programFolder_; }
  void ReadEnvironment();

  // The start's steps. From SwitchAudioDeviceAtStart on, the exit has something to put back.
  void SwitchAudioDeviceAtStart();
  void DeleteMixerConfigProgram();
  // Lets the program (the executable beside which the sender runs) through the firewall.
  void OpenFirewall();
  void CreateDisplayObjects(const ExtendedScreenFactory& make);
  // The landscape modes of the attached display (once, at start-up), as width and height.
  void CollectDisplayModes();
  const std::set<std::pair<int, int>>& LandscapeModes() const { return landscapeModes_; }
  // At start: puts back what a crashed run left switched, then resets the Wi-Fi keys.
  void SaveWifiState();
  // With AutoPowerManager on, the sender's power hold; the restore may run twice.
  void ApplyPowerScheme();
  void RestorePowerScheme();
  void StartAudioHelpers();

  // The virtual extended screen; null before start-up made it.
  ExtendedScreen* Extended() const { return extended_.get(); }
  // The legacy routing; null before StartAudioHelpers.
  LegacyAudioRouting* AudioRouting() const { return audioRouting_.get(); }
  // The legacy switch of the recording source (the client's audio-mode event starts it); while it
  // runs the exit waits.
  void StartAudioSwitch();
  bool BusyForExit() const;
  // The recording source selected at start, and the preferred devices found virtual.
  uint8_t AudioRouteFlag1() const;
  uint8_t AudioRouteFlag2() const;
  // Whether the exit restores the mixer line; StartAudioHelpers sets it.
  void SetWaveMixer(bool on) { waveMixer_ = on; }

  // What the exit puts back (the sound, the power hold, the mixer line, the display settings,
  // the extended screen), once and only after the start switched it.
  void RestoreAtExit();

 private:
  void RestoreAudioAtExit();
  void RestoreMixerLine();

  class ExtendedView;
  MachineSetupHost& host_;
  int osCode_ = 0;
  std::string programFolder_;
  bool restoreDue_ = false;
  bool waveMixer_ = false;
  std::unique_ptr<EnvironmentInfo> environment_;
  std::unique_ptr<PowerSchemeManager> powerScheme_;
  std::wstring oldAudioDevice_;  // the default playback device before the switch
  std::unique_ptr<LegacyAudioRouting> audioRouting_;
  std::unique_ptr<ExtendedScreenHost> extendedView_;
  std::unique_ptr<ExtendedScreen> extended_;
  std::set<std::pair<int, int>> landscapeModes_;
};

}  // namespace beamora::sender
