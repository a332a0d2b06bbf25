// The main window's power hold for the run.
#include "MainDlg.h"
#include "PowerSchemeManager.h"
#include "SenderSettings.h"

namespace beamora::sender {

void CKVinMainDlg::ApplyPowerScheme() {
  m_pPowerScheme = std::make_unique<PowerSchemeManager>();
  if (settings() && settings()->values().autoPowerManager)
    m_pPowerScheme->ApplySenderScheme(L"Beamora Sender");
}

void CKVinMainDlg::RestorePowerScheme() {
  if (m_pPowerScheme) m_pPowerScheme->RestoreScheme();
}

}  // namespace beamora::sender
