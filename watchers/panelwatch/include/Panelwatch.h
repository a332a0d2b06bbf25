#pragma once
// Panelwatch: tells a host when another program takes the display: when the foreground window
// covers its whole monitor (mode 0) or when a full-screen foreground window has one of the
// window classes the host registered (other modes). Reports reach the host's callback on the
// library's watcher thread. The exclusive-mode probe has no counterpart on this system and
// reports that no other program holds exclusive mode, so id 0 is never reported here.

#include <stdint.h>

extern "C" {

// Receives (id, state): id 1 in mode 0, a registered record's id otherwise; state 1 when full
// screen starts, 0 when it ends. Called on the watcher thread.
typedef void (*MonitorCallback)(int32_t id, int32_t state);

// A window class the host watches for in modes other than 0 (264 bytes).
struct MonitorWindowClass {
  int32_t id;            // 1 to 0x7FFFFFFF
  char class_name[260];  // zero-terminated, compared ignoring letter case
};

// Registers the callback (when none is) and starts the watcher; 0.
int MonitorStart(MonitorCallback callback);
// 0 when callback was the registered one (it is cleared, the watcher idles), -1 otherwise.
int MonitorStop(MonitorCallback callback);
// Poll interval in ms (kept within 20..5000) and mode. 0.
int MonitorSetOptions(int interval_ms, int mode);
// 0 added; -1 the mode is 0; -2 null or fewer than 264 readable bytes; -3 id below 1.
int MonitorAddWindowClass(const struct MonitorWindowClass* record);
// Reopens Explorer windows on their folders: 0, or -1 when the system is not a Windows Vista or
// later workstation. No window here is an Explorer window, so nothing is reopened.
int ReopenExplorerWindows(void);
// Non-zero: sets the photo gallery's slideshow score "WinSATSCore" to 0 (when its key exists);
// 0: puts back the value found when the watcher started, or deletes it when there was none.
// The registry result (0 success).
int SetSlideshowWinSAT(int flag);
// Asks every photo-viewer window ("Photo_Lightweight_Viewer") to close: 0, or -1 when the
// system is not a Windows Vista or later workstation.
int ClosePhotoViewerWindows(void);

}  // extern "C"
