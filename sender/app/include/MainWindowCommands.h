#pragma once
// The main window's private WM_COMMAND ids and the numbers that go with its start and its exit,
// and which of them another process may send it.

#include <sys/types.h>

#include <cstdint>

namespace beamora::sender {

// Another process of the sender asks the window to show the auto-reconnect (with lParam
// kShowAutoReconnectParam).
inline constexpr unsigned kShowAutoReconnect = 10296;
inline constexpr intptr_t kShowAutoReconnectParam = 10297;
// The Wi-Fi join's result (lParam); the connect goes on.
inline constexpr unsigned kWifiNotice = 50000;
// The session ends under the sender (a termination signal): the exit runs without asking. Only
// this process posts it.
inline constexpr unsigned kEndSession = 50013;
// The command hand-over has notes for the window (CommandHandOver::TakeNotes). Only this
// process posts it.
inline constexpr unsigned kHandOverNotice = 50014;
// While the audio switch holds the exit off, an ended session tries again this often (and so
// does an exit handed over by a second start).
inline constexpr unsigned kEndSessionRetryMs = 100;
// Sent to the common helper's window as the sender exits.
inline constexpr unsigned kPlivonCommonExit = 10289;
// The mixer helper puts back the recording line it switched.
inline constexpr unsigned kMixerControllerRestore = 1034;
inline constexpr wchar_t kMixerControllerTitle[] = L"MixerController";
// The search for receivers starts this long after the window is up.
inline constexpr unsigned kStartupSearchMs = 200;
// The destructor waits at most this long for a busy client before it stops it all the same.
inline constexpr uint32_t kMostBusyWaitMs = 5000;

// Whether a message of process sender may reach the main window of process self: its own
// process anything; another only WM_COMMAND 10291 (read the command file) and 10296/10297 (show
// the auto-reconnect), WM_CLOSE and WM_SYSCOMMAND SC_RESTORE.
bool MainWindowAcceptsFrom(pid_t sender, pid_t self, unsigned message, uintptr_t wParam,
                           intptr_t lParam);

}  // namespace beamora::sender
