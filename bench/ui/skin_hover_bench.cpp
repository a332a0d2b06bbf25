// A skinned button's hover change: the button redraws its frame and caption into the owner's
// back buffer and copies only its own rectangle to the window. Measured per change against a
// copy of the whole back buffer to the window, in interleaved rounds (order alternating) of the
// same run, this process and a private Xvfb pinned to the same cores; medians with the 10th and
// 90th percentiles. On X11 each sample ends when the server has the pixels, so both sides pay a
// round trip: a bare one, on a connection of its own, is printed beside them as their floor.
// The headless line shows the pixel work alone; a caption-less button shows what the caption's
// text layout adds to a change.
// Goals: on X11 a 72 x 23 button's change pushes no more pixels than its own rectangle and costs
// no more than the whole 350 x 222 dialog's copy (a change that pushed the whole dialog cost
// 1.1-1.2 times the copy; today's 0.45-0.65 moves with the floor, which is a fifth to a third of
// the copy by itself); 1,000 changes decode no image. The last line is the verdict; the exit status
// is 1 when a goal is missed. Options: --rounds N (default 1000).

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "CKVButton.h"
#include "Options.h"
#include "PinCpus.h"
#include "RecordingSkinOwner.h"
#include "Rounds.h"
#include "Spread.h"
#include "XvfbServer.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/HeadlessScreen.h"
#include "beamora/ui/Resources.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/skin/Skin.h"

// Last: its macros (None, Status) clash with the toolkit's names.
#include <X11/Xlib.h>

