#pragma once
// The test desktop (DesktopPicture) as the background of the X display's root window, so it
// stays on the screen without a client and window manager keeping it there.

#include <string>

// False, with the reason in *error, when the display cannot be opened. The screen's size comes
// back in *width and *height.
namespace beamora::test {

bool PaintRootPicture(int* width, int* height, std::string* error);

}  // namespace beamora::test
