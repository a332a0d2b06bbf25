// The audio routing of older systems against a private PulseAudio server and the helper
// stand-ins (Tuneset with its "Cardpicker" window, the repeater, the core-audio program), which
// record their starts and commands into one file: what each emulated Windows version does, the
// recording source chosen and put back (after a crash too), the repeater's device, and which
// programs may be started at all.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AudioRouting.h"
#include "ChildProgram.h"
#include "EnvironmentInfo.h"
#include "LegacyAudioRouting.h"
#include "Logger.h"
#include "PulseServer.h"
#include "TestEnv.h"
#include "UnwritableRegistry.h"
#include "beamora/base/OsCode.h"
#include "beamora/base/RegistryStore.h"
#include "beamora/base/Text.h"

namespace {

namespace fs = std::filesystem;
using beamora::base::RegistryKey;
using beamora::test::BinaryDir;
using beamora::test::PulseServer;
using beamora::test::ReadFileText;
using beamora::test::RunProgram;
using beamora::test::ScopedEnv;
using beamora::test::TempDir;

constexpr char kXp[] = "5.1.2600 SP3";

std::wstring ReadText(const wchar_t* path, const wchar_t* name) {
  RegistryKey key;
  if (RegistryKey::Open(path, &key) != 0) return L"<no key>";
  char data[1024];
  uint32_t size = sizeof data, type = 0;
  if (key.QueryValue(name, &type, data, &size) != 0) return L"<none>";
  std::wstring text = beamora::base::Utf16LeToWide(std::string_view(data, size));
  return text.substr(0, text.find(L'\0'));
}

// The folder the routing starts the helper stand-ins from. It starts only programs that no one
// but root and the running user can change, so when the build tree belongs to another user (root
// running the tests in a user's tree) the helpers, and the libraries of ours they load, are copied
// into a private folder of the running user's; the trust rule stays as strict as it is.
class HelperFolder {
 public:
  HelperFolder() {
    const fs::path built = BinaryDir() / "bin";
    if (IsTrustedProgram((built / "audiorepeater").string())) {
      path_ = built;
      return;
    }
    copy_.emplace();
    path_ = copy_->path() / "bin";
    const fs::path lib = copy_->path() / "lib";  // their $ORIGIN/../lib
    fs::create_directories(path_);
    fs::create_directories(lib);
    const fs::path tree = fs::weakly_canonical(BinaryDir());
    for (const char* name : {"Tuneset", "audiorepeater", "coreaudio"}) {
      CopyPrivately(built / name, path_ / name);
      std::istringstream ldd(RunProgram({"ldd", (built / name).string()}));
      for (std::string line; std::getline(ldd, line);) {
        const size_t arrow = line.find("=> /");
        if (arrow == std::string::npos) continue;
        const size_t end = line.find(" (", arrow);
        const fs::path library = fs::weakly_canonical(line.substr(arrow + 3, end - arrow - 3));
        const fs::path inside = library.lexically_relative(tree);
        if (!inside.empty() && *inside.begin() != "..")
          CopyPrivately(library, lib / library.filename());
      }
    }
  }
  const fs::path& path() const { return path_; }

 private:
  static void CopyPrivately(const fs::path& from, const fs::path& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  }

  std::optional<beamora::test::TempDir> copy_;
  fs::path path_;
};

class LegacyAudioRoutingTest : public ::testing::Test {
 protected:
  fs::path Bin() const { return helpers_.path(); }

  void SetUp() override {
    ASSERT_TRUE(fs::exists(Bin() / "Tuneset")) << "build the stand-ins";
    // No server unless a test starts one: a user's server must never be touched.
    ScopedPulse(("unix:" + (data_.path() / "no-server").string()));
    RegistryKey key;
    ASSERT_EQ(RegistryKey::Create(L"SOFTWARE\\KORVA", &key), 0);
    key.SetString(L"audiorepeater", beamora::base::Utf8ToWide((Bin() / "audiorepeater").string()));
    key.SetString(L"CoreAudio", beamora::base::Utf8ToWide((Bin() / "coreaudio").string()));
    ASSERT_EQ(RegistryKey::Create(L"SOFTWARE\\KORVA\\AudioRepeater", &key), 0);
    logger_.open(log_.c_str(), 700, false);
  }

