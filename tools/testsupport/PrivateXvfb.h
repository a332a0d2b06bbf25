#pragma once
// An Xvfb display of one test alone (a free display number chosen by Xvfb through -displayfd),
// for tests that the shared fixture display would disturb or that need a known picture. DISPLAY
// points at it while the holder lives (the previous value comes back afterwards).

#include <sys/types.h>

#include <optional>
#include <string>

namespace beamora::test {

class PrivateXvfb {
 public:
  // whiteRoot: the root window is plain white (-wr) instead of the grey weave.
  PrivateXvfb(int width, int height, bool whiteRoot = false);
  ~PrivateXvfb();
  PrivateXvfb(const PrivateXvfb&) = delete;
  PrivateXvfb& operator=(const PrivateXvfb&) = delete;

  // False when Xvfb is missing or did not start (the test should skip).
  bool ok() const { return !display_.empty(); }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::optional<std::string> previous_;
};

}  // namespace beamora::test
