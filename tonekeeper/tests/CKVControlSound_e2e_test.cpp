/*
 * End-to-end tests of CKVControlSound against a sound server of the test's own, with the per-user
 * registry kept under a temporary XDG_DATA_HOME. Each test declares the sinks it needs, points
 * this process at the server, then drives the public calls in the sender's order: read the
 * default, switch to the virtual device, record, mute, and later restore and switch back.
 * SenderSession runs a separate session program over pipes, so a test can kill it mid-session and
 * check that the next run restores the user's states rather than the muted ones. Captured standard
 * output is checked for the diagnostic lines.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "CKVControlSound.h"
#include "LibrarySuppressions.h"  // the one file of this program that holds them
#include "PulseServer.h"
#include "beamora/base/Process.h"
#include "beamora/base/RegistryStore.h"
#include "beamora/base/SystemError.h"
#include "beamora/base/Text.h"

namespace {

using beamora::base::Process;
using beamora::base::RegistryKey;
using beamora::test::PulseServer;

const PulseServer::Sink kSpeakers{"speakers", "Speakers"};
const PulseServer::Sink kHeadset{"headset", "Headset"};
// The description must equal kVirtualAudioDeviceName exactly, since the library recognises the
// virtual device only by its friendly name.
const PulseServer::Sink kVirtual{"vad", "Line 1 (Virtual Audio Driver)"};

// Unlike the library's reader, this one checks no type or terminator and answers "<missing>" for
// an absent value, so an absent value cannot pass for an empty one; the last two bytes, the UTF-16
// terminator, are dropped.
std::wstring ReadText(const RegistryKey& key, const std::wstring& name) {
  char data[260];
  uint32_t size = sizeof data;
  if (key.QueryValue(name, nullptr, data, &size) != 0 || size < 2) return L"<missing>";
  return beamora::base::Utf16LeToWide(std::string_view(data, size - 2));
}

// Every test has its own sound server and its own per-user registry.
class ToneKeeperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh data directory gives each test an empty registry.
    setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
    // Without the override the detected OS must fall within Vista to 8, or Mute, RecordSound and
    // RestoreSound would do nothing and these tests would fail.
    unsetenv("BEAMORA_WINDOWS_VERSION");
  }
  // The key as a profile holds it once the sender has run there.
  RegistryKey CreateKey() {
    RegistryKey key;
    // Create, not Open, so the key exists before the library first writes, as on a used profile.
    EXPECT_EQ(RegistryKey::Create(L"SOFTWARE\\Korva", &key), 0);
    return key;
  }

  beamora::test::TempDir data_;
  PulseServer server_;
};

TEST_F(ToneKeeperTest, StartSwitchesAndMutesExitRestoresBoth) {
  BEAMORA_REQUIRE_PULSE(server_, {kSpeakers, kHeadset, kVirtual});
  server_.UseFromThisProcess();
  server_.SetMute("headset", true);  // the user's own choice
  RegistryKey key = CreateKey();

  CKVControlSound sound;
  // The default from before the switch, kept to switch back to after the restore.
  const std::wstring kept = sound.GetDefaultAudioDeviceName();
  EXPECT_EQ(kept, L"Speakers");
  EXPECT_TRUE(sound.SetDefaultDevice(kVirtualAudioDeviceName));
  // Recording comes before muting, so the saved states are the user's own: speakers unmuted at
  // full scale, headset muted.
  sound.RecordSound();
  sound.Mute(true);
  EXPECT_EQ(server_.DefaultSink(), "vad");
  EXPECT_TRUE(server_.Muted("speakers"));
  EXPECT_TRUE(server_.Muted("headset"));
  EXPECT_FALSE(server_.Muted("vad")) << "the presentation's own sink must stay audible";
  // Saved positions follow the server's order: speakers at 0, headset at 1.
  EXPECT_EQ(ReadText(key, L"AudioCurrentMute0"), L"false");
  EXPECT_EQ(ReadText(key, L"AudioCurrentVolume0"), L"100");
  EXPECT_EQ(ReadText(key, L"AudioCurrentDevice0"), L"speakers");
  EXPECT_EQ(ReadText(key, L"AudioCurrentMute1"), L"true");
  EXPECT_EQ(ReadText(key, L"AudioCurrentDevice1"), L"headset");

  // The presentation records the virtual sink's monitor: it must carry the sound.
  const std::string heard = server_.PlayAndRecord("vad", "vad.monitor");
  // The virtual sink's monitor must carry non-zero samples.
  EXPECT_NE(heard.find_first_not_of('\0'), std::string::npos) << heard.size() << " bytes";
  // The muted speakers' monitor still yields data, all of it zero bytes.
  const std::string muted = server_.PlayAndRecord("speakers", "speakers.monitor");
  EXPECT_FALSE(muted.empty()) << "the recorder heard nothing at all, not even silence";
  EXPECT_EQ(muted.find_first_not_of('\0'), std::string::npos) << muted.size() << " bytes";

  // The restore also removes the session marker, so the next start records afresh.
  sound.RestoreSound();
  EXPECT_TRUE(sound.SetDefaultDevice(kept));
  EXPECT_EQ(server_.DefaultSink(), "speakers");
  EXPECT_FALSE(server_.Muted("speakers"));
  // The headset was saved as muted, so it stays muted after the restore.
  EXPECT_TRUE(server_.Muted("headset"));
  EXPECT_FALSE(server_.Muted("vad"));
}

// A sender process driven through its standard input, so the test can kill it mid-session.
class SenderSession {
 public:
  explicit SenderSession(const std::string& program) {
    int in[2], out[2];
    // O_CLOEXEC keeps these ends out of the child except where the spawn options pass them as its
    // standard input and output.
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    beamora::base::SpawnOptions options;
    options.stdin_to = beamora::base::StdioTarget::Fd(in[0]);
    options.stdout_to = beamora::base::StdioTarget::Fd(out[1]);
    process_ = Process::Spawn({program}, options);
    // Dropping the child's ends here lets a read see end of file once the child closes its output
    // or dies.
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~SenderSession() {
    // Closing the command pipe ends the child's input before the wait.
    close(to_);
    close(from_);
    if (process_.running()) process_.Wait();
  }
  // Sends a command and waits for its '@' answer.
  bool Run(const std::string& command, const std::string& answer) {
    const std::string line = command + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // output_ keeps everything the session has printed, so an answer printed after an earlier
    // command also counts.
    while (output_.find(answer) == std::string::npos) {
      pollfd p{from_, POLLIN, 0};
      // poll waits at most a second, so the 30-second deadline is checked about once a second; a
      // poll error ends the wait at once.
      if (std::chrono::steady_clock::now() > deadline || poll(&p, 1, 1000) < 0) return false;
      char buf[1024];
      const ssize_t n = p.revents ? read(from_, buf, sizeof buf) : 0;
      // An event with no bytes means end of file or a read error: the child went away before
      // answering.
      if (p.revents && n <= 0) return false;
      output_.append(buf, n > 0 ? static_cast<size_t>(n) : 0);
    }
    return true;
  }
  void KillHard() {
    // The process is killed and reaped without its exit path, so its muted states and session
    // marker stay as a crash leaves them.
    process_.Kill();
    process_.Wait();
  }

 private:
  Process process_;
  int to_ = -1;
  int from_ = -1;
  std::string output_;
};

// A sender killed mid-session leaves the virtual device as the default and the speakers muted;
// the next session puts back what the user had. The first session of a new user, whose
// settings key nothing has made yet, is no exception.
TEST_F(ToneKeeperTest, KilledSessionStillRestoresTheUsersStates) {
  BEAMORA_REQUIRE_PULSE(server_, {kSpeakers, kHeadset, kVirtual});
  server_.UseFromThisProcess();
  const std::string program =
      (beamora::test::BinaryDir() / "tests" / "tonekeeper_session").string();
  // The second round starts from a profile where no key exists, so the crashed session's own
  // recording must create it.
  for (const bool key_exists : {true, false}) {
    SCOPED_TRACE(key_exists ? "the key exists" : "a new user's profile");
    beamora::test::TempDir profile;
    setenv("XDG_DATA_HOME", profile.path().c_str(), 1);
    server_.SetMute("speakers", false);
    server_.SetMute("headset", true);
    // Resets the user's states before each round: speakers unmuted, headset muted.
    if (key_exists) CreateKey();
    {
      SenderSession crashed(program);
      ASSERT_TRUE(crashed.Run("start", "@started"));
      crashed.KillHard();
    }
    // Nothing restored after the kill, so the speakers are still muted.
    ASSERT_TRUE(server_.Muted("speakers"));
    {
      RegistryKey key;
      ASSERT_EQ(RegistryKey::Open(L"SOFTWARE\\Korva", &key), 0);
      // The crashed session recorded the states from before its mute, and the default from before
      // its switch.
      EXPECT_EQ(ReadText(key, L"AudioCurrentMute0"), L"false");
      EXPECT_EQ(ReadText(key, L"AudioSessionDefault"), L"Speakers");
    }
    {
      SenderSession next(program);
      // This start finds the marker standing, keeps the saved states and default, and its exit
      // restores them.
      ASSERT_TRUE(next.Run("start", "@started"));
      ASSERT_TRUE(next.Run("exit", "@exited"));
    }
    EXPECT_FALSE(server_.Muted("speakers")) << "the crashed session's mute became the user's state";
    EXPECT_TRUE(server_.Muted("headset"));
    EXPECT_FALSE(server_.Muted("vad"));
    EXPECT_EQ(server_.DefaultSink(), "speakers")
        << "the crashed session's virtual device became the user's default";
    // A later normal session records afresh.
    server_.SetMute("headset", false);
    {
      SenderSession again(program);
      ASSERT_TRUE(again.Run("start", "@started"));
      ASSERT_TRUE(again.Run("exit", "@exited"));
    }
    EXPECT_FALSE(server_.Muted("headset"));
  }
  // The loop moved XDG_DATA_HOME to per-round profiles; this points it back at the fixture's
  // directory.
  setenv("XDG_DATA_HOME", data_.path().c_str(), 1);
}

TEST_F(ToneKeeperTest, RestoreBringsBackVolumesUpToFullScale) {
  BEAMORA_REQUIRE_PULSE(server_, {kSpeakers});
  server_.UseFromThisProcess();
  CreateKey();
  struct Case {
    int before;  // the user's level when the session starts (levels pactl sets exactly)
    int during;  // what something else set while it ran; -1 for nothing
    int after;
  } cases[] = {
      {50, 25, 50},   {50, -1, 50}, {150, 40, 100},  // an amplified level comes back as full scale
      {150, -1, 150},  // and an amplified one nobody touched stays amplified
      {0, 80, 0},
  };
  // Each round's restore removes the marker, so each RecordSound saves afresh. For {150, 40, 100}:
  // the wanted level is min(150, 100) = 100 and now is 40, so 100 is set. For {150, -1, 150}: now
  // is min(150, 100) = 100, equal to the wanted level, so the sink is left at 150.
  for (const Case& c : cases) {
    server_.SetVolumePercent("speakers", c.before);
    // A new object each round, created after the level is set.
    CKVControlSound sound;
    sound.RecordSound();
    sound.Mute(true);
    if (c.during >= 0) server_.SetVolumePercent("speakers", c.during);
    testing::internal::CaptureStdout();
    sound.RestoreSound();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(server_.VolumePercent("speakers"), c.after) << c.before << " " << c.during;
    EXPECT_FALSE(server_.Muted("speakers"));
    // None of these restores should print a failure.
    EXPECT_EQ(out.find("Unable to"), std::string::npos) << out;
  }
}

TEST_F(ToneKeeperTest, SavedStatesFollowTheSinkNotItsPosition) {
  const PulseServer::Sink gone{"usb", "USB Audio"};
  BEAMORA_REQUIRE_PULSE(server_, {gone, kSpeakers});
  server_.UseFromThisProcess();
  server_.SetMute("usb", true);
  CreateKey();
  CKVControlSound sound;
  sound.RecordSound();
  sound.Mute(true);
  // By position the speakers would now get usb's muted state; matched by sink name they get their
  // own unmuted one.
  ASSERT_TRUE(server_.RemoveSink("usb"));  // speakers move to position 0
  sound.RestoreSound();
  EXPECT_FALSE(server_.Muted("speakers"));
}

TEST_F(ToneKeeperTest, LongLabelDoesNotEndTheWalk) {
  // "<121 characters> (long)" is one character beyond the 127-character label.
  const PulseServer::Sink long_label{"long", std::string(121, 'x')};
  BEAMORA_REQUIRE_PULSE(server_, {long_label, kSpeakers});
  server_.UseFromThisProcess();
  RegistryKey key = CreateKey();
  CKVControlSound sound;
  testing::internal::CaptureStdout();
  sound.RecordSound();
  sound.Mute(true);
  const std::string out = testing::internal::GetCapturedStdout();
  // The label of device 0 fails with the insufficient-buffer code, yet the walk still prints
  // device 1 and mutes and records both sinks.
  EXPECT_NE(out.find("Unable to format friendly name for device 0 : 8007007a"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Device to be muted has index: 1 and name: Speakers (speakers)"),
            std::string::npos)
      << out;
  EXPECT_TRUE(server_.Muted("long"));
  EXPECT_TRUE(server_.Muted("speakers"));
  // Saving does not depend on the label, so the sink after the failing one is still recorded at
  // position 1.
  EXPECT_EQ(ReadText(key, L"AudioCurrentDevice1"), L"speakers");
  sound.RestoreSound();
  EXPECT_FALSE(server_.Muted("long"));
  EXPECT_FALSE(server_.Muted("speakers"));
}

// Recording makes the settings key when nothing has yet, so a new user's own states come back.
TEST_F(ToneKeeperTest, ANewUsersFirstSessionIsRecorded) {
  BEAMORA_REQUIRE_PULSE(server_, {kSpeakers, kHeadset});
  server_.UseFromThisProcess();
  server_.SetMute("headset", true);
  CKVControlSound sound;
  // No CreateKey: recording creates the key itself.
  sound.RecordSound();
  sound.Mute(true);
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Open(L"SOFTWARE\\Korva", &key), 0);
  EXPECT_EQ(ReadText(key, L"AudioCurrentMute1"), L"true");
  sound.RestoreSound();
  EXPECT_FALSE(server_.Muted("speakers"));
  EXPECT_TRUE(server_.Muted("headset"));
}

// Reading alone makes nothing: without a key the restore unmutes every endpoint.
TEST_F(ToneKeeperTest, WithoutTheKeyRestoreUnmutesAndMakesNoKey) {
  BEAMORA_REQUIRE_PULSE(server_, {kSpeakers, kHeadset});
  server_.UseFromThisProcess();
  server_.SetMute("headset", true);
  CKVControlSound sound;
  // With no key nothing is saved, so every endpoint is unmuted, the user's muted headset included.
  sound.RestoreSound();
  EXPECT_EQ(sound.GetDefaultAudioDeviceName(), L"Speakers");
  EXPECT_FALSE(server_.Muted("speakers"));
  EXPECT_FALSE(server_.Muted("headset"));
  RegistryKey key;
  // Neither the restore nor the default-name read created the key.
  EXPECT_EQ(RegistryKey::Open(L"SOFTWARE\\Korva", &key), beamora::base::kErrorFileNotFound);
}

TEST_F(ToneKeeperTest, DefaultDeviceMatchesWholeCaseSensitiveNamesAndTheLastOneWins) {
  const PulseServer::Sink twin{"twin", "Speakers"};
  // Sinks are listed as vad, speakers, twin; speakers and twin share the friendly name.
  BEAMORA_REQUIRE_PULSE(server_, {kVirtual, kSpeakers, twin});
  server_.UseFromThisProcess();
  CKVControlSound sound;
  EXPECT_EQ(sound.GetDefaultAudioDeviceName(), kVirtualAudioDeviceName);
  struct Case {
    const wchar_t* name;
    bool matched;
    const char* default_sink;
  } cases[] = {
      {L"speakers", false, "vad"},
      {L"Speaker", false, "vad"},
      {L"Speakers", true, "twin"},
      {kVirtualAudioDeviceName, true, "vad"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sound.SetDefaultDevice(c.name), c.matched) << beamora::base::WideToUtf8(c.name);
    EXPECT_EQ(server_.DefaultSink(), c.default_sink) << beamora::base::WideToUtf8(c.name);
  }
}

TEST_F(ToneKeeperTest, NoEndpointsNothingHappens) {
  // The server has no sinks at all.
  BEAMORA_REQUIRE_PULSE(server_, {});
  server_.UseFromThisProcess();
  CreateKey();
  CKVControlSound sound;
  sound.RecordSound();
  sound.Mute(true);
  sound.RestoreSound();
  // No listed sink carries the name, so nothing matches, and the default name has no listed sink
  // to resolve to.
  EXPECT_FALSE(sound.SetDefaultDevice(L"Speakers"));
  EXPECT_EQ(sound.GetDefaultAudioDeviceName(), L"");
}

TEST_F(ToneKeeperTest, OnlyVistaSevenAndEightMute) {
  BEAMORA_REQUIRE_PULSE(server_, {kSpeakers});
  server_.UseFromThisProcess();
  struct Case {
    const char* version;
    bool acts;
  } cases[] = {
      {"6.0", true},
      {"6.1", true},
      {"6.2", true},
      {"6.3", false},
      {"10.0", false},
      {"5.1.2600 SP3", false},
      {"5.2.3790 SP2 server", false},
  };
  for (const Case& c : cases) {
    setenv("BEAMORA_WINDOWS_VERSION", c.version, 1);
    // The OS code is read once in the constructor, so each version needs a new object.
    CKVControlSound sound;
    sound.Mute(true);
    EXPECT_EQ(server_.Muted("speakers"), c.acts) << c.version;
    // Unmutes between cases so each one starts from the same state.
    server_.SetMute("speakers", false);
  }
  unsetenv("BEAMORA_WINDOWS_VERSION");
}

TEST_F(ToneKeeperTest, NoSoundServerFailsQuietlyWithDiagnostics) {
  // PULSE_SERVER names a socket that does not exist, so every connection attempt fails.
  setenv("PULSE_SERVER", ("unix:" + (data_.path() / "none").string()).c_str(), 1);
  CKVControlSound sound;
  testing::internal::CaptureStdout();
  sound.Mute(true);
  sound.RecordSound();
  sound.RestoreSound();
  const std::string out = testing::internal::GetCapturedStdout();
  // Each call prints why it could not connect and returns; the getters give empty and false.
  EXPECT_NE(out.find("Unable to instantiate device enumerator: "), std::string::npos) << out;
  EXPECT_EQ(sound.GetDefaultAudioDeviceName(), L"");
  EXPECT_FALSE(sound.SetDefaultDevice(L"Speakers"));
}

}  // namespace
