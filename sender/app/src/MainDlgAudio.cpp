// The main window's audio at start and exit: the presentation's sound goes to the virtual audio
// device on current systems (Tonekeeper), the user's endpoints are recorded and muted, and all
// of it is put back at exit (Tonekeeper also puts back what a crashed run left).
//
// The legacy routing of older systems (the mixer's recording source, the outside helper
// programs) does nothing here: no system file is deleted and no program is started by a name
// from the registry.
#include "CKVControlSound.h"
#include "MainDlg.h"

namespace beamora::sender {

namespace {

bool CurrentSystem(int code) { return code >= 13 && code <= 15; }

}  // namespace

void CKVinMainDlg::SwitchAudioDeviceAtStart() {
  CKVControlSound sound;
  if (CurrentSystem(os_code())) {
    m_strOldAudioDevice = sound.GetDefaultAudioDeviceName();
    sound.SetDefaultDevice(kVirtualAudioDeviceName);
  }
  sound.RecordSound();
  sound.Mute(true);
}

void CKVinMainDlg::RestoreAudioAtExit() {
  CKVControlSound sound;
  sound.RestoreSound();
  if (CurrentSystem(os_code()) && !m_strOldAudioDevice.empty())
    sound.SetDefaultDevice(m_strOldAudioDevice);
}

void CKVinMainDlg::DeleteMixerConfigProgram() {
  // The mixer-configuration program is no file of the sender's: nothing is deleted.
}

}  // namespace beamora::sender
