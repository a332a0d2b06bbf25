// ui-gallery: opens every standard control and a skinned sample window, on an X display when
// one can be opened (else on a headless screen, written to the PNG path given with --png).

#include <cstring>
#include <iostream>
#include <memory>
#include <string>

#include "Gallery.h"
#include "GallerySkinnedList.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/HeadlessScreen.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/ModalLoop.h"
#include "beamora/ui/WindowBackend.h"

int main(int argc, char** argv) {
  using namespace beamora;
  std::string png;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc) {
      png = argv[++i];
    } else {
      std::cerr << "usage: ui-gallery [--png FILE]\n"
                   "  on an X display: shows the gallery until its windows are closed\n"
                   "  without one: draws it on a headless screen and writes FILE\n";
      return 2;
    }
  }
  std::unique_ptr<ui::WindowBackend> backend = ui::OpenDisplayBackend(1280, 1024);
  ui::SetWindowBackend(backend.get());
  auto* headless = dynamic_cast<ui::HeadlessScreen*>(backend.get());
  if (headless && png.empty()) {
    std::cerr << "ui-gallery: no X display; give --png FILE to draw it headless\n";
    return 2;
  }
  {
    gallery::ControlsWindow controls;
    gallery::SkinnedWindow skinned;
    gallery::SkinnedListWindow skinned_list;
    if (!controls.Open(gallery::kControlsRect.left, gallery::kControlsRect.top) ||
        !skinned.Open(gallery::kSkinnedOrigin.x, gallery::kSkinnedOrigin.y) ||
        !skinned_list.Open(gallery::kSkinnedListOrigin.x, gallery::kSkinnedListOrigin.y)) {
      std::cerr << "ui-gallery: the windows could not be made\n";
      return 1;
    }
    ui::PumpAllMessages();
    if (headless) {
      if (!headless->WritePng(png)) {
        std::cerr << "ui-gallery: cannot write " << png << "\n";
        return 1;
      }
    } else {
      ui::MSG msg;
      while (ui::IsWindow(controls.m_hWnd) && ui::GetMessage(&msg, nullptr, 0, 0)) {
        // The windows' own look at their messages first: the tooltip hears the mouse so.
        if (ui::WalkPreTranslateTree(&msg)) continue;
        ui::TranslateMessage(&msg);
        ui::DispatchMessage(&msg);
        if (!ui::IsWindow(skinned.m_hWnd) && !ui::IsWindow(controls.m_hWnd)) break;
      }
    }
  }
  ui::SetWindowBackend(nullptr);
  return 0;
}
