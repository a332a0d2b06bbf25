// The main window's audio at start and exit: the presentation's sound goes to the virtual audio
// device on current systems (Tonekeeper), the user's endpoints are recorded and muted, and all
// of it is put back at exit (Tonekeeper also puts back what a crashed run left). On older
// systems the legacy routing records the PC's own output and starts the sound helpers
// (LegacyAudioRouting).
//
// No system file is deleted: the mixer-configuration program is no file of the sender's.
#include "CKVControlSound.h"
#include "EnvironmentInfo.h"
#include "LegacyAudioRouting.h"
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

void CKVinMainDlg::DeleteMixerConfigProgram() {}

void CKVinMainDlg::StartAudioHelpers() {
  m_pAudioRouting = std::make_unique<LegacyAudioRouting>(
      os_code(), m_pEnvironment ? *m_pEnvironment : EnvironmentInfo(), program_folder(),
      m_pLogger.get());
  m_pAudioRouting->StartMixerHelper();
  m_pAudioRouting->StartTunesetHelper();
  m_bWaveMixer = m_pAudioRouting->stereoSource() ? 1 : 0;
}

void CKVinMainDlg::RestoreMixerLine() {
  if (m_pAudioRouting) m_pAudioRouting->RestoreMixerLine();
}

void CKVinMainDlg::StartAudioSwitch() {
  if (m_pAudioRouting) m_pAudioRouting->StartAudioSwitch();
}

bool CKVinMainDlg::BusyForExit() { return m_pAudioRouting && m_pAudioRouting->switchBusy(); }

uint8_t CKVinMainDlg::AudioRouteFlag1() const {
  return m_pAudioRouting && m_pAudioRouting->stereoSource() ? 1 : 0;
}

uint8_t CKVinMainDlg::AudioRouteFlag2() const {
  return m_pAudioRouting && m_pAudioRouting->virtualAudio() ? 1 : 0;
}

}  // namespace beamora::sender
