// Soundbeam loaded by name, recording a private PulseAudio server's default sink and sending to
// the receiver simulator's sound port: arguments checked, the stream's header and packets,
// a receiver that comes late or goes away and comes back, and stopping.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "ChildProgram.h"
#include "LibrarySuppressions.h"  // the one file of this program that holds them
#include "PcmSink.h"
#include "PulseServer.h"
#include "beamora/base/SharedLibrary.h"
#include "soundbeam/Soundbeam.h"

namespace {

using beamora::sim::PcmSink;
using beamora::sim::PcmSinkOptions;
using beamora::sim::PcmStream;
using namespace std::chrono_literals;

class SoundbeamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lib_ = beamora::base::SharedLibrary::Load("soundbeam");
    ASSERT_TRUE(lib_) << lib_.error();
    start_ = lib_.Function<int(const char*, int, int, int, int, int)>("StartSoundbeam");
    stop_ = lib_.Function<void()>("StopSoundbeam");
    setTime_ = lib_.Function<void(int)>("SetVideoStartTime");
    ASSERT_TRUE(start_ && stop_ && setTime_);
  }
  void TearDown() override {
    if (stop_) stop_();
  }
  // A sink on a free port (or the given one).
  std::unique_ptr<PcmSink> StartSink(uint16_t port = 0) {
    PcmSinkOptions o;
    o.port = port;
    auto sink = std::make_unique<PcmSink>(o);
    EXPECT_EQ(sink->Start(), 0);
    return sink;
  }
  static bool WaitBytes(const PcmSink& sink, size_t stream, size_t bytes) {
    return sink.WaitFor(
        [&](const std::vector<PcmStream>& s) {
          return s.size() > stream && s[stream].pcm.size() >= bytes;
        },
        10s);
  }

  beamora::base::SharedLibrary lib_;
  int (*start_)(const char*, int, int, int, int, int) = nullptr;
  void (*stop_)() = nullptr;
  void (*setTime_)(int) = nullptr;
};

TEST_F(SoundbeamTest, BadArgumentsAreRefusedBeforeAnythingStarts) {
  const struct {
    const char* ip;
    int port, rate, channels, bits, bytes;
  } cases[] = {
      {nullptr, 1688, 44100, 2, 16, 11008},      {"127.0.0.1", 0, 44100, 2, 16, 11008},
      {"127.0.0.1", 70000, 44100, 2, 16, 11008}, {"127.1", 1688, 44100, 2, 16, 11008},
      {"host", 1688, 44100, 2, 16, 11008},       {"127.0.0.1", 1688, 0, 2, 16, 11008},
      {"127.0.0.1", 1688, 44100, 0, 16, 11008},  {"127.0.0.1", 1688, 44100, 2, 8, 11008},
      {"127.0.0.1", 1688, 44100, 2, 16, 0},      {"127.0.0.1", 1688, 44100, 2, 16, 11007},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.port) + " " + std::to_string(c.bytes));
    EXPECT_EQ(start_(c.ip, c.port, c.rate, c.channels, c.bits, c.bytes), SOUNDBEAM_BAD_ARGUMENT);
  }
}

TEST_F(SoundbeamTest, NoSoundServerIsReported) {
  beamora::test::TempDir dir;
  setenv("PULSE_SERVER", ("unix:" + (dir.path() / "none").string()).c_str(), 1);
  EXPECT_EQ(start_("127.0.0.1", 1688, 44100, 2, 16, 11008), SOUNDBEAM_NO_SOUND);
  unsetenv("PULSE_SERVER");
}

TEST_F(SoundbeamTest, StreamsPacketsAndFindsTheReceiverAgainAfterALoss) {
  beamora::test::PulseServer pulse;
  BEAMORA_REQUIRE_PULSE(pulse, {{"out", "Speakers"}});
  pulse.UseFromThisProcess();
  // The receiver listens only after the projection started: the library keeps trying.
  auto probe = StartSink();
  const uint16_t port = probe->Port();
  probe->Stop();
  probe.reset();
  setTime_(0);
  ASSERT_EQ(start_("127.0.0.1", port, 44100, 2, 16, 4096), SOUNDBEAM_OK);
  auto sink = StartSink(port);
  ASSERT_TRUE(WaitBytes(*sink, 0, 3 * 4096));
  PcmStream s = sink->Streams()[0];
  EXPECT_EQ(s.rate, 44100u);
  EXPECT_EQ(s.channels, 2);
  EXPECT_EQ(s.bits, 16);
  for (size_t i = 1; i < s.sequences.size(); ++i) {
    EXPECT_EQ(s.sequences[i], s.sequences[i - 1] + 1);
    EXPECT_GE(s.times[i], s.times[i - 1]);
  }
  // The receiver goes and comes back on the same port: a new stream, sequences going on.
  sink->Stop();
  sink = StartSink(port);
  ASSERT_TRUE(WaitBytes(*sink, 0, 4096));
  EXPECT_GT(sink->Streams()[0].sequences.front(), s.sequences.back());
  stop_();
  EXPECT_TRUE(sink->WaitFor([](const std::vector<PcmStream>& all) { return all[0].closed; }, 5s));
  stop_();  // stopping twice does nothing
}

}  // namespace
