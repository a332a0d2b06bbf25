// The stage times' file: each presentation's summary appended whole to the file the environment
// names (made private), and a file that cannot be written reported with its reason.
#include "IbStageTimes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "TestEnv.h"
#include "beamora/base/SystemError.h"

namespace {

using beamora::test::ReadFileText;
using beamora::test::ScopedEnv;
using beamora::test::TempDir;

TEST(IbStageTimesTest, EachSummaryIsAppendedToAPrivateFile) {
  TempDir dir;
  const std::string path = (dir.path() / "stages").string();
  ScopedEnv env("BEAMORA_STAGE_TIMES", path);
  IbStageTimes times;
  for (const char* label : {"first", "second"}) {
    times.Begin();
    times.Note(IbStageTimes::kGrab, 10, 30);
    EXPECT_EQ(times.Write(label), 0);
  }
  const std::string block = "grab 1 p50 20 p99 20 mean 20\ncopy 0\nwait 0\ncode 0\nsend 0\nage 0\n";
  EXPECT_EQ(ReadFileText(path), "first\n" + block + "second\n" + block);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(IbStageTimesTest, AFileThatCannotBeWrittenIsReported) {
  TempDir dir;
  ScopedEnv env("BEAMORA_STAGE_TIMES", (dir.path() / "missing" / "stages").string());
  IbStageTimes times;
  times.Begin();
  EXPECT_EQ(times.Write("nothing noted"), 0);  // nothing to write: nothing opened
  times.Note(IbStageTimes::kSend, 1, 2);
  EXPECT_EQ(times.Write("noted"), beamora::base::kErrorFileNotFound);
}

}  // namespace
