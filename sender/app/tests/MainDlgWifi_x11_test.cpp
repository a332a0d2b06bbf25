// The bar's Wi-Fi switch with its real dialogs, against NetworkManager as python3-dbusmock
// simulates it on a private bus (wlan0 on "Home", the receiver "Beamora-1234" with WPA2 and
// "Cafe", open, in sight): the user picks the receiver's network in the access-point list, and
// the key dialog asks for the kind of key that network takes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "AccessPointList.h"
#include "CKVCommonDlg.h"
#include "CKVin.h"
#include "ChildProgram.h"
#include "MainBarX11Fixture.h"
#include "MainDlg.h"
#include "PrivateBus.h"
#include "ProbedMainDlg.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/Dialog.h"

namespace beamora::sender {
namespace {

namespace bui = beamora::ui;
using beamora::sender::ui::CKVCommonDlg;
using beamora::test::ChildProgram;
using beamora::test::ScopedEnv;
using namespace std::chrono_literals;

// The bar, and a person who answers its dialogs: the access-point list picks `pick`, the key
// dialog is read and cancelled.
class WifiBar : public ProbedMainDlg<WifiBar> {
 public:
  static constexpr bui::UINT_PTR kPersonTimer = 9003;
  std::string pick;
  std::wstring keySubtitle;  // what the key dialog asked for
  int keyDialogs = 0;

 protected:
  bui::LRESULT WindowProc(bui::UINT message, bui::WPARAM w, bui::LPARAM l) override {
    if (message == bui::WM_TIMER && w == kPersonTimer) {
      Answer(dynamic_cast<CKVCommonDlg*>(bui::GetActiveModalDialog()));
      return 0;
    }
    return ProbedMainDlg::WindowProc(message, w, l);
  }

 private:
  void Answer(CKVCommonDlg* dlg) {
    if (dlg == nullptr || dlg->m_hWnd == nullptr) return;
    // A dialog the person cannot answer ends the test instead of hanging it.
    if (++ticks_ > kMostTicks) {
      bui::PostMessage(dlg->m_hWnd, bui::WM_CLOSE, 0, 0);
      return;
    }
    if (dlg->Kind() == beamora::sender::ui::DialogKind::kAccessPointList) {
      const std::vector<beamora::sender::ui::AccessPoint>& shown = dlg->Networks()->Shown();
      for (size_t i = 0; i < shown.size(); ++i) {
        if (pick != shown[i].ssid) continue;
        bui::LVITEM s;
        s.mask = bui::LVIF_STATE;
        s.stateMask = bui::LVIS_SELECTED;
        s.state = bui::LVIS_SELECTED;
        bui::SendMessage(dlg->Item(1009), bui::LVM_SETITEMSTATE, i,
                         reinterpret_cast<bui::LPARAM>(&s));
        dlg->DispatchCommand(10261);  // Connect
        return;
      }
    } else if (dlg->Kind() == beamora::sender::ui::DialogKind::kNetworkKey) {
      ++keyDialogs;
      if (auto* subtitle = dlg->FindChild("AP_SUBTITLE_TEXT")) keySubtitle = subtitle->m_strCaption;
      dlg->DispatchCommand(10267);  // Cancel
    }
  }
  static constexpr int kMostTicks = 400;  // 20 s of 50 ms ticks
  int ticks_ = 0;
};

class MainDlgWifiX11Test : public MainBarX11Fixture {
 protected:
  void SetUp() override {
    MainBarX11Fixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (::access("/usr/lib/python3/dist-packages/dbusmock", F_OK) != 0)
      GTEST_SKIP() << "python3-dbusmock is not installed";
    ASSERT_TRUE(bus_.ok());
    system_ = std::make_unique<ScopedEnv>("DBUS_SYSTEM_BUS_ADDRESS", bus_.address());
    nm_ = std::make_unique<ChildProgram>(std::vector<std::string>{
        "/usr/bin/python3",
        (beamora::test::SourceDir() / "sender/app/tests/wifi_nm_mock.py").string()});
    ASSERT_TRUE(nm_->WaitLine("ready", 20s)) << "the simulation did not start";
  }

  ScopedEnv fixture_{"BEAMORA_WLANJOIN_FIXTURE", nullptr};
  beamora::test::PrivateBus bus_;
  std::unique_ptr<ScopedEnv> system_;
  std::unique_ptr<ChildProgram> nm_;
};

// The receiver's network takes a WPA2 key: the key dialog says so; cancelling it joins nothing.
TEST_F(MainDlgWifiX11Test, KeyDialogNamesTheKeyTheNetworkTakes) {
  WifiBar bar;
  bar.pick = "Beamora-1234";
  int joined = 0;
  bar.probe = [&](WifiBar& b) {
    b.SetTimer(WifiBar::kPersonTimer, 50);
    joined = b.Connection().JoinReceiverNetwork();
    b.KillTimer(WifiBar::kPersonTimer);
  };
  bar.DoModal();
  EXPECT_EQ(joined, 50003);  // the key dialog was cancelled
  EXPECT_EQ(bar.keyDialogs, 1);
  EXPECT_EQ(bar.keySubtitle, L"Please enter the WPA2 Key");
}

}  // namespace
}  // namespace beamora::sender
