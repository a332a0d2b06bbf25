// The muxer run with real programs: the fake muxer over ffprobe and ffmpeg, or small scripts.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "HttpTestPeer.h"
#include "MediaTestSupport.h"
#include "TSMuxer.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/base/SharedLibrary.h"

namespace mediahost {
namespace {

namespace fs = std::filesystem;
using beamora::test::TempDir;
using namespace std::chrono_literals;

// Runs with real programs: the fake muxer over ffprobe/ffmpeg, or small scripts.
class TSMuxerRunTest : public ::testing::Test {
 protected:
  // The test is skipped, not failed, when ffmpeg, ffprobe or the built muxer-fake binary is
  // missing.
  void SetUp() override {
    if (!test::haveProgram("ffmpeg") || !test::haveProgram("ffprobe")) {
      GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }
    muxerFake_ = (beamora::test::BinaryDir() / "bin" / "muxer-fake").string();
    if (!fs::exists(muxerFake_)) GTEST_SKIP() << "muxer-fake is not built: " << muxerFake_;
  }

  // A script muxer: lists through the fake muxer, and "remuxes" with the given shell body.
  std::string scriptMuxer(const std::string& listBody, const std::string& remuxBody) {
    // scripts_ numbers the files muxer-0.sh, muxer-1.sh and so on, so each call writes a new
    // script. The script takes its listing branch when given exactly one argument, and its remux
    // branch otherwise.
    const fs::path path = dir_.path() / ("muxer-" + std::to_string(scripts_++) + ".sh");
    std::ofstream(path) << "#!/bin/sh\nif [ $# -eq 1 ]; then " << listBody << "; else " << remuxBody
                        << "; fi\n";
    // owner_all gives mode 0700, so the script can be run.
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  static bool waitEnded(TSMuxer& muxer, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // running() is polled every 20 ms. The wait gives false once the limit has passed with the
    // muxer still running.
    while (muxer.running()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // No child of this process is left running or unreaped.
  static bool noChildren() { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

  TempDir dir_;
  std::string muxerFake_;
  int scripts_ = 0;
};

// A path with blanks checks that the file name reaches the muxer whole. The unique_ptr lets the
// test destroy the muxer partway through and check that its folder is gone.
TEST_F(TSMuxerRunTest, RemuxesVideoAndTheEnglishAudioIntoTs) {
  beamora::test::Watchdog dog(90s, "remux");
  const fs::path mkv = dir_.path() / "movie with blanks.mkv";
  const fs::path ts = dir_.path() / "out.ts";
  ASSERT_EQ(test::makeMkv(mkv).exitCode, 0);
  auto owner = std::make_unique<TSMuxer>(muxerFake_);
  TSMuxer& muxer = *owner;
  ASSERT_EQ(muxer.StartMux(mkv.string(), ts.string()), TSMuxer::kOk) << muxer.error();
  ASSERT_TRUE(waitEnded(muxer, 60s));
  ASSERT_TRUE(muxer.exitStatus());
  EXPECT_TRUE(muxer.exitStatus()->success());

  // The private folder and its files are closed to others.
  struct stat st {};
  ASSERT_EQ(::stat(muxer.folder().c_str(), &st), 0);
  // Only the owner may read, write or enter the private folder (0700). The profile file is owner
  // read and write only (0600).
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((muxer.folder() + "/encode.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string profile = test::readWhole(muxer.folder() + "/encode.txt");
  EXPECT_NE(profile.find("A_AC3, \"" + mkv.string() + "\", track=3, lang=eng"), std::string::npos)
      << profile;

  // csv=p=0 prints one codec name per line, with no section names.
  const test::RunResult probe =
      test::runProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of",
                        "csv=p=0", ts.string()},
                       30000, false);
  ASSERT_EQ(probe.exitCode, 0) << probe.out;
  // The streams (listed once per program as well): video and the English AC3, not the AAC.
  EXPECT_TRUE(probe.out.starts_with("h264\nac3\n")) << probe.out;
  EXPECT_EQ(probe.out.find("aac"), std::string::npos) << probe.out;
  // The muxer has ended, so its child must already have been reaped.
  EXPECT_TRUE(noChildren());

  const std::string folder = muxer.folder();
  owner.reset();
  EXPECT_FALSE(fs::exists(folder)) << "the private folder goes with its muxer";
}

TEST_F(TSMuxerRunTest, FileWithoutH264StartsNothing) {
  beamora::test::Watchdog dog(60s, "no video");
  const fs::path mkv = dir_.path() / "mpeg4.mkv";
  const fs::path marker = dir_.path() / "remux-ran";
  ASSERT_EQ(test::makeMkv(mkv, 1, true, "mpeg4").exitCode, 0);
  // The listing branch runs the fake muxer on the file, and the remux branch would create the
  // marker. With mpeg4 video, only the listing should run.
  TSMuxer muxer(scriptMuxer("exec " + muxerFake_ + " \"$1\"", "touch " + marker.string()));
  EXPECT_EQ(muxer.StartMux(mkv.string(), (dir_.path() / "o.ts").string()), TSMuxer::kNoVideoTrack);
  EXPECT_NE(muxer.error().find("no H.264 track"), std::string::npos) << muxer.error();
  EXPECT_FALSE(muxer.running());
  EXPECT_FALSE(fs::exists(muxer.folder() + "/encode.txt"));
  // The remux run is a child that StartMux never waits for: with no child left, none was
  // started, and nothing can still write the marker.
  ASSERT_TRUE(noChildren());
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(TSMuxerRunTest, RefusedPathStartsNothing) {
  const fs::path marker = dir_.path() / "ran";
  TSMuxer muxer(scriptMuxer("touch " + marker.string(), "touch " + marker.string()));
  // A double quote in the path is refused before any program runs. No folder is made and the
  // marker is never created.
  EXPECT_EQ(muxer.StartMux((dir_.path() / "a\"b.mkv").string(), (dir_.path() / "o.ts").string()),
            TSMuxer::kRefusedPath);
  EXPECT_NE(muxer.error().find("double quote"), std::string::npos);
  EXPECT_TRUE(muxer.folder().empty());
  EXPECT_FALSE(fs::exists(marker));
  TSMuxer relative("muxer-fake");
  // A muxer program given by a relative name is refused in the same way.
  EXPECT_EQ(relative.StartMux("/m/a.mkv", "/m/a.ts"), TSMuxer::kRefusedPath);
}

TEST_F(TSMuxerRunTest, ListingRunPastItsLimitIsKilledAndReaped) {
  beamora::test::Watchdog dog(30s, "listing limit");
  TSMuxer muxer(scriptMuxer("exec sleep 30", "exec sleep 30"));
  // The listing script sleeps 30 s, far past the 300 ms limit. StartMux must kill it and return
  // within 10 s.
  muxer.setListingLimitMs(300);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(muxer.StartMux("/nowhere/a.mkv", (dir_.path() / "o.ts").string()),
            TSMuxer::kListingFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  EXPECT_NE(muxer.error().find("longer than"), std::string::npos) << muxer.error();
  EXPECT_TRUE(noChildren());
}

TEST_F(TSMuxerRunTest, MissingMuxerProgramIsAClearError) {
  TSMuxer muxer((dir_.path() / "no-such-muxer").string());
  EXPECT_EQ(muxer.StartMux("/m/a.mkv", (dir_.path() / "o.ts").string()), TSMuxer::kListingFailed);
  EXPECT_NE(muxer.error().find("cannot start"), std::string::npos) << muxer.error();
  // The program does not exist, so starting it fails. This is reported as a failed listing and
  // leaves no child behind.
  EXPECT_TRUE(noChildren());
}

TEST_F(TSMuxerRunTest, StopTerminatesARunningMuxerAndABusyOneRefusesASecondStart) {
  beamora::test::Watchdog dog(60s, "stop");
  const fs::path mkv = dir_.path() / "a.mkv";
  ASSERT_EQ(test::makeMkv(mkv, 1, false).exitCode, 0);
  const fs::path started = dir_.path() / "started";
  TSMuxer muxer(scriptMuxer("exec " + muxerFake_ + " \"$1\"",
                            "touch " + started.string() + "; exec sleep 30"));
  // The remux script sleeps 30 s, so the muxer is still running for the next checks.
  ASSERT_EQ(muxer.StartMux(mkv.string(), (dir_.path() / "o.ts").string()), TSMuxer::kOk)
      << muxer.error();
  EXPECT_TRUE(muxer.running());
  EXPECT_EQ(muxer.StartMux(mkv.string(), (dir_.path() / "o.ts").string()), TSMuxer::kBusy);
  EXPECT_EQ(muxer.stop(), 0);
  EXPECT_FALSE(muxer.running());
  ASSERT_TRUE(muxer.exitStatus());
  EXPECT_FALSE(muxer.exitStatus()->exited);
  // stop ends the child with SIGKILL, so it did not exit normally.
  EXPECT_EQ(muxer.exitStatus()->signal, SIGKILL);
  EXPECT_TRUE(noChildren());
  // An ended muxer lets the next start go.
  ASSERT_EQ(muxer.StartMux(mkv.string(), (dir_.path() / "o.ts").string()), TSMuxer::kOk);
  muxer.stop();
  EXPECT_TRUE(noChildren());
}

TEST_F(TSMuxerRunTest, UnloadingTheLibraryStopsItsMuxer) {
  beamora::test::Watchdog dog(60s, "unload");
  const fs::path library = beamora::test::BinaryDir() / "lib" / "libmediahost.so";
  // If the library is already loaded in this process, the closing of this test's handle would not
  // unload it. The unload check would then mean nothing, so the test is skipped.
  if (void* already = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    ::dlclose(already);
    GTEST_SKIP() << "libmediahost.so is already loaded in this process (run this test alone)";
  }
  const fs::path mkv = dir_.path() / "a.mkv";
  ASSERT_EQ(test::makeMkv(mkv, 1, false).exitCode, 0);
  const fs::path pidFile = dir_.path() / "muxer.pid";
  const fs::path muxer =
      scriptMuxer("exec " + muxerFake_ + " \"$1\"", "echo $$ > " + pidFile.string() + ".tmp; mv " +
                                                        pidFile.string() + ".tmp " +
                                                        pidFile.string() + "; exec sleep 30");
  pid_t pid = 0;
  {
    // lib lives only inside this block, so the library is unloaded when the block ends.
    beamora::base::SharedLibrary lib = beamora::base::SharedLibrary::Load("mediahost");
    ASSERT_TRUE(lib.IsLoaded()) << lib.error();
    auto remux = lib.Function<int(const wchar_t*, const wchar_t*, const wchar_t*)>("MDHRemuxMKV");
    ASSERT_NE(remux, nullptr);
    ASSERT_EQ(remux(mkv.wstring().c_str(), (dir_.path() / "o.ts").wstring().c_str(),
                    muxer.wstring().c_str()),
              0);
    ASSERT_TRUE(test::eventually([&] { return fs::exists(pidFile); }, 10s));
    std::ifstream(pidFile) >> pid;
    ASSERT_GT(pid, 0);
    // kill with signal 0 only checks that the process exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "the muxer runs while the library is loaded";
  }
  // Unloaded: the muxer was killed and reaped, not left running or as a zombie.
  EXPECT_FALSE(::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD)) << "the library stayed loaded";
  // The pid no longer names a live process once the library has been unloaded.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_TRUE(noChildren());
}

}  // namespace
}  // namespace mediahost
