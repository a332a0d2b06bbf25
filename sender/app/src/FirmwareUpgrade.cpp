/*
 * Drives a receiver firmware upgrade through an object served by a separately loaded upgrade
 * library. The constructor loads the library from the given folder or by the default search,
 * fetches its create function and asks it for the upgrade object, storing a reason in error_ at
 * the first failure. UpgradeReceiver writes an appliance description for the image into a private
 * temporary folder, then hands that file and the receiver address to the object. The destructor
 * releases the object and deletes the folder with everything in it.
 */
#include "FirmwareUpgrade.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "fwupgrade/FwUpgrade.h"

namespace beamora::sender {

namespace {

void DebugLog(const char* operation, int32_t result) {
  // The result is shown in hex through its unsigned bits, so -1 prints as FFFFFFFF.
  std::fprintf(stderr, "DEBUG %s Failed!!(%X)\n", operation, static_cast<unsigned>(result));
}

// A folder only this user can enter, so nobody else can plant or swap the description the
// upgrade object is told to read.
std::string MakePrivateFolder() {
  std::error_code ec;
  std::string base = std::filesystem::temp_directory_path(ec).string();
  // Without a usable temp directory the folder goes under /tmp.
  if (ec || base.empty()) base = "/tmp";
  std::string pattern = base + "/beamora-fw-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return {};  // mkdtemp makes it 0700
  return pattern;
}

}  // namespace

FirmwareUpgrade::FirmwareUpgrade(const std::string& libFolder) {
  library_ = libFolder.empty() ? base::SharedLibrary::Load(kFirmwareUpgradeLibrary)
                               : base::SharedLibrary::LoadFrom(libFolder, kFirmwareUpgradeLibrary);
  if (!library_) {
    error_ = library_.error();
    return;
  }
  auto* create = library_.Function<FwUpgradeCreateFn>(FWUPGRADE_CREATE_SYMBOL);
  if (create == nullptr) {
    error_ = library_.error();
    return;
  }
  object_ = create(kFirmwareUpgradeClassId, kFirmwareUpgradeInterfaceId);
  if (object_ == nullptr) error_ = "the upgrade library does not serve the upgrade class";
}

FirmwareUpgrade::~FirmwareUpgrade() {
  if (object_ != nullptr) object_->operations->Release(object_);
  if (!folder_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
}

int FirmwareUpgrade::UpgradeReceiver(uintptr_t ownerWindow, const std::string& receiverAddress,
                                     const std::string& imagePath) {
  if (object_ == nullptr) return kFirmwareNoObject;
  if (receiverAddress.empty()) return kFirmwareNotConnected;
  // The folder is made on the first call and kept; each later call rewrites the same description
  // file in it.
  if (folder_.empty()) folder_ = MakePrivateFolder();
  if (folder_.empty()) return kFirmwareNoFolder;
  descriptionPath_ = folder_ + "/appliance.xml";
  const FwUpgradeOperations& ops = *object_->operations;
  const int32_t described =
      ops.CreateUpgradeXml(object_, "", "", "", "", imagePath.c_str(), descriptionPath_.c_str());
  // Only a negative result counts as failure.
  if (described < 0) {
    DebugLog("CreateUpgradeXml", described);
    return kFirmwareDescribeFailed;
  }
  const int32_t started = ops.UpgradeDmpBox(object_, ownerWindow, receiverAddress.c_str(),
                                            descriptionPath_.c_str(), -1);
  if (started < 0) {
    DebugLog("UpgradeDmpBox", started);
    return kFirmwareUpgradeFailed;
  }
  return kFirmwareStarted;
}

}  // namespace beamora::sender
