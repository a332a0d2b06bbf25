#pragma once
// The settings menu's two downloads: the check for a newer sender (the installer is handed to the
// browser and the program makes way for it) and the receiver's firmware upgrade from an image the
// user picks. Each keeps what it fetched or picked last. GUI thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "UpdateCheck.h"
#include "beamora/desktop/FileChooser.h"
#include "beamora/ui/Types.h"

namespace beamora::sender {

class FirmwareUpgrade;

// What the update check and the upgrade need of the window and the menu.
class UpdateAndFirmwareHost {
 public:
  virtual ~UpdateAndFirmwareHost() = default;
  virtual int RunUpdatePopup(const std::string& version) = 0;
  // True when a browser took the address; the user was told otherwise.
  virtual bool OpenAddressOrTell(const std::string& url) = 0;
  // The installer was handed over: the program ends, whatever action was pending.
  virtual void MakeWayForInstaller() = 0;
  virtual void ShowMessage(beamora::ui::UINT titleId, beamora::ui::UINT textId) = 0;
  virtual std::unique_ptr<beamora::desktop::FileChooser> CreateFileChooser() = 0;
  virtual bool Connected() = 0;
  // The connected receiver's address, dotted.
  virtual std::string ReceiverAddress() = 0;
  virtual uintptr_t OwnerWindow() = 0;
};

class UpdateAndFirmware {
 public:
  // quit: set by the exit; a running update check ends on it. Both are borrowed.
  UpdateAndFirmware(UpdateAndFirmwareHost& host, const std::atomic<bool>& quit);
  ~UpdateAndFirmware();
  UpdateAndFirmware(const UpdateAndFirmware&) = delete;
  UpdateAndFirmware& operator=(const UpdateAndFirmware&) = delete;

  // kUpdateNewer (the installer was opened and the program is ending), kUpdateNotNewer,
  // kUpdateNoAnswer or kUpdateDeclined.
  int CheckForUpdates();
  // The menu's check: a warning when the server gave nothing usable, the version when it is
  // not newer.
  void OnCheckForUpdates();
  // Loads the upgrade object (start-up); whether there is one.
  bool CreateUpgradeObject();
  // kFirmwareStarted, 0 when no image was picked, or a refusal of FirmwareUpgrade.
  int UpgradeReceiverFirmware();
  bool PickFirmwareImage();

  // How long and how much the update check may fetch.
  UpdateFetchLimits& Limits() { return m_updateLimits; }

 private:
  UpdateAndFirmwareHost& host_;
  const std::atomic<bool>& m_bQuit;
  std::string m_strFetchedVersion;
  std::string m_strFirmwareImage;
  UpdateFetchLimits m_updateLimits;
  std::unique_ptr<FirmwareUpgrade> m_pFirmware;
  std::unique_ptr<beamora::desktop::FileChooser> m_firmwareChooser;
};

}  // namespace beamora::sender
