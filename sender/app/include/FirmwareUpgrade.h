#pragma once
// The receiver firmware upgrade: the outside upgrade object, created by its class id from the
// program's lib folder, is asked to describe a picked image and then to upgrade the connected
// receiver with it. What it does with image, description and receiver is its own business.

#include <cstdint>
#include <memory>
#include <string>

#include "beamora/base/SharedLibrary.h"

struct FwUpgradeObject;

namespace beamora::sender {

inline constexpr char kFirmwareUpgradeClassId[] = "{A7A6B738-0DB4-42F0-8673-2FA250FF7E22}";
inline constexpr char kFirmwareUpgradeInterfaceId[] = "{FBF06740-0270-4308-85F0-D26175E93893}";
// The library that serves the class id above.
inline constexpr char kFirmwareUpgradeLibrary[] = "fwupgrade";

// What UpgradeReceiver did.
enum : int {
  kFirmwareStarted = 1,          // the upgrade runs on its own now
  kFirmwareNoObject = -1,        // no upgrade object: nothing was called
  kFirmwareNotConnected = -2,    // no receiver address: nothing was called
  kFirmwareDescribeFailed = -3,  // CreateUpgradeXml failed: the upgrade was not asked for
  kFirmwareUpgradeFailed = -4,   // UpgradeDmpBox failed
  kFirmwareNoFolder = -5,        // the private folder for the description could not be made
};

// Owned by the main window from its initialisation to its end; GUI thread only.
class FirmwareUpgrade {
 public:
  // Loads the upgrade library from libFolder (empty: the program's lib folder) and creates the
  // object. An object without a library is allowed: every command is then refused.
  explicit FirmwareUpgrade(const std::string& libFolder = {});
  ~FirmwareUpgrade();  // releases the object, removes the description folder
  FirmwareUpgrade(const FirmwareUpgrade&) = delete;
  FirmwareUpgrade& operator=(const FirmwareUpgrade&) = delete;

  bool HasObject() const { return object_ != nullptr; }
  // Why there is no object (empty when there is one).
  const std::string& error() const { return error_; }

  // Describes imagePath into a private description file, then starts the upgrade of the
  // receiver at receiverAddress (dotted text; empty when not connected) on behalf of
  // ownerWindow. Failures are logged at DEBUG level with the object's result in hex.
  int UpgradeReceiver(uintptr_t ownerWindow, const std::string& receiverAddress,
                      const std::string& imagePath);

  // The description file of the last upgrade (inside a 0700 folder of its own); empty before.
  const std::string& DescriptionPath() const { return descriptionPath_; }

 private:
  base::SharedLibrary library_;
  FwUpgradeObject* object_ = nullptr;
  std::string error_;
  std::string folder_;
  std::string descriptionPath_;
};

}  // namespace beamora::sender
