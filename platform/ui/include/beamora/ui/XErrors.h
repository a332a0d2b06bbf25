#pragma once
// X protocol errors kept per connection. Xlib has one error handler for the whole process, shared
// by every X user in it (the window backend, capture, RandR changes, the watchers), and its
// default ends the process. The errors of a connection handed to WatchXErrors are kept here (a
// window may vanish on the server while a request for it is on its way; a mode may be refused);
// errors of every other connection go on to the handler that was there before, so a library
// never takes another's errors or puts back a handler over one installed after it.
//
// A watched connection that breaks (the server went away: the session ended) no longer ends the
// process: Xlib marks it broken and every later call on it does nothing, so the program can wind
// down in order, whichever thread noticed, and other threads' calls on it return as well. A user
// that must hear of the loss sets its own exit handler (XSetIOErrorExitHandler) after
// WatchXErrors; it must return, too, and give back the display lock Xlib took for it
// (XUnlockDisplay) when other threads use the connection. A broken watched connection is still
// closed with CloseWatchedXDisplay.
//
// Part of beamora_xwait. Any thread.

#include <X11/Xlib.h>

namespace beamora::ui {

// Starts keeping the connection's errors and lets it break without ending the process; the
// first call installs the handlers.
void WatchXErrors(Display* display);
// Stops keeping them; errors the connection still reports go to the previous handler.
void ForgetXErrors(Display* display);
// Closes a watched connection and forgets it as one step: errors its closing reports are still
// kept, and a new connection at the same address cannot be taken for it.
void CloseWatchedXDisplay(Display* display);

// The code of the first error since the last call (or since WatchXErrors), 0 for none; the next
// call starts afresh. Only what Xlib has read: XSync first to include every request sent.
int TakeXError(Display* display);
// How many errors the connection had since WatchXErrors.
unsigned long XErrorCount(Display* display);

}  // namespace beamora::ui
