// One drag step of the video item's volume ball, one pixel a step (the kept picture beneath the
// part of the slider's strip the step changes copied back, the fill and the ball drawn over it,
// and of that part the pixels that differ from what the window shows copied to it and put on the
// screen through the small puts' shared segment) against a full redraw of
// the bar (every control, and the top strip copied), on a private Xvfb, interleaved, pinned to
// one CPU, after an untimed drag over the bar's whole way.
// Goal: a drag step costs at most a fifth of a full redraw.
// Options: --rounds N (default 5), --steps S per side and round (default 200).

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "MainBarCanvas.h"
#include "MainDlg.h"
#include "Options.h"
#include "PinCpus.h"
#include "PlayControls.h"
#include "ReceiverModel.h"
#include "RecordingClient.h"
#include "Rounds.h"
#include "ScriptedConnection.h"
#include "Spread.h"
#include "StartupPicture.h"
#include "TestEnv.h"
#include "XvfbServer.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/skin/Skin.h"

namespace {

namespace bui = beamora::ui;
constexpr bui::UINT kProbe = bui::WM_APP + 94;

// The bar with a recording client; runs the measurement once it is up, then ends.
class BenchBar : public beamora::sender::CKVinMainDlg {
 public:
  std::function<void(BenchBar&)> probe;
  BenchBar() {
    UseConnectionFactory(beamora::sender::ScriptedConnection::WithoutSearch);
    UseStartupPictureFactory([](auto&, const std::wstring&) { return nullptr; });
    UseClientFactory([] { return std::make_unique<RecordingClient>(); });
  }

 protected:
  bool OnInitDialog() override {
    const bool r = CKVinMainDlg::OnInitDialog();
    bui::PostMessage(m_hWnd, kProbe, 0, 0);
    return r;
  }
  bui::LRESULT WindowProc(bui::UINT message, bui::WPARAM w, bui::LPARAM l) override {
    if (message == kProbe) {
      probe(*this);
      OnOK();
      return 0;
    }
    return CKVinMainDlg::WindowProc(message, w, l);
  }
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = beamora::bench::IntOption(argc, argv, "--rounds", 5);
  const int steps = beamora::bench::IntOption(argc, argv, "--steps", 200);
  beamora::test::XvfbServer xvfb("1280x1024x24");
  if (!xvfb.ok()) {
    std::fprintf(stderr, "slider_drag_bench: %s\n", xvfb.error().c_str());
    return 1;
  }
  const std::string pinned = beamora::bench::PinToCpus(1, {xvfb.pid()});
  beamora::test::TempDir data;
  beamora::test::ScopedEnv xdg{"XDG_DATA_HOME", data.path().c_str()};
  beamora::test::TempDir runtime;
  beamora::test::ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.path().c_str()};
  beamora::test::ScopedEnv firewall{"PORTWARDEN_RECORD", (data.path() / "pw.txt").c_str()};
  auto backend = bui::X11Backend::Open(xvfb.display().c_str());
  if (!backend) {
    std::fprintf(stderr, "slider_drag_bench: cannot open %s\n", xvfb.display().c_str());
    return 1;
  }
  bui::SetWindowBackend(backend.get());
  bui::InitCommonControls();
  bui::skin::RegisterDefaultSkin();

  std::vector<double> drag, full;
  {
    BenchBar bar;
    bar.probe = [&](BenchBar& b) {
      b.Model().SetViews(false, true);
      b.Play().streamingView = 1;
      b.ShowPanel(beamora::sender::kViewPresentation);
      b.ShowPanel(beamora::sender::kViewStreaming);
      b.Redraw();
      bui::PumpAllMessages();
      // Untimed: what a drag makes once and keeps (the picture beneath the strip, the fill at
      // each length, the pages of the small puts' shared segment) is made before the rounds,
      // which time the steps of a drag under way; a full redraw likewise.
      for (int i = 0; i < 66 * 4; ++i)
        b.Play().OnVideoVolumeScroll(i % 66 < 33 ? i % 33 : 65 - i % 66);
      b.Canvas().RedrawControls();
      backend->Flush();
      beamora::bench::InterleaveRounds(
          rounds,
          [&](int) {
            // Both ways of the bar, one pixel a step, as a drag goes.
            const double us = beamora::bench::TimeUs([&] {
              for (int i = 0; i < steps; ++i)
                b.Play().OnVideoVolumeScroll(i % 66 < 33 ? i % 33 : 65 - i % 66);
              backend->Flush();
            });
            drag.push_back(us / steps);
          },
          [&](int) {
            const double us = beamora::bench::TimeUs([&] {
              for (int i = 0; i < steps; ++i) b.Canvas().RedrawControls();
              backend->Flush();
            });
            full.push_back(us / steps);
          });
    };
    bar.DoModal();
  }
  bui::SetWindowBackend(nullptr);
  backend.reset();

  if (drag.empty() || full.empty()) {
    std::fprintf(stderr, "slider_drag_bench: the bar did not come up\n");
    return 1;
  }
  const beamora::bench::Spread d = beamora::bench::Summarise(drag);
  const beamora::bench::Spread f = beamora::bench::Summarise(full);
  const double ratio = f.median > 0 ? d.median / f.median : 0.0;
  std::printf("slider_drag_bench: %d rounds of %d steps per side, %s\n", rounds, steps,
              pinned.c_str());
  std::printf("  volume drag step:          median %.1f us (p10 %.1f, p90 %.1f)\n", d.median, d.p10,
              d.p90);
  std::printf("  full redraw (reference):   median %.1f us (p10 %.1f, p90 %.1f)\n", f.median, f.p10,
              f.p90);
  std::printf("ratio step/full: %.3f (goal: at most 0.2: %s)\n", ratio,
              ratio <= 0.2 ? "met" : "missed");
  return ratio <= 0.2 ? 0 : 1;
}
