// Every popup dialog kind on a real X server of the test's own: the rounded shapes of the
// reconnect banner and the start-up picture (xwininfo -shape), the banner's opacity (xprop), and
// a screenshot per kind in build/sender/ui/dialog-kind-N.png.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "CKVCommonDlg.h"
#include "ChildProgram.h"
#include "DialogX11Fixture.h"
#include "KindsWithControls.h"
#include "LoginForm.h"
#include "MessageKinds.h"
#include "ProfileKinds.h"
#include "ReceiverList.h"
#include "TestEnv.h"
#include "XvfbServer.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/ModalLoop.h"
#include "beamora/ui/Surface.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/skin/Skin.h"

// Xlib last: its macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace beamora::sender::ui {
namespace {

namespace bui = beamora::ui;
// A private message number above WM_APP, posted to the dialog so the probe runs from the modal
// loop.
constexpr bui::UINT kProbe = bui::WM_APP + 78;

// A dialog that runs the test's probe once its posted kProbe message is dispatched, then ends
// itself with IDCANCEL so DoModal returns without user input.
class ShotDlg : public CKVCommonDlg {
 public:
  using CKVCommonDlg::CKVCommonDlg;
  // Must be set before DoModal; calling an empty std::function throws.
  std::function<void(ShotDlg&)> probe;

 protected:
  bool OnInitDialog() override {
    const bool r = CKVCommonDlg::OnInitDialog();
    // Posting rather than calling makes the probe wait until OnInitDialog has returned and the
    // message loop dispatches the message.
    bui::PostMessage(m_hWnd, kProbe, 0, 0);
    return r;
  }
  bui::LRESULT WindowProc(bui::UINT message, bui::WPARAM w, bui::LPARAM l) override {
    if (message == kProbe) {
      probe(*this);
      EndDialog(bui::IDCANCEL);
      return 0;
    }
    return CKVCommonDlg::WindowProc(message, w, l);
  }
};

class CKVCommonDlgX11Test : public DialogX11Fixture {
 protected:
  // Dispatches every queued message, flushes the backend and waits with XSync until the X server
  // has processed all requests, five times with a short sleep between, so paints posted while
  // handling messages also reach the server before a screenshot or an external tool reads it.
  void Settle() {
    for (int i = 0; i < 5; ++i) {
      bui::MSG msg;
      while (bui::PeekMessage(&msg, nullptr, 0, 0, bui::PM_REMOVE)) {
        bui::TranslateMessage(&msg);
        bui::DispatchMessage(&msg);
      }
      backend_->Flush();
      XSync(dpy_, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Runs an external program and returns its output; a non-zero exit status fails the test and
  // prints the output.
  std::string Run(const std::vector<std::string>& argv) {
    int status = 0;
    std::string out = beamora::test::RunProgram(argv, &status);
    EXPECT_EQ(status, 0) << argv[0] << ": " << out;
    return out;
  }
  // The dialog's area of the screen as a PNG; the number of distinct colours in it.
  int Screenshot(bui::HWND hwnd, DialogKind kind) {
    bui::RECT r;
    bui::GetWindowRect(hwnd, &r);
    const auto shot =
        DialogX11Fixture::Screenshot(r, "dialog-kind-" + std::to_string(static_cast<int>(kind)));
    // A missing screenshot counts as zero colours, so the caller's check that more than three
    // colours appear fails.
    if (!shot) return 0;
    std::set<uint32_t> colours;
    for (int y = 0; y < shot->height(); ++y)
      for (int x = 0; x < shot->width(); ++x) colours.insert(shot->PixelArgb(x, y) & 0xFFFFFF);
    return static_cast<int>(colours.size());
  }
};

// Each kind opens its own modal dialog, is probed from inside its modal loop, then closes itself.
TEST_F(CKVCommonDlgX11Test, EveryKindOpensInShapeWithAScreenshot) {
  for (const DialogKind kind : KindsWithControls()) {
    SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)));
    ShotDlg dlg(kind, {.host = &host_});
    constexpr uint32_t kAddress = 0x1401A8C0;  // 192.168.1.20
    if (MessageKind* message = dlg.Message())
      message->SetRequest({.title = L"Warning", .text = L"The remote box did not answer."});
    if (ReceiverList* receivers = dlg.Receivers())
      receivers->SetRequest({{{L"Lobby", "192.168.1.20"}}});
    if (LoginForm* login = dlg.Login()) login->SetRequest({.address = kAddress});
    if (ProfileEditor* editor = dlg.Editor()) editor->SetRequest({.address = kAddress});
    if (QuickConnect* quick = dlg.Quick()) quick->SetRequest({.address = kAddress});
    bool probed = false;
    // Captures by reference; the captured locals outlive the probe, which only runs inside DoModal
    // below.
    dlg.probe = [&](ShotDlg& d) {
      probed = true;
      Settle();
      EXPECT_GT(Screenshot(d.m_hWnd, kind), 3) << "the dialog shows its pictures";
      // The X window id as a decimal string, the form xwininfo and xprop take after -id.
      const std::string id = std::to_string(backend_->XWindowOf(d.m_hWnd));
      if (kind == DialogKind::kReconnectBanner) {
        const std::string shape = Run({"xwininfo", "-shape", "-id", id});
        EXPECT_NE(shape.find("Window shape extents:  238x64+0+0"), std::string::npos) << shape;
        const std::string opacity = Run({"xprop", "-id", id, "_NET_WM_WINDOW_OPACITY"});
        EXPECT_NE(opacity.find("3705461980"), std::string::npos) << opacity;  // 220 of 255
      }
      if (kind == DialogKind::kStartupPicture) {
        const std::string shape = Run({"xwininfo", "-shape", "-id", id});
        EXPECT_NE(shape.find("Window shape extents:  613x202+0+0"), std::string::npos) << shape;
      }
    };
    dlg.DoModal();
    // False here means kProbe never reached WindowProc, so no checks ran for this kind.
    EXPECT_TRUE(probed);
  }
}

}  // namespace
}  // namespace beamora::sender::ui
