#pragma once
// The login code on the PC's own screen, large, in a small always-on-top window at the screen's
// top-left corner, so that people in the room can read it while the screen is projected; or, in
// picture mode, a small warning picture. One at a time: the main window owns the one object.
// The window repaints itself every 50 ms so it stays above what is projected. GUI thread.
//
// Also here: the frame steps of the two connection images that run while a connect goes on.

#include <memory>
#include <string>

#include "beamora/ui/Gdi.h"
#include "beamora/ui/GdiHolders.h"
#include "beamora/ui/Types.h"

namespace beamora::sender::ui {
class CKVImageDrawing;
}

namespace beamora::sender {

inline constexpr wchar_t kLoginCodeWindowClass[] = L"dedovidedavu";
inline constexpr beamora::ui::UINT_PTR kLoginCodeRepaintTimer = 999;
inline constexpr int kLoginCodePictureId = 5174;

class LoginCodeWindow {
 public:
  enum Mode { kPicture = 0, kText = 1 };

  LoginCodeWindow();
  ~LoginCodeWindow();
  LoginCodeWindow(const LoginCodeWindow&) = delete;
  LoginCodeWindow& operator=(const LoginCodeWindow&) = delete;

  // Replaces a shown window: text mode (340 x 58 at (0, 0)) shows " LOGIN CODE: " and code;
  // picture mode (96 x 41 at (14, 14)) keeps code but draws the picture. False when nothing
  // could be shown.
  bool Show(const std::wstring& code, Mode mode);
  // 1 when a window was destroyed, 0 when none was shown.
  int Close();
  // Closes the window only while it shows the warning picture: a code put up for the room stays
  // until its own close. 1 when a window was destroyed.
  int CloseWarning();

  beamora::ui::HWND hwnd() const { return hwnd_; }
  Mode mode() const { return mode_; }
  const std::wstring& code() const { return code_; }

 private:
  static beamora::ui::LRESULT Proc(beamora::ui::HWND hwnd, beamora::ui::UINT message,
                                   beamora::ui::WPARAM wParam, beamora::ui::LPARAM lParam);
  void Paint();
  // Draws the window's content into hdc.
  void Draw(beamora::ui::HDC hdc, const beamora::ui::RECT& client);

  beamora::ui::HWND hwnd_ = nullptr;
  beamora::ui::OwnedFont labelFont_;
  // The content drawn once: the 50 ms repaints only copy it. The bitmap outlives the DC
  // holding it.
  beamora::ui::OwnedBitmap cache_;
  beamora::ui::OwnedDC cacheDc_;
  beamora::ui::HGDIOBJ cacheOld_ = nullptr;
  bool registered_ = false;
  Mode mode_ = kText;
  std::wstring code_;
  std::unique_ptr<beamora::sender::ui::CKVImageDrawing> picture_;
};

// The frame after frame of the second connection image (router to TV): 1, 2, 3, 0, 1, ...
int NextRouterToTvFrame(int counter);
// The first image's (laptop to router) counter after counter, for a strip of frameCount frames:
// 1, 2, ..., frameCount, then 0; its frame is the counter (the last one draws as frame 0).
int NextLaptopToRouterFrame(int counter, int frameCount);

}  // namespace beamora::sender
