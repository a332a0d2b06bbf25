// Any bytes as a request packet of another process to the window registry, served as the
// listener serves them, against one top-level window of this process (a post packet whose
// second byte is even is aimed at it). Whatever arrives, the reply is well formed, and what
// reaches the window carries no pointer it could follow: the window's messages are dispatched
// to the default procedure, which would read or write through one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "WindowRegistryServe.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"

namespace ui = beamora::ui;

namespace {

ui::HWND Target() {
  static const ui::HWND hwnd = [] {
    ui::WNDCLASS wc;
    wc.lpfnWndProc = ui::DefWindowProc;
    wc.lpszClassName = L"RegistryFuzzTarget";
    ui::RegisterClass(wc);
    return ui::CreateWindowEx(0, wc.lpszClassName, L"Target", 0, 0, 0, 10, 10, nullptr, 0, nullptr);
  }();
  return hwnd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ui::HWND target = Target();
  if (target == nullptr) std::abort();
  std::vector<char> packet(data, data + size);
  if (size >= 9 && data[0] == 'P' && data[1] % 2 == 0) {
    const uint64_t handle = reinterpret_cast<uintptr_t>(target);
    std::memcpy(packet.data() + 1, &handle, sizeof handle);
  }
  const std::vector<char> reply =
      ui::detail::ServeRegistryRequest(packet.data(), packet.size(), 4242);
  if (size > 0 && (data[0] == 'F' || data[0] == 'P' || data[0] == 'B') && reply.empty()) {
    std::abort();
  }
  ui::MSG msg;
  while (ui::PeekMessage(&msg, nullptr, 0, 0, ui::PM_REMOVE)) {
    // The window must stay: a peer may close it, and then the next input gets a new one.
    if (msg.message == ui::WM_CLOSE) continue;
    ui::DispatchMessage(&msg);
  }
  return 0;
}
