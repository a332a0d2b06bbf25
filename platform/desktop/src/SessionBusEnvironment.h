#pragma once
// What a desktop program started from here is told of the session bus.

#include <string>
#include <vector>

namespace beamora::desktop {

// The environment entries (SpawnOptions::environment) of a desktop program the sender starts:
// none when a session bus answers. Without one, GLib in the program (xdg-open's gio, zenity, the
// browser) would start a bus of its own through dbus-launch's autolaunch, and the accessibility
// bus and dconf's service would come up on it; all of them would outlive the program and the
// sender. Told that there is no bus, no accessibility bridge and no settings service, the program
// starts nothing but what it is asked to.
std::vector<std::string> SessionBusEnvironment();

}  // namespace beamora::desktop
