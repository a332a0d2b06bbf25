/*
 * Checks LoadMediaInfo against real files in a temporary directory made for each test: a sox tone,
 * an ffmpeg clip, an empty sparse file and a missing path. Before each load the test sets some
 * MediaFields to earlier values, so the expectations show which fields the loader overwrites,
 * which it clears and which it leaves as the caller set them. The fixture creates the directory
 * before each test and removes it, with everything in it, afterwards.
 */
#include "MediaFacts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ChildProgram.h"
#include "VideoInfo.h"

namespace castlink {
namespace {

namespace fs = std::filesystem;

class MediaFactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep this directory apart from other runs and from the
    // other tests here, for example castlink-facts-1234-WaveFile.
    dir_ = fs::temp_directory_path() /
           ("castlink-facts-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Splits the command on whitespace, so no single word may hold a space or a quote. If the
  // program exits non-zero the test fails, but the path is still returned.
  std::string Make(const std::string& name, const std::string& command) {
    const std::string path = (dir_ / name).string();
    // A command of plain words; the file's path comes last.
    std::vector<std::string> argv;
    std::istringstream words(command);
    for (std::string word; words >> word;) argv.push_back(word);
    argv.push_back(path);
    int status = -1;
    beamora::test::RunProgram(argv, &status);
    EXPECT_EQ(status, 0) << command;
    return path;
  }
  // Each char becomes one wchar_t, so only ASCII paths come through unchanged.
  static std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
  }

  fs::path dir_;
};

TEST_F(MediaFactsTest, LibraryIsThere) { EXPECT_TRUE(CVideoInfo::LibraryAvailable()); }

TEST_F(MediaFactsTest, WaveFile) {
  const std::string path = (dir_ / "tone.wav").string();
  int made = -1;
  beamora::test::RunProgram(
      {"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", path, "synth", "2.5", "sine", "440"},
      &made);
  ASSERT_EQ(made, 0);
  MediaFields fields;
  // A stale resolution is set so the empty expectation below shows that the loader clears it for
  // an audio file.
  fields.resolution = "stale";
  ASSERT_TRUE(LoadMediaInfo(fields, Wide(path).c_str()));
  EXPECT_EQ(fields.mediaType, kMediaAudio);
  EXPECT_EQ(fields.title, "tone.wav");
  EXPECT_EQ(fields.extension, "wav");
  EXPECT_EQ(fields.duration, 2);  // 2500 ms in whole seconds
  EXPECT_EQ(fields.size, static_cast<int>(fs::file_size(path)));
  // 8000 samples per second times 16 bits times one channel gives 128000 bits per second.
  EXPECT_EQ(fields.bitrate, 128000);
  EXPECT_EQ(fields.resolution, "");
}

TEST_F(MediaFactsTest, VideoFileKeepsTheEarlierBitRate) {
  const std::string path =
      Make("clip.mp4", "ffmpeg -y -v error -f lavfi -i testsrc=size=64x48:rate=10 -t 1 -c:v mpeg4");
  MediaFields fields;
  // Set beforehand: the loader leaves the bitrate of this video as the caller left it.
  fields.bitrate = 777;
  ASSERT_TRUE(LoadMediaInfo(fields, Wide(path).c_str()));
  EXPECT_EQ(fields.mediaType, kMediaVideo);
  EXPECT_EQ(fields.extension, "mp4");
  EXPECT_EQ(fields.resolution, "64x48");
  EXPECT_EQ(fields.duration, 1);
  EXPECT_EQ(fields.bitrate, 777);
}

TEST_F(MediaFactsTest, SizeSaturates) {
  const std::string path = (dir_ / "big.bin").string();
  std::ofstream(path).close();
  // 3 GiB is past the int range, so the size is expected to clamp to INT_MAX, 2147483647.
  fs::resize_file(path, 3ull << 30);  // sparse: no disk used
  MediaFields fields;
  ASSERT_TRUE(LoadMediaInfo(fields, Wide(path).c_str()));
  EXPECT_EQ(fields.size, 2147483647);
}

TEST_F(MediaFactsTest, MissingFileFails) {
  MediaFields fields;
  EXPECT_FALSE(LoadMediaInfo(fields, Wide((dir_ / "absent.wav").string()).c_str()));
}

// A file the library cannot read: the name gives title and extension, the caller's numbers stay.
TEST_F(MediaFactsTest, FallbackKeepsTheCallersNumbers) {
  struct Case {
    std::string name;
    std::string title;
    bool dotless;
  };
  // The Mp4 row checks that the extension keeps its letter case; the nodot row checks a name with
  // no dot.
  const Case cases[] = {{"notes.Mp4", "notes.Mp4", false}, {"nodot", "nodot", true}};
  // The library is switched off for the whole loop so the fallback path runs, and it is switched
  // back on after the loop.
  CVideoInfo::UseLibrary(false);
  for (const Case& c : cases) {
    const std::string path = (dir_ / c.name).string();
    std::ofstream(path).close();  // empty: nothing for the library to read
    MediaFields fields;
    fields.duration = 42;
    fields.size = 4242;
    fields.bitrate = 99;
    fields.resolution = "stale";
    ASSERT_TRUE(LoadMediaInfo(fields, Wide(path).c_str())) << c.name;
    EXPECT_EQ(fields.mediaType, kMediaAny);
    EXPECT_EQ(fields.title, c.title);
    // Without a dot in the name, the text after the path's last dot (here the whole path).
    const size_t dot = path.find_last_of('.');
    EXPECT_EQ(fields.extension, dot == std::string::npos ? path : path.substr(dot + 1)) << c.name;
    EXPECT_EQ(fields.duration, 42);
    EXPECT_EQ(fields.size, 4242);
    EXPECT_EQ(fields.bitrate, 99);
    EXPECT_EQ(fields.resolution, "");
  }
  CVideoInfo::UseLibrary(true);
}

}  // namespace
}  // namespace castlink
