// The power hold against logind and power-profiles-daemon as python3-dbusmock simulates them on
// a private bus, and the scheme table of older systems in the per-user registry.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "ChildProgram.h"
#include "PowerSchemeManager.h"
#include "PrivateBus.h"
#include "TestEnv.h"
#include "UnwritableRegistry.h"
#include "beamora/base/RegistryStore.h"
#include "beamora/base/SystemError.h"
#include "beamora/dbus/Connection.h"

namespace {

using beamora::base::RegistryKey;
using beamora::dbus::Connection;
using beamora::dbus::Value;
using beamora::test::ChildProgram;
using beamora::test::ScopedEnv;

// A dbusmock template on the system bus the test points to, once its name is owned.
std::unique_ptr<ChildProgram> StartTemplate(const std::string& name, const std::string& service,
                                            const std::vector<std::string>& extra = {}) {
  // Runs python3 -m dbusmock on the system bus with the named template plus any extra arguments;
  // the child starts right away, and the loop below decides whether it counts as started.
  std::vector<std::string> argv = {"/usr/bin/python3", "-m",         "dbusmock",
                                   "--system",         "--template", name};
  argv.insert(argv.end(), extra.begin(), extra.end());
  auto program = std::make_unique<ChildProgram>(argv);
  Connection bus;
  // Returns null when the system bus cannot be opened, dropping the child just started.
  if (Connection::OpenSystem(&bus) < 0) return nullptr;
  // Polls NameHasOwner up to 400 times, 50 ms apart, so a template gets about 20 seconds to claim
  // its name; null when it never does.
  for (int tries = 0; tries < 400; ++tries) {
    std::vector<Value> reply;
    if (bus.Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "NameHasOwner", {Value::String(service)}, &reply) == 0 &&
        !reply.empty() && reply[0].AsBool())
      return program;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return nullptr;
}

class PowerHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the dbusmock package the whole fixture is skipped rather than failed.
    if (::access("/usr/lib/python3/dist-packages/dbusmock", F_OK) != 0)
      GTEST_SKIP() << "python3-dbusmock is not installed";
    ASSERT_TRUE(bus_.ok());
    // Points DBUS_SYSTEM_BUS_ADDRESS at the private bus before any template starts, so the
    // simulations and PowerSchemeManager meet there rather than on the machine's own system bus.
    system_ = std::make_unique<ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", bus_.address());
    // logind is simulated for every test, but the profiles daemon only runs when a test calls
    // StartProfiles, so one test can check the case where it is absent.
    logind_ = StartTemplate("logind", "org.freedesktop.login1");
    ASSERT_TRUE(logind_) << "the logind simulation did not start";
  }
  void StartProfiles() {
    profiles_ = StartTemplate("power_profiles_daemon", "net.hadess.PowerProfiles");
    ASSERT_TRUE(profiles_) << "the power-profiles simulation did not start";
  }
  // Counts the entries of the ActiveProfileHolds array; 0 means nothing holds a profile.
  size_t Holds() {
    Connection bus;
    EXPECT_EQ(Connection::OpenSystem(&bus), 0);
    Value holds;
    EXPECT_EQ(bus.GetProperty("net.hadess.PowerProfiles", "/net/hadess/PowerProfiles",
                              "net.hadess.PowerProfiles", "ActiveProfileHolds", &holds),
              0);
    return holds.items().size();
  }
  // Collects the first field of each entry that ListInhibitors returns, the what string such as
  // idle:sleep.
  std::vector<std::string> Inhibitors() {
    Connection bus;
    EXPECT_EQ(Connection::OpenSystem(&bus), 0);
    std::vector<Value> reply;
    EXPECT_EQ(bus.Call("org.freedesktop.login1", "/org/freedesktop/login1",
                       "org.freedesktop.login1.Manager", "ListInhibitors", {}, &reply),
              0);
    std::vector<std::string> what;
    if (!reply.empty())
      for (const Value& i : reply[0].items()) what.push_back(i.items()[0].AsString());
    return what;
  }
  // The simulation drops an inhibitor when its descriptor closes, a moment later.
  bool WaitNoInhibitors() {
    // 200 tries 25 ms apart give about 5 seconds; false if any inhibitor is still listed then.
    for (int tries = 0; tries < 200; ++tries) {
      if (Inhibitors().empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }

  // Members are built in declaration order, so BEAMORA_WINDOWS_VERSION and the unset DISPLAY are
  // in place before the private bus and templates start; the table fixture sets the version to
  // "5.1.2600 SP3" instead.
  ScopedEnv version_{"BEAMORA_WINDOWS_VERSION", "6.1"};
  ScopedEnv display_{"DISPLAY", nullptr};
  beamora::test::PrivateBus bus_;
  std::unique_ptr<ScopedEnv> system_;
  std::unique_ptr<ChildProgram> logind_;
  std::unique_ptr<ChildProgram> profiles_;
};

TEST_F(PowerHoldTest, OneHoldAndOneInhibitorWhileRunningNoneAfter) {
  StartProfiles();
  PowerSchemeManager power;
  // With the profiles daemon running, applying takes one profile hold and one idle:sleep
  // inhibitor.
  ASSERT_TRUE(power.ApplySenderScheme(L"Beamora Sender"));
  EXPECT_TRUE(power.HoldsProfile());
  EXPECT_EQ(Holds(), 1u);
  EXPECT_EQ(Inhibitors(), std::vector<std::string>{"idle:sleep"});
  // Applying again takes nothing more.
  EXPECT_TRUE(power.ApplySenderScheme(L"Beamora Sender"));
  EXPECT_EQ(Holds(), 1u);

  // Restoring drops the profile hold at once, while the inhibitor's removal is waited for.
  EXPECT_TRUE(power.RestoreScheme());
  EXPECT_EQ(Holds(), 0u);
  EXPECT_TRUE(WaitNoInhibitors());
  EXPECT_TRUE(power.RestoreScheme());  // a second restore is harmless
}

TEST_F(PowerHoldTest, WithoutAProfilesDaemonTheInhibitorStillHolds) {
  PowerSchemeManager power;
  ASSERT_TRUE(power.ApplySenderScheme(L"Beamora Sender"));
  // Without a profiles daemon, applying still succeeds and holds only the inhibitor.
  EXPECT_FALSE(power.HoldsProfile());
  EXPECT_TRUE(power.HoldsInhibitor());
  EXPECT_EQ(Inhibitors().size(), 1u);
  power.RestoreScheme();
  EXPECT_TRUE(WaitNoInhibitors());
}

TEST_F(PowerHoldTest, AKilledRunLetsGoOfItsInhibitor) {
  // Applying runs in a forked child that kills itself with SIGKILL, so no destructor or
  // RestoreScheme runs there; _exit is reached only if raise returns.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    PowerSchemeManager power;
    power.ApplySenderScheme(L"Beamora Sender");
    ::raise(SIGKILL);
    ::_exit(1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child must have died of a signal, so its inhibitor can only go away because its descriptor
  // closed with the process.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(WaitNoInhibitors());
}

// The scheme table of the index generation.
class PowerSchemeTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Schemes 0 to 5 plus CurrentPowerPolicy 3 make every test start with six schemes and 3
    // active.
    for (uint32_t i : {0u, 1u, 2u, 3u, 4u, 5u}) AddScheme(i, L"Scheme " + std::to_wstring(i));
    RegistryKey key;
    ASSERT_EQ(RegistryKey::Create(PowerSchemeManager::kPowerKey, &key), 0);
    ASSERT_EQ(key.SetString(L"CurrentPowerPolicy", L"3"), 0);
  }
  // Each scheme is a subkey of kPoliciesKey named by its decimal index, holding a Name value.
  void AddScheme(uint32_t index, const std::wstring& name) {
    RegistryKey key;
    ASSERT_EQ(
        RegistryKey::Create(
            std::wstring(PowerSchemeManager::kPoliciesKey) + L"\\" + std::to_wstring(index), &key),
        0);
    ASSERT_EQ(key.SetString(L"Name", name), 0);
  }
  // Enumerates again and returns the indexes whose name matches exactly, in enumeration order;
  // empty when none match.
  std::vector<uint32_t> Named(PowerSchemeManager& power, const std::wstring& name) {
    EXPECT_TRUE(power.EnumerateSchemes());
    std::vector<uint32_t> out;
    for (const PowerSchemeEntry& e : power.schemes())
      if (e.name == name) out.push_back(e.index);
    return out;
  }

  // home_ is declared before data_ because data_ reads its path while being built.
  beamora::test::TempDir home_;
  ScopedEnv data_{"XDG_DATA_HOME", home_.path().string()};
  ScopedEnv version_{"BEAMORA_WINDOWS_VERSION", "5.1.2600 SP3"};
};

