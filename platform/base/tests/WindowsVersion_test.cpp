/*
 * Tests the parsing of the Windows version text and its override through the
 * BEAMORA_WINDOWS_VERSION environment variable. Each case checks every parsed field against its
 * expected value, along with the service pack text and the full text built from them. Malformed
 * input must fail, give a reason and leave the target untouched. A scoped helper sets or clears
 * the variable for one block and then puts back whatever it held before.
 */
#include "beamora/base/WindowsVersion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace beamora::base {
namespace {

class ScopedVersionEnv {
 public:
  // The previous value is saved before it is changed, so the destructor can restore it or unset
  // the variable when it had none.
  explicit ScopedVersionEnv(const char* value) {
    if (const char* old = std::getenv(kName)) old_ = old;
    if (value) {
      setenv(kName, value, 1);
    } else {
      unsetenv(kName);
    }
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

TEST(WindowsVersionTest, ParsesTheVersionsTheSystemBranchesOn) {
  struct Case {
    const char* text;
    uint32_t major, minor, build;
    uint16_t sp_major, sp_minor;
    uint8_t product;
    std::wstring sp_text, full_text;
  } cases[] = {
      {"5.1.2600 SP3", 5, 1, 2600, 3, 0, 1, L"Service Pack 3", L"5.1.2600 Service Pack 3"},
      {"5.1 SP1", 5, 1, 2600, 1, 0, 1, L"Service Pack 1", L"5.1.2600 Service Pack 1"},
      {"5.1", 5, 1, 2600, 0, 0, 1, L"", L"5.1.2600"},
      {"5.2.3790 sp2 server", 5, 2, 3790, 2, 0, 3, L"Service Pack 2", L"5.2.3790 Service Pack 2"},
      {"5.2 SP1.5 workstation", 5, 2, 3790, 1, 5, 1, L"Service Pack 1", L"5.2.3790 Service Pack 1"},
      {"6.0 SP2", 6, 0, 6002, 2, 0, 1, L"Service Pack 2", L"6.0.6002 Service Pack 2"},
      {"6.1", 6, 1, 7600, 0, 0, 1, L"", L"6.1.7600"},
      {"6.1 SP1", 6, 1, 7601, 1, 0, 1, L"Service Pack 1", L"6.1.7601 Service Pack 1"},
      {"  6.2.9200  ", 6, 2, 9200, 0, 0, 1, L"", L"6.2.9200"},
      {"6.3", 6, 3, 9600, 0, 0, 1, L"", L"6.3.9600"},
      {"7.9", 7, 9, 0, 0, 0, 1, L"", L"7.9.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WindowsVersion v;
    std::string why;
    ASSERT_TRUE(ParseWindowsVersion(c.text, &v, &why)) << why;
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.build, c.build);
    EXPECT_EQ(v.service_pack_major, c.sp_major);
    EXPECT_EQ(v.service_pack_minor, c.sp_minor);
    EXPECT_EQ(v.product_type, c.product);
    EXPECT_EQ(v.platform_id, kVerPlatformWin32Nt);
    EXPECT_EQ(v.ServicePackText(), c.sp_text);
    EXPECT_EQ(v.Text(), c.full_text);
  }

  WindowsVersion r2;
  ASSERT_TRUE(ParseWindowsVersion("5.2 server R2 storage", &r2));
  EXPECT_TRUE(r2.server_r2);
  EXPECT_EQ(r2.suite_mask, kVerSuiteStorageServer);
}

TEST(WindowsVersionTest, RejectsMalformedText) {
  for (const char* text :
       {"", "   ", "6", "6.", ".1", "6.1.", "6.1.2.3", "x.1", "-6.1", "6.1 SP", "6.1 SPx",
        "6.1 SP1.2.3", "6.1 home", "256.0", "6.1.99999999999", "6.1.65536", "6,1", "6.1\tSP1"}) {
    WindowsVersion v;
    // The preset build detects any partial write made before the parse failed.
    v.build = 1234;
    std::string why;
    EXPECT_FALSE(ParseWindowsVersion(text, &v, &why)) << text;
    EXPECT_FALSE(why.empty()) << text;
    EXPECT_EQ(v.build, 1234u) << "left unchanged: " << text;
  }
}

TEST(WindowsVersionTest, EnvironmentOverridesTheDefault) {
  {
    ScopedVersionEnv env(nullptr);
    const WindowsVersion v = GetWindowsVersion();
    // With the variable unset the default version is returned, and its text is 6.2.9200.
    EXPECT_EQ(v, WindowsVersion{});
    EXPECT_EQ(v.Text(), L"6.2.9200");
  }
  {
    ScopedVersionEnv env("5.1.2600 SP3");
    const WindowsVersion v = GetWindowsVersion();
    EXPECT_EQ(v.major, 5u);
    EXPECT_EQ(v.minor, 1u);
    EXPECT_EQ(v.service_pack_major, 3);
  }
  {
    ScopedVersionEnv env("Windows 8");
    std::string why;
    // Text that does not parse falls back to the default, and the reason names the variable.
    EXPECT_EQ(GetWindowsVersion(&why), WindowsVersion{});
    EXPECT_NE(why.find("BEAMORA_WINDOWS_VERSION"), std::string::npos) << why;
  }
}

}  // namespace
}  // namespace beamora::base
