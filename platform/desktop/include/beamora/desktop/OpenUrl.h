#pragma once
// Opens an address or a file in the user's preferred program, as a shell "open" does: through
// xdg-open with the address as one argument (never a shell), started detached so the browser
// outlives the sender. Without a session bus it runs without one, as the file chooser's zenity
// does, so that nothing but the browser (no bus of GLib's own) outlives the sender.

#include <cstdint>
#include <functional>
#include <string>

namespace beamora::desktop {

// 0 when xdg-open was started; kErrorInvalidParameter for an empty address, one that starts
// with '-' (it would read as an option) or that holds a control character; else the negated
// start failure as a positive Win32 number (kErrorFileNotFound when xdg-open is missing).
// What the opened program makes of the address is not waited for.
int OpenUrl(const std::string& url);

// As OpenUrl, and then waits until xdg-open ends or wait_ms pass, running idle (when given)
// between waits of at most 50 ms: kErrorNoAssociation when xdg-open ended with a failure meanwhile
// (no program took the address: there is no browser), 0 when it ended well or still runs (it may
// wait for the browser it started, which outlives the sender either way).
int OpenUrlChecked(const std::string& url, uint32_t wait_ms, const std::function<void()>& idle);

}  // namespace beamora::desktop