  void ScopedPulse(const std::string& address) { setenv("PULSE_SERVER", address.c_str(), 1); }

  // The record's lines so far.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::string text = ReadFileText(record_);
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\n', at);
      if (end == std::string::npos) break;
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
  // Waits until the record holds line (the helpers are detached: they write when they run).
  bool WaitForLine(const std::string& line) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& l : Lines())
        if (l == line) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Starts the repeater by hand and waits for its line: every start the routing made before it
  // has written its line by then, or never will (it runs before this one in the record only
  // when it was started).
  void Fence() {
    std::vector<std::string> argv{(Bin() / "audiorepeater").string(), "fence"};
    beamora::test::ChildProgram fence(argv);
    ASSERT_TRUE(fence.WaitExit(std::chrono::seconds(10)));
    ASSERT_TRUE(WaitForLine("audiorepeater start\tfence"));
  }
  std::string Log() const { return ReadFileText(log_); }
  std::string DefaultSource(const PulseServer& server) const {
    std::string name = server.Pactl({"get-default-source"});
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
  }
  void AddSource(const PulseServer& server, const std::string& name, const std::string& text) {
    bool ok = false;
    server.Pactl(
        {"load-module", "module-null-source", "source_name=" + name, "description='" + text + "'"},
        &ok);
    ASSERT_TRUE(ok) << name;
  }

  HelperFolder helpers_;
  TempDir data_;
  ScopedEnv home_{"XDG_DATA_HOME", data_.path().string()};
  ScopedEnv pulse_{"PULSE_SERVER", nullptr};
  fs::path record_ = data_.path() / "record";
  ScopedEnv tuneset_{"TUNESET_RECORD", record_.string()};
  ScopedEnv repeater_{"AUDIOREPEATER_RECORD", record_.string()};
  ScopedEnv core_{"COREAUDIO_RECORD", record_.string()};
  fs::path log_ = data_.path() / "app.log";
  Logger logger_;
};

// What each emulated version does at start-up and on a presentation start, with no sound server
// (so the recording source cannot be selected and the helpers take over).
TEST_F(LegacyAudioRoutingTest, EachVersionCodeIsDormantOrTakesTheLegacyPath) {
  struct Case {
    const char* version;
    int code;      // GetWindowsVersionCode
    bool dormant;  // Vista and later: the virtual audio device is Tonekeeper's, nothing here
  } const cases[] = {
      {"6.2", 15, true}, {"6.1", 14, true},           {"6.0", 13, true},
      {kXp, 12, false},  {"5.1.2600 SP1", 10, false}, {"5.2.3790 SP2 workstation", 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    fs::remove(record_);
    ScopedEnv version("BEAMORA_WINDOWS_VERSION", c.version);
    ASSERT_EQ(beamora::base::GetWindowsVersionCode(), c.code);
    RegistryKey korva;
    ASSERT_EQ(RegistryKey::Open(L"SOFTWARE\\korva", &korva), 0);
    korva.DeleteValue(L"HaveMixer");
    {
      LegacyAudioRouting routing(c.code, EnvironmentInfo(), Bin().string(), &logger_);
      routing.StartMixerHelper();
      routing.StartTunesetHelper();
      routing.JoinThreads();
      EXPECT_EQ(routing.tunesetStarted(), !c.dormant);
      EXPECT_FALSE(routing.stereoSource());
      EXPECT_EQ(ReadText(L"SOFTWARE\\korva", L"HaveMixer"), c.dormant ? L"<none>" : L"false");
    }
    if (c.dormant) {
      Fence();
      EXPECT_EQ(Lines(), std::vector<std::string>{"audiorepeater start\tfence"});
      continue;
    }
    // Tuneset, its window told to apply, then the repeater; no core-audio program before Vista.
    ASSERT_TRUE(WaitForLine("audiorepeater start"));
    Fence();
    const std::string self = fs::read_symlink("/proc/self/exe").filename().string();
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Tuneset start\t" + self, "Tuneset ready",
                                                 "Tuneset command 1032", "audiorepeater start",
                                                 "audiorepeater start\tfence"}));
  }
}

