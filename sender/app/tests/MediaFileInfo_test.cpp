/*
 * Tests that picking a media file through a scripted chooser returns its path and also fills in
 * the play time in whole seconds and whether the file is audio only. The sample files are real,
 * made by sox and ffmpeg inside a folder created for each test and removed in TearDown. A file the
 * library cannot read gives no play time and counts as not audio. A cancel leaves both outputs as
 * they were. With the library hidden, the path still comes back but the duration is left alone.
 */
#include "MediaFileInfo.h"

#include <beamora/base/LibraryTable.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "ChildProgram.h"

namespace beamora::sender {
namespace {

namespace fs = std::filesystem;
using beamora::desktop::ScriptedFileChooser;

class MediaFileInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep concurrent runs and separate tests from sharing one
    // folder.
    dir_ = fs::temp_directory_path() /
           ("sender-media-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_ / "elsewhere");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Runs argv to create the file and returns its path either way; a non-zero exit only fails the
  // test without stopping it.
  std::string Make(const std::string& name, std::vector<std::string> argv) {
    const std::string path = (dir_ / "elsewhere" / name).string();
    // "@" stands for the file; without it the file comes last.
    bool placed = false;
    // sox wants its output file before its effect, hence "@" ahead of "synth"; ffmpeg takes its
    // output last, so no "@" is needed.
    for (std::string& word : argv)
      if (word == "@") word = path, placed = true;
    if (!placed) argv.push_back(path);
    int status = -1;
    beamora::test::RunProgram(argv, &status);
    EXPECT_EQ(status, 0) << argv[0];
    return path;
  }

  fs::path dir_;
};

TEST_F(MediaFileInfoTest, PlayTimeAndKindOfRealFiles) {
  ASSERT_TRUE(MediaFileInfo::LibraryLoadable());
  const std::string wave = Make("tone.wav", {"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", "@",
                                             "synth", "125.9", "sine", "440"});
  const std::string clip =
      Make("clip.mp4",
           {"ffmpeg", "-y", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=10", "-f",
            "lavfi", "-i", "sine=f=440", "-t", "2", "-c:v", "mpeg4", "-c:a", "aac", "-shortest"});
  // Seconds are whole: the 125.9 s tone is expected as 125, so the fraction is dropped, not
  // rounded.
  struct Case {
    std::string path;
    int seconds;
    bool audio;
  } cases[] = {{wave, 125, true}, {clip, 2, false}};
  for (const Case& c : cases) {
    // Both start opposite to the expected values, so a pick that writes nothing fails the checks.
    int duration = -7;
    bool audio = !c.audio;
    ScriptedFileChooser chooser({c.path});
    EXPECT_EQ(PickMediaFile(chooser, "x11:42", &duration, &audio),
              std::wstring(c.path.begin(), c.path.end()));
    EXPECT_EQ(duration, c.seconds) << c.path;
    EXPECT_EQ(audio, c.audio) << c.path;
    ASSERT_EQ(chooser.requests().size(), 1u);
    EXPECT_EQ(chooser.requests()[0].parent, "x11:42");
    EXPECT_EQ(chooser.requests()[0].filters.at(0).name, "Media files (all types)");
    // The dialog's title names what is chosen.
    EXPECT_EQ(chooser.requests()[0].title, "Media files (all types)");
  }
}

TEST_F(MediaFileInfoTest, FileTheLibraryCannotReadGivesNoPlayTime) {
  const std::string text = (dir_ / "elsewhere" / "notes.mp3").string();
  std::ofstream(text) << "not a sound at all\n";
  int duration = 99;
  bool audio = true;
  ScriptedFileChooser chooser({text});
  EXPECT_FALSE(PickMediaFile(chooser, "", &duration, &audio).empty());
  EXPECT_EQ(duration, 0);
  EXPECT_FALSE(audio);

  MediaFileInfo info;
  EXPECT_EQ(info.Open(L"/nonexistent/absent.wav"), 0);
  EXPECT_EQ(info.GetPlayTime(), 0);
}

TEST_F(MediaFileInfoTest, CancelAndMissingLibraryKeepTheDuration) {
  const std::string wave = Make("tone.wav", {"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", "@",
                                             "synth", "3", "sine", "440"});
  const fs::path before = fs::current_path();
  {
    int duration = 17;
    bool audio = false;
    ScriptedFileChooser chooser({std::nullopt});
    EXPECT_TRUE(PickMediaFile(chooser, "", &duration, &audio).empty());
    EXPECT_EQ(duration, 17);
    EXPECT_FALSE(audio);
  }
  {
    // Only while this object is in scope does the library count as not loadable.
    beamora::base::ScopedLibraryOverride hidden("MediaInfo.dll");
    EXPECT_FALSE(MediaFileInfo::LibraryLoadable());
    int duration = 17;
    bool audio = false;
    ScriptedFileChooser chooser({wave});
    // The file is still offered for playing.
    EXPECT_EQ(PickMediaFile(chooser, "", &duration, &audio),
              std::wstring(wave.begin(), wave.end()));
    EXPECT_EQ(duration, 17);
    MediaFileInfo info;
    EXPECT_EQ(info.Open(std::wstring(wave.begin(), wave.end())), 0);
    EXPECT_EQ(info.GetPlayTime(), 0);
  }
  // Hidden once does not mean gone for good.
  int duration = 17;
  bool audio = false;
  ScriptedFileChooser chooser({wave});
  PickMediaFile(chooser, "", &duration, &audio);
  // With the override gone, the library loads again and the 3 s tone reads as 3.
  EXPECT_EQ(duration, 3);
  // Picking must not leave the working directory changed.
  EXPECT_EQ(fs::current_path(), before);
}

}  // namespace
}  // namespace beamora::sender
