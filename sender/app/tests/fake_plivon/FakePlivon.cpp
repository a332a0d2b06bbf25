// A stand-in of the program that owns the "Plivon" windows: one window titled "Plivon" and as
// many titled "Plivon_common" as its argument says, all of class "Plivon", reachable from other
// processes; with a second argument "mixer" also one titled "MixerController". Prints "ready" once
// they can be found, then one line per message they get: "close <title>" for WM_CLOSE (the window
// then goes) and "command <title> <wParam>".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowRegistry.h"

namespace ui = beamora::ui;

namespace {

std::string Title(ui::HWND hwnd) {
  const std::wstring title = ui::GetWindowText(hwnd);
  return std::string(title.begin(), title.end());
}

ui::LRESULT Proc(ui::HWND hwnd, ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
  if (message == ui::WM_CLOSE) {
    std::printf("close %s\n", Title(hwnd).c_str());
    std::fflush(stdout);
  } else if (message == ui::WM_COMMAND) {
    std::printf("command %s %lu\n", Title(hwnd).c_str(), static_cast<unsigned long>(wParam));
    std::fflush(stdout);
    return 0;
  }
  return ui::DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  const int commons = argc > 1 ? std::atoi(argv[1]) : 0;
  ui::WNDCLASS wc;
  wc.lpfnWndProc = &Proc;
  wc.lpszClassName = L"Plivon";
  ui::RegisterClass(wc);
  ui::CreateWindowEx(0, L"Plivon", L"Plivon", ui::WS_POPUP, 0, 0, 10, 10, nullptr, 0, nullptr);
  for (int i = 0; i < commons; ++i) {
    ui::CreateWindowEx(0, L"Plivon", L"Plivon_common", ui::WS_POPUP, 0, 0, 10, 10, nullptr, 0,
                       nullptr);
  }
  if (argc > 2 && std::string(argv[2]) == "mixer") {
    ui::CreateWindowEx(0, L"Plivon", L"MixerController", ui::WS_POPUP, 0, 0, 10, 10, nullptr, 0,
                       nullptr);
  }
  if (ui::WindowRegistry::Publish() != 0) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  ui::MSG msg;
  while (ui::GetMessage(&msg, nullptr, 0, 0)) ui::DispatchMessage(&msg);
  return 0;
}
