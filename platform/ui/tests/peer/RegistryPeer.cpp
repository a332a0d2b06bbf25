// A second process for the cross-process registry tests: publishes one top-level window of the
// class and title given on its command line, prints "ready <pid>" and then one line
// "message <name or number> <wParam> <lParam>" per message it gets from WM_USER on; ends on the
// registered message "RegistryPeerQuit" or after 30 s.
// With "--post <title>" instead it plays the other side: finds the window titled <title>, posts
// it WM_GETTEXT and WM_SETTEXT the way a careless program would (pointers of this process),
// then WM_USER + 3, prints "posted <what> <0|1>" for each and ends.
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "beamora/base/Text.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/RegisteredMessages.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowRegistry.h"

namespace ui = beamora::ui;

namespace {

ui::LRESULT PeerProc(ui::HWND hwnd, ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
  if (message >= ui::WM_USER) {
    const std::wstring name = ui::GetRegisteredMessageName(message);
    const std::string shown =
        name.empty() ? std::to_string(message) : beamora::base::WideToUtf8(name);
    std::printf("message %s %llu %lld\n", shown.c_str(), static_cast<unsigned long long>(wParam),
                static_cast<long long>(lParam));
    std::fflush(stdout);
    if (name == L"RegistryPeerQuit") ui::PostQuitMessage(0);
    return 0;
  }
  return ui::DefWindowProc(hwnd, message, wParam, lParam);
}

int PostToTitle(const char* title) {
  const std::optional<ui::RemoteWindow> window =
      ui::WindowRegistry::FindWindow(L"", beamora::base::Utf8ToWide(title));
  if (!window) return 5;
  wchar_t buffer[64] = L"untouched";
  static const wchar_t kText[] = L"Set by the peer \u00e9";
  const auto post = [&](const char* what, ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
    const bool ok = ui::WindowRegistry::PostMessage(*window, message, wParam, lParam);
    std::printf("posted %s %d\n", what, ok ? 1 : 0);
    std::fflush(stdout);
  };
  post("gettext", ui::WM_GETTEXT, 64, reinterpret_cast<ui::LPARAM>(buffer));
  post("settext", ui::WM_SETTEXT, 0, reinterpret_cast<ui::LPARAM>(kText));
  post("user", ui::WM_USER + 3, 0, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  alarm(30);  // a test that forgets this process cannot leave it behind for long
  if (argc == 3 && std::string(argv[1]) == "--post") return PostToTitle(argv[2]);
  if (argc != 3) return 2;
  ui::RegisterWindowMessage(L"RegistryPeerQuit");
  ui::WNDCLASS wc;
  wc.lpfnWndProc = PeerProc;
  wc.lpszClassName = beamora::base::Utf8ToWide(argv[1]);
  if (!ui::RegisterClass(wc)) return 3;
  ui::HWND hwnd = ui::CreateWindowEx(0, wc.lpszClassName, beamora::base::Utf8ToWide(argv[2]), 0, 0,
                                     0, 0, 0, nullptr, 0, nullptr);
  if (hwnd == nullptr || ui::WindowRegistry::Publish() != 0) return 4;
  std::printf("ready %d\n", static_cast<int>(getpid()));
  std::fflush(stdout);
  ui::MSG msg;
  while (ui::GetMessage(&msg, nullptr, 0, 0)) ui::DispatchMessage(&msg);
  ui::WindowRegistry::Withdraw();
  ui::DestroyWindow(hwnd);
  return 0;
}
