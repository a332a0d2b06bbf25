// The screen-to-video stream end to end: each stand-in encoder serves a private Xvfb display
// (plain white) and the simulated receiver, asked to play the "mmsh://" address, decodes frames
// of that picture; the "StopTvlink" broadcast ends the program, which is reaped.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <thread>

#include "ChildProgram.h"
#include "CmdClient.h"
#include "CommandReceiver.h"
#include "StreamPlayer.h"
#include "TestEnv.h"
#include "VideoScreenStream.h"
#include "Watchdog.h"
#include "XvfbServer.h"
#include "beamora/ui/RegisteredMessages.h"
#include "beamora/ui/WindowRegistry.h"

namespace {

using namespace std::chrono_literals;
using beamora::sim::StreamPlayer;

// Used for the Xvfb screen ("320x240x24") and checked against the decoded picture's size.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

// A port nothing listens on right now.
uint16_t FreePort() {
  // Binding port 0 on loopback lets the kernel choose an unused port, which getsockname then reads
  // back. The socket is closed again, so the port is free to hand to the encoder.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool Listens(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

std::string MmshAddress(uint16_t port) {
  char text[64];
  std::snprintf(text, sizeof text, "mmsh://%03d.%03d.%03d.%03d:%d", 127, 0, 0, 1, port);
  return text;
}

// The decoded picture is the white root window: every sample close to 255.
void ExpectWhitePicture(const StreamPlayer& player) {
  std::optional<StreamPlayer::Picture> picture = player.LastPicture();
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, kWidth);
  EXPECT_EQ(picture->height, kHeight);
  size_t dark = 0;
  // Counts samples below 200. Fewer than one percent of all samples may be dark, which leaves room
  // for the cursor.
  for (uint8_t sample : picture->rgb) dark += sample < 200;
  EXPECT_LT(dark, picture->rgb.size() / 100);  // the cursor is drawn into the picture
}

// Each test gets its own runtime folder and a private Xvfb display. "-wr" makes the root window
// white, which ExpectWhitePicture checks for. Bin() holds the encoder program and Lib() the bridge
// library.
class ScreenStreamX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    xvfb_ = std::make_unique<beamora::test::XvfbServer>(
        std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24",
        std::vector<std::string>{"-wr"});
    // A skip in SetUp also skips the test body, so machines without Xvfb do not fail.
    if (!xvfb_->ok()) GTEST_SKIP() << "Xvfb did not start";
  }

  std::string Bin() const { return (beamora::test::BinaryDir() / "bin").string(); }
  std::string Lib() const { return (beamora::test::BinaryDir() / "lib").string(); }

  // Gives the whole test 90 seconds, so a hung encoder or player cannot stall the run.
  beamora::test::Watchdog watchdog_{90s, "screen stream test"};
  beamora::test::TempDir runtime_;
  beamora::test::TempDir empty_;
  std::unique_ptr<beamora::test::XvfbServer> xvfb_;
};

TEST_F(ScreenStreamX11Test, ProgramStreamsTheDisplayToTheReceiverAndStopsOnTheBroadcast) {
  StreamPlayer player;
  beamora::sim::CommandReceiverOptions options;
  // The receiver simulator speaks protocol version 298, and its play-video callback hands the
  // requested address to the local player.
  options.record.protocol_version = 298;
  options.on_play_video = [&](const std::string& address) { player.Play(address); };
  beamora::sim::CommandReceiver receiver(options);
  ASSERT_EQ(receiver.Start(), 0);
  CmdClient cmd;
  ASSERT_EQ(cmd.OpenConnect("127.0.0.1", {receiver.Port()}, 5), 0);

  // The bridge folder is empty, so the stream falls back to the program in Bin().
  VideoScreenStream stream(empty_.path().string(), Bin());  // no bridge: the program
  ASSERT_TRUE(stream.IsProgramAvailable());
  const uint16_t port = FreePort();
  ASSERT_EQ(stream.Start(0, 0, 0, 0, port, 10, 5), 0);
  EXPECT_TRUE(stream.IsRunning());
  // Checked right after Start returns, so Start must not return before the encoder accepts
  // connections.
  EXPECT_TRUE(Listens(port));  // Start returned once the encoder listened

  // The command goes to the receiver, whose callback starts the player on the mmsh address; a
  // positive result counts as sent.
  EXPECT_GT(cmd.PlayVideo(0, 3, MmshAddress(port)), 0);
  // Three decoded frames within 30 seconds show that the stream carries the display; the player's
  // error text explains a timeout.
  ASSERT_TRUE(player.WaitFrames(3, 30s)) << player.Error();
  ExpectWhitePicture(player);
  player.Stop();

  EXPECT_EQ(stream.Stop(), 0);
  EXPECT_FALSE(stream.IsRunning());
  // Reaped: ended by "StopTvlink" within the grace period, or terminated after it.
  std::optional<beamora::base::ExitStatus> exit = stream.LastProgramExit();
  ASSERT_TRUE(exit);
  // Either a clean exit after the broadcast, or SIGTERM once the grace period has passed, counts
  // as stopped and reaped.
  EXPECT_TRUE(exit->success() || exit->signal == SIGTERM);
  // After Stop nothing may still accept connections on the stream's port.
  EXPECT_FALSE(Listens(port));
  cmd.CloseConnect();
}