TEST_F(PowerSchemeTableTest, SenderSchemeIsWrittenAboveTenActivatedAndRemoved) {
  struct Case {
    uint32_t extra;  // a further scheme of the user's; 0 for none
    uint32_t want;
  } const cases[] = {{0, 11}, {12, 13}};
  // With schemes 0 to 5 the sender's scheme goes to 11, and with the user's 12 added it goes to
  // 13. The 12 added in the second case remains for the rest of the test, while the first case's
  // restore has already removed its sender scheme and put 3 back as active.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    if (c.extra) AddScheme(c.extra, L"Mine");
    PowerSchemeManager power;
    ASSERT_TRUE(power.ApplySenderScheme(L"Beamora Sender"));
    EXPECT_EQ(power.senderIndex(), c.want);
    EXPECT_EQ(power.GetActiveScheme(), static_cast<int>(c.want));
    EXPECT_TRUE(power.RestoreScheme());
    EXPECT_EQ(power.GetActiveScheme(), 3);
    EXPECT_TRUE(Named(power, L"Beamora Sender").empty());
    EXPECT_TRUE(power.RestoreScheme());  // twice: nothing more happens
    EXPECT_EQ(power.GetActiveScheme(), 3);
  }
}

TEST_F(PowerSchemeTableTest, LeftoversOfACrashedRunAreAllDeleted) {
  // Two schemes already carry the sender's name. Applying adds its own, giving three with that
  // name, and one restore deletes all three, leaving the six from SetUp.
  AddScheme(11, L"Beamora Sender");
  AddScheme(12, L"Beamora Sender");
  PowerSchemeManager power;
  ASSERT_TRUE(power.ApplySenderScheme(L"Beamora Sender"));
  EXPECT_EQ(Named(power, L"Beamora Sender").size(), 3u);
  EXPECT_TRUE(power.RestoreScheme());
  EXPECT_TRUE(Named(power, L"Beamora Sender").empty());
  EXPECT_EQ(power.GetActiveScheme(), 3);
  EXPECT_EQ(power.schemes().size(), 6u);
}

