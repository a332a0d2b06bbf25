#include "UpdateAndFirmware.h"

#include "CKVCommonDlg.h"
#include "ClientErrors.h"
#include "FirmwareUpgrade.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessagePump.h"

namespace beamora::sender {

namespace bui = beamora::ui;

namespace {
constexpr bui::UINT kCannotConnectServerText = 65381;
}  // namespace

UpdateAndFirmware::UpdateAndFirmware(UpdateAndFirmwareHost& host, const std::atomic<bool>& quit)
    : host_(host), m_bQuit(quit) {}

UpdateAndFirmware::~UpdateAndFirmware() = default;

int UpdateAndFirmware::CheckForUpdates() {
  const bui::HCURSOR previous = bui::SetCursor(bui::LoadCursor(nullptr, bui::IDC_WAIT));
  m_strFetchedVersion.clear();
  // A taken update whose installer no browser takes keeps the program, and the user is told
  // where the installer is.
  const int result = ::beamora::sender::CheckForUpdates(
      UpdateServerAddress(), beamora::sender::ui::kSenderVersion, m_updateLimits, &m_bQuit,
      [this](const std::string& version) { return host_.RunUpdatePopup(version) == bui::IDOK; },
      [this](const std::string& url) { return host_.OpenAddressOrTell(url); },
      &m_strFetchedVersion);
  bui::SetCursor(previous);
  // The browser downloads the installer; the program makes way for it.
  if (result == kUpdateNewer) host_.MakeWayForInstaller();
  return result;
}

void UpdateAndFirmware::OnCheckForUpdates() {
  const int result = CheckForUpdates();
  if (result == kUpdateNoAnswer) {
    host_.ShowMessage(kWarningTitleId, kCannotConnectServerText);
  } else if (result == kUpdateNotNewer) {
    host_.RunUpdatePopup(m_strFetchedVersion);
  }
}

bool UpdateAndFirmware::CreateUpgradeObject() {
  m_pFirmware = std::make_unique<FirmwareUpgrade>();
  return m_pFirmware->HasObject();
}

bool UpdateAndFirmware::PickFirmwareImage() {
  if (!m_firmwareChooser) m_firmwareChooser = host_.CreateFileChooser();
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

int UpdateAndFirmware::UpgradeReceiverFirmware() {
  // Without the upgrade object or a receiver there is nothing to ask: no file is picked either.
  if (!m_pFirmware || !m_pFirmware->HasObject()) return kFirmwareNoObject;
  if (!host_.Connected()) return kFirmwareNotConnected;
  if (!PickFirmwareImage()) return 0;
  return m_pFirmware->UpgradeReceiver(host_.OwnerWindow(), host_.ReceiverAddress(),
                                      m_strFirmwareImage);
}

}  // namespace beamora::sender
