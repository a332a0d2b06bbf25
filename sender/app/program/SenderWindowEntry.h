#pragma once
// The one entry of the main window's part of the program (libbeamora_sender_window.so), which
// beamora-sender loads when its start becomes the running sender.

namespace beamora::sender {

inline constexpr char kSenderWindowLibrary[] = "libbeamora_sender_window.so";
inline constexpr char kSenderWindowEntry[] = "BeamoraSenderRunMainWindow";
// Makes the process-wide objects, runs the main window until it is gone, and tears the objects
// down in reverse. False when the main window could not run (no X display, said on standard
// error). readCommandFile: the window reads the command file once it is up.
using SenderWindowRun = bool(bool readCommandFile);

}  // namespace beamora::sender
