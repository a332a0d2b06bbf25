// The x11 tests' CTest fixture (tools/testsupport/xvfb-fixture): a second start, as
// ctest --repeat runs it without the stop between, ends the server the first one left running,
// and stop ends the one that runs.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "TestEnv.h"

namespace {

namespace fs = std::filesystem;

int Fixture(const std::string& command, const fs::path& file) {
  const std::string line =
      (beamora::test::SourceDir() / "tools" / "testsupport" / "xvfb-fixture").string() + " " +
      command + " " + file.string() + " >/dev/null 2>&1";
  return std::system(line.c_str());
}

std::string Pid(const fs::path& file) {
  std::string pid;
  std::getline(std::ifstream(file.string() + ".pid"), pid);
  return pid;
}

// Whether pid is an Xvfb that runs (not yet ended) after a few seconds' grace.
bool XvfbRuns(const std::string& pid) {
  std::string comm;
  std::getline(std::ifstream("/proc/" + pid + "/comm"), comm);
  if (comm != "Xvfb") return false;
  std::string stat;
  std::getline(std::ifstream("/proc/" + pid + "/stat"), stat);
  const size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'Z';
}

TEST(XvfbFixtureTest, RepeatedStartLeavesOneServer) {
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0) GTEST_SKIP() << "no Xvfb";
  beamora::test::TempDir dir;
  const fs::path file = dir.path() / "xvfb.display";
  ASSERT_EQ(Fixture("start", file), 0);
  const std::string first = Pid(file);
  ASSERT_TRUE(XvfbRuns(first)) << first;
  ASSERT_EQ(Fixture("start", file), 0);
  const std::string second = Pid(file);
  ASSERT_NE(second, first);
  // The fixture's own shell started both servers, so once it has ended they are init's to reap:
  // a zombie counts as ended.
  EXPECT_FALSE(XvfbRuns(first)) << "the first Xvfb still runs";
  EXPECT_TRUE(XvfbRuns(second));
  ASSERT_EQ(Fixture("stop", file), 0);
  EXPECT_FALSE(XvfbRuns(second)) << "stop left the Xvfb running";
  EXPECT_FALSE(fs::exists(file));
}

}  // namespace
