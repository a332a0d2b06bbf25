/*
 * Tests TSMuxer on two levels. The pure steps are checked against fixed inputs: parseListing turns
 * listing text into Track records, chooseTracks picks one video and one audio track, buildProfile
 * writes the profile text and checkPaths refuses paths. The fixture TSMuxerRunTest then runs real
 * child processes through StartMux, from the listing through the profile to the remux child. It
 * checks running(), exitStatus(), stop() and folder(), and uses waitpid to check that no child is
 * left unreaped. The last test loads the shared library and checks that unloading it kills and
 * reaps its muxer.
 */
#include "TSMuxer.h"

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
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/base/SharedLibrary.h"

namespace mediahost {
namespace {

namespace fs = std::filesystem;
using beamora::test::TempDir;
using namespace std::chrono_literals;

// Three track blocks in the format parseListing reads. The second uses CR LF line ends and the
// third follows it with no blank line, so the test checks both that CR is stripped and that a
// "Track ID" line alone starts a new block.
constexpr char kListing[] =
    "tsMuxeR-like header line\n"
    "Track ID:    1\n"
    "Stream type: H.264\n"
    "Stream ID:   V_MPEG4/ISO/AVC\n"
    "Stream info: Profile: High@4.1 Resolution: 1920:1080p\n"
    "Stream lang: und\n"
    "\n"
    "Track ID:    2\r\n"
    "Stream type: AAC\r\n"
    "Stream ID:   A_AAC\r\n"
    "Stream info: Bitrate: 128Kbps\r\n"
    "Stream lang: jpn\r\n"
    "Track ID:    3\n"
    "Stream type: AC3\n"
    "Stream ID:   A_AC3\n"
    "Stream info: Bitrate: 448Kbps\n"
    "Stream lang: eng\n";

// Builds a Track in field order id, type, streamId, info, lang. Info is fixed and streamId has a
// default, so most cases below name only id, type and lang.
TSMuxer::Track track(std::string id, std::string type, std::string lang,
                     std::string streamId = "A_X") {
  return {std::move(id), std::move(type), std::move(streamId), "info", std::move(lang)};
}

// Checks the block count, the fields of each block and that info keeps only the first word after
// its label.
TEST(TSMuxerListingTest, ReadsEveryTrackBlock) {
  const auto tracks = TSMuxer::parseListing(kListing);
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0].id, "1");
  EXPECT_EQ(tracks[0].type, "H.264");
  EXPECT_EQ(tracks[0].streamId, "V_MPEG4/ISO/AVC");
  EXPECT_EQ(tracks[0].info, "Profile:");  // the first blank-free word
  EXPECT_EQ(tracks[1].lang, "jpn");       // CR LF lines read the same
  EXPECT_EQ(tracks[2].type, "AC3");
  // Empty text, and text with no "Track ID:" label, both give an empty list rather than an error.
  EXPECT_TRUE(TSMuxer::parseListing("").empty());
  EXPECT_TRUE(TSMuxer::parseListing("garbage\nmore garbage").empty());
  // A block cut short keeps what it has.
  const auto cut = TSMuxer::parseListing("Track ID:    7\nStream type: H.264\n");
  // A block needs only its Track ID line to count; fields it lacks stay empty, as streamId shows
  // here.
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].streamId, "");
}

