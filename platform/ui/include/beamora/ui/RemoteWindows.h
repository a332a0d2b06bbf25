#pragma once
// The asking half of the cross-process window registry (WindowRegistry.h) on its own: finding a
// top-level window of another process of this user and posting it a plain message, without the
// toolkit. A program that only hands something to a running instance links this
// (beamora_remote_windows) and spares itself the toolkit's libraries.
//
// Only other processes are searched (this one publishes no windows). Post carries a number and
// two integers: WM_CLOSE, WM_COMMAND without a control handle, WM_SYSCOMMAND SC_RESTORE and the
// application's own numbers; a message with text or a registered name goes through
// WindowRegistry.
//
// Threads: any thread.

#include <optional>
#include <string_view>

#include "beamora/ui/Types.h"
#include "beamora/ui/WindowRegistry.h"

namespace beamora::ui {

class RemoteWindows {
 public:
  // The first top-level window of another publishing process with that class and/or title (an
  // empty view matches any).
  static std::optional<RemoteWindow> Find(std::wstring_view class_name, std::wstring_view title);
  // Posts to window. False when the process or window is gone or the window refused it.
  static bool Post(const RemoteWindow& window, UINT message, WPARAM wParam, LPARAM lParam);
};

}  // namespace beamora::ui
