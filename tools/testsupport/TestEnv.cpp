/*
 * Helpers for where tests run and what they may touch. They take the source and build folders from
 * environment variables with fallbacks, read whole files, and create a temporary folder removed
 * with its contents. A scoped environment variable is provided, along with checks that return skip
 * reasons when an X display, root rights or the ip tool are missing.
 */
#include "TestEnv.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace beamora::test {

namespace {
std::filesystem::path FromEnv(const char* name, const std::filesystem::path& fallback) {
  const char* value = getenv(name);
  // An unset variable and an empty one both give the fallback.
  return value && *value ? std::filesystem::path(value) : fallback;
}
}  // namespace

std::filesystem::path SourceDir() {
  return FromEnv("BEAMORA_SOURCE_DIR", std::filesystem::current_path());
}

std::filesystem::path BinaryDir() {
  // Test programs live in <build>/tests.
  return FromEnv("BEAMORA_BINARY_DIR",
                 std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path());
}

std::string ReadFileText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // A file that cannot be opened gives an empty string, the same as an empty file.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "beamora-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so the buffer must be writable; afterwards it
  // holds the created path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Errors are ignored so that the destructor never throws; a folder that cannot be removed stays
  // behind.
  std::filesystem::remove_all(path_, ignored);
}

bool UseXvfbDisplay(std::string* why) {
  const char* file = getenv("BEAMORA_XVFB_DISPLAY_FILE");
  if (!file) {
    *why = "not run under CTest's xvfb fixture (BEAMORA_XVFB_DISPLAY_FILE unset)";
    return false;
  }
  std::ifstream in(file);
  std::string display;
  // Only the first whitespace-separated word of the file is used, such as ":99".
  if (!(in >> display) || display.empty()) {
    *why = "no Xvfb display: Xvfb is not installed or did not start";
    return false;
  }
  setenv("DISPLAY", display.c_str(), 1);
  return true;
}

bool CanUseNetns(std::string* why) {
  if (geteuid() != 0) {
    *why = "network namespaces need root";
    return false;
  }
  // Finding the tool in any one of the three usual locations is enough.
  if (access("/usr/sbin/ip", X_OK) != 0 && access("/sbin/ip", X_OK) != 0 &&
      access("/usr/bin/ip", X_OK) != 0) {
    *why = "the ip tool (iproute2) is not installed";
    return false;
  }
  return true;
}

// name_ keeps the caller's pointer, so the name must outlive this object.
ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  // The old value is copied before setenv can change the storage that getenv's pointer refers to.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  // A variable that was unset before is unset again, not set to empty.
  if (old_) {
    setenv(name_, old_->c_str(), 1);
  } else {
    unsetenv(name_);
  }
}

}  // namespace beamora::test
