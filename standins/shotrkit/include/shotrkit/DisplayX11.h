#pragma once
// The display backend over RandR: the mode of the primary output (or the first output that has
// a CRTC) of $DISPLAY. Each call opens its own short connection, so the backend may be used
// from any thread while capture runs.
//
// A mode is changed only to one the output lists; the X server cannot change the colour depth
// at run time, so a depth other than the current one fails as a bad mode and changes nothing.

#include <memory>

#include "shotrkit/DisplaySettings.h"

// Null when no display can be opened.
std::unique_ptr<DisplayBackend> MakeRandrDisplayBackend();