// A registry that takes no write: the sender's scheme is neither written nor made active, and
// the store's reason is kept for the log.
TEST_F(PowerSchemeTableTest, AnUnwrittenSchemeIsReportedAndNothingIsActivated) {
  PowerSchemeManager power;
  {
    // Writes are refused only while this object is in scope. WriteScheme returns the negated store
    // code, and storeError keeps the positive code after the scope ends.
    const beamora::test::UnwritableRegistry unwritable;
    EXPECT_FALSE(power.ApplySenderScheme(L"Beamora Sender"));
    EXPECT_EQ(power.WriteScheme(), -beamora::base::kErrorAccessDenied);
  }
  EXPECT_EQ(power.storeError(), beamora::base::kErrorAccessDenied);
  EXPECT_EQ(power.GetActiveScheme(), 3);
  EXPECT_TRUE(Named(power, L"Beamora Sender").empty());
}

TEST_F(PowerSchemeTableTest, NoActiveSchemeChangesNothing) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Open(PowerSchemeManager::kPowerKey, &key), 0);
  // A CurrentPowerPolicy that is not a number counts as no active scheme: applying fails and no
  // sender scheme is written.
  ASSERT_EQ(key.SetString(L"CurrentPowerPolicy", L"three"), 0);
  PowerSchemeManager power;
  EXPECT_FALSE(power.ApplySenderScheme(L"Beamora Sender"));
  EXPECT_TRUE(Named(power, L"Beamora Sender").empty());
}

}  // namespace
