// A second process for the cross-process registry tests: publishes one top-level window of the
// class and title given on its command line, prints "ready <pid>" and then one line
// "message <name or number> <wParam> <lParam>" per message it gets from WM_USER on; ends on the
// registered message "RegistryPeerQuit" or after 30 s.
#include <unistd.h>

#include <cstdio>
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  alarm(30);  // a test that forgets this process cannot leave it behind for long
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
