// A thousand openings and closings of every dialog kind on the headless screen: afterwards the
// process holds no more heap, descriptors or windows than after the first rounds (which decode
// and keep the images and fill the font caches).

#include <span>
#include <string>
#include <vector>

#include "AccessPointList.h"
#include "CKVCommonDlg.h"
#include "ClosingDialog.h"
#include "LeakCounts.h"
#include "LibrarySuppressions.h"
#include "ProfileKinds.h"
#include "ReceiverList.h"
#include "RecordingDialogHost.h"
#include "SkinTestSupport.h"
#include "beamora/ui/WindowStack.h"

namespace beamora::sender::ui::test {
namespace {

constexpr int kCycles = 1000;
// Caches that grow once more late in a run (an allocator's arena, a font cache's bucket) are
// below this; a dialog that leaks even 8 bytes per opening is far above it after 23,000.
constexpr size_t kHeapSlack = 96 * 1024;

class DialogCyclesTest : public SkinTest {
 protected:
  // A sanitizer build on a busy machine takes minutes.
  DialogCyclesTest() : SkinTest(std::chrono::seconds(1500)) {}
  void Open(DialogKind kind) {
    ClosingDlg dlg(kind, {.host = &host_});
    FillForCycles(dlg);
    if (AccessPointList* networks = dlg.Networks())
      networks->SetRequest({.nameFilter = L"Beamora;Lobby"});
    dlg.DoModal();
    if (kind == DialogKind::kReceiverList) dlg.BuildListImageList();
  }
  RecordingDialogHost host_;
};

TEST_F(DialogCyclesTest, AThousandOpeningsOfEveryKindKeepNothing) {
  const std::span<const DialogKind> kinds = kDialogKinds;
  auto round = [&] {
    for (const DialogKind kind : kinds) Open(kind);
    Pump();
  };
  round();
  round();
  const size_t heap = HeapInUse();
  const size_t descriptors = OpenDescriptors();
  const size_t windows = bui::GetTopLevelWindows().size();
  const size_t children = bui::GetChildWindows(owner_.m_hWnd).size();
  for (int cycle = 0; cycle < kCycles; ++cycle) round();
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(bui::GetTopLevelWindows().size(), windows);
  EXPECT_EQ(bui::GetChildWindows(owner_.m_hWnd).size(), children);
  const size_t now = HeapInUse();
  EXPECT_LE(now, heap + kHeapSlack)
      << "heap grew by " << (now - heap) << " bytes over " << kCycles * kinds.size() << " openings";
}

}  // namespace
}  // namespace beamora::sender::ui::test
