#pragma once
// The message queue of a thread: posting and sending, retrieval, timers and paint requests.
//
// Every thread that owns a window or calls PeekMessage/GetMessage has one queue. Retrieval
// order is: sent messages from other threads (served inside the retrieving call, never
// returned), posted messages in order, WM_QUIT, then WM_PAINT for windows marked invalid, then
// WM_TIMER for a due timer. WM_PAINT and WM_TIMER are generated when retrieved, so a timer never
// has more than one WM_TIMER pending and a window gets one WM_PAINT however often it was
// invalidated. All times come from the process TickClock.

#include <cstddef>

#include "beamora/ui/Messages.h"
#include "beamora/ui/Types.h"

namespace beamora::ui {

// Most posted messages a queue holds; PostMessage fails beyond it, so a runaway producer cannot
// exhaust memory (the platform the system was written for has the same limit).
inline constexpr size_t kMaxPostedMessages = 10000;

// Queues a message for hwnd's thread; null hwnd posts a thread message to the calling thread.
// Any thread. False for an invalid window or a full queue.
bool PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Queues a message with no window for the thread with that id. False when the thread has no
// queue or its queue is full.
bool PostThreadMessage(DWORD thread_id, UINT message, WPARAM wParam, LPARAM lParam);
// Queues WM_QUIT for the calling thread; it is retrieved once no posted message is left.
void PostQuitMessage(int exit_code);

// On the owning thread: calls the window procedure directly. From another thread: blocks until
// the owner has processed it and returns its result; while blocked, the caller serves messages
// that other threads send to the caller's own windows (two threads sending to each other do not
// deadlock). 0 when the window is invalid or dies (or its thread ends) before the message is
// processed.
LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// hwnd filter: null = any message of the thread, a window = that window's messages only.
// min/max: both 0 = all messages, else the inclusive id range. Never blocks.
bool PeekMessage(MSG* msg, HWND hwnd, UINT min, UINT max, UINT remove_flags);
// Blocks until a message matches; false when it is WM_QUIT (msg->wParam holds the exit code).
bool GetMessage(MSG* msg, HWND hwnd, UINT min, UINT max);
// Blocks until something new reaches the calling thread's queue (or a timer falls due).
void WaitMessage();
// Posts WM_CHAR for a WM_KEYDOWN (WM_SYSCHAR for a WM_SYSKEYDOWN) that makes a character: the
// one the display's layout attached to the key (Input.h), else the key translator's. A character
// beyond the 16-bit range goes as two messages, its UTF-16 surrogate pair. True when it posted.
bool TranslateMessage(const MSG* msg);
// Calls the target window's procedure (owning thread only) or, for WM_TIMER of a timer with a
// callback, the callback. Returns the procedure's result.
LRESULT DispatchMessage(const MSG* msg);

// Maps a WM_KEYDOWN to a character (0 = none). The input layer replaces the default, which
// knows letters, digits, space, tab, return, backspace and escape without shift state.
using KeyTranslator = wchar_t (*)(WPARAM virtual_key, LPARAM key_data);
void SetKeyTranslator(KeyTranslator translator);  // null restores the default

// Window timers are per (hwnd, id); setting an existing one replaces its period and callback
// and restarts it. With a null hwnd a thread timer is made on the calling thread with a new id
// (returned); its WM_TIMER has no window and needs the callback. ms is clamped to 10..2^31-1.
// Returns the id, 0 on failure (invalid window).
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT ms, TIMERPROC callback);
bool KillTimer(HWND hwnd, UINT_PTR id);

// Marks (part of) a visible window as needing paint; null rect = the whole client area.
// WM_PAINT follows until the window is validated (DefWindowProc(WM_PAINT) validates, and a
// WM_PAINT that its handler left unvalidated is validated after dispatch).
bool InvalidateRect(HWND hwnd, const RECT* rect, bool erase);
bool ValidateRect(HWND hwnd, const RECT* rect);
// The pending update rectangle; false when the window needs no paint.
bool GetUpdateRect(HWND hwnd, RECT* rect);
bool UpdateWindow(HWND hwnd);  // sends WM_PAINT at once when the window is invalid

// RedrawWindow flags.
inline constexpr UINT RDW_INVALIDATE = 0x0001;
inline constexpr UINT RDW_ERASE = 0x0004;
inline constexpr UINT RDW_ALLCHILDREN = 0x0080;
inline constexpr UINT RDW_UPDATENOW = 0x0100;
inline constexpr UINT RDW_FRAME = 0x0400;
// RDW_INVALIDATE marks rect (null: the client area) for paint, with RDW_ALLCHILDREN also every
// descendant's whole client area; RDW_UPDATENOW then paints them at once. Windows have no frame
// here, so RDW_FRAME adds nothing.
bool RedrawWindow(HWND hwnd, const RECT* rect, UINT flags);

// True when the calling thread has a message queue (the pumps do nothing without one).
bool HasMessageQueue();
// Gives the calling thread its queue now (as PeekMessage would).
void EnsureMessageQueue();

}  // namespace beamora::ui
