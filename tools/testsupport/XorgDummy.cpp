/*
 * Starts Xorg with the dummy video driver from a configuration written into the object's temporary
 * folder, giving tests an X server with a chosen mode. The constructor checks for the driver and
 * for root, derives a 60 Hz mode line from the size, spawns Xorg with -displayfd 1 and takes the
 * number it prints within 30 s. On any failure display_ stays empty, which is what ok() reports.
 */
#include "XorgDummy.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

namespace beamora::test {

XorgDummy::XorgDummy(int width, int height) {
  // Returns with display_ empty, so ok() is false, when the driver module cannot be read or the
  // process is not running as root.
  if (::access("/usr/lib/xorg/modules/drivers/dummy_drv.so", R_OK) != 0 || ::geteuid() != 0) return;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  // A mode line of the size at 60 Hz with the classic (not reduced) blanking, which the dummy
  // monitor takes.
  const int htotal = width + 320, vtotal = height + 38;
  // Pixel clock in MHz. For 1024x768: htotal 1344, vtotal 806, and 1344 x 806 x 60 / 1e6 =
  // 64.99584.
  const double clock = htotal * vtotal * 60 / 1e6;
  const auto conf = dir_.path() / "dummy.conf";
  // Horizontal sync starts 24 pixels past the visible width and lasts 136; vertical sync starts 3
  // lines past and lasts 6. Virtual is four widths wide, so the screen can hold up to four such
  // outputs side by side.
  std::ofstream(conf) << "Section \"Device\"\n Identifier \"d\"\n Driver \"dummy\"\n"
                         " VideoRam 64000\nEndSection\n"
                         "Section \"Monitor\"\n Identifier \"m\"\n HorizSync 5.0-1000.0\n"
                         " VertRefresh 5.0-200.0\n Modeline \""
                      << size << "\" " << clock << " " << width << " " << width + 24 << " "
                      << width + 160 << " " << htotal << " " << height << " " << height + 3 << " "
                      << height + 9 << " " << vtotal
                      << " -hsync -vsync\nEndSection\n"
                         "Section \"Screen\"\n Identifier \"s\"\n Device \"d\"\n Monitor \"m\"\n"
                         " DefaultDepth 24\n SubSection \"Display\"\n  Depth 24\n"
                         "  Modes \""
                      << size << "\"\n  Virtual " << 4 * width << " " << height
                      << "\n EndSubSection\nEndSection\n";
  // An empty folder given as -configdir, so Xorg reads only the configuration written above.
  std::filesystem::create_directory(dir_.path() / "conf.d");
  program_ = std::make_unique<ChildProgram>(std::vector<std::string>{
      "Xorg", "-displayfd", "1", "-config", conf.string(), "-configdir",
      (dir_.path() / "conf.d").string(), "-logfile", (dir_.path() / "Xorg.log").string(),
      "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts"});
  if (!program_->started()) return;
  // A missing or empty line within 30 s leaves display_ empty.
  if (auto number = program_->WaitLine("", std::chrono::seconds(30)); number && !number->empty())
    display_ = ":" + *number;
}

}  // namespace beamora::test