// A registry that takes no write: the mixer flag the helpers read is missing, and the log says
// why with the store's reason.
TEST_F(LegacyAudioRoutingTest, AnUnwrittenMixerFlagIsLogged) {
  ScopedEnv version("BEAMORA_WINDOWS_VERSION", kXp);
  const beamora::test::UnwritableRegistry unwritable;
  LegacyAudioRouting routing(beamora::base::GetWindowsVersionCode(), EnvironmentInfo(),
                             Bin().string(), &logger_);
  routing.StartMixerHelper();
  EXPECT_EQ(ReadText(L"SOFTWARE\\korva", L"HaveMixer"), L"<none>");
  EXPECT_NE(Log().find("\tHaveMixer was not written: Access is denied. (error 5)"),
            std::string::npos)
      << Log();
}

// An environment record that reports Vista or 7 has the core-audio program mute three times and
// run once before the repeater.
TEST_F(LegacyAudioRoutingTest, CoreAudioRunsBeforeTheRepeaterWhenTheRecordSaysVistaOr7) {
  EnvironmentInfo record;
  record.osCode = 17;
  {
    LegacyAudioRouting routing(12, record, (data_.path() / "no-tuneset").string());
    routing.StartTunesetHelper();
    routing.JoinThreads();
  }
  ASSERT_TRUE(WaitForLine("audiorepeater start"));
  Fence();
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "coreaudio start\tMute", "coreaudio start\tMute", "coreaudio start\tMute",
                         "coreaudio start", "audiorepeater start", "audiorepeater start\tfence"}));
}

// A presentation start under XP: the repeater is told the first real playback device, Tuneset
// applies the devices, the repeater starts; with Tuneset already running neither happens again.
TEST_F(LegacyAudioRoutingTest, PresentationStartRunsTunesetThenTheRepeaterOnce) {
  PulseServer server;
  BEAMORA_REQUIRE_PULSE(server, {{"cable", "Virtual Cable 1"}, {"speakers", "Speakers"}});
  server.UseFromThisProcess();
  ScopedEnv version("BEAMORA_WINDOWS_VERSION", kXp);
  // A Tuneset of an earlier test may still be on its way out.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (FindTunesetProcess() == 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(FindTunesetProcess(), 0);
  LegacyAudioRouting routing(beamora::base::GetWindowsVersionCode(), EnvironmentInfo(),
                             Bin().string(), &logger_);
  routing.StartAudioSwitch();
  routing.JoinThreads();
  EXPECT_FALSE(routing.switchBusy());
  EXPECT_EQ(ReadText(L"SOFTWARE\\KORVA\\AudioRepeater", L"OutputDeviceName"), L"Speakers");
  ASSERT_TRUE(WaitForLine("audiorepeater start"));
  EXPECT_EQ(Lines().size(), 4u);
  const std::string log = Log();
  for (const char* line :
       {"\tAudio device change start", "\tTuneset Start", "\tSend message to Tuneset",
        "\tTuneset changed complete", "\tAudio Repeater file name:/", "\tAudioRepeater start",
        "\tStart audio presentation"})
    EXPECT_NE(log.find(line), std::string::npos) << line;

  // A Tuneset of its own, still running: no second copy and no repeater.
  fs::remove(record_);
  beamora::test::ChildProgram running({(Bin() / "Tuneset").string(), "user"});
  ASSERT_TRUE(WaitForLine("Tuneset ready"));
  ASSERT_EQ(FindTunesetProcess(), 1);
  routing.SwitchAudioToVirtualDevice();
  Fence();
  EXPECT_EQ(Lines(), (std::vector<std::string>{"Tuneset start\tuser", "Tuneset ready",
                                               "audiorepeater start\tfence"}));
  EXPECT_NE(Log().find("\tTuneset is running"), std::string::npos);
}