// Each case lists tracks and the ids chooseTracks must pick. The video is the last H.264 track.
// AAC, AC3, DTS and MPEG-Audio count as audio and FLAC does not. An "eng" audio track wins, a
// later eng replaces an earlier one, and without eng the first audio track stays. In the last
// case, tracks with the stream id "V,x", the language "eng,x=1" or the id "1234" are passed over,
// leaving video 2 and audio 4.
TEST(TSMuxerListingTest, ChoosesTracksByTheRules) {
  struct Case {
    const char* what;
    std::vector<TSMuxer::Track> tracks;
    const char* video;  // id or "" for none
    const char* audio;
  } cases[] = {
      {"AAC jpn then AC3 eng takes the AC3",
       {track("1", "H.264", "und"), track("2", "AAC", "jpn"), track("3", "AC3", "eng")},
       "1",
       "3"},
      {"two audio tracks not in eng keep the first",
       {track("1", "H.264", "und"), track("2", "AAC", "jpn"), track("3", "AC3", "fre")},
       "1",
       "2"},
      {"a later H.264 track replaces an earlier one",
       {track("1", "H.264", "und"), track("2", "H.264", "und")},
       "2",
       ""},
      {"a later eng replaces an eng",
       {track("1", "DTS", "eng"), track("2", "MPEG-Audio", "eng")},
       "",
       "2"},
      {"other types are not audio",
       {track("1", "H.264", "und"), track("2", "FLAC", "eng")},
       "1",
       ""},
      {"unsafe values are skipped",
       {track("1", "H.264", "und", "V,x"), track("2", "H.264", "und"), track("3", "AAC", "eng,x=1"),
        track("1234", "AAC", "eng"), track("4", "AAC", "jpn")},
       "2",
       "4"},
  };
  for (const Case& c : cases) {
    const TSMuxer::Choice choice = TSMuxer::chooseTracks(c.tracks);
    // An absent choice compares as "", which is how the table writes "none".
    EXPECT_EQ(choice.video ? choice.video->id : "", c.video) << c.what;
    EXPECT_EQ(choice.audio ? choice.audio->id : "", c.audio) << c.what;
  }
}

// With the listing's choice the profile has one MUXOPT line, then one line per chosen track:
// stream id, quoted file path, track number and language, with insertSEI and contSPS on the video
// line. Video alone drops the audio line; audio alone gives no profile at all.
TEST(TSMuxerListingTest, WritesTheProfileText) {
  const TSMuxer::Choice both = TSMuxer::chooseTracks(TSMuxer::parseListing(kListing));
  // The blank in the path stays as it is inside the double quotes.
  EXPECT_EQ(*TSMuxer::buildProfile(both, "/m/a b.mkv"),
            "MUXOPT --no-pcr-on-video-pid --new-audio-pes --vbr  --vbv-len=500\n"
            "V_MPEG4/ISO/AVC, \"/m/a b.mkv\", insertSEI, contSPS, track=1, lang=und\n"
            "A_AC3, \"/m/a b.mkv\", track=3, lang=eng\n");
  TSMuxer::Choice videoOnly = both;
  videoOnly.audio.reset();
  EXPECT_EQ(*TSMuxer::buildProfile(videoOnly, "/m/v.mkv"),
            "MUXOPT --no-pcr-on-video-pid --new-audio-pes --vbr  --vbv-len=500\n"
            "V_MPEG4/ISO/AVC, \"/m/v.mkv\", insertSEI, contSPS, track=1, lang=und\n");
  TSMuxer::Choice audioOnly = both;
  audioOnly.video.reset();
  EXPECT_FALSE(TSMuxer::buildProfile(audioOnly, "/m/v.mkv"));
}

// checkPaths returns an empty string when the muxer, mkv and output paths can all be handed over,
// and a message otherwise. Shell characters in the mkv path pass; a double quote, LF, CR or NUL
// fail. A muxer path not starting with "/" fails, and so does an empty mkv or output path.
TEST(TSMuxerListingTest, RefusesPathsThatCannotBeHandedOver) {
  struct Case {
    const char* muxer;
    std::string mkv;
    const char* output;
    bool ok;
  } cases[] = {
      {"/usr/bin/mux", "/m/a.mkv", "/o/a.ts", true},
      {"/usr/bin/mux", "/m/it's $(here) & `there`.mkv", "/o/a.ts", true},  // no shell: fine
      {"/usr/bin/mux", "/m/a\".mkv", "/o/a.ts", false},
      {"/usr/bin/mux", "/m/a\n.mkv", "/o/a.ts", false},
      {"/usr/bin/mux", "/m/a\r.mkv", "/o/a.ts", false},
      {"/usr/bin/mux", std::string("/m/a\0b.mkv", 10), "/o/a.ts", false},
      {"mux", "/m/a.mkv", "/o/a.ts", false},
      {"./mux", "/m/a.mkv", "/o/a.ts", false},
      {"/usr/bin/mux", "", "/o/a.ts", false},
      {"/usr/bin/mux", "/m/a.mkv", "", false},
  };
  for (const Case& c : cases) {
    // The mkv path is printed with a failure so the failing case can be told apart.
    EXPECT_EQ(TSMuxer::checkPaths(c.muxer, c.mkv, c.output).empty(), c.ok) << c.mkv;
  }
}

