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
// Only posted messages that carry no pointer cross a process: the application's own numbers
// (WM_USER and above, to a window that is not one of the platform's controls or menus), WM_CLOSE,
// WM_COMMAND without a control handle (lParam 0) and WM_SYSCOMMAND SC_RESTORE; wParam and lParam
// arrive as numbers. WM_SETTEXT travels as text in the packet and its copy in the receiving
// process is handed to the window's thread (served like a sent message, so ahead of posted ones).
// Anything else (WM_GETTEXT and every other message whose lParam is a pointer) is refused and
// logged on standard error. A registered message (RegisteredMessages.h) travels by name and
// arrives under the receiving process's number for it. The receiving process learns the
// sender's process id from the kernel, and a window's sender filter may refuse by it.
//
// Threads: any thread.

#include <sys/types.h>

#include <cstdint>
#include <functional>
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

  // Whether a message of another process may reach a window: sender is that process's id (as
  // the kernel tells it), message the number here with its parameters (so a window can take
  // some of its WM_COMMAND ids from others and not the rest). Called on the listener thread.
  using SenderFilter =
      std::function<bool(pid_t sender, UINT message, WPARAM wParam, LPARAM lParam)>;
  // Gives window a filter (an empty one removes it); it lasts as long as the window. A message
  // the filter refuses is dropped, and the sender's PostMessage returns false.
  static void SetSenderFilter(HWND window, SenderFilter filter);
};

}  // namespace beamora::ui
