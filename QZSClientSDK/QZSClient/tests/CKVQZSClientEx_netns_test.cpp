// The application client against receiver-sim in a network namespace (the login's fixed port):
// the receiver's remote input carried into a private X server only while this client presents,
// lock-key reports back to the receiver, and the PC's sound projected to the receiver's sound
// port from a private PulseAudio server, on full-screen starts only.

#include <X11/keysym.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "CKVQZSClientEx.h"
#include "ChildProgram.h"
#include "CodecLibraryHandles.h"
#include "FacadeSim.h"
#include "ImageChannel.h"
#include "LibrarySuppressions.h"  // the one file of this program that holds them
#include "NetnsPair.h"
#include "PcmSink.h"
#include "PulseServer.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "XInputRecorder.h"
#include "XServer.h"
#include "XvfbServer.h"
#include "beamora/net/Ipv4Address.h"
#include "shotrkit/CaptureSource.h"
#include "shotrkit/SyntheticCaptureSource.h"

namespace {

using beamora::sim::Bytes;
using beamora::sim::CommandReceiver;
using beamora::sim::ImageChannel;
using beamora::sim::LoggedFrame;
using beamora::sim::PcmSink;
using beamora::sim::PcmStream;
using beamora::test::NetnsPair;
using beamora::test::NetnsSide;
using beamora::test::RecordedInput;
using beamora::test::XInputRecorder;
using Kind = RecordedInput::Kind;
using namespace std::chrono_literals;

const uint32_t kLoopback = htonl(*beamora::net::Ipv4FromText("127.0.0.1"));
constexpr int kWidth = 320, kHeight = 240;

// The main window as far as the client sees it: audio routed to the receiver.
class MainWindow : public MainDlgEventSink {
 public:
  void QZSClientEXDoEvent(const wchar_t*) override {}
  uint8_t VideoStopFlag() const override { return 0; }
  uint8_t AudioRouteFlag1() const override { return 1; }
  uint8_t AudioRouteFlag2() const override { return 0; }
  beamora::ui::HWND MainWindowHandle() const override { return nullptr; }
};

Bytes Frame(uint8_t code, const Bytes& payload) {
  static const char kPrefix[] = "qzpcmd";  // and its two NULs
  Bytes frame(9 + payload.size(), 0);
  std::copy(kPrefix, kPrefix + 6, frame.begin());
  frame[8] = code;
  std::copy(payload.begin(), payload.end(), frame.begin() + 9);
  return frame;
}
// A key record (event 0xF1): two zero fields, type, code, value, little-endian; 3 spare bytes.
Bytes KeyEvent(uint16_t type, uint16_t code, int32_t value) {
  Bytes p(19, 0);
  p[8] = type & 0xFF;
  p[9] = type >> 8;
  p[10] = code & 0xFF;
  p[11] = code >> 8;
  for (int i = 0; i < 4; ++i) p[12 + i] = static_cast<uint8_t>(uint32_t(value) >> (8 * i));
  return Frame(0xF1, p);
}
// Text (event 0xF5): count and body length big-endian in the head, UTF-16LE characters.
Bytes TextEvent(const std::vector<uint16_t>& units) {
  Bytes p(16, 0);
  const size_t body = units.size() * 2;
  p[0] = static_cast<uint8_t>(units.size() >> 8);
  p[1] = static_cast<uint8_t>(units.size());
  p[2] = static_cast<uint8_t>(body >> 8);
  p[3] = static_cast<uint8_t>(body);
  for (uint16_t u : units) {
    p.push_back(u & 0xFF);
    p.push_back(u >> 8);
  }
  return Frame(0xF5, p);
}

class AppClientNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_NETNS();
    xvfb_ = std::make_unique<beamora::test::XvfbServer>("640x480x24");
    if (!xvfb_->ok()) GTEST_SKIP() << xvfb_->error();
    CodecLibraryHandles::LoadAll();
    CaptureScript script;
    script.screen_width = kWidth;
    script.screen_height = kHeight;
    SetCaptureSourceFactory([script] { return std::make_unique<SyntheticCaptureSource>(script); });
    RemoteInput::ResetSharedStateForTesting();
    // Windows 7: the touch library stays unloaded, so no uinput device of the machine's is made.
    setenv("BEAMORA_WINDOWS_VERSION", "6.1", 1);
    net_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(net_->ok()) << net_->error();
  }
  void TearDown() override {
    In([&] { client_.reset(); });
    if (pcm_) pcm_->Stop();
    if (image_) image_->Stop();
    image_.reset();
    sim_.reset();
    net_.reset();
    SetCaptureSourceFactory(nullptr);
    RemoteInput::ResetSharedStateForTesting();
    unsetenv("BEAMORA_WINDOWS_VERSION");
  }
  void In(const std::function<void()>& fn) {
    if (net_) net_->RunIn(NetnsSide::kA, fn);
  }

  // flags1: 0x08 takes the frame-buffer request, 0x20 takes sound.
  void StartReceiver(uint8_t flags1 = 0x08 | 0x20) {
    sim_ = std::make_unique<CommandReceiver>(
        facade_test::PresentingReceiverOptions(kWidth, kHeight, {2}, flags1));
    int started = -1;
    In([&] { started = sim_->Start(); });
    ASSERT_EQ(started, 0);
    image_ = std::make_unique<ImageChannel>(facade_test::PresentingImageOptions(kWidth, kHeight));
    In([&] { started = image_->Start(); });
    ASSERT_EQ(started, 0);
    client_ = std::make_unique<CKVQZSClientEx>();
    client_->SetEventSink(&window_, L"CKVinMainDlg");
    client_->Selection().address = kLoopback;
    int r = -1;
    In([&] { r = client_->Login(kLoopback, "alice", "1234"); });
    ASSERT_EQ(r, 0) << client_->QZSClient::GetErrorCode();
  }
  int Start(uint8_t position) {
    int r = 1;
    In([&] { r = client_->StartPlayImage(position); });
    return r;
  }
  void Stop() {
    In([&] { client_->StopPlayImage(); });
  }
  // Waits for the lock-key report (key, state) at the receiver, the n-th such.
  bool WaitForLockReport(uint8_t key, uint8_t state, int n = 1) {
    return sim_->log().WaitFor(
        [=, seen = 0](const LoggedFrame& f) mutable {
          return f.direction == LoggedFrame::Direction::kIn && f.code == 0xF4 &&
                 f.payload == Bytes{0x11, key, state} && ++seen == n;
        },
        5s);
  }
  int LockReports() {
    int n = 0;
    for (const LoggedFrame& f : sim_->log().Snapshot()) {
      n += f.direction == LoggedFrame::Direction::kIn && f.code == 0xF4;
    }
    return n;
  }

  std::unique_ptr<beamora::test::XvfbServer> xvfb_;
  std::unique_ptr<NetnsPair> net_;
  std::unique_ptr<CommandReceiver> sim_;
  std::unique_ptr<ImageChannel> image_;
  std::unique_ptr<PcmSink> pcm_;
  MainWindow window_;
  std::unique_ptr<CKVQZSClientEx> client_;
  beamora::test::Watchdog watchdog_{90s, "application client netns test"};
};

