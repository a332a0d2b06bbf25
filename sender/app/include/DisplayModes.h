#pragma once
// The landscape display modes the resolution choices offer: every mode of the first attached
// display (the primary RandR output, else the first one with a CRTC) whose height is below its
// width, each size once, in order. Read once at start-up. GUI thread.

#include <set>
#include <utility>
#include <vector>

using DisplaySize = std::pair<int, int>;  // width, height

// The sizes of modes that are landscape.
std::set<DisplaySize> LandscapeModes(const std::vector<DisplaySize>& modes);

// The modes of the first attached display, as the display server lists them; empty without a
// display (DISPLAY unset or unreachable) or without RandR.
std::vector<DisplaySize> AttachedDisplayModes();