// Runs with real programs: the fake muxer over ffprobe/ffmpeg, or small scripts.
class TSMuxerRunTest : public ::testing::Test {
 protected:
  // The whole fixture skips when ffmpeg or ffprobe is missing, or when muxer-fake is absent from
  // the binary dir's bin folder.
  void SetUp() override {
    if (!test::haveProgram("ffmpeg") || !test::haveProgram("ffprobe")) {
      GTEST_SKIP() << "ffmpeg and ffprobe are needed";
    }
    muxerFake_ = (beamora::test::BinaryDir() / "bin" / "muxer-fake").string();
    if (!fs::exists(muxerFake_)) GTEST_SKIP() << "muxer-fake is not built: " << muxerFake_;
  }

  // A script muxer: lists through the fake muxer, and "remuxes" with the given shell body.
  std::string scriptMuxer(const std::string& listBody, const std::string& remuxBody) {
    // scripts_ numbers the files, so several scripts in one test do not overwrite each other.
    const fs::path path = dir_.path() / ("muxer-" + std::to_string(scripts_++) + ".sh");
    // The script treats a run with exactly one argument as the listing call and any other argument
    // count as the remux call.
    std::ofstream(path) << "#!/bin/sh\nif [ $# -eq 1 ]; then " << listBody << "; else " << remuxBody
                        << "; fi\n";
    // owner_all gives read, write and execute to the owner only, so TSMuxer can run the script.
    fs::permissions(path, fs::perms::owner_all);
    return path.string();
  }

