// The bar's life on a real X server of the test's own leaves the drawing layer's handle table
// as it found it: the back buffer, the icon, the rounded shape set as it opens and again as its
// size is put back, the fills drawn while its bars move, the DCs of every copy to the window.

#include <gtest/gtest.h>

#include "MainBarCanvas.h"
#include "MainBarX11Fixture.h"
#include "MainDlg.h"
#include "ProbedMainDlg.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/skin/Skin.h"

namespace beamora::sender {
namespace {

namespace bui = beamora::ui;

class HandlesBar : public ProbedMainDlg<HandlesBar> {};

class MainWindowHandlesX11Test : public MainBarX11Fixture {
 protected:
  // Opens the bar, runs it through its views and a relayout, and closes it.
  void Live() {
    bool probed = false;
    HandlesBar bar;
    bar.probe = [&](HandlesBar& b) {
      probed = true;
      Settle();
      for (int view : {kViewSearch, kViewPresentation, kViewStreaming, kViewSearch}) {
        b.ShowPanel(view);
        b.Redraw();
        Settle();
      }
      b.Canvas().SetNormalRegion();
      b.Redraw();
      Settle();
    };
    bar.DoModal();
    EXPECT_TRUE(probed);
  }
};

TEST_F(MainWindowHandlesX11Test, ALifeOfTheBarLeavesTheHandleTableAsItFoundIt) {
  bui::skin::RegisterTestSkin();
  const bui::GdiHandleCounts before = bui::CountGdiHandles();
  Live();
  const bui::GdiHandleCounts after = bui::CountGdiHandles();
  EXPECT_EQ(after.objects, before.objects);
  EXPECT_EQ(after.dcs, before.dcs);
}

}  // namespace
}  // namespace beamora::sender