namespace {

namespace bui = beamora::ui;
namespace sui = beamora::sender::ui;
using beamora::bench::Spread;

constexpr double kGoalRatio = 1.0;
constexpr uint64_t kButtonPixels = 72 * 23;
constexpr int kChanges = 1000;

struct Figures {
  Spread change, whole, floor;
  uint64_t decodes = 0;
  int copies = 0;
  uint64_t pushed_pixels = 0;  // by the 1,000 changes
};

// Hover changes of a 72 x 23 push button in the popup dialog's 350 x 222 back buffer against
// copies of the whole back buffer; each sample ends with done() (the X server has the pixels).
// floor, when given, is timed once a round beside the changes; pushed tells the pixels the
// display has been sent so far.
Figures Measure(int rounds, const wchar_t* caption, const std::function<void()>& done,
                const std::function<void()>& floor = nullptr,
                const std::function<uint64_t()>& pushed = nullptr) {
  sui::RecordingSkinOwner owner;
  sui::CKVButton button;
  Figures f;
  if (!owner.Open(100, 100, 350, 222)) return f;
  button.m_strName = L"PROFILE_CONNECT_BUTTON";
  button.m_nID = 10100;
  button.m_rect = bui::RECT{139, 180, 211, 203};
  button.m_nLayoutFrames = 4;
  button.m_bVisible = 1;
  button.m_bTopLevel = 1;
  button.m_strCaption = caption;
  button.m_strFontFamily = L"Arial";
  button.m_nFontSize = 12;
  button.m_png.m_nStripWidth = 288;
  button.m_png.m_nStripHeight = 23;
  button.SetOwner(&owner, sui::kCommonDlgClass);
  if (!button.CreateWithPng(5162)) return f;
  for (int i = 0; i < 50; ++i) {  // warm the font and the surfaces
    button.SetState(i % 2);
    owner.BlitBackBuffer();
    done();
  }
  std::vector<double> change_us, whole_us, floor_us;
  int state = 0;
  beamora::bench::InterleaveRounds(
      rounds,
      [&](int) {
        state ^= 1;
        change_us.push_back(beamora::bench::TimeUs([&] {
          button.SetState(state);
          done();
        }));
        if (floor) floor_us.push_back(beamora::bench::TimeUs(floor));
      },
      [&](int) {
        whole_us.push_back(beamora::bench::TimeUs([&] {
          owner.BlitBackBuffer();
          done();
        }));
      });
  f.change = beamora::bench::Summarise(change_us);
  f.whole = beamora::bench::Summarise(whole_us);
  f.floor = beamora::bench::Summarise(floor_us);
  owner.calls.clear();
  const uint64_t decodes_before = bui::ImageDecodeCount();
  const uint64_t pushed_before = pushed ? pushed() : 0;
  for (int i = 0; i < kChanges; ++i) {
    button.SetState(i % 2);
    done();
  }
  f.decodes = bui::ImageDecodeCount() - decodes_before;
  f.pushed_pixels = pushed ? pushed() - pushed_before : 0;
  f.copies = owner.Count("BlitControl");
  button.DestroyWindow();
  owner.DestroyWindow();
  return f;
}

void Print(const char* where, const Figures& f) {
  std::printf(
      "%s: hover change 72x23 (redraw + copy of its rectangle) median %7.2f us (p10 %6.2f, "
      "p90 %6.2f) | reference whole back buffer 350x222 copy median %7.2f us (p10 %6.2f, "
      "p90 %6.2f) | ratio %.3f\n",
      where, f.change.median, f.change.p10, f.change.p90, f.whole.median, f.whole.p10, f.whole.p90,
      f.change.median / f.whole.median);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = beamora::bench::IntOption(argc, argv, "--rounds", 1000);
  beamora::test::XvfbServer xvfb("1280x1024x24");
  if (!xvfb.ok()) {
    std::printf("skin_hover_bench: %s\n", xvfb.error().c_str());
    return 1;
  }
  const std::string pinned = beamora::bench::PinToCpus(2, {xvfb.pid()});
  bui::skin::RegisterDefaultSkin();

  // The pixel work alone, on the headless screen.
  Figures headless, bare;
  {
    bui::HeadlessScreen screen(1024, 768);
    bui::SetWindowBackend(&screen);
    headless = Measure(rounds, L"Connect", [] {});
    bare = Measure(rounds, L"", [] {});
    bui::SetWindowBackend(nullptr);
  }
  // On the screen: each sample ends when the X server has the pixels.
  auto backend = bui::X11Backend::Open(xvfb.display().c_str());
  if (!backend) {
    std::printf("skin_hover_bench: cannot open the display\n");
    return 1;
  }
  Display* bare_connection = XOpenDisplay(xvfb.display().c_str());
  if (!bare_connection) {
    std::printf("skin_hover_bench: cannot open a second connection\n");
    return 1;
  }
  bui::SetWindowBackend(backend.get());
  const Figures x11 = Measure(
      rounds, L"Connect", [&] { backend->Flush(); }, [&] { XSync(bare_connection, False); },
      [&] { return backend->Pushes().pixels; });
  bui::SetWindowBackend(nullptr);
  backend.reset();
  XCloseDisplay(bare_connection);

  std::printf("skinned button hover change, %d interleaved rounds, %s\n", rounds, pinned.c_str());
  Print("headless", headless);
  Print("headless, no caption", bare);
  Print("X11     ", x11);
  std::printf("X11     : bare round trip median %7.2f us (p10 %6.2f, p90 %6.2f) [floor of both]\n",
              x11.floor.median, x11.floor.p10, x11.floor.p90);
  const uint64_t decodes = headless.decodes + x11.decodes;
  std::printf(
      "%d changes per backend: %d and %d button-sized copies, %llu image decodes "
      "(goal 0 %s)\n",
      kChanges, headless.copies, x11.copies, static_cast<unsigned long long>(decodes),
      decodes == 0 ? "met" : "MISSED");
  const double ratio = x11.change.median / x11.whole.median;
  const double pixels_per_change = static_cast<double>(x11.pushed_pixels) / kChanges;
  const bool time_met = ratio <= kGoalRatio, pixels_met = pixels_per_change <= kButtonPixels,
             decodes_met = decodes == 0;
  std::printf("X11     : %.0f pixels pushed per change (goal <= the button's %llu %s)\n",
              pixels_per_change, static_cast<unsigned long long>(kButtonPixels),
              pixels_met ? "met" : "MISSED");
  std::printf("verdict: hover change / whole back-buffer copy on X11 %.3f (goal <= %.2f %s); %s\n",
              ratio, kGoalRatio, time_met ? "met" : "MISSED",
              time_met && pixels_met && decodes_met ? "every goal met" : "a goal MISSED");
  return time_met && pixels_met && decodes_met ? 0 : 1;
}