TEST_F(ScreenStreamX11Test, ProgramEndsOnTheStopBroadcast) {
  const uint16_t port = FreePort();
  // Runs the encoder directly. Its arguments mirror the Start(0, 0, 0, 0, port, 10, 5) calls of
  // the other tests.
  beamora::test::ChildProgram program(
      {Bin() + "/tvlinkx64", "0", "0", "0", "0", std::to_string(port), "10", "5"});
  ASSERT_TRUE(program.started());
  const auto end = std::chrono::steady_clock::now() + 20s;
  // Polls every 20 ms for up to 20 seconds until the encoder listens.
  while (!Listens(port) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(Listens(port));
  // Broadcasts the registered "StopTvlink" message itself, without a VideoScreenStream. The
  // program must then exit with success within 20 seconds.
  beamora::ui::WindowRegistry::BroadcastMessage(beamora::ui::RegisterWindowMessage(L"StopTvlink"),
                                                0, 0);
  std::optional<beamora::base::ExitStatus> status = program.WaitExit(20s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
}

TEST_F(ScreenStreamX11Test, StartingAgainStopsTheFirstProgram) {
  VideoScreenStream stream(empty_.path().string(), Bin());
  const uint16_t first = FreePort();
  ASSERT_EQ(stream.Start(0, 0, 0, 0, first, 10, 5), 0);
  ASSERT_TRUE(Listens(first));
  const uint16_t second = FreePort();
  // The second Start comes while the first program still runs. The old port must stop listening
  // and the new one must listen.
  ASSERT_EQ(stream.Start(0, 0, 160, 120, second, 10, 5), 0);
  EXPECT_FALSE(Listens(first));
  EXPECT_TRUE(Listens(second));
  // The first program was reaped: ended by the broadcast, or, on a loaded machine where it needs
  // longer than the grace period to wind down, terminated after it.
  std::optional<beamora::base::ExitStatus> exit = stream.LastProgramExit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->success() || exit->signal == SIGTERM);
  EXPECT_EQ(stream.Stop(), 0);
}

TEST_F(ScreenStreamX11Test, BridgeLibraryStreamsTheDisplay) {
  // The bridge library in Lib() is found first, so the program in Bin() is not even looked for.
  VideoScreenStream stream(Lib(), Bin());  // the bridge is found first
  ASSERT_TRUE(stream.IsBridgeLoaded());
  EXPECT_FALSE(stream.IsProgramAvailable());
  const uint16_t port = FreePort();
  ASSERT_EQ(stream.Start(0, 0, 0, 0, port, 10, 5), 0);
  ASSERT_TRUE(Listens(port));
  StreamPlayer player;
  // The player is pointed at the stream directly, with no receiver simulator in between.
  ASSERT_TRUE(player.Play(MmshAddress(port)));
  ASSERT_TRUE(player.WaitFrames(3, 30s)) << player.Error();
  ExpectWhitePicture(player);
  player.Stop();
  EXPECT_EQ(stream.Stop(), 0);
  EXPECT_FALSE(Listens(port));
}

// mmsh addresses become http ones with decimal bytes, and "/" is added when no path follows. http
// addresses pass unchanged. Three bytes, a byte above 255, port 0, a missing port or any other
// scheme are refused.
TEST(StreamPlayerAddressTest, MmshAddressesAreFetchedOverHttpWithDecimalBytes) {
  struct Case {
    const char* address;
    const char* url;  // null: refused
  } cases[] = {
      {"mmsh://192.168.010.020:8080", "http://192.168.10.20:8080/"},
      {"mmsh://127.000.000.001:5000/live", "http://127.0.0.1:5000/live"},
      {"http://10.0.0.2:80/streaming/1a.mp4", "http://10.0.0.2:80/streaming/1a.mp4"},
      {"mmsh://192.168.1:80", nullptr},
      {"mmsh://192.168.1.256:80", nullptr},
      {"mmsh://192.168.1.2:0", nullptr},
      {"mmsh://192.168.1.2", nullptr},
      {"rtsp://192.168.1.2:554", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<std::string> url = StreamPlayer::FetchUrl(c.address);
    if (c.url == nullptr) {
      EXPECT_FALSE(url) << c.address;
    } else {
      EXPECT_EQ(url.value_or(""), c.url) << c.address;
    }
  }
}

}  // namespace
