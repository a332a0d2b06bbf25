// The receiver-sim program's sound port, started from a config file and from the command line:
// hand-made Soundbeam connections are summed up one line each at SIGTERM, and the last one that
// carried sound comes back as a WAV file that sox reads; a bad [sound] value names its line and
// a port that is taken is reported as such.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ChildProgram.h"
#include "SoundbeamStream.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/net/Socket.h"

namespace {

using beamora::net::Socket;
using beamora::sim::test::StreamHeader;
using beamora::sim::test::Tone;
using beamora::sim::test::ToneStream;
using beamora::test::ChildProgram;
using namespace std::chrono_literals;

// Rate and channel count of the tones sent, checked again in the WAV header.
constexpr uint32_t kRate = 44100;
constexpr uint16_t kChannels = 2;

std::string Sim() { return (beamora::test::BinaryDir() / "bin" / "receiver-sim").string(); }

uint32_t Loopback() { return *beamora::net::Ipv4FromText("127.0.0.1"); }

// Reads the file's little-endian fields. Le32 puts the low half first, so bytes 44 AC 00 00 give
// 0xAC44, which is 44100.
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{Le16(b, at)} | (uint32_t{Le16(b, at + 2)} << 16);
}

class ReceiverSimSoundTest : public ::testing::Test {
 protected:
  std::string WriteConfig(const std::string& sound) {
    const std::string path = (dir_.path() / "receiver.conf").string();
    std::ofstream(path) << "[command]\naddress = 127.0.0.1\nports = 0\n"
                        << "[discovery]\nenabled = no\n"
                        << "[sound]\n"
                        << sound;
    return path;
  }
  // The two ways to start the program with its sound port on port (0: a free one).
  std::vector<std::vector<std::string>> Starts(uint16_t port, const std::string& wav) {
    const std::string p = std::to_string(port);
    // argv[2] is --config in the first start and --port in the second, which the tests use as the
    // trace label.
    return {{Sim(), "--quiet", "--config",
             WriteConfig("enabled = yes\nport = " + p + "\nwav = " + wav + "\n")},
            {Sim(), "--quiet", "--port", "0", "--sound-port", p, "--sound-wav", wav}};
  }
  beamora::test::TempDir dir_;
};

// Sends bytes on a new connection to the sound port and closes it.
void SendConnection(uint16_t port, const std::vector<uint8_t>& bytes) {
  Socket s = Socket::Create(beamora::net::SocketType::kTcp);
  ASSERT_EQ(s.Connect({Loopback(), port}), 0);
  // Send may take fewer bytes than asked, so it loops on the rest. A result of zero or less stops
  // the test instead of looping forever.
  for (size_t at = 0; at < bytes.size();) {
    const int n = s.Send(bytes.data() + at, bytes.size() - at);
    ASSERT_GT(n, 0);
    at += static_cast<size_t>(n);
  }
  // Shutting the send side lets the sim read the end of the stream and close the connection; the
  // socket itself closes when s leaves scope.
  s.Shutdown(beamora::net::ShutdownHow::kSend);
}