TEST_F(AppClientNetnsTest, RemoteInputIsCarriedOutOnlyWhileThisClientPresents) {
  XInputRecorder recorder;
  ASSERT_TRUE(recorder.ok());
  StartReceiver();
  RemoteInput local;  // injects the markers straight into X
  const std::vector<Kind> keys{Kind::kKeyPress};

  // Not presenting: the receiver's key goes nowhere; the marker is the first key X sees.
  sim_->SendRaw(KeyEvent(1, 30, 1));  // 'a'
  sim_->SendRaw(KeyEvent(1, 30, 0));
  ASSERT_TRUE(sim_->log().WaitFor(
      [n = 0](const LoggedFrame& f) mutable {
        return f.direction == LoggedFrame::Direction::kOut && f.code == 0xF1 && ++n == 2;
      },
      5s));
  // The events were handed over before the marker: the dispatcher runs them in order, so a
  // lock-keys request after them answered means they were handled.
  sim_->SendRaw(KeyEvent(17, 0, 0));
  ASSERT_TRUE(WaitForLockReport(2, 0));
  local.SendKey(1, 88, 1);  // F12
  std::vector<RecordedInput> got = recorder.Wait(1, keys);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].keysym, static_cast<unsigned long>(XK_F12)) << Describe(got[0]);
  local.SendKey(1, 88, 0);

  ASSERT_EQ(Start(0x80), 0) << client_->QZSClient::GetErrorCode();
  sim_->SendRaw(KeyEvent(1, 31, 1));  // 's'
  sim_->SendRaw(TextEvent({u'h', 0x00E9, 0xD83D, 0xDE00}));
  got = recorder.Wait(4, keys);
  ASSERT_EQ(got.size(), 4u);
  const std::vector<unsigned long> want{XK_s, XK_h, XK_eacute, 0x101F600};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i].keysym, want[i]) << Describe(got[i]);
  sim_->SendRaw(Frame(0xF2, {0x08, 0, 0, 15, 0, 0, 0}));  // wheel up
  got = recorder.Wait(1, {Kind::kButtonPress});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].detail, 4u);

  Stop();
  sim_->SendRaw(KeyEvent(1, 32, 1));  // 'd', after the stop
  sim_->SendRaw(KeyEvent(17, 0, 0));
  ASSERT_TRUE(WaitForLockReport(2, 0, 3));
  local.SendKey(1, 88, 1);
  got = recorder.Wait(1, keys);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].keysym, static_cast<unsigned long>(XK_F12)) << Describe(got[0]);
  local.SendKey(1, 88, 0);
}

