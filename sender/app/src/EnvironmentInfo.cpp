/*
 * Tells through sysfs whether the program's folder sits on a removable block device, and fills the
 * environment record with the OS code, a fixed drive text and that flag.
 */
#include "EnvironmentInfo.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "beamora/base/Paths.h"

namespace fs = std::filesystem;

bool IsRemovableDevice(dev_t dev, const std::string& sysfs_root) {
  if (major(dev) == 0) return false;  // anonymous devices: tmpfs, overlay, NFS, ...
  std::error_code ec;
  const fs::path link = fs::path(sysfs_root) / "dev" / "block" /
                        (std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
  // The dev/block/major:minor link resolves to the device's own sysfs folder; for a partition that
  // folder lies inside its disk's.
  const fs::path device = fs::canonical(link, ec);
  if (ec) return false;
  // A partition has no flag of its own; its disk is the folder above it.
  for (const fs::path& folder : {device, device.parent_path()}) {
    std::ifstream flag(folder / "removable");
    char c = 0;
    // The first folder with a readable flag decides: '1' means removable, anything else means not.
    if (flag >> c) return c == '1';
  }
  return false;
}

EnvironmentInfo::EnvironmentInfo() : osCode(GetOSCode()) {
  std::strcpy(driveText, "C:");
  struct stat st {};
  const std::string folder = beamora::base::ProgramFolder();
  // False when the program folder is unknown or cannot be stat'ed.
  removable = !folder.empty() && ::stat(folder.c_str(), &st) == 0 && IsRemovableDevice(st.st_dev);
}
