#pragma once
// Top-level windows across the processes of one user: finding a window of another program by
// class or title, posting it a message, and broadcasting a message to every top-level window of
// the user (HWND_BROADCAST).
//
// Each process that publishes its windows listens on one Unix socket named after its process id
// in <runtime folder>/beamora-windows (mode 0700). A socket is used only when it is a socket of
// this user in that folder and the process answering on it runs as this user (SO_PEERCRED);
// another user's socket is skipped and left alone. A socket whose process has died (connection
// refused) is removed. Requests are served on the publishing process's own listener thread, which
// only posts: window procedures still run on their own threads.
//
// Only posted messages cross: wParam and lParam arrive as numbers (never as pointers). A
// registered message (RegisteredMessages.h) travels by name and arrives under the receiving
// process's number for it.
//
// Threads: any thread.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "beamora/ui/Types.h"

namespace beamora::ui {

// A top-level window of some process of this user.
struct RemoteWindow {
  pid_t pid = 0;
  uint64_t handle = 0;  // the window's handle in that process
  friend bool operator==(const RemoteWindow&, const RemoteWindow&) = default;
};

class WindowRegistry {
 public:
  // The socket folder's name under the runtime folder.
  static constexpr char kFolderName[] = "beamora-windows";

  // Makes this process's top-level windows reachable from other processes until Withdraw (or
  // exit). 0, or a Win32 number: kErrorPathNotFound without a usable runtime folder,
  // kErrorAccessDenied when the socket folder is not this user's own. A second call returns 0.
  static int Publish();
  // Stops serving and removes this process's socket.
  static void Withdraw();
  // The folder holding the sockets (empty when there is no usable runtime folder).
  static std::string Folder();

  // The first top-level window with that class and/or title (an empty view matches any): this
  // process's windows first, then those of the other publishing processes.
  static std::optional<RemoteWindow> FindWindow(std::wstring_view class_name,
                                                std::wstring_view title);
  // Posts to window (in this process or another). False when the process or window is gone.
  static bool PostMessage(const RemoteWindow& window, UINT message, WPARAM wParam, LPARAM lParam);
  // Posts to every top-level window of this process and of every other publishing process of
  // this user. The number of processes reached (this one included).
  static int BroadcastMessage(UINT message, WPARAM wParam, LPARAM lParam);
};

}  // namespace beamora::ui