TEST_F(ReceiverSimSoundTest, ConnectionsAreSummedUpAndTheLastSoundIsWrittenAsWav) {
  beamora::test::Watchdog watchdog{60s, "receiver-sim sound"};
  // a440 is 22050 frames of 4 bytes, 88200 bytes. Cut into 100 ms packets of 4410 frames (17640
  // bytes), that makes 5 packets, and a1000 at 176400 bytes makes 10, as the summaries say.
  const std::vector<uint8_t> a440 = Tone(440, kRate, kChannels, kRate / 2);
  const std::vector<uint8_t> a1000 = Tone(1000, kRate, kChannels, kRate);
  // The last connection carries no sound, so the WAV must hold the 1 kHz one before it.
  const struct {
    std::vector<uint8_t> bytes;
    const char* summary;
  } connections[] = {
      {ToneStream(a440, kRate, kChannels),
       "channels 2 rate 44100 bits 16 packets 5 bytes 88200 frequency 440 Hz"},
      {ToneStream(a1000, kRate, kChannels),
       "channels 2 rate 44100 bits 16 packets 10 bytes 176400 frequency 1000 Hz"},
      {StreamHeader(2, 44100, 16, 'X'),
       "channels 0 rate 0 bits 0 packets 0 bytes 0 frequency 0 Hz error bad stream header"},
  };
  const std::string wav = (dir_.path() / "sound.wav").string();
  for (const std::vector<std::string>& argv : Starts(0, wav)) {
    SCOPED_TRACE(argv[2]);
    // Removing the WAV first makes each start prove it wrote its own file.
    std::filesystem::remove(wav);
    ChildProgram sim(argv);
    ASSERT_TRUE(sim.started());
    // WaitLine returns the text after the prefix, so stoi reads the chosen free port and stops at
    // whatever follows it.
    const std::optional<std::string> where = sim.WaitLine("sound listening 127.0.0.1:");
    ASSERT_TRUE(where);
    const auto port = static_cast<uint16_t>(std::stoi(*where));
    ASSERT_TRUE(sim.WaitLine("receiver-sim: running"));
    for (size_t i = 0; i < std::size(connections); ++i) {
      SendConnection(port, connections[i].bytes);
      // Waiting for each close before the next connect keeps the connection numbers in send order.
      ASSERT_TRUE(sim.WaitLine("sound connection " + std::to_string(i + 1) + " closed"));
    }
    // SIGTERM makes the sim print one summary per connection, in connection order, and then stop.
    ASSERT_EQ(kill(sim.pid(), SIGTERM), 0);
    for (size_t i = 0; i < std::size(connections); ++i) {
      EXPECT_EQ(sim.WaitLine("sound connection " + std::to_string(i + 1) + ": "),
                connections[i].summary);
    }
    EXPECT_TRUE(sim.WaitLine("receiver-sim: stopped"));
    const auto status = sim.WaitExit(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());

    std::ifstream in(wav, std::ios::binary);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), {}};
    // The file is 44 header bytes and then exactly the 1 kHz PCM. The RIFF size at offset 4 counts
    // all but the first 8 bytes, 36 + data.
    ASSERT_EQ(file.size(), 44 + a1000.size());
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    EXPECT_EQ(Le32(file, 4), 36 + a1000.size());
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(Le32(file, 16), 16u);
    EXPECT_EQ(Le16(file, 20), 1);  // integer PCM
    EXPECT_EQ(Le16(file, 22), kChannels);
    EXPECT_EQ(Le32(file, 24), kRate);
    // Byte rate is 44100 * 2 channels * 2 bytes = 176400, and the block size is 4.
    EXPECT_EQ(Le32(file, 28), kRate * kChannels * 2);
    EXPECT_EQ(Le16(file, 32), kChannels * 2);
    EXPECT_EQ(Le16(file, 34), 16);
    EXPECT_EQ(std::string(file.begin() + 36, file.begin() + 40), "data");
    EXPECT_EQ(Le32(file, 40), a1000.size());
    EXPECT_TRUE(std::equal(a1000.begin(), a1000.end(), file.begin() + 44));
    // And a real reader agrees: samples per channel, rate, channels.
    int status_sox = -1;
    // soxi -s counts samples per channel, so one second at 44100 gives 44100.
    EXPECT_EQ(beamora::test::RunProgram({"soxi", "-s", wav}, &status_sox), "44100\n");
    EXPECT_EQ(beamora::test::RunProgram({"soxi", "-r", wav}), "44100\n");
    EXPECT_EQ(beamora::test::RunProgram({"soxi", "-c", wav}), "2\n");
    EXPECT_EQ(status_sox, 0);
  }
}

TEST_F(ReceiverSimSoundTest, BadSoundSettingNamesItsLine) {
  const struct {
    const char* sound;
    const char* error;
  } cases[] = {
      {"enabled = maybe\n", "line 7: bad setting enabled = maybe"},
      {"enabled = yes\nport = 70000\n", "line 8: bad setting port = 70000"},
      {"enabled = yes\nport = 0\nwav =\n", "line 9: bad setting wav = "},
      {"enabled = yes\nvolume = 3\n", "line 8: bad setting volume = 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sound);
    const std::string config = WriteConfig(c.sound);
    // stderr is read along with stdout, so the error text is searched in out. The program must
    // stop before printing running and exit non-zero.
    ChildProgram sim({Sim(), "--config", config}, /*with_stderr=*/true);
    const std::string out = sim.ReadAll(10s);
    EXPECT_NE(out.find("receiver-sim: " + config + ": " + c.error + "\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("running"), std::string::npos) << out;
    const auto status = sim.WaitExit(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    EXPECT_NE(status->code, 0);
  }
}

TEST_F(ReceiverSimSoundTest, TakenPortIsReported) {
  Socket holder = Socket::Create(beamora::net::SocketType::kTcp);
  // The holder listens on a free loopback port and stays open through both starts, so the sim's
  // listen on that port fails.
  ASSERT_EQ(holder.Bind({Loopback(), 0}), 0);
  ASSERT_EQ(holder.Listen(1), 0);
  beamora::net::SocketAddress held;
  ASSERT_EQ(holder.LocalAddress(&held), 0);
  const std::string wav = (dir_.path() / "never.wav").string();
  for (const std::vector<std::string>& argv : Starts(held.port, wav)) {
    SCOPED_TRACE(argv[2]);
    ChildProgram sim(argv, /*with_stderr=*/true);
    const std::string out = sim.ReadAll(10s);
    EXPECT_NE(out.find("receiver-sim: sound: cannot listen on 127.0.0.1 port " +
                       std::to_string(held.port) + ": "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("is another receiver-sim running?"), std::string::npos) << out;
    EXPECT_EQ(out.find("running (pid"), std::string::npos) << out;
    const auto status = sim.WaitExit(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->exited);
    // Exit code 1, and the WAV is never created when the sound port cannot open.
    EXPECT_EQ(status->code, 1);
    EXPECT_FALSE(std::filesystem::exists(wav));
  }
}

}  // namespace