TEST_F(AppClientNetnsTest, TouchContactsGoToTheTouchLibraryOnWindows8) {
  if (access("/dev/uinput", W_OK) == 0) GTEST_SKIP() << "contacts would go to a uinput device";
  setenv("BEAMORA_WINDOWS_VERSION", "6.2", 1);
  XInputRecorder recorder;
  ASSERT_TRUE(recorder.ok());
  StartReceiver();
  ASSERT_TRUE(client_->TouchLibraryLoaded());
  // Touch event 0xF3: id, x and y big-endian, state (bit 0 touching), a spare byte.
  const Bytes down{0, 0x80, 0x00, 0x80, 0x00, 1, 0};
  sim_->SendRaw(Frame(0xF3, down));  // not presenting: nothing
  ASSERT_EQ(Start(0x80), 0);
  sim_->SendRaw(Frame(0xF3, down));
  std::vector<RecordedInput> got = recorder.Wait(1, {Kind::kButtonPress});
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].detail, 1u);
  EXPECT_EQ(got[0].x, 320);  // the middle of the only monitor
  EXPECT_EQ(got[0].y, 240);
  // Stopping lifts the finger.
  Stop();
  got = recorder.Wait(1, {Kind::kButtonRelease});
  EXPECT_EQ(got.size(), 1u);
}

TEST_F(AppClientNetnsTest, CapsLockToggleReachesTheReceiverWhileFullScreenRuns) {
  StartReceiver();
  ASSERT_EQ(Start(0x80), 0);
  // The start reports all three states at once.
  ASSERT_TRUE(WaitForLockReport(0, 0));
  ASSERT_TRUE(WaitForLockReport(1, 0));
  ASSERT_TRUE(WaitForLockReport(2, 0));
  EXPECT_TRUE(client_->LockKeysTimerRunning());
  const int before = LockReports();

  beamora::test::RunProgram({"xdotool", "key", "Caps_Lock"});
  EXPECT_TRUE(WaitForLockReport(1, 1));
  EXPECT_EQ(LockReports(), before + 1);  // only the key that changed

  In([&] { client_->PausePlayImage(); });
  EXPECT_FALSE(client_->LockKeysTimerRunning());
  Stop();
  EXPECT_FALSE(client_->LockKeysTimerRunning());
}

TEST_F(AppClientNetnsTest, DeletingTheClientMidSessionLeavesNothingCallingIntoIt) {
  StartReceiver();
  ASSERT_EQ(Start(0x80), 0);
  ASSERT_TRUE(client_->LockKeysTimerRunning());
  // The input is this session's: sent to the latest connection, a send the sim's loop runs late
  // would land on the next client's connection ahead of its handshake reply.
  int session = -1;
  for (const LoggedFrame& f : sim_->log().Snapshot()) {
    if (f.direction == LoggedFrame::Direction::kIn && f.kind == LoggedFrame::Kind::kFrame)
      session = f.connection;
  }
  ASSERT_GT(session, 0);
  // Input keeps coming while the client goes.
  for (int i = 0; i < 20; ++i) sim_->SendRaw(KeyEvent(17, 0, 0), session);
  In([&] { client_.reset(); });
  for (int i = 0; i < 5; ++i) sim_->SendRaw(KeyEvent(17, 0, 0), session);
  // A later client logs in and presents as usual.
  client_ = std::make_unique<CKVQZSClientEx>();
  int r = -1;
  In([&] { r = client_->Login(kLoopback, "bob", "1234"); });
  EXPECT_EQ(r, 0);
}

