#pragma once
// Xorg with the dummy driver on a free display number (-displayfd), its files in a folder of its
// own: an X server with virtual outputs (DUMMY0 on with one mode, DUMMY1 and on off), which
// Xvfb lacks, for the extended screen. Root only (Xorg); ends the server it started.

#include <memory>
#include <string>

#include "ChildProgram.h"
#include "TestEnv.h"

namespace beamora::test {

class XorgDummy {
 public:
  // DUMMY0 shows width x height; the screen may grow to four such displays side by side.
  explicit XorgDummy(int width = 1024, int height = 768);
  // False when the driver is not installed, the caller is not root or Xorg did not come up.
  bool ok() const { return !display_.empty(); }
  // ":N".
  const std::string& display() const { return display_; }

 private:
  TempDir dir_;
  std::unique_ptr<ChildProgram> program_;
  std::string display_;
};

}  // namespace beamora::test
