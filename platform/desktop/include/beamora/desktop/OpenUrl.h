#pragma once
// Opens an address or a file in the user's preferred program, as a shell "open" does: through
// xdg-open with the address as one argument (never a shell), started detached so the browser
// outlives the sender.

#include <string>

namespace beamora::desktop {

// 0 when xdg-open was started; kErrorInvalidParameter for an empty address, one that starts
// with '-' (it would read as an option) or that holds a control character; else the negated
// start failure as a positive Win32 number (kErrorFileNotFound when xdg-open is missing).
// What the opened program makes of the address is not waited for.
int OpenUrl(const std::string& url);

}  // namespace beamora::desktop
