#pragma once
// Rygel's playbin renderer as a real peer: alone on the loopback of a test namespace, with a
// private home and a configuration that turns every other plugin off.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "NetnsPair.h"
#include "beamora/base/Process.h"

namespace castlink::test {

// Lets SSDP's multicast run over the namespace's loopback, where rygel listens. False with the
// reason in *why.
inline bool MulticastOnLoopback(beamora::test::NetnsPair& pair, beamora::test::NetnsSide side,
                                std::string* why) {
  return pair.IpIn(side, {"link", "set", "lo", "multicast", "on"}, why) &&
         pair.IpIn(side, {"route", "add", "224.0.0.0/4", "dev", "lo"}, why);
}

// Writes home/.config/rygel.conf announcing the renderer as title and starts rygel in the
// namespace; display, when not empty, is the X display its video goes to.
inline beamora::base::Process StartRygel(beamora::test::NetnsPair& pair,
                                         beamora::test::NetnsSide side,
                                         const std::filesystem::path& home,
                                         const std::string& title,
                                         const std::string& display = "") {
  const std::filesystem::path config_home = home / ".config";
  std::filesystem::create_directories(config_home);
  const std::string config_path = (config_home / "rygel.conf").string();
  {
    std::ofstream config(config_path);
    config
        << "[general]\nipv6=false\nenable-transcoding=false\n"
           "media-engine=librygel-media-engine-gst.so\ninterface=lo\nport=0\nlog-level=*:3\n"
           "allow-upload=false\nallow-deletion=false\nacl-fallback-policy=true\n"
           "[Playbin]\nenabled=true\ntitle="
        << title
        << "\n[MediaExport]\nenabled=false\n[Tracker]\nenabled=false\n[Tracker3]\nenabled=false\n"
           "[LMS]\nenabled=false\n[External]\nenabled=false\n[MPRIS]\nenabled=false\n"
           "[GstLaunch]\nenabled=false\n";
  }
  std::vector<std::string> argv{"env", "HOME=" + home.string(),
                                "XDG_CONFIG_HOME=" + config_home.string()};
  if (!display.empty()) argv.push_back("DISPLAY=" + display);
  argv.insert(argv.end(), {"rygel", "-c", config_path});
  return beamora::test::NetnsPair::SpawnIn(pair.name(side), argv);
}

}  // namespace castlink::test
