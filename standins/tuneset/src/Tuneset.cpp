// Shows the "Cardpicker" window, records its start and the commands it gets, and ends after
// the apply command (or when nobody talks to it).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowRegistry.h"

namespace ui = beamora::ui;

namespace {

// WM_COMMAND with this wParam closes the window. Every other command is only recorded.
constexpr ui::WPARAM kApply = 1032;
constexpr ui::UINT_PTR kIdleTimer = 1;
constexpr ui::UINT kIdleMs = 30000;

void Record(const std::string& line) {
  const char* file = std::getenv("TUNESET_RECORD");
  // Recording is off when TUNESET_RECORD is unset or empty. The file is reopened in append mode on
  // each call, and created with mode 0600 if it is missing.
  if (file == nullptr || *file == '\0') return;
  const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = "Tuneset " + line + "\n";
  // One write, so lines of programs recording into the same file never mix.
  const ssize_t written = write(fd, text.data(), text.size());
  (void)written;
  close(fd);
}

ui::LRESULT Proc(ui::HWND hwnd, ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
  if (message == ui::WM_COMMAND) {
    Record("command " + std::to_string(wParam));
    if (wParam == kApply) ui::DestroyWindow(hwnd);
    return 0;
  }
  if (message == ui::WM_TIMER && wParam == kIdleTimer) {
    ui::DestroyWindow(hwnd);
    return 0;
  }
  // Both the apply path and the timer path reach here through DestroyWindow. The quit message then
  // makes GetMessage in main return false.
  if (message == ui::WM_DESTROY) {
    ui::PostQuitMessage(0);
    return 0;
  }
  return ui::DefWindowProc(hwnd, message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  std::string start = "start";
  // The arguments follow "start" on one record line, each one after a tab.
  for (int i = 1; i < argc; ++i) start += std::string("\t") + argv[i];
  Record(start);
  ui::WNDCLASS wc;
  wc.lpfnWndProc = &Proc;
  wc.lpszClassName = L"Cardpicker";
  ui::RegisterClass(wc);
  const ui::HWND window = ui::CreateWindowEx(0, L"Cardpicker", L"Cardpicker", ui::WS_POPUP, 0, 0,
                                             10, 10, nullptr, 0, nullptr);
  // On failure the program exits with 1 and never records "ready". So "ready" in the record means
  // the window exists and Publish succeeded.
  if (window == nullptr || ui::WindowRegistry::Publish() != 0) return 1;
  // The timer is set once here and Proc never resets it, so it fires 30 s after start.
  ui::SetTimer(window, kIdleTimer, kIdleMs, nullptr);
  Record("ready");
  ui::MSG msg;
  while (ui::GetMessage(&msg, nullptr, 0, 0)) ui::DispatchMessage(&msg);
  ui::WindowRegistry::Withdraw();
  return 0;
}
