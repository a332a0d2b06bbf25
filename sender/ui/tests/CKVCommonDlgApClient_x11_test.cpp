// The Wi-Fi client settings kind on an X server of the test's own, typed into by xdotool from a
// helper thread while the dialog's loop runs, against the receiver-sim program (its AP-client side
// from its config, on 127.0.0.41's login port) through a real presentation client: the receiver's
// settings shown, a 33-byte SSID refused with its message, a ';' the SSID edit does not take, then
// a typed configuration, confirmed with Enter, that the receiver prints as a note with its sum and
// follows with the reboot. Screenshots in
// build/sender/ui.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "ApClientCodec.h"
#include "ApClientTestDialog.h"
#include "CKVCommonDlg.h"
#include "ChildProgram.h"
#include "DialogClient.h"
#include "QZSClient.h"
#include "TestEnv.h"
#include "beamora/base/Event.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/Dialog.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Surface.h"
#include "beamora/ui/Window.h"

// The fixture (which brings Xlib) and Xlib last: Xlib's macros would rename what the headers
// above declare.
// clang-format off
#include "DialogX11Fixture.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

namespace beamora::sender::ui {
namespace {

namespace bui = beamora::ui;
using namespace std::chrono_literals;

constexpr bui::UINT kStart = bui::WM_APP + 81;
constexpr bui::UINT kWatchNested = bui::WM_APP + 82;
constexpr bui::UINT kCloseNested = bui::WM_APP + 83;
constexpr bui::UINT_PTR kWatchdogTimer = 4711;
constexpr intptr_t kTimedOut = 98;
constexpr char kAddress[] = "127.0.0.41";

using test::ClientDialogClient;

// Starts `drive` on a helper thread once the dialog is up; ends itself after 20 s if the input
// never ends it. A message popup met on the way is reported through message_shown and closed
// when the helper asks.
class DrivenDlg : public CKVCommonDlg {
 public:
  using CKVCommonDlg::CKVCommonDlg;
  std::function<void(DrivenDlg&)> ready;  // on the dialog's thread, before the input
  std::function<void(DrivenDlg&)> drive;  // on the helper thread
  std::thread helper;
  base::Event message_shown{base::Event::Mode::kManualReset};
  std::wstring message;

