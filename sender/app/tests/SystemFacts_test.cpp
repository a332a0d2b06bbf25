// The machine facts the main window reads at start: the environment record, the removable-drive
// test over sysfs and the installed-font test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "EnvironmentInfo.h"
#include "InstalledFonts.h"
#include "LibrarySuppressions.h"
#include "TestEnv.h"

namespace {

namespace fs = std::filesystem;

TEST(EnvironmentInfoTest, FillsTheRecordForTheReportedVersion) {
  // This environment variable sets the version the record reports, and it is removed afterwards so
  // the next record and later tests see none.
  setenv("BEAMORA_WINDOWS_VERSION", "5.2.3790 SP2 workstation", 1);
  const EnvironmentInfo xp64;
  EXPECT_EQ(xp64.osCode, 15);
  // For the same reported version, the record's osCode and GetWindowsVersionCode give different
  // numbers.
  EXPECT_EQ(GetWindowsVersionCode(), 7);
  unsetenv("BEAMORA_WINDOWS_VERSION");
  const EnvironmentInfo info;
  EXPECT_EQ(info.osCode, 18);
  EXPECT_STREQ(info.driveText, "C:");
  EXPECT_EQ(info.flags, (std::array<bool, 5>{false, true, true, false, true}));
}

// A fake sysfs: disk sdb (removable) with partition sdb1, disk sda (fixed) with sda1.
TEST(EnvironmentInfoTest, RemovableFlagComesFromTheDiskOfThePartition) {
  beamora::test::TempDir sys;
  // The disks sit under devices/pci0/block, each partition is a folder inside its disk, and each
  // disk has a removable file. The dev/block entries are links named major:minor.
  const fs::path devices = sys.path() / "devices" / "pci0" / "block";
  for (auto [disk, flag] : {std::pair{"sda", "0\n"}, {"sdb", "1\n"}}) {
    fs::create_directories(devices / disk / (std::string(disk) + "1"));
    std::ofstream(devices / disk / "removable") << flag;
  }
  fs::create_directories(sys.path() / "dev" / "block");
  const auto link = [&](const char* numbers, const fs::path& target) {
    fs::create_directory_symlink(target, sys.path() / "dev" / "block" / numbers);
  };
  link("8:1", devices / "sda" / "sda1");
  link("8:16", devices / "sdb");
  link("8:17", devices / "sdb" / "sdb1");

  // 8:1 resolves to sda1, and the flag is read from its disk sda, which holds 0. 8:17 reaches
  // sdb1, and the flag comes from sdb, which holds 1.
  EXPECT_FALSE(IsRemovableDevice(makedev(8, 1), sys.path()));
  EXPECT_TRUE(IsRemovableDevice(makedev(8, 16), sys.path()));
  EXPECT_TRUE(IsRemovableDevice(makedev(8, 17), sys.path()));
  // A number with no dev/block link reads as not removable, not as an error.
  EXPECT_FALSE(IsRemovableDevice(makedev(8, 33), sys.path()));  // no such device
  EXPECT_FALSE(IsRemovableDevice(makedev(0, 42), sys.path()));  // tmpfs, overlay, ...
}

TEST(InstalledFontsTest, FamilyNamesMatchExactlyAndEachCallEnumeratesAfresh) {
  InstalledFonts fonts;
  fonts.EnumerateFonts();
  // After enumeration the list must have no two equal names next to each other.
  ASSERT_FALSE(fonts.list().empty()) << "fontconfig lists no family";
  const std::wstring family = fonts.list().front();
  for (size_t i = 1; i < fonts.list().size(); ++i)
    EXPECT_NE(fonts.list()[i], fonts.list()[i - 1]) << "a run of one name was left";

  InstalledFonts fresh;
  // IsFontInstalled answers without filling list(), and it answers again on a second call.
  EXPECT_TRUE(fresh.IsFontInstalled(family));
  EXPECT_TRUE(fresh.list().empty());
  EXPECT_TRUE(fresh.IsFontInstalled(family));  // a second call enumerates again

  std::wstring other_case = family;
  // Flipping the case of every letter must fail to match, as must the name less its last character
  // and the empty name.
  for (wchar_t& c : other_case) c = std::iswupper(c) ? std::towlower(c) : std::towupper(c);
  EXPECT_FALSE(fresh.IsFontInstalled(other_case));
  EXPECT_FALSE(fresh.IsFontInstalled(family.substr(0, family.size() - 1)));
  EXPECT_FALSE(fresh.IsFontInstalled(L""));
}

TEST(InstalledFontsTest, FindsTheFontsSetupInstalls) {
  InstalledFonts fonts;
  // This depends on DejaVu Sans being installed, and only that exact spelling matches.
  EXPECT_TRUE(fonts.IsFontInstalled(L"DejaVu Sans"));
  EXPECT_FALSE(fonts.IsFontInstalled(L"dejavu sans"));
  EXPECT_FALSE(fonts.IsFontInstalled(L"DEJAVU SANS"));
}

}  // namespace
