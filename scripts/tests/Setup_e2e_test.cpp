// scripts/setup as a normal user who cannot install: it names what is missing and the command to
// run as root (setup itself, so its protections apply), and fails, instead of dying on a missing
// or refusing sudo before it has said so. Nothing is changed on the machine before sudo agrees.
// As root it takes away again what its install turned on and names it. The script runs with a
// PATH of its own, so the user id and sudo are what each case says, and the real apt-get never
// runs: where setup installs, a stand-in does what a package's install does to a scratch folder
// that stands for the machine's root.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "StringCopyWarnings.h"
#include "TestEnv.h"

namespace {

namespace fs = std::filesystem;

struct SetupRun {
  int status = -1;
  std::string output;  // standard output and error
};

class SetupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"bash", "dpkg-query", "grep"}) {
      const fs::path real = fs::path("/usr/bin") / tool;
      if (!fs::exists(real)) GTEST_SKIP() << real << " is missing";
      fs::create_symlink(real, bin_ / tool);
    }
  }

  void Script(const std::string& name, const std::string& body) {
    const fs::path path = bin_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }

  SetupRun Setup(const std::string& args, const std::string& env = "") {
    const std::string command = "/usr/bin/env -i PATH=" + bin_.string() + " " + env + " " +
                                (beamora::test::SourceDir() / "scripts" / "setup").string() + " " +
                                args + " </dev/null 2>&1";
    SetupRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
  }

  beamora::test::TempDir dir_;
  fs::path bin_ = dir_.path();
};

// No Debian package has this name, so dpkg-query always reports it missing.
constexpr char kMissing[] = "beamora-no-such-package";

TEST_F(SetupTest, NormalUserWithoutAWayToInstall) {
  struct Case {
    const char* what;
    const char* sudo;  // body of a fake sudo, nullptr: none on PATH
    const char* reason;
  } cases[] = {
      {"no sudo", nullptr, "installing them needs root and sudo is not installed"},
      {"sudo refuses", "echo 'sudo: a password is required' >&2; exit 1",
       "sudo did not let this user install them"},
  };
  Script("id", "echo 1000");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    fs::remove(bin_ / "sudo", ignored);
    if (c.sudo) Script("sudo", c.sudo);
    BEAMORA_STRING_COPY_WARNINGS_OFF
    const SetupRun run = Setup(std::string("demo bash ") + kMissing);
    EXPECT_EQ(run.status, 1);
    const std::string expected =
        std::string("setup (demo): missing Debian packages: ") + kMissing + "\n" +
        "setup (demo): " + c.reason + "; run as root, then try again:\n" + "  " +
        (beamora::test::SourceDir() / "scripts" / "setup").lexically_normal().string() +
        " demo bash " + kMissing + "\n";
    BEAMORA_STRING_COPY_WARNINGS_ON
    EXPECT_TRUE(run.output.ends_with(expected)) << run.output;
  }
}

TEST_F(SetupTest, NothingMissingIsQuietAndAGroupNeedsPackages) {
  Script("id", "echo 1000");
  const SetupRun present = Setup("demo bash grep");
  EXPECT_EQ(present.status, 0);
  EXPECT_EQ(present.output, "");
  const SetupRun usage = Setup("demo");
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.output, "setup: usage: scripts/setup [GROUP PACKAGE...]\n");
}

TEST_F(SetupTest, RootTakesAwayWhatItsInstallTurnedOn) {
  for (const char* tool : {"sh", "find", "sort", "sed", "comm", "rm", "chmod", "mkdir", "ln"}) {
    const fs::path real = fs::path("/usr/bin") / tool;
    if (!fs::exists(real)) GTEST_SKIP() << real << " is missing";
    fs::create_symlink(real, bin_ / tool);
  }
  const fs::path root = dir_.path() / "root";
  const fs::path system_wants = root / "etc/systemd/system/timers.target.wants";
  const fs::path user_wants = root / "etc/systemd/user/default.target.wants";
  const fs::path autostart = root / "etc/xdg/autostart";
  for (const fs::path& folder : {system_wants, user_wants, autostart, root / "usr/sbin"})
    fs::create_directories(folder);
  // What the machine had before: it stays.
  fs::create_symlink("/lib/systemd/system/old.timer", system_wants / "old.timer");
  std::ofstream(autostart / "old.desktop") << "[Desktop Entry]\n";
  // What the packages' install turns on: a timer, a user service for every login and a program
  // started at every graphical login. It also notes whether service starts were refused while
  // it ran.
  const std::string r = root.string();
  Script("id", "echo 0");
  Script("apt-get", "[ \"$1\" = install ] || exit 0\n" + r + "/usr/sbin/policy-rc.d\necho $? >" +
                        r + "/policy-status\nln -s /lib/systemd/system/new.timer " +
                        system_wants.string() + "/\nln -s /usr/lib/systemd/user/new.service " +
                        user_wants.string() + "/\necho '[Desktop Entry]' >" +
                        (autostart / "new.desktop").string());
  const SetupRun run = Setup(std::string("demo ") + kMissing, "BEAMORA_SETUP_TEST_ROOT=" + r);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, std::string("setup (demo): installing ") + kMissing + "\n" +
                            "setup (demo): left disabled what the packages enabled: new.timer, "
                            "new.service (user), new.desktop (autostart)\n");
  EXPECT_EQ(beamora::test::ReadFileText(root / "policy-status"), "101\n");
  EXPECT_FALSE(fs::exists(root / "usr/sbin/policy-rc.d"));
  for (const fs::path& gone :
       {system_wants / "new.timer", user_wants / "new.service", autostart / "new.desktop"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  for (const fs::path& kept : {system_wants / "old.timer", autostart / "old.desktop"})
    EXPECT_TRUE(fs::exists(fs::symlink_status(kept))) << kept;
}

}  // namespace