// Under XP the PC's own output (the default sink's monitor) becomes the default source at start
// and the one before comes back at exit, with the volume the selection changed; HaveMixer says
// so and no helper is started.
TEST_F(LegacyAudioRoutingTest, OwnOutputRecordsForTheRunAndTheSourceComesBack) {
  PulseServer server;
  BEAMORA_REQUIRE_PULSE(server, {{"speakers", "Speakers"}});
  server.UseFromThisProcess();
  AddSource(server, "mic", "Microphone");
  server.Pactl({"set-default-source", "mic"});
  server.Pactl({"set-source-volume", "speakers.monitor", "100%"});
  ScopedEnv version("BEAMORA_WINDOWS_VERSION", kXp);
  {
    LegacyAudioRouting routing(beamora::base::GetWindowsVersionCode(), EnvironmentInfo(),
                               Bin().string());
    routing.StartMixerHelper();
    routing.StartTunesetHelper();
    routing.JoinThreads();
    EXPECT_TRUE(routing.stereoSource());
    EXPECT_TRUE(routing.FindVirtualAudioDevices());
    EXPECT_EQ(DefaultSource(server), "speakers.monitor");
    EXPECT_EQ(ReadText(L"SOFTWARE\\korva", L"HaveMixer"), L"true");
    EXPECT_NE(server.Pactl({"get-source-volume", "speakers.monitor"}).find("50%"),
              std::string::npos);
    EXPECT_TRUE(RecordingSourceNoted());
    routing.RestoreMixerLine();
  }
  EXPECT_EQ(DefaultSource(server), "mic");
  EXPECT_NE(server.Pactl({"get-source-volume", "speakers.monitor"}).find("100%"),
            std::string::npos);
  EXPECT_FALSE(RecordingSourceNoted());
  Fence();
  EXPECT_EQ(Lines().size(), 1u) << "no helper starts while a recording source is selected";
}

// A run that ended without its exit left the monitor selected: the next start (any version)
// puts the user's source back before anything else; a second crashed selection keeps the
// user's values rather than the run's.
TEST_F(LegacyAudioRoutingTest, TheNextStartPutsBackWhatACrashedRunSelected) {
  PulseServer server;
  BEAMORA_REQUIRE_PULSE(server, {{"speakers", "Speakers"}});
  server.UseFromThisProcess();
  AddSource(server, "mic", "Microphone");
  server.Pactl({"set-default-source", "mic"});
  EnvironmentInfo record;
  ASSERT_TRUE(SelectStereoRecordingSource(record, false));
  ASSERT_TRUE(SelectStereoRecordingSource(record, false));  // the crashed run started again
  ASSERT_EQ(DefaultSource(server), "speakers.monitor");
  ScopedEnv version("BEAMORA_WINDOWS_VERSION", "6.2");
  LegacyAudioRouting routing(15, EnvironmentInfo(), Bin().string());
  routing.StartMixerHelper();
  EXPECT_EQ(DefaultSource(server), "mic");
  EXPECT_FALSE(RecordingSourceNoted());
  // Without a note nothing is asked of the server and nothing changes.
  server.Pactl({"set-default-source", "speakers.monitor"});
  EXPECT_FALSE(RecoverRecordingSource());
  EXPECT_EQ(DefaultSource(server), "speakers.monitor");
}

