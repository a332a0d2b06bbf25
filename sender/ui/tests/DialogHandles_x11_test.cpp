// Each popup dialog kind's life on a real X server of the test's own leaves the drawing layer's
// handle table as it found it: the back buffer and its two DCs, the shaped kinds' regions, the
// list's font and pictures, the control brush, and every copy to the window.

#include <gtest/gtest.h>

#include <string>

#include "CKVCommonDlg.h"
#include "DialogX11Fixture.h"
#include "KindsWithControls.h"
#include "MessageKinds.h"
#include "ReceiverList.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/skin/Skin.h"

namespace beamora::sender::ui {
namespace {

namespace bui = beamora::ui;
constexpr bui::UINT kProbe = bui::WM_APP + 79;

// Ends itself once it is up and everything it was sent so far has been served.
class LifeDlg : public CKVCommonDlg {
 public:
  using CKVCommonDlg::CKVCommonDlg;
  bool probed = false;

 protected:
  bool OnInitDialog() override {
    const bool r = CKVCommonDlg::OnInitDialog();
    bui::PostMessage(m_hWnd, kProbe, 0, 0);
    return r;
  }
  bui::LRESULT WindowProc(bui::UINT message, bui::WPARAM w, bui::LPARAM l) override {
    if (message == kProbe) {
      probed = true;
      bui::PumpAllMessages();
      EndDialog(bui::IDCANCEL);
      return 0;
    }
    return CKVCommonDlg::WindowProc(message, w, l);
  }
};

using DialogHandlesX11Test = DialogX11Fixture;

TEST_F(DialogHandlesX11Test, EachKindsLifeLeavesTheHandleTableAsItFoundIt) {
  bui::skin::RegisterTestSkin();
  for (const DialogKind kind : KindsWithControls()) {
    SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)));
    const bui::GdiHandleCounts before = bui::CountGdiHandles();
    {
      LifeDlg dlg(kind, {.host = &host_});
      if (MessageKind* message = dlg.Message())
        message->SetRequest({.title = L"Warning", .text = L"The remote box did not answer."});
      if (ReceiverList* receivers = dlg.Receivers())
        receivers->SetRequest({{{L"Lobby", "192.168.1.20"}}});
      dlg.DoModal();
      EXPECT_TRUE(dlg.probed);
    }
    const bui::GdiHandleCounts after = bui::CountGdiHandles();
    EXPECT_EQ(after.objects, before.objects);
    EXPECT_EQ(after.dcs, before.dcs);
  }
}

}  // namespace
}  // namespace beamora::sender::ui
