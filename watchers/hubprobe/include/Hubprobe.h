#pragma once
// Hubprobe: watches for the media-center window filling its monitor, turns it into a captionless
// window reaching past every screen edge and shows Closetab's close button over it.
//
// The watch step runs every 2000 ms as a thread timer of the thread that called
// Hubprobe_InitalizeAll, inside that thread's message loop (beamora/ui/MessageQueue.h), and
// blocks that thread while it reshapes (at least 1.3 s). Windows are the X display's ($DISPLAY).

extern "C" {
// Clears the seen-full-screen flag and starts the watch timer. 0.
int Hubprobe_InitalizeAll(void);
// Stops the timer and brings the last found window back as a topmost, maximised window with the
// style saved by the last reshape. The previous style when one was set back, else 0. Also run
// when the library is unloaded.
int Hubprobe_ReleaseAll(void);
}
