// The popup dialog driven by real input on an X server of the test's own (xdotool from a helper
// thread while the dialog's loop runs): the login kind filled and confirmed from the keyboard,
// and a column click that sorts the network list, with screenshots in build/sender/ui.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "AccessPointList.h"
#include "CKVCommonDlg.h"
#include "ChildProgram.h"
#include "DialogX11Fixture.h"
#include "LoginForm.h"
#include "TestEnv.h"
#include "XvfbServer.h"
#include "beamora/base/Event.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Surface.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/skin/Skin.h"

// Xlib last: its macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace beamora::sender::ui {
namespace {

namespace bui = beamora::ui;
constexpr bui::UINT kStart = bui::WM_APP + 81;
constexpr bui::UINT_PTR kWatchdogTimer = 4711;
constexpr intptr_t kTimedOut = 98;

// Starts `drive` on a helper thread once the dialog is up; ends itself after 10 s if the input
// never ends it.
class DrivenDlg : public CKVCommonDlg {
 public:
  using CKVCommonDlg::CKVCommonDlg;
  std::function<void(DrivenDlg&)> ready;  // on the dialog's thread, before the input
  std::function<void(DrivenDlg&)> drive;  // on the helper thread
  std::thread helper;
  base::Event column_clicked{base::Event::Mode::kManualReset};  // set once a click was sorted

 protected:
  bui::LRESULT OnNotify(bui::WPARAM w, bui::LPARAM l) override {
    const bui::LRESULT r = CKVCommonDlg::OnNotify(w, l);
    if (reinterpret_cast<const bui::NMHDR*>(l)->code == bui::LVN_COLUMNCLICK) column_clicked.Set();
    return r;
  }
  bool OnInitDialog() override {
    const bool r = CKVCommonDlg::OnInitDialog();
    bui::PostMessage(m_hWnd, kStart, 0, 0);
    SetTimer(kWatchdogTimer, 10000);
    return r;
  }
  void OnTimer(bui::UINT_PTR id) override {
    if (id == kWatchdogTimer) {
      EndDialog(kTimedOut);
      return;
    }
    CKVCommonDlg::OnTimer(id);
  }
  bui::LRESULT WindowProc(bui::UINT message, bui::WPARAM w, bui::LPARAM l) override {
    if (message == kStart) {
      if (ready) ready(*this);
      helper = std::thread([this] { drive(*this); });
      return 0;
    }
    return CKVCommonDlg::WindowProc(message, w, l);
  }
};

class DialogInputX11Test : public DialogX11Fixture {
 protected:
  // What the login dialog took.
  struct Login {
    intptr_t result = 0;
    std::wstring code, user, address;
  };
  // Opens the login dialog for 192.168.1.20 with an empty user name and runs drive on the
  // helper thread with the dialog's place on the screen.
  Login RunLogin(bool address_disabled, const std::function<void(const bui::RECT&)>& drive) {
    DrivenDlg dlg(DialogKind::kLogin, {.host = &host_});
    dlg.Login()->SetRequest(
        {.address = 0x1401A8C0 /* 192.168.1.20 */, .addressDisabled = address_disabled});
    bui::RECT where{};
    dlg.ready = [&](DrivenDlg& d) {
      bui::SetWindowText(d.Item(1005), L"");
      bui::GetWindowRect(d.m_hWnd, &where);
    };
    dlg.drive = [&](DrivenDlg&) { drive(where); };
    Login login;
    login.result = dlg.DoModal();
    dlg.helper.join();
    const LoginResult& typed = dlg.Login()->Result();
    login.code = typed.loginCode;
    login.user = typed.userName;
    login.address = typed.addressText;
    return login;
  }
};

TEST_F(DialogInputX11Test, LoginIsTypedAndConfirmedWithEnter) {
  // The address is fixed: the first focus is the login code.
  const Login login = RunLogin(true, [&](const bui::RECT& where) {
    Xdotool("type --delay 20 98765");
    Xdotool("key Tab");
    Xdotool("type --delay 20 alice");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // for the picture only
    Screenshot(where, "dialog-login-typed");
    Xdotool("key Return");
  });
  EXPECT_EQ(login.result, bui::IDOK);
  EXPECT_EQ(login.code, L"9876");
  EXPECT_EQ(login.user, L"alice");
  EXPECT_EQ(login.address, L"192.168.1.20");
}

// Each field takes the focus by a click, also the code edit that the error-time text lies across.
TEST_F(DialogInputX11Test, LoginFieldsAreClickedIntoFocus) {
  const Login login = RunLogin(false, [&](const bui::RECT& where) {
    auto click = [&](int x, int y) {
      Xdotool("mousemove " + std::to_string(where.left + x) + " " + std::to_string(where.top + y) +
              " click 1");
    };
    click(250, 141);  // the code edit, under the error-time text
    Xdotool("type --delay 20 4821");
    click(250, 107);  // the user name
    Xdotool("type --delay 20 bob");
    Xdotool("key Return");
  });
  EXPECT_EQ(login.result, bui::IDOK);
  EXPECT_EQ(login.code, L"4821");
  EXPECT_EQ(login.user, L"bob");
  EXPECT_EQ(login.address, L"192.168.1.20");
}

TEST_F(DialogInputX11Test, ColumnClickSortsTheNetworkList) {
  DrivenDlg dlg(DialogKind::kAccessPointList, {.host = &host_});
  std::vector<AccessPoint> scanned;
  for (const char* name : {"delta", "Bravo", "alpha", "Charlie"}) {
    AccessPoint ap;
    ap.ssid = name;
    ap.quality = 70;
    scanned.push_back(ap);
  }
  dlg.Networks()->SetRequest({.scanned = scanned});
  bui::RECT where{};
  std::vector<std::wstring> rows;
  dlg.ready = [&](DrivenDlg& d) { bui::GetWindowRect(d.m_hWnd, &where); };
  dlg.drive = [&](DrivenDlg& d) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Screenshot(where, "dialog-networks-unsorted");
    // The header of the list's first column (list at 15,70 in the dialog).
    Xdotool("mousemove " + std::to_string(where.left + 15 + 60) + " " +
            std::to_string(where.top + 70 + 8) + " click 1");
    EXPECT_TRUE(d.column_clicked.Wait(10000));
    Screenshot(where, "dialog-networks-sorted");
    bui::PostMessage(d.m_hWnd, bui::WM_CLOSE, 0, 0);
  };
  dlg.DoModal();
  dlg.helper.join();
  std::vector<std::string> order;
  for (const AccessPoint& ap : dlg.Networks()->Shown()) order.push_back(ap.ssid);
  EXPECT_EQ(order, (std::vector<std::string>{"alpha", "Bravo", "Charlie", "delta"}));
}

}  // namespace
}  // namespace beamora::sender::ui
