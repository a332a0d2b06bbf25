/*
 * Checks that GetOSCode and GetWindowsVersionCode, which read the version from the
 * BEAMORA_WINDOWS_VERSION environment variable, and OSCode and WindowsVersionCode, which take a
 * WindowsVersion directly, give the expected pair of codes. ScopedVersionEnv sets that variable
 * for one scope only. It then restores the earlier value, or unsets the variable, so no case leaks
 * into the next case or into another test.
 */
#include "beamora/base/OsCode.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace beamora::base {
namespace {

class ScopedVersionEnv {
 public:
  explicit ScopedVersionEnv(const char* value) {
    // When the variable was unset, old_ stays empty, so the destructor unsets it instead of
    // restoring an empty string.
    if (const char* old = std::getenv(kName)) old_ = old;
    setenv(kName, value, 1);
  }
  ~ScopedVersionEnv() {
    if (old_) {
      setenv(kName, old_->c_str(), 1);
    } else {
      unsetenv(kName);
    }
  }

 private:
  static constexpr const char* kName = "BEAMORA_WINDOWS_VERSION";
  std::optional<std::string> old_;
};

// Every row of the table, read through the emulated version as the programs read it.
TEST(OsCodeTest, BothNumberingsFollowTheReportedVersion) {
  struct Case {
    const char* version;
    int os_code;
    int windows_code;
  };
  // Each row is checked against both functions; a row whose codes are both 0 is a version text
  // that both functions map to 0.
  const Case cases[] = {
      {"5.1.2600", 0, 0},  // XP without a service pack
      {"5.1.2600 SP1", 12, 10},
      {"5.1.2600 SP2", 14, 12},
      {"5.1.2600 SP3", 14, 12},
      {"5.1.2600 SP4", 0, 0},               // a service-pack text the table does not know
      {"5.2.3790 SP2 workstation", 15, 7},  // 64-bit XP
      {"5.2.3790 SP2 server r2", 8, 7},
      {"5.2.3790 server storage", 7, 7},
      {"5.2.3790 server", 9, 7},
      {"5.2.3790 domaincontroller", 9, 7},
      {"5.3", 10, 8},
      {"5.4", 0, 0},
      {"5.0", 6, 6},
      {"4.0", 5, 5},  // NT 4
      {"10.0", 5, 5},
      {"6.0 SP2", 16, 13},
      {"6.1", 17, 14},
      {"6.2", 18, 15},
      {"6.3", 0, 0},
  };
  for (const Case& c : cases) {
    // The environment is restored at the end of each iteration, so each row sees only its own
    // version text.
    ScopedVersionEnv env(c.version);
    EXPECT_EQ(GetOSCode(), c.os_code) << c.version;
    EXPECT_EQ(GetWindowsVersionCode(), c.windows_code) << c.version;
  }
}

TEST(OsCodeTest, OlderPlatformsAndUnknownOnes) {
  WindowsVersion v;
  v.platform_id = 0;
  EXPECT_EQ(OSCode(v), 1);
  EXPECT_EQ(WindowsVersionCode(v), 1);
  v.platform_id = 1;
  v.major = 4;
  // With platform_id 1 and major 4, the minor alone picks the code, and both functions agree;
  // minor 50 is not among the listed minors and gives 0.
  for (auto [minor, code] : {std::pair{0u, 2}, {10u, 3}, {90u, 4}, {50u, 0}}) {
    v.minor = minor;
    EXPECT_EQ(OSCode(v), code) << minor;
    EXPECT_EQ(WindowsVersionCode(v), code) << minor;
  }
  v.platform_id = 3;
  EXPECT_EQ(OSCode(v), 0);
  EXPECT_EQ(WindowsVersionCode(v), 0);
}

TEST(OsCodeTest, DefaultIsWindows8) {
  // An empty value is read as the default, whose codes equal those of the "6.2" row above (18 and
  // 15).
  ScopedVersionEnv env("");
  EXPECT_EQ(GetOSCode(), 18);
  EXPECT_EQ(GetWindowsVersionCode(), 15);
}

}  // namespace
}  // namespace beamora::base