// Without a sink there is no own output to record: the stereo-mix style line among the first
// eight analog sources is chosen (Stereo Mix before Mono Mix before the first); with no key to
// note the change in, nothing is changed.
TEST_F(LegacyAudioRoutingTest, AnalogSourcesChooseStereoMixAmongTheFirstEight) {
  struct Case {
    std::vector<std::string> names;
    std::string want;
  } const cases[] = {
      {{"Line In", "Mono Mix", "Stereo Mix"}, "Stereo Mix"},
      {{"Line In", "Mono Mix"}, "Mono Mix"},
      {{"a", "b", "c", "d", "e", "f", "g", "h", "Stereo Mix"}, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    PulseServer server;
    BEAMORA_REQUIRE_PULSE(server, {});
    server.UseFromThisProcess();
    for (size_t i = 0; i < c.names.size(); ++i)
      AddSource(server, "src" + std::to_string(i), c.names[i]);
    std::vector<MixerLine> lines;
    ASSERT_TRUE(ListMixerLines(&lines));
    ASSERT_EQ(lines.size(), c.names.size());
    for (const MixerLine& line : lines) EXPECT_EQ(line.type, MixerLineType::kAnalog);
    EnvironmentInfo record;
    ASSERT_TRUE(SelectStereoRecordingSource(record, false));
    const std::string chosen = DefaultSource(server);
    const size_t index = std::stoul(chosen.substr(3));
    EXPECT_EQ(c.names[index], c.want);
    ASSERT_TRUE(SelectStereoRecordingSource(record, true));
  }
  PulseServer server;
  BEAMORA_REQUIRE_PULSE(server, {});
  server.UseFromThisProcess();
  AddSource(server, "line", "Line In");
  AddSource(server, "stereo", "Stereo Mix");
  const std::string before = DefaultSource(server);
  RegistryKey software;
  ASSERT_EQ(RegistryKey::Open(L"SOFTWARE", &software), 0);
  ASSERT_EQ(software.DeleteTree(L"KORVA"), 0);
  EnvironmentInfo record;
  EXPECT_FALSE(SelectStereoRecordingSource(record, false));
  EXPECT_EQ(DefaultSource(server), before);
}

// Only an absolute path to a regular executable that nobody else can change is started.
TEST_F(LegacyAudioRoutingTest, OnlyTrustedProgramsAreStarted) {
  EXPECT_TRUE(IsTrustedProgram((Bin() / "audiorepeater").string()));
  EXPECT_FALSE(IsTrustedProgram("audiorepeater"));
  EXPECT_FALSE(IsTrustedProgram(""));
  EXPECT_FALSE(IsTrustedProgram(Bin().string()));
  EXPECT_FALSE(IsTrustedProgram((Bin() / "no-such-program").string()));
  const fs::path copy = data_.path() / "audiorepeater";
  fs::copy_file(Bin() / "audiorepeater", copy);
  ::chmod(data_.path().c_str(), 0757);
  EXPECT_FALSE(IsTrustedProgram(copy.string())) << "its folder is open to others";
  ::chmod(data_.path().c_str(), 01777);
  EXPECT_TRUE(IsTrustedProgram(copy.string())) << "a sticky shared folder, as /tmp";
  ::chmod(data_.path().c_str(), 0700);
  ::chmod(copy.c_str(), 0775);
  EXPECT_FALSE(IsTrustedProgram(copy.string())) << "its group may write it";

  // The registry names a program others could replace: the repeater is not started.
  RegistryKey korva;
  ASSERT_EQ(RegistryKey::Open(L"SOFTWARE\\KORVA", &korva), 0);
  korva.SetString(L"audiorepeater", beamora::base::Utf8ToWide(copy.string()));
  ScopedEnv version("BEAMORA_WINDOWS_VERSION", kXp);
  LegacyAudioRouting routing(12, EnvironmentInfo(), "/nonexistent");
  routing.SwitchAudioToVirtualDevice();
  Fence();
  EXPECT_EQ(Lines(), std::vector<std::string>{"audiorepeater start\tfence"});
}

}  // namespace
