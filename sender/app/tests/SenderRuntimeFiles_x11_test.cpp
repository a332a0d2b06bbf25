// The real beamora-sender and the files it keeps beside its run: how often one run reads and
// rewrites the settings file (counted with inotify), what a write killed half-way left behind,
// and a runtime folder that another user holds.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "ChildProgram.h"
#include "TestEnv.h"
#include "XServer.h"
#include "beamora/base/File.h"
#include "beamora/ui/WindowRegistry.h"

namespace {

namespace fs = std::filesystem;
using beamora::test::ChildProgram;
using beamora::test::ReadFileText;
using beamora::test::ScopedEnv;
using beamora::ui::WindowRegistry;

constexpr char kSettings[] = "Beamora_Sender.ini";

std::string Sender() { return (beamora::test::BinaryDir() / "bin" / "beamora-sender").string(); }

constexpr int kWindowWaitSeconds = 30;

bool WaitSenderWindow() {
  return beamora::test::WaitFor(
      [] { return WindowRegistry::FindWindow(L"Beamora Sender", L"").has_value(); },
      kWindowWaitSeconds * 1000);
}

// Opens of the settings file (every read opens it; a stat does not) and files renamed onto its
// name (every atomic rewrite) in one folder, as the kernel reports them.
class SettingsFileWatch {
 public:
  explicit SettingsFileWatch(const fs::path& folder)
      : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_TRUE(fd_);
    EXPECT_GE(inotify_add_watch(fd_.get(), folder.c_str(), IN_OPEN | IN_MOVED_TO), 0);
  }
  // Reads what has been queued so far.
  void Drain() {
    alignas(inotify_event) char buffer[65536];
    ssize_t n;
    while ((n = read(fd_.get(), buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if (e->len > 0 && std::string(e->name) == kSettings) {
          if (e->mask & IN_OPEN) ++opens;
          if (e->mask & IN_MOVED_TO) ++rewrites;
        }
        p += sizeof(inotify_event) + e->len;
      }
    }
  }
  int opens = 0;
  int rewrites = 0;

 private:
  beamora::base::UniqueFd fd_;
};

class SenderRuntimeFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { BEAMORA_REQUIRE_DISPLAY(); }

  // One whole run: start, wait for the window, close it from outside, wait for the end.
  void RunOnce() {
    ChildProgram running({Sender()}, /*with_stderr=*/true);
    if (!WaitSenderWindow()) {
      // Whether the sender had ended or still ran tells a start that gave up from one that hung.
      const auto ended = running.WaitExit(std::chrono::milliseconds(0));
      FAIL() << "no sender window within " << kWindowWaitSeconds << " s; the sender "
             << (ended ? "had ended (code " + std::to_string(ended->code) + ", signal " +
                             std::to_string(ended->signal) + ")"
                       : std::string("still ran"))
             << "; what it wrote:\n"
             << running.ReadAll(std::chrono::milliseconds(500));
    }
    const auto window = WindowRegistry::FindWindow(L"Beamora Sender", L"");
    ASSERT_TRUE(window);
    ASSERT_TRUE(WindowRegistry::PostMessage(*window, 0x0010 /* WM_CLOSE */, 0, 0));
    const auto status = running.WaitExit(std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << "code " << status->code << ", signal " << status->signal;
  }
  fs::path SettingsFolder() const { return data_.path() / "Beamora_Sender"; }
  fs::path CommandFile() const { return data_.path() / "kelto" / "commandline.txt"; }

  beamora::test::TempDir data_;
  ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().c_str()};
  ScopedEnv firewall_{"PORTWARDEN_RECORD", (data_.path() / "portwarden.txt").c_str()};
};

class SenderSettingsRunTest : public SenderRuntimeFilesTest {
 protected:
  beamora::test::TempDir runtime_;
  bool private_ = (fs::permissions(runtime_.path(), fs::perms::owner_all), true);
  ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
};

// A run on a settings file that already holds what the start writes reads it once and rewrites
// nothing, however large a value in it is; a temporary a killed write left beside it is gone.
TEST_F(SenderSettingsRunTest, ARunReadsTheSettingsOnceAndRewritesNothingUnchanged) {
  RunOnce();  // the first run makes the file from the template and stores the start's keys
  const fs::path file = SettingsFolder() / kSettings;
  ASSERT_TRUE(fs::exists(file));
  { std::ofstream(file, std::ios::app) << "Padding=" << std::string(20 << 20, 'x') << "\n"; }
  const fs::path leftover = SettingsFolder() / "Beamora_Sender.ini.tmp-Ab12Cd";
  std::ofstream(leftover) << "[Beamora_Sender]\nWifiKeyByNSWCipher=s3cret\n";
  fs::permissions(leftover, fs::perms::owner_read | fs::perms::owner_write);
  const std::string before = ReadFileText(file);

  SettingsFileWatch watch(SettingsFolder());
  RunOnce();
  watch.Drain();
  EXPECT_EQ(watch.opens, 1);
  EXPECT_EQ(watch.rewrites, 0);
  EXPECT_TRUE(ReadFileText(file) == before) << "the settings file changed";
  EXPECT_FALSE(fs::exists(leftover));
}

// Without XDG_RUNTIME_DIR, another user owns <tmp>/beamora-runtime-<uid>: the sender says so and
// runs in a private folder, where a second start still finds it and hands its command over, and
// a third one still ends at once.
TEST_F(SenderRuntimeFilesTest, ASquattedRuntimeFolderKeepsSingleInstanceAndHandOver) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can hand a folder to another user";
  beamora::test::TempDir tmp;
  ScopedEnv run("XDG_RUNTIME_DIR", nullptr);
  ScopedEnv tmpdir("TMPDIR", tmp.path().c_str());
  const fs::path shared = tmp.path() / ("beamora-runtime-" + std::to_string(getuid()));
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chown(shared.c_str(), 65534, 65534), 0);
  struct GiveBack {
    fs::path path;
    ~GiveBack() { (void)!chown(path.c_str(), 0, 0); }  // so the TempDir can go
  } give_back{shared};

  ChildProgram running({Sender()}, /*with_stderr=*/true);
  const auto said = running.WaitLine("beamora-sender: ", std::chrono::seconds(30));
  ASSERT_TRUE(said);
  EXPECT_NE(said->find(shared.string() + " belongs to another user (uid 65534)"), std::string::npos)
      << *said;
  EXPECT_NE(said->find("using the private runtime folder " + shared.string() + "."),
            std::string::npos)
      << *said;
  ASSERT_TRUE(WaitSenderWindow());

  int status = -1;
  beamora::test::RunProgram({Sender(), "-X", "10.0.0.3"}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(beamora::test::WaitFor([&] { return !fs::exists(CommandFile()); }, 30000))
      << "the running sender never read the command file";
  beamora::test::RunProgram({Sender()}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(running.WaitExit(std::chrono::milliseconds(0)));
  EXPECT_TRUE(fs::is_empty(shared));
}

}  // namespace
