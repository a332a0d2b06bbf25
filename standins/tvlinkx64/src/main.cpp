// Tvlinkx64 stand-in: the outside screen-to-video encoder program. Started with seven values
// ("tvlinkx64 x y width height port frameRate bitRate [receiver]", see README.md), it serves
// the X display's picture as H.264 in MPEG-TS over HTTP on the port to the receiver only until
// the registered window
// message "StopTvlink" reaches its hidden window (a broadcast of any program of the user) or it
// is terminated.
#include <arpa/inet.h>

#include <cstdio>
#include <string>

#include "beamora/base/ParseInt.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/RegisteredMessages.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowRegistry.h"
#include "screencast/ScreenStreamServer.h"

namespace ui = beamora::ui;

namespace {

ui::UINT g_stopMessage = 0;

ui::LRESULT TvlinkProc(ui::HWND hwnd, ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) {
  if (message != 0 && message == g_stopMessage) {
    ui::PostQuitMessage(0);
    return 0;
  }
  return ui::DefWindowProc(hwnd, message, wParam, lParam);
}

template <typename T>
bool Parse(const char* text, T min, T max, T* out) {
  const std::optional<T> value = beamora::base::ParseInt<T>(text, min, max);
  if (!value) return false;
  *out = *value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 8 && argc != 9) {
    std::fprintf(stderr, "usage: tvlinkx64 x y width height port frameRate bitRate [receiver]\n");
    return 2;
  }
  int a = 0, b = 0, c = 0, d = 0;
  int port = 0, e = 0, f = 0;
  screencast::StreamSettings settings;
  if (!Parse(argv[1], 0, 65535, &a) || !Parse(argv[2], 0, 65535, &b) ||
      !Parse(argv[3], 0, 65535, &c) || !Parse(argv[4], 0, 65535, &d) ||
      !Parse(argv[5], 1, 65535, &port) || !Parse(argv[6], 0, 255, &e) ||
      !Parse(argv[7], 0, 255, &f) ||
      !screencast::StreamSettings::FromValues(a, b, c, d, static_cast<uint16_t>(port),
                                              static_cast<uint8_t>(e), static_cast<uint8_t>(f),
                                              &settings)) {
    std::fprintf(stderr, "tvlinkx64: a value is out of range\n");
    return 2;
  }
  if (argc == 9) {
    in_addr receiver{};
    if (::inet_pton(AF_INET, argv[8], &receiver) != 1) {
      std::fprintf(stderr, "tvlinkx64: the receiver is not an IPv4 address\n");
      return 2;
    }
    settings.receiver = ntohl(receiver.s_addr);
  }

  g_stopMessage = ui::RegisterWindowMessage(L"StopTvlink");
  ui::WNDCLASS wc;
  wc.lpfnWndProc = TvlinkProc;
  wc.lpszClassName = L"Tvlinkx64";
  ui::HWND hwnd = nullptr;
  if (!ui::RegisterClass(wc) ||
      (hwnd = ui::CreateWindowEx(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, nullptr, 0, nullptr)) ==
          nullptr ||
      ui::WindowRegistry::Publish() != 0) {
    std::fprintf(stderr, "tvlinkx64: cannot receive \"StopTvlink\"\n");
    return 3;
  }
  screencast::ScreenStreamServer server;
  if (const int r = server.Start(settings); r != 0) {
    std::fprintf(stderr, "tvlinkx64: cannot serve on port %d (%d)\n", port, r);
    ui::WindowRegistry::Withdraw();
    return 4;
  }
  ui::MSG msg;
  while (ui::GetMessage(&msg, nullptr, 0, 0)) ui::DispatchMessage(&msg);
  server.Stop();
  ui::WindowRegistry::Withdraw();
  ui::DestroyWindow(hwnd);
  return 0;
}
