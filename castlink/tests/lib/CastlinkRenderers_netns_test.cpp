// The exported class against a real renderer in private network namespaces: gmediarender on a
// veth pair is found by its address, fetches a file made here from the media server, plays it
// with rising progress and reports the end once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Castlink.h"
#include "ChildProgram.h"
#include "NetnsPair.h"
#include "RygelPeer.h"
#include "SharedControlPoint.h"
#include "TestEnv.h"
#include "Waiter.h"
#include "Watchdog.h"
#include "XvfbServer.h"
#include "beamora/base/Process.h"
#include "beamora/net/Socket.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using beamora::base::Process;
using beamora::test::NetnsPair;
using beamora::test::NetnsSide;

struct Calls {
  int found = 0, added = 0;
  std::vector<int> stops;
};

class Recording : public Castlink {
 public:
  ~Recording() { Shutdown(); }
  int OnFindingTheDMRByIP() override {
    calls.Update([](Calls& c) { ++c.found; });
    return 0;
  }
  void OnDMRAdded(char*, char*) override {
    calls.Update([](Calls& c) { ++c.added; });
  }
  int OnStop(int reason) override {
    calls.Update([reason](Calls& c) { c.stops.push_back(reason); });
    return 0;
  }
  castlink::test::Shared<Calls> calls;
};

// The renderer's position once it reaches at_least, or the last one read after tries polls
// 100 ms apart.
unsigned ProgressReaching(Castlink& castlink, unsigned at_least, int tries) {
  unsigned position = castlink.GetMediaProgress();
  for (int i = 1; i < tries && position < at_least; ++i) {
    std::this_thread::sleep_for(100ms);
    position = castlink.GetMediaProgress();
  }
  return position;
}

uint16_t FreePort() {
  namespace net = beamora::net;
  net::Socket socket = net::Socket::Create(net::SocketType::kTcp);
  socket.Bind({net::kAnyAddress, 0});
  net::SocketAddress local;
  socket.LocalAddress(&local);
  return local.port;
}