 protected:
  bool OnInitDialog() override {
    const bool r = CKVCommonDlg::OnInitDialog();
    bui::PostMessage(m_hWnd, kStart, 0, 0);
    SetTimer(kWatchdogTimer, 20000);
    return r;
  }
  void OnTimer(bui::UINT_PTR id) override {
    if (id == kWatchdogTimer) {
      if (auto* inner = dynamic_cast<CKVCommonDlg*>(bui::GetActiveModalDialog());
          inner && inner != this)
        inner->EndDialog(bui::IDCANCEL);
      EndDialog(kTimedOut);
      return;
    }
    CKVCommonDlg::OnTimer(id);
  }
  bui::LRESULT WindowProc(bui::UINT msg, bui::WPARAM w, bui::LPARAM l) override {
    if (msg == kStart) {
      if (ready) ready(*this);
      helper = std::thread([this] { drive(*this); });
      bui::PostMessage(m_hWnd, kWatchNested, 0, 0);
      return 0;
    }
    if (msg == kWatchNested) {
      auto* inner = dynamic_cast<CKVCommonDlg*>(bui::GetActiveModalDialog());
      if (inner && inner != this && inner->Kind() == DialogKind::kMessage) {
        const CKVin* text = inner->FindChild("MESSAGE_SUBTITLE_TEXT");
        message = text ? text->m_strCaption : L"";
        message_shown.Set();
      } else {
        // Watches again once the queue has nothing else: no busy loop on an idle dialog.
        SetTimer(kWatchNested, 20);
      }
      return 0;
    }
    if (msg == kCloseNested) {
      if (auto* inner = dynamic_cast<CKVCommonDlg*>(bui::GetActiveModalDialog());
          inner && inner != this)
        inner->EndDialog(bui::IDOK);
      return 0;
    }
    if (msg == bui::WM_TIMER && w == kWatchNested) {
      KillTimer(kWatchNested);
      bui::PostMessage(m_hWnd, kWatchNested, 0, 0);
      return 0;
    }
    return CKVCommonDlg::WindowProc(msg, w, l);
  }
};

class ApClientX11Test : public DialogX11Fixture {
 protected:
  static std::string Centre(const bui::RECT& r) {
    return std::to_string((r.left + r.right) / 2) + " " + std::to_string((r.top + r.bottom) / 2);
  }
};

std::string Signed(const std::string& body) {
  unsigned long sum = 0;
  for (unsigned char c : body) sum += c;
  return std::to_string(sum) + ";" + body;
}

TEST_F(ApClientX11Test, TypedConfigurationReachesTheReceiver) {
  beamora::test::TempDir dir;
  const auto config = dir.path() / "receiver.conf";
  std::ofstream(config) << "[command]\naddress = " << kAddress << "\nports = 3268\n"
                        << "[discovery]\nenabled = no\n"
                        << "[record]\nname = Lobby\n"
                        << "[apclient]\nsupported = yes\nenabled = yes\nessid = OldRouter\n"
                        << "mode = 7\nkey = oldpassword\n";
  beamora::test::ChildProgram sim(
      {(beamora::test::BinaryDir() / "bin" / "receiver-sim").string(), "--config", config});
  if (!sim.WaitLine("command listening", 10s)) {
    GTEST_SKIP() << "receiver-sim cannot take " << kAddress << ":3268";
  }
  QZSClient client;
  ASSERT_EQ(client.Login(::inet_addr(kAddress), "alice", "1234"), 0) << client.GetErrorCode();
  ClientDialogClient dialog_client(client);

  DrivenDlg dlg(DialogKind::kApClientSettings, {.host = &host_, .client = &dialog_client});
  bui::RECT where{}, ssid{}, key{};
  dlg.ready = [&](DrivenDlg& d) {
    bui::GetWindowRect(d.m_hWnd, &where);
    bui::GetWindowRect(d.Item(1005), &ssid);
    bui::GetWindowRect(d.Item(1010), &key);
    EXPECT_EQ(bui::GetWindowText(d.Item(1005)), L"OldRouter");
    EXPECT_EQ(bui::GetWindowText(d.Item(1010)), L"oldpassword");
    EXPECT_EQ(bui::SendMessage(d.Item(205), bui::CB_GETCURSEL, 0, 0), 3);  // "WPA2-AES"
  };
  dlg.drive = [&](DrivenDlg& d) {
    std::this_thread::sleep_for(200ms);  // for the picture only
    Screenshot(where, "dialog-apclient-loaded");
    Xdotool("mousemove " + Centre(ssid) + " click 1");
    Xdotool("key ctrl+a");
    Xdotool("type --delay 10 " + std::string(33, 's'));  // one byte over
    Xdotool("mousemove " + Centre(key) + " click 1");
    Xdotool("key ctrl+a");
    Xdotool("type --delay 20 'sesame-open-42'");
    Xdotool("key Return");
    ASSERT_TRUE(d.message_shown.Wait(10000)) << "no message for a 33-byte SSID";
    std::this_thread::sleep_for(200ms);  // for the picture only
    Screenshot(where, "dialog-apclient-refused-ssid");
    bui::PostMessage(d.m_hWnd, kCloseNested, 0, 0);
    Xdotool("mousemove " + Centre(ssid) + " click 1");
    Xdotool("key ctrl+a");
    Xdotool("type --delay 20 'Home;Net'");  // the SSID edit takes no ';'
    Xdotool("key Return");
  };
  const intptr_t result = dlg.DoModal();
  dlg.helper.join();
  EXPECT_EQ(result, bui::IDOK);
  EXPECT_EQ(dlg.message, L"SSID has wrong format");

  const std::string body =
      "APCLIENT_ONOFF=1;APCLIENT_ESSID=HomeNet;APCLIENT_ENCRYPT_MODE=7;"
      "APCLIENT_ENCRYPT_KEY=sesame-open-42;";
  EXPECT_EQ(sim.WaitLine("in  #1 note ", 10s), std::string(kApClientQuery));
  EXPECT_EQ(sim.WaitLine("in  #1 note ", 10s), Signed(body));
  EXPECT_EQ(sim.WaitLine("in  #1 note ", 10s), std::string(kApClientReboot));
  EXPECT_EQ(std::count(host_.requests.begin(), host_.requests.end(), "configured receiver"), 1);
}

}  // namespace
}  // namespace beamora::sender::ui
