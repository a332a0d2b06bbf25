#include "beamora/ui/RemoteWindows.h"

#include "RegistryWire.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Messages.h"

namespace beamora::ui {

std::optional<RemoteWindow> RemoteWindows::Find(std::wstring_view class_name,
                                                std::wstring_view title) {
  const auto found =
      wire::FindInOtherProcesses(base::WideToUtf8(class_name), base::WideToUtf8(title));
  if (!found) return std::nullopt;
  return RemoteWindow{found->first, found->second};
}

bool RemoteWindows::Post(const RemoteWindow& window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Its text would travel in the packet, which only the toolkit's side fills.
  if (message == WM_SETTEXT) return false;
  return wire::PostToProcess(window.pid, window.handle, message, wParam, lParam, {}, {});
}

}  // namespace beamora::ui
