// The main window's update check and receiver firmware upgrade, both started from the settings
// menu. GUI thread.
#include <arpa/inet.h>

#include "CKVCommonDlg.h"
#include "ClientErrors.h"
#include "FirmwareUpgrade.h"
#include "MainDialogHost.h"
#include "MainDlg.h"
#include "MainDlgIds.h"
#include "QZSClient.h"
#include "Translations.h"
#include "UpdateCheck.h"
#include "UpdateOffer.h"
#include "beamora/base/Text.h"
#include "beamora/desktop/FileChooser.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessagePump.h"

namespace beamora::sender {

namespace bui = beamora::ui;
using beamora::sender::ui::CKVCommonDlg;

namespace {
constexpr bui::UINT kCannotConnectServerText = 65381;
}  // namespace

int CKVinMainDlg::RunUpdatePopup(const std::string& version) {
  CKVCommonDlg dlg(kDialogUpdate, &PopupHost(), m_hWnd);
  dlg.Update()->SetOfferedVersion(L"v" + beamora::base::Utf8ToWide(version));
  dlg.m_strFontFace = m_strFontFace;
  dlg.m_bLayered = m_bLayered;
  return static_cast<int>(dlg.DoModal());
}

int CKVinMainDlg::CheckForUpdates() {
  const bui::HCURSOR previous = bui::SetCursor(bui::LoadCursor(nullptr, bui::IDC_WAIT));
  m_strFetchedVersion.clear();
  // A taken update whose installer no browser takes keeps the program, and the user is told
  // where the installer is.
  const int result = ::beamora::sender::CheckForUpdates(
      UpdateServerAddress(), beamora::sender::ui::kSenderVersion, m_updateLimits, &m_bQuit,
      [this](const std::string& version) { return RunUpdatePopup(version) == bui::IDOK; },
      [this](const std::string& url) { return OpenAddressOrTell(url); }, &m_strFetchedVersion);
  bui::SetCursor(previous);
  if (result == kUpdateNewer) {
    // The browser downloads the installer; the program makes way for it.
    m_bActionPending = 0;
    m_play.actionBusy = false;
    ExitApp();
  }
  return result;
}

void CKVinMainDlg::OnCheckForUpdates() {
  const int result = CheckForUpdates();
  if (result == kUpdateNoAnswer) {
    ShowMessage(kWarningTitleId, kCannotConnectServerText);
  } else if (result == kUpdateNotNewer) {
    RunUpdatePopup(m_strFetchedVersion);
  }
}

bool CKVinMainDlg::CreateUpgradeObject() {
  m_pFirmware = std::make_unique<FirmwareUpgrade>();
  return m_pFirmware->HasObject();
}

bool CKVinMainDlg::PickFirmwareImage() {
  if (!m_firmwareChooser) m_firmwareChooser = CreateFileChooser();
  if (!m_firmwareChooser) return false;
  beamora::desktop::FileRequest request;
  // Titled by what is chosen; without a title the desktop's dialogs show an empty one.
  request.title = "Files (*.img)";
  request.filters.push_back({request.title, {"*.img"}});
  request.idle = [] { bui::PumpTimerAndPaintMessages(); };
  std::string path;
  if (m_firmwareChooser->ChooseOpenFile(request, &path) != 0) return false;
  m_strFirmwareImage = path;
  return true;
}

int CKVinMainDlg::UpgradeReceiverFirmware() {
  // Without the upgrade object or a receiver there is nothing to ask: no file is picked either.
  if (!m_pFirmware || !m_pFirmware->HasObject()) return kFirmwareNoObject;
  if (GetClientState() == QZSClient::kStatusDisconnected) return kFirmwareNotConnected;
  if (!PickFirmwareImage()) return 0;
  const std::string address = beamora::net::Ipv4ToText(ntohl(Connection().Selection().address));
  return m_pFirmware->UpgradeReceiver(reinterpret_cast<uintptr_t>(m_hWnd), address,
                                      m_strFirmwareImage);
}

}  // namespace beamora::sender
