#pragma once
// The one way to block on an X connection. XPending sends what is buffered and reads what has
// arrived; only when Xlib's queue is still empty does the thread sleep, in poll on the
// connection's descriptor (and, when given, a wake-up descriptor). Nothing may run between the
// two: XFlush and most requests also read events into Xlib's queue, where poll cannot see them,
// and they would wait there for the next unrelated wake-up. A thread that owns an X connection
// loops: take every queued event (TakeXEvents), then WaitForXEvents; RunXEventLoop is that loop.
//
// Built as the small static library beamora_xwait, so that code outside the window backend
// (the watchers, capture) waits the same way without the whole toolkit.

#include <X11/Xlib.h>

namespace beamora::ui {

enum class XWait {
  kEvents,    // events are queued: take them with XNextEvent
  kTimedOut,  // timeout_ms passed with none
  kWoken,     // the wake-up descriptor is readable; left for its owner to read
  kLost,      // the connection failed (the server went away)
};

// Waits until an event is queued on the display, the wake-up descriptor becomes readable or
// timeout_ms passes (negative: no limit; 0: just look). wake_fd negative: none. Interrupted
// waits go on with the time left. The display's owning thread only.
XWait WaitForXEvents(Display* display, int timeout_ms, int wake_fd = -1);

// Where TakeXEvents looks for events.
enum class XQueue {
  kRead,     // flushes and reads what the server has sent, then takes Xlib's queue
  kAlready,  // only what Xlib's queue holds: for a loop whose next step is the wait (which reads
             // the connection anyway) or that just made a round trip, no socket read is repeated
};

// Hands every event queued on the display to handle(XEvent&), in order; never blocks. Returns
// how many there were. The display's owning thread only.
template <class Handle>
int TakeXEvents(Display* display, Handle&& handle, XQueue from = XQueue::kRead) {
  // The socket is read once: reading it again after every event costs a system call or more
  // each time, and what arrives meanwhile is read by the next look or wait.
  int mode = from == XQueue::kRead ? QueuedAfterFlush : QueuedAlready;
  int taken = 0;
  while (XEventsQueued(display, mode) > 0) {
    mode = QueuedAlready;
    XEvent event;
    XNextEvent(display, &event);
    ++taken;
    handle(event);
  }
  return taken;
}

// The loop of a thread that owns an X connection: takes every queued event to handle(XEvent&),
// then sleeps until more arrive, until the wake-up descriptor becomes readable (kWoken, left
// unread for its owner) or the connection fails (kLost). The connection stays open.
template <class Handle>
XWait RunXEventLoop(Display* display, int wake_fd, Handle&& handle) {
  for (;;) {
    TakeXEvents(display, handle);
    const XWait why = WaitForXEvents(display, -1, wake_fd);
    if (why == XWait::kWoken || why == XWait::kLost) return why;
  }
}

}  // namespace beamora::ui