  // Polls running() every 20 ms and returns false if the limit passes first; a 60 s limit allows
  // about 3000 polls.
  static bool waitEnded(TSMuxer& muxer, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (muxer.running()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // No child of this process is left running or unreaped.
  static bool noChildren() { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

  // Each test gets its own temporary directory for media, scripts and markers.
  TempDir dir_;
  std::string muxerFake_;
  // Counts the scripts written so far; used only to name them.
  int scripts_ = 0;
};

// Full run with a file name containing blanks. It checks a successful exit, folder mode 0700 and
// encode.txt mode 0600 with the English AC3 line, that the TS holds h264 and ac3 but no aac, that
// no child is left, and that destroying the TSMuxer removes its folder.
TEST_F(TSMuxerRunTest, RemuxesVideoAndTheEnglishAudioIntoTs) {
  beamora::test::Watchdog dog(90s, "remux");
  const fs::path mkv = dir_.path() / "movie with blanks.mkv";
  const fs::path ts = dir_.path() / "out.ts";
  ASSERT_EQ(test::makeMkv(mkv).exitCode, 0);
  // Held through unique_ptr so the muxer can be destroyed at owner.reset() while the test goes on.
  auto owner = std::make_unique<TSMuxer>(muxerFake_);
  TSMuxer& muxer = *owner;
  ASSERT_EQ(muxer.StartMux(mkv.string(), ts.string()), TSMuxer::kOk) << muxer.error();
  ASSERT_TRUE(waitEnded(muxer, 60s));
  ASSERT_TRUE(muxer.exitStatus());
  EXPECT_TRUE(muxer.exitStatus()->success());

  // The private folder and its files are closed to others.
  struct stat st {};
  ASSERT_EQ(::stat(muxer.folder().c_str(), &st), 0);
  // Masking with 0777 keeps only the permission bits and drops the file type bits.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((muxer.folder() + "/encode.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string profile = test::readWhole(muxer.folder() + "/encode.txt");
  EXPECT_NE(profile.find("A_AC3, \"" + mkv.string() + "\", track=3, lang=eng"), std::string::npos)
      << profile;

  const test::RunResult probe =
      test::runProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of",
                        "csv=p=0", ts.string()},
                       30000, false);
  ASSERT_EQ(probe.exitCode, 0) << probe.out;
  // The streams (listed once per program as well): video and the English AC3, not the AAC.
  EXPECT_TRUE(probe.out.starts_with("h264\nac3\n")) << probe.out;
  EXPECT_EQ(probe.out.find("aac"), std::string::npos) << probe.out;
  EXPECT_TRUE(noChildren());

  // Copied before reset, because muxer refers to the object that reset destroys.
  const std::string folder = muxer.folder();
  owner.reset();
  EXPECT_FALSE(fs::exists(folder)) << "the private folder goes with its muxer";
}

// The MKV has an mpeg4 video stream, so the listing offers no H.264 track. StartMux must return
// kNoVideoTrack with an error text, write no encode.txt, and never run the remux branch that would
// touch the marker.
TEST_F(TSMuxerRunTest, FileWithoutH264StartsNothing) {
  beamora::test::Watchdog dog(60s, "no video");
  const fs::path mkv = dir_.path() / "mpeg4.mkv";
  const fs::path marker = dir_.path() / "remux-ran";
  ASSERT_EQ(test::makeMkv(mkv, 1, true, "mpeg4").exitCode, 0);
  TSMuxer muxer(scriptMuxer("exec " + muxerFake_ + " \"$1\"", "touch " + marker.string()));
  EXPECT_EQ(muxer.StartMux(mkv.string(), (dir_.path() / "o.ts").string()), TSMuxer::kNoVideoTrack);
  EXPECT_NE(muxer.error().find("no H.264 track"), std::string::npos) << muxer.error();
  EXPECT_FALSE(muxer.running());
  EXPECT_FALSE(fs::exists(muxer.folder() + "/encode.txt"));
  // The pause gives a stray remux child time to create the marker before the check.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(noChildren());
}

// A mkv path with a double quote is refused before anything runs: the listing branch never touches
// the marker and no private folder is made. A relative muxer name is refused as well.
TEST_F(TSMuxerRunTest, RefusedPathStartsNothing) {
  const fs::path marker = dir_.path() / "ran";
  TSMuxer muxer(scriptMuxer("touch " + marker.string(), "touch " + marker.string()));
  EXPECT_EQ(muxer.StartMux((dir_.path() / "a\"b.mkv").string(), (dir_.path() / "o.ts").string()),
            TSMuxer::kRefusedPath);
  EXPECT_NE(muxer.error().find("double quote"), std::string::npos);
  // folder() stays empty, so the private folder is made only once the paths pass.
  EXPECT_TRUE(muxer.folder().empty());
  EXPECT_FALSE(fs::exists(marker));
  TSMuxer relative("muxer-fake");
  EXPECT_EQ(relative.StartMux("/m/a.mkv", "/m/a.ts"), TSMuxer::kRefusedPath);
}

// Both branches sleep 30 s. With a 300 ms listing limit, StartMux must give up with kListingFailed
// well within 10 s, say "longer than" in its error, and leave no child.
TEST_F(TSMuxerRunTest, ListingRunPastItsLimitIsKilledAndReaped) {
  beamora::test::Watchdog dog(30s, "listing limit");
  TSMuxer muxer(scriptMuxer("exec sleep 30", "exec sleep 30"));
  muxer.setListingLimitMs(300);
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(muxer.StartMux("/nowhere/a.mkv", (dir_.path() / "o.ts").string()),
            TSMuxer::kListingFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 10s);
  EXPECT_NE(muxer.error().find("longer than"), std::string::npos) << muxer.error();
  EXPECT_TRUE(noChildren());
}

// A muxer path that does not exist makes the listing fail with "cannot start" and leaves no child.
TEST_F(TSMuxerRunTest, MissingMuxerProgramIsAClearError) {
  TSMuxer muxer((dir_.path() / "no-such-muxer").string());
  EXPECT_EQ(muxer.StartMux("/m/a.mkv", (dir_.path() / "o.ts").string()), TSMuxer::kListingFailed);
  EXPECT_NE(muxer.error().find("cannot start"), std::string::npos) << muxer.error();
  EXPECT_TRUE(noChildren());
}

// The remux branch sleeps 30 s, so the muxer keeps running; a second StartMux meanwhile returns
// kBusy. stop() returns 0, and the status shows the child was ended by SIGKILL, not by an exit.
// Afterwards a new StartMux succeeds.
TEST_F(TSMuxerRunTest, StopTerminatesARunningMuxerAndABusyOneRefusesASecondStart) {
  beamora::test::Watchdog dog(60s, "stop");
  const fs::path mkv = dir_.path() / "a.mkv";
  ASSERT_EQ(test::makeMkv(mkv, 1, false).exitCode, 0);
  const fs::path started = dir_.path() / "started";
  TSMuxer muxer(scriptMuxer("exec " + muxerFake_ + " \"$1\"",
                            "touch " + started.string() + "; exec sleep 30"));
  ASSERT_EQ(muxer.StartMux(mkv.string(), (dir_.path() / "o.ts").string()), TSMuxer::kOk)
      << muxer.error();
  EXPECT_TRUE(muxer.running());
  EXPECT_EQ(muxer.StartMux(mkv.string(), (dir_.path() / "o.ts").string()), TSMuxer::kBusy);
  EXPECT_EQ(muxer.stop(), 0);
  EXPECT_FALSE(muxer.running());
  ASSERT_TRUE(muxer.exitStatus());
  EXPECT_FALSE(muxer.exitStatus()->exited);
  EXPECT_EQ(muxer.exitStatus()->signal, SIGKILL);
  EXPECT_TRUE(noChildren());
  // An ended muxer lets the next start go.
  ASSERT_EQ(muxer.StartMux(mkv.string(), (dir_.path() / "o.ts").string()), TSMuxer::kOk);
  // Ends the second run so the test finishes with no child.
  muxer.stop();
  EXPECT_TRUE(noChildren());
}

// Loads libmediahost through SharedLibrary and starts a remux through its MDHRemuxMKV function
// with wide-string paths. It reads the child's pid from a file the script writes, then checks that
// after unloading the pid is gone and nothing is left unreaped.
TEST_F(TSMuxerRunTest, UnloadingTheLibraryStopsItsMuxer) {
  beamora::test::Watchdog dog(60s, "unload");
  const fs::path library = beamora::test::BinaryDir() / "lib" / "libmediahost.so";
  // RTLD_NOLOAD returns a handle only if the library is already loaded; then leaving the scope
  // would not unload it, so the test skips. dlclose drops the reference this probe took.
  if (void* already = ::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
    ::dlclose(already);
    GTEST_SKIP() << "libmediahost.so is already loaded in this process (run this test alone)";
  }
  const fs::path mkv = dir_.path() / "a.mkv";
  ASSERT_EQ(test::makeMkv(mkv, 1, false).exitCode, 0);
  const fs::path pidFile = dir_.path() / "muxer.pid";
  // The script writes its pid to a .tmp file and renames it, so the reader never sees a
  // half-written file; exec then keeps that same pid for sleep.
  const fs::path muxer =
      scriptMuxer("exec " + muxerFake_ + " \"$1\"", "echo $$ > " + pidFile.string() + ".tmp; mv " +
                                                        pidFile.string() + ".tmp " +
                                                        pidFile.string() + "; exec sleep 30");
  pid_t pid = 0;
  {
    beamora::base::SharedLibrary lib = beamora::base::SharedLibrary::Load("mediahost");
    ASSERT_TRUE(lib.IsLoaded()) << lib.error();
    auto remux = lib.Function<int(const wchar_t*, const wchar_t*, const wchar_t*)>("MDHRemuxMKV");
    ASSERT_NE(remux, nullptr);
    ASSERT_EQ(remux(mkv.wstring().c_str(), (dir_.path() / "o.ts").wstring().c_str(),
                    muxer.wstring().c_str()),
              0);
    // Waits up to 10 s for the remux child to write its pid.
    ASSERT_TRUE(test::eventually([&] { return fs::exists(pidFile); }, 10s));
    std::ifstream(pidFile) >> pid;
    ASSERT_GT(pid, 0);
    // Signal 0 sends nothing and only checks that the process exists.
    EXPECT_EQ(::kill(pid, 0), 0) << "the muxer runs while the library is loaded";
  }
  // Unloaded: the muxer was killed and reaped, not left running or as a zombie.
  EXPECT_FALSE(::dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD)) << "the library stayed loaded";
  // A zombie would still answer kill(pid, 0) with 0, so a failure here, together with noChildren,
  // shows the child was killed and reaped.
  EXPECT_NE(::kill(pid, 0), 0);
  EXPECT_TRUE(noChildren());
}

}  // namespace
}  // namespace mediahost
