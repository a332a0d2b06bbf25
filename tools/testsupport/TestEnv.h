#pragma once
// What a test needs to know about where it runs: the source and build trees, a display for x11
// tests, and whether privileged network tests can run.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace beamora::test {

// The source tree (BEAMORA_SOURCE_DIR, set by CTest) and the build tree.
std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();

// A file's whole content; empty when it cannot be read.
std::string ReadFileText(const std::filesystem::path& file);

// A fresh, empty folder under the system's temporary folder, removed by the destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or, for a null value, clears) an environment variable for one scope and puts back what
// was there before.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Points DISPLAY at the Xvfb display of the "xvfb" CTest fixture. False, with the reason in
// *why, when there is no display to use.
bool UseXvfbDisplay(std::string* why);

// True when the process may create network namespaces (root and the "ip" tool present).
bool CanUseNetns(std::string* why);

}  // namespace beamora::test

// Skips the current test with the reason when no X display can be had.
#define BEAMORA_REQUIRE_DISPLAY()                                                      \
  do {                                                                                 \
    std::string beamora_why_;                                                          \
    if (!::beamora::test::UseXvfbDisplay(&beamora_why_)) GTEST_SKIP() << beamora_why_; \
  } while (0)

// Skips the current test with the reason when network namespaces cannot be created.
#define BEAMORA_REQUIRE_NETNS()                                                     \
  do {                                                                              \
    std::string beamora_why_;                                                       \
    if (!::beamora::test::CanUseNetns(&beamora_why_)) GTEST_SKIP() << beamora_why_; \
  } while (0)
