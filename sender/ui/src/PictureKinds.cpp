#include "PictureKinds.h"

#include "CKVCommonDlg.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/GdiHolders.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowStack.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;

std::optional<std::wstring> ReconnectBanner::Title() {
  // Openers find the banner by its English title, so it stays untranslated.
  return L"Auto Reconnecting";
}

bool ReconnectBanner::PlaceWindow(bui::RECT r) {
  const bui::HWND w = dialog_.m_hWnd;
  if (request_.anchor && bui::IsWindow(request_.anchor)) bui::GetWindowRect(request_.anchor, &r);
  bui::MoveWindow(w, r.left, r.top, r.right - r.left, r.bottom - r.top, true);
  // The window keeps a copy of its shape; the region handle stays ours to delete.
  bui::SetWindowRgn(w, bui::OwnedRegion(bui::CreateRoundRectRgn(0, 0, 239, 65, 9, 9)), true);
  bui::SetWindowLongPtr(w, bui::GWL_EXSTYLE,
                        bui::GetWindowLongPtr(w, bui::GWL_EXSTYLE) | bui::WS_EX_LAYERED);
  bui::SetLayeredWindowAttributes(w, 0, 220, bui::LWA_ALPHA);
  return true;
}

bool StartupPicture::PlaceWindow(bui::RECT r) {
  const bui::HWND w = dialog_.m_hWnd;
  bui::SetWindowRgn(w, bui::OwnedRegion(bui::CreateRoundRectRgn(0, 0, 614, 203, 19, 19)), true);
  bui::MoveWindow(w, r.left, r.top, r.right - r.left, r.bottom - r.top, true);
  return true;
}

void StartupPicture::OnInit() { dialog_.SetTimer(kStartupPictureTimer, kStartupPictureMs); }

}  // namespace beamora::sender::ui