// The sound tests: a null sink that counts as a virtual audio cable, a 1 kHz tone played into
// it, and the receiver's sound port.
class AppClientSoundNetnsTest : public AppClientNetnsTest {
 protected:
  void SetUp() override {
    AppClientNetnsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    BEAMORA_REQUIRE_PULSE(pulse_, {{"beamora_cable", "Line 1 (Virtual Audio Driver)"}});
    pulse_.UseFromThisProcess();
    const std::string wav = (dir_.path() / "tone.wav").string();
    int status = -1;
    beamora::test::RunProgram({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth",
                               "60", "sine", "1000", "vol", "0.5"},
                              &status);
    ASSERT_EQ(status, 0);
    player_ = std::make_unique<beamora::test::ChildProgram>(
        std::vector<std::string>{"paplay", "--device=beamora_cable", wav});
    ASSERT_TRUE(player_->started());
    pcm_ = std::make_unique<PcmSink>();
    int started = -1;
    In([&] { started = pcm_->Start(); });
    ASSERT_EQ(started, 0);
  }
  void TearDown() override {
    player_.reset();
    AppClientNetnsTest::TearDown();
  }
  bool WaitForSound(size_t stream, size_t bytes) {
    return pcm_->WaitFor(
        [&](const std::vector<PcmStream>& s) {
          return s.size() > stream && s[stream].pcm.size() >= bytes;
        },
        10s);
  }
  bool WaitClosed(size_t stream) {
    return pcm_->WaitFor(
        [&](const std::vector<PcmStream>& s) { return s.size() > stream && s[stream].closed; },
        10s);
  }

  beamora::test::TempDir dir_;
  beamora::test::PulseServer pulse_;
  std::unique_ptr<beamora::test::ChildProgram> player_;
};

TEST_F(AppClientSoundNetnsTest, ToneArrivesOnFullScreenStartsOnlyAndStopsWithPauseAndStop) {
  StartReceiver();
  // A split position presents without sound: the picture arrives, the sound port hears nothing.
  ASSERT_EQ(Start(1), 0);
  // Soundbeam would connect at once; the first picture record comes later than that.
  ASSERT_TRUE(beamora::test::WaitFor([&] { return image_->Stats().records > 0; }));
  Stop();
  EXPECT_TRUE(pcm_->Streams().empty());

  ASSERT_EQ(Start(0x80), 0);
  EXPECT_EQ(client_->AudioMode(), 1);
  const size_t second = 44100 * 2 * 2;
  ASSERT_TRUE(WaitForSound(0, second));
  PcmStream s = pcm_->Streams()[0];
  EXPECT_EQ(s.rate, 44100u);
  EXPECT_EQ(s.channels, 2);
  EXPECT_EQ(s.sequences.front(), 0u);
  EXPECT_TRUE(std::is_sorted(s.sequences.begin(), s.sequences.end()));
  EXPECT_EQ(s.sequences.size() * CKVQZSClientEx::kSoundbeamPacketBytes, s.pcm.size());
  // The recording may start with a little silence; the last second is the tone.
  s.pcm.erase(s.pcm.begin(), s.pcm.end() - static_cast<std::ptrdiff_t>(second));
  EXPECT_NEAR(PcmSink::DominantFrequency(s.pcm, 44100, 2), 1000, 10);

  In([&] { client_->PausePlayImage(); });
  EXPECT_TRUE(WaitClosed(0));
  Stop();

  ASSERT_EQ(Start(0), 0);
  ASSERT_TRUE(WaitForSound(1, 4096));
  Stop();
  EXPECT_TRUE(WaitClosed(1));
}

TEST_F(AppClientSoundNetnsTest, NoSoundForAReceiverWithoutTheSoundBit) {
  StartReceiver(0x08);
  ASSERT_EQ(Start(0x80), 0);
  ASSERT_TRUE(beamora::test::WaitFor([&] { return image_->Stats().records > 0; }));
  EXPECT_EQ(client_->AudioMode(), 1);
  Stop();
  EXPECT_TRUE(pcm_->Streams().empty());
}

}  // namespace
