// The main window's virtual extended screen: the checks before it is chosen, attach and detach.
#include <string>

#include "ClientErrors.h"
#include "beamora/display/DisplayTopology.h"
#include "MainDlg.h"
#include "MirrorDriverControl.h"
#include "QZSClient.h"
#include "beamora/base/OsCode.h"
#include "beamora/base/Paths.h"
#include "beamora/base/RegistryStore.h"

namespace beamora::sender {

namespace {

constexpr wchar_t kDriverKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Virtual display driver_is1";
constexpr char kLowestDriverVersion[] = "1.0.2.1";
constexpr beamora::ui::UINT kNotSupportedText = 65319;
constexpr beamora::ui::UINT kInstallComponentText = 65318;
constexpr beamora::ui::UINT kUpdateDriverText = 65409;

}  // namespace

bool CKVinMainDlg::CheckVirtualDisplayDriver() {
  beamora::base::RegistryKey key;
  if (beamora::base::RegistryKey::Open(kDriverKey, &key) != 0) return false;
  wchar_t text[128] = {};
  uint32_t size = sizeof text - sizeof(wchar_t);
  uint32_t type = 0;
  if (key.QueryValue(L"DisplayVersion", &type, text, &size) != 0 ||
      type != beamora::base::kRegSz)
    return false;
  std::string version;
  for (const wchar_t* c = text; *c; ++c) version.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
  return DriverVersionAtLeast(version, kLowestDriverVersion);
}

void CKVinMainDlg::CreateDisplayObjects() {
  m_pMirrorDriver = std::make_unique<MirrorDriverControl>(beamora::base::GetOSCode(),
                                                          DisplayTopology::Instance());
  // A run that ended without its exit left the virtual output on.
  DisplayTopology::Instance().RecoverAfterCrash();
  // Spanview is a library: it lives in the program's library folder.
  m_pMirrorDriver->Init(beamora::base::ProgramLibFolder());
  m_pMirrorDriver->Detect();
}

bool CKVinMainDlg::CheckExtendedScreen() {
  if (!m_pMirrorDriver) return false;
  const int code = os_code();
  if (code < 10 || code > 15) {
    m_bExtendedSource = 0;
    ShowMessage(kInfoTitleId, kNotSupportedText);
    return false;
  }
  if (!m_pMirrorDriver->Detect()) {
    m_bExtendedSource = 0;
    ShowMessage(kInfoTitleId, kInstallComponentText);
    return false;
  }
  const bool current = code == 14 || code == 15;
  if (current || CheckVirtualDisplayDriver()) {
    m_bExtendedSource = 1;
    m_nDisplayMode = m_pMirrorDriver->CountDisplays();
    if (current && m_nDisplayMode == 1) return true;
    if (m_pMirrorDriver->Activate() != kEFail) return true;
    ShowMessage(kInfoTitleId, current ? kNotSupportedText : kInstallComponentText);
    return false;
  }
  m_bExtendedSource = 0;
  ShowMessage(kInfoTitleId, kUpdateDriverText);
  return false;
}

bool CKVinMainDlg::StartExtendedScreen() {
  if (!m_pMirrorDriver) return false;
  int display = m_pMirrorDriver->FindExtendedDisplay();
  if (display <= 0) {
    if (m_pMirrorDriver->Activate() == kEFail) return false;
    display = m_pMirrorDriver->FindExtendedDisplay();
  }
  const int monitor = display > 0 ? DisplayTopology::Instance().MonitorIndex(display) : -1;
  if (monitor < 0) return false;
  if (m_pClient) m_pClient->SetScreenCapture(monitor);
  m_bExtendedScreen = 1;
  return true;
}

void CKVinMainDlg::StopExtendedScreen() {
  if (m_pClient) m_pClient->SetScreenCapture(0);
  // Two displays were there before the sender: nothing of them is the sender's to turn off.
  if (m_nDisplayMode != 1) DeactivateMirrorDriver();
  m_bExtendedScreen = 0;
}

bool CKVinMainDlg::IsVirtualDisplayAvailable() {
  if (!m_pMirrorDriver) return false;
  DisplayTopology& topology = DisplayTopology::Instance();
  if (topology.IsAttached() || topology.CountActiveDisplays() >= 2) return true;
  for (const DisplayTarget& t : topology.ListTargets())
    if (t.status == kTargetForcible) return true;
  return false;
}

void CKVinMainDlg::DeactivateMirrorDriver() {
  if (m_pMirrorDriver) m_pMirrorDriver->Deactivate();
}

}  // namespace beamora::sender
