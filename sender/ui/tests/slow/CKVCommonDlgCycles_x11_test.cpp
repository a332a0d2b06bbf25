// A thousand openings and closings of every dialog kind on a real X server: afterwards the X
// server holds no more resources for the program (windows, pixmaps, graphics contexts, shared
// segments, as the X-Resource extension counts them), and the process no more descriptors, than
// after the first rounds, and its heap did not grow over the second half of the openings. Each
// count is taken after a round trip on both connections, so the server has done all that was
// asked before.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>

#include "CKVCommonDlg.h"
#include "ClosingDialog.h"
#include "LeakCounts.h"
#include "LibrarySuppressions.h"
#include "ProfileKinds.h"
#include "ReceiverList.h"
#include "RecordingDialogHost.h"
#include "X11BackendFixture.h"
#include "XvfbServer.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowStack.h"
#include "beamora/ui/skin/Skin.h"

// Xlib last: its macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/extensions/XRes.h>

namespace beamora::sender::ui::test {
namespace {

namespace bui = beamora::ui;
constexpr int kCycles = 1000;
constexpr int kWarmRounds = 20;
constexpr size_t kHeapSlack = 96 * 1024;

class DialogCyclesX11Test : public beamora::test::SkinnedX11Fixture {
 protected:
  void SetUp() override {
    SkinnedX11Fixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    int event_base = 0, error_base = 0;
    if (!XResQueryExtension(dpy_, &event_base, &error_base))
      GTEST_SKIP() << "the X server has no X-Resource extension";
  }
  void Open(DialogKind kind) {
    ClosingDlg dlg(kind, {.host = &host_});
    FillForCycles(dlg);
    if (!client_base_) dlg.on_init = [&](bui::HWND hwnd) { FindClient(hwnd); };
    dlg.DoModal();
  }
  // The X client of the backend's connection: the one whose resource ids hold the dialog's.
  void FindClient(bui::HWND hwnd) {
    backend_->Flush();
    const unsigned long xid = backend_->XWindowOf(hwnd);
    int count = 0;
    XResClient* clients = nullptr;
    if (!xid || !XResQueryClients(dpy_, &count, &clients)) return;
    for (int i = 0; i < count; ++i)
      if ((xid & ~clients[i].resource_mask) == clients[i].resource_base)
        client_base_ = clients[i].resource_base;
    XFree(clients);
  }
  // Every message handled and every request of both connections done by the server.
  void Settle() {
    bui::MSG msg;
    while (bui::PeekMessage(&msg, nullptr, 0, 0, bui::PM_REMOVE)) {
      bui::TranslateMessage(&msg);
      bui::DispatchMessage(&msg);
    }
    backend_->Flush();
    XSync(dpy_, False);
  }
  // The server's resources of the backend's client, by type name.
  std::map<std::string, int> Resources() {
    std::map<std::string, int> out;
    int count = 0;
    XResType* types = nullptr;
    if (!XResQueryClientResources(dpy_, client_base_, &count, &types)) return out;
    for (int i = 0; i < count; ++i) {
      char* name = XGetAtomName(dpy_, types[i].resource_type);
      out[name ? name : "?"] = types[i].count;
      if (name) XFree(name);
    }
    XFree(types);
    return out;
  }

  RecordingDialogHost host_;
  XID client_base_ = 0;
};

TEST_F(DialogCyclesX11Test, AThousandOpeningsOfEveryKindKeepNothingOnTheServer) {
  const std::span<const DialogKind> kinds = kDialogKinds;
  // Settled after every opening. The X library keeps every event cell it ever queued for reuse
  // and never frees one, so the heap holds as many cells as the most events the backend ever
  // read in one go. Left to run ahead, the openings let events pile up as far as the X server
  // falls behind (on a busy machine a whole round's, and more the longer the run): growth that
  // follows the machine's load, not what the openings keep. Settled each time, the pile is one
  // opening's events, reached in the warm-up.
  auto round = [&] {
    for (const DialogKind kind : kinds) {
      Open(kind);
      Settle();
    }
  };
  // Bounded keeps (the last destroyed controls' states, the lent image segments, the X
  // library's caches) fill over the first rounds; what grows after them grows per opening.
  for (int warm = 0; warm < kWarmRounds; ++warm) round();
  ASSERT_NE(client_base_, 0u) << "the backend's X client was not found";
  const auto resources = Resources();
  ASSERT_FALSE(resources.empty());
  const size_t start = HeapInUse();
  const size_t descriptors = OpenDescriptors();
  const size_t windows = bui::GetTopLevelWindows().size();
  for (int cycle = 0; cycle < kCycles / 2; ++cycle) round();
  const size_t half = HeapInUse();
  for (int cycle = kCycles / 2; cycle < kCycles; ++cycle) round();
  EXPECT_EQ(Resources(), resources);
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(bui::GetTopLevelWindows().size(), windows);
  // Weighed over the second half: what the openings keep grows there as much as in the first,
  // while a high-water mark (the X library's event cells after a rare larger backlog, a cache's
  // table) is reached early and stays.
  const size_t now = HeapInUse();
  const long first = static_cast<long>(half) - static_cast<long>(start);
  const long second = static_cast<long>(now) - static_cast<long>(half);
  EXPECT_LE(second, static_cast<long>(kHeapSlack))
      << "heap grew by " << second << " bytes over the last " << kCycles / 2 * std::size(kinds)
      << " openings (by " << first << " over the first as many)";
}

}  // namespace
}  // namespace beamora::sender::ui::test
