/*
 * Checks that ProcessName and FindProcessesByName use a process's whole program file name, past
 * the kernel's 15-character command name. By default the match is exact in letter case, and with
 * the second argument true it ignores case. A shorter name does not match. The name stays the same
 * after the program file is deleted, and it is gone once the process has been killed and reaped.
 */
#include "beamora/base/ProcessList.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "TestEnv.h"
#include "beamora/base/Process.h"

namespace beamora::base {
namespace {

// Returns true when any entry in the list carries the given pid.
bool Has(const std::vector<ProcessEntry>& list, pid_t pid) {
  return std::any_of(list.begin(), list.end(), [&](const ProcessEntry& e) { return e.pid == pid; });
}

TEST(ProcessListTest, FindsAProgramByItsWholeFileName) {
  // Longer than the kernel's 15-character command name, with a space.
  test::TempDir dir;
  const std::filesystem::path program = dir.path() / "Tuneset Sleeper.bin";
  // Copying an existing program under a new name gives a process whose only distinguishing mark is
  // that file name.
  std::filesystem::copy_file("/bin/sleep", program);
  Process sleeper = Process::Spawn({program.string(), "60"});
  ASSERT_TRUE(sleeper.running());

  EXPECT_EQ(ProcessName(sleeper.pid()), "Tuneset Sleeper.bin");
  EXPECT_TRUE(Has(FindProcessesByName("Tuneset Sleeper.bin"), sleeper.pid()));
  EXPECT_FALSE(Has(FindProcessesByName("tuneset sleeper.BIN"), sleeper.pid()));
  EXPECT_TRUE(Has(FindProcessesByName("tuneset sleeper.BIN", true), sleeper.pid()));
  // The name without ".bin" does not match, so only the whole file name counts.
  EXPECT_FALSE(Has(FindProcessesByName("Tuneset Sleeper"), sleeper.pid()));
  EXPECT_TRUE(Has(ListProcesses(), getpid()));

  // A program removed while it runs keeps its name.
  std::filesystem::remove(program);
  EXPECT_EQ(ProcessName(sleeper.pid()), "Tuneset Sleeper.bin");

  sleeper.Kill();
  // Waiting reaps the child, so afterwards it is neither found by name nor given a name for its
  // old pid.
  sleeper.Wait();
  EXPECT_TRUE(FindProcessesByName("Tuneset Sleeper.bin").empty());
  EXPECT_EQ(ProcessName(sleeper.pid()), "");
}

}  // namespace
}  // namespace beamora::base