TEST(CastlinkRendererTest, GmediarenderPlaysALocalFile) {
  BEAMORA_REQUIRE_NETNS();
  if (access("/usr/bin/gmediarender", X_OK) != 0) GTEST_SKIP() << "gmediarender not installed";
  beamora::test::Watchdog watchdog{110s, "castlink gmediarender test"};
  NetnsPair pair;
  ASSERT_TRUE(pair.ok()) << pair.error();
  {
    std::string why;
    ASSERT_TRUE(pair.RouteMulticastOverLink(&why)) << why;
  }
  const fs::path dir = fs::temp_directory_path() / ("castlink-gmr-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "tone.wav";
  int made = -1;
  beamora::test::RunProgram({"sox", "-n", "-r", "22050", "-c", "2", "-b", "16", file.string(),
                             "synth", "12", "sine", "440"},
                            &made);
  ASSERT_EQ(made, 0);
  const std::string uuid = "7b5e1c1e-beef-4d2a-9c00-" + std::to_string(100000000000 + getpid());
  Process renderer = NetnsPair::SpawnIn(
      pair.name(NetnsSide::kB),
      {"gmediarender", "-I", "veth-b", "-f", "CastlinkGmr", "-u", uuid, "--gstout-audiopipe",
       "fakesink sync=true", "--gstout-videopipe", "fakesink sync=true"});
  ASSERT_TRUE(renderer.running());

  pair.RunIn(NetnsSide::kA, [&] {
    auto shared = castlink::SharedControlPoint::Acquire();
    ASSERT_TRUE(shared);
    {
      Recording castlink;
      std::string ip = pair.address(NetnsSide::kB);
      castlink.ConnectOpen(ip.data());
      bool found = false;
      for (int i = 0; i < 15 && !found; ++i) {
        found = castlink.calls.WaitFor([](const Calls& c) { return c.found >= 1; }, 2s);
        if (!found) shared->RunOnChain([&] { shared->point().cp().SendMSearch(); });
      }
      ASSERT_TRUE(found) << "gmediarender was not found";
      EXPECT_GE(castlink.calls.Get().added, 1);
      const uint16_t port = FreePort();
      // The state listener's first Stop may still wait for its answer.
      int set = castlink::kCastlinkBusy;
      for (int i = 0; i < 200 && set == castlink::kCastlinkBusy; ++i) {
        set = castlink.MediaSourceByLocalFile(file.wstring().c_str(),
                                              pair.address(NetnsSide::kA).c_str(), port, 1);
        if (set == castlink::kCastlinkBusy) std::this_thread::sleep_for(20ms);
      }
      ASSERT_EQ(set, 0);
      ASSERT_EQ(castlink.Play(), 0);
      int state = -1;
      for (int i = 0; i < 100 && state != 0; ++i) {
        state = castlink.GetPlayState();
        if (state != 0) std::this_thread::sleep_for(100ms);
      }
      EXPECT_EQ(state, 0);
      const unsigned duration = castlink.GetMediaDuration();
      EXPECT_GE(duration, 11u);
      EXPECT_LE(duration, 13u);
      // A seek moves the position. gmediarender reports PLAYING as soon as it asks its pipeline
      // to play; a seek before the pipeline runs is answered with success and dropped, so the
      // seek waits until the renderer reports a position.
      unsigned position = ProgressReaching(castlink, 1, 50);
      ASSERT_GE(position, 1u);
      ASSERT_LT(position, 4u);
      // Played on without the seek, the position would still be below 7 at the end of this.
      EXPECT_EQ(castlink.SeekMediaFile(9), 0);
      position = ProgressReaching(castlink, 9, 15);
      EXPECT_GE(position, 9u);
      EXPECT_EQ(castlink.SetVolLevel(40), 0);
      EXPECT_EQ(castlink.GetVolLevel(), 40);
      EXPECT_TRUE(castlink.calls.WaitFor([](const Calls& c) { return !c.stops.empty(); }, 20s));
      EXPECT_EQ(castlink.calls.Get().stops, std::vector<int>{-1});
    }
    shared.reset();
  });
  renderer.Terminate();
  renderer.Wait();
  fs::remove_all(dir);
}

TEST(CastlinkRendererTest, RygelPlaybinPlaysALocalFile) {
  BEAMORA_REQUIRE_NETNS();
  if (access("/usr/bin/rygel", X_OK) != 0) GTEST_SKIP() << "rygel not installed";
  beamora::test::Watchdog watchdog{110s, "castlink rygel test"};
  NetnsPair pair;
  ASSERT_TRUE(pair.ok()) << pair.error();
  std::string why;
  ASSERT_TRUE(castlink::test::MulticastOnLoopback(pair, NetnsSide::kA, &why)) << why;
  beamora::test::TempDir home;
  const fs::path file = home.path() / "tone.wav";
  int made = -1;
  beamora::test::RunProgram({"sox", "-n", "-r", "22050", "-c", "2", "-b", "16", file.string(),
                             "synth", "4", "sine", "440"},
                            &made);
  ASSERT_EQ(made, 0);
  // A small video file as well: MPEG-4 part 2 with MP3 sound in AVI.
  const fs::path video = home.path() / "clip.avi";
  beamora::test::RunProgram(
      {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
       "testsrc=size=160x120:rate=10:duration=10", "-f", "lavfi", "-i",
       "sine=frequency=440:duration=10", "-shortest", "-pix_fmt", "yuv420p", video.string()},
      &made);
  ASSERT_EQ(made, 0);
  // And an MP3, which rygel plays only when the media server names its type.
  const fs::path mp3 = home.path() / "tone.mp3";
  beamora::test::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                             "sine=frequency=440:duration=3", "-c:a", "libmp3lame", mp3.string()},
                            &made);
  ASSERT_EQ(made, 0);
  // No sound server in the namespace: playbin's automatic sink falls back to a fake one. The
  // video goes to a private X display (through its socket file, which every namespace sees).
  beamora::test::XvfbServer display("320x240x24");
  ASSERT_TRUE(display.ok()) << display.error();
  Process renderer = castlink::test::StartRygel(pair, NetnsSide::kA, home.path(), "CastlinkRygel",
                                                display.display());
  ASSERT_TRUE(renderer.running());
  pair.RunIn(NetnsSide::kA, [&] {
    auto shared = castlink::SharedControlPoint::Acquire();
    ASSERT_TRUE(shared);
    {
      Recording castlink;
      char ip[] = "127.0.0.1";
      castlink.ConnectOpen(ip);
      bool found = false;
      for (int i = 0; i < 15 && !found; ++i) {
        found = castlink.calls.WaitFor([](const Calls& c) { return c.found >= 1; }, 2s);
        if (!found) shared->RunOnChain([&] { shared->point().cp().SendMSearch(); });
      }
      ASSERT_TRUE(found) << "rygel was not found";
      const uint16_t port = FreePort();
      // The state listener's first Stop may still wait for its answer. And rygel starts its
      // announcements with a byebye, which may come after a search found it: the renderer is
      // gone until its alive follows and the controller picks it again.
      int set = castlink::kCastlinkBusy;
      for (int i = 0;
           i < 750 && (set == castlink::kCastlinkBusy || set == castlink::kCastlinkNoRenderer);
           ++i) {
        set = castlink.MediaSourceByLocalFile(file.wstring().c_str(), "127.0.0.1", port, 1);
        if (set != 0) std::this_thread::sleep_for(20ms);
      }
      ASSERT_EQ(set, 0);
      ASSERT_EQ(castlink.Play(), 0);
      int state = -1;
      for (int i = 0; i < 100 && state != 0; ++i) {
        state = castlink.GetPlayState();
        if (state != 0) std::this_thread::sleep_for(100ms);
      }
      EXPECT_EQ(state, 0);
      EXPECT_EQ(castlink.PauseResume(), 0);
      for (int i = 0; i < 100 && state != 2; ++i) {
        state = castlink.GetPlayState();
        if (state != 2) std::this_thread::sleep_for(50ms);
      }
      EXPECT_EQ(state, 2);
      EXPECT_EQ(castlink.PauseResume(), 0);
      EXPECT_EQ(castlink.SetMuteState(), 0);
      EXPECT_EQ(castlink.GetMuteState(), 0);
      EXPECT_EQ(castlink.SetMuteState(), 0);
      EXPECT_EQ(castlink.GetMuteState(), 1);

      // The video file replaces the sound file and plays in its turn.
      EXPECT_EQ(castlink.Stop(), 0);
      ASSERT_EQ(castlink.MediaSourceByLocalFile(video.wstring().c_str(), "127.0.0.1", port, 0), 0);
      ASSERT_EQ(castlink.Play(), 0);
      state = -1;
      for (int i = 0; i < 100 && state != 0; ++i) {
        state = castlink.GetPlayState();
        if (state != 0) std::this_thread::sleep_for(100ms);
      }
      EXPECT_EQ(state, 0);
      EXPECT_EQ(castlink.GetMediaDuration(), 10u);
      // rygel reports PLAYING while its pipeline still settles, and a Stop in that moment now and
      // then crashes it inside GStreamer (a segfault in playbin3's teardown, Debian 12). The
      // video is stopped once the renderer reports a position, well before its end.
      const unsigned position = ProgressReaching(castlink, 1, 100);
      EXPECT_GE(position, 1u);
      EXPECT_LT(position, 10u);

      // The MP3 plays too.
      EXPECT_EQ(castlink.Stop(), 0);
      for (int i = 0; i < 100 && state != 1; ++i) {
        state = castlink.GetPlayState();
        if (state != 1) std::this_thread::sleep_for(50ms);
      }
      EXPECT_EQ(state, 1);
      ASSERT_EQ(castlink.MediaSourceByLocalFile(mp3.wstring().c_str(), "127.0.0.1", port, 1), 0);
      ASSERT_EQ(castlink.Play(), 0);
      state = -1;
      for (int i = 0; i < 100 && state != 0; ++i) {
        state = castlink.GetPlayState();
        if (state != 0) std::this_thread::sleep_for(100ms);
      }
      EXPECT_EQ(state, 0);
    }
    shared.reset();
  });
  renderer.Terminate();
  renderer.Wait();
}

}  // namespace
