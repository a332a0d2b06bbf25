/*
 * Checks the option readers on a built argv: read, raised to the least, defaulted when absent, or
 * exiting with status 2 on a malformed number.
 */
#include "Options.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace beamora::bench {
namespace {

// argv for the words after the program name.
class Args {
 public:
  explicit Args(std::vector<std::string> words) : words_(std::move(words)) {
    // The program name goes in before the pointers are taken, because the insert moves the strings
    // and would leave earlier pointers aimed at moved buffers.
    words_.insert(words_.begin(), "bench");
    for (std::string& w : words_) pointers_.push_back(w.data());
  }
  int argc() const { return static_cast<int>(pointers_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
};

TEST(Options, ReadsRaisesOrFallsBack) {
  Args a({"--cpus", "4", "--rounds", "0", "--seconds", "0.25"});
  EXPECT_EQ(IntOption(a.argc(), a.argv(), "--cpus", 2), 4);
  EXPECT_EQ(IntOption(a.argc(), a.argv(), "--rounds", 15), 1);  // raised to the least
  EXPECT_EQ(IntOption(a.argc(), a.argv(), "--frames", 8), 8);   // absent
  // The fifth argument is the least: 0.25 stays above 0.2, while a least of 0.5 raises it to 0.5.
  EXPECT_EQ(DoubleOption(a.argc(), a.argv(), "--seconds", 2, 0.2), 0.25);
  EXPECT_EQ(DoubleOption(a.argc(), a.argv(), "--seconds", 2, 0.5), 0.5);
  Args last({"--rounds"});  // a name without a value counts as absent
  EXPECT_EQ(IntOption(last.argc(), last.argv(), "--rounds", 3), 3);
}

TEST(OptionsDeathTest, MalformedNumberStopsTheRunWithItsName) {
  // Leading or trailing junk, an empty text, a fraction and a value beyond int's range all count
  // as malformed.
  const char* bad[] = {"x3", "3x", "", "1.5", "99999999999"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    Args a({"--rounds", text});
    EXPECT_EXIT(IntOption(a.argc(), a.argv(), "--rounds", 5), testing::ExitedWithCode(2),
                "--rounds: \".*\" is not a number");
  }
  Args s({"--seconds", "0.2s"});
  EXPECT_EXIT(DoubleOption(s.argc(), s.argv(), "--seconds", 2, 0.2), testing::ExitedWithCode(2),
              "--seconds: \"0.2s\" is not a number");
}

}  // namespace
}  // namespace beamora::bench
