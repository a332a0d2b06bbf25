// A popup dialog's opening: DoModal until the X server has the dialog's first frame, per dialog
// kind, against a bare cairo paint of a 614 x 400 surface put to a window with XPutImage (the
// least a first frame of the largest back buffer costs), in interleaved rounds of the same run,
// this process and a private Xvfb pinned to the same cores; medians with the 10th and 90th
// percentiles. Goal: every kind opens in under twice the reference (0.7-1.5x now), and a kind's
// second opening decodes no image. The last line is the verdict; the exit status is 1 when a
// goal is missed.

#include <cairo.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "CKVCommonDlg.h"
#include "KindsWithControls.h"
#include "LoginForm.h"
#include "MessageKinds.h"
#include "Options.h"
#include "PinCpus.h"
#include "ProfileKinds.h"
#include "RecordingDialogHost.h"
#include "Rounds.h"
#include "Spread.h"
#include "XvfbServer.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Resources.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/skin/Skin.h"

// Xlib last: its macros would rename what the headers above declare.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace bui = beamora::ui;
namespace sui = beamora::sender::ui;
using beamora::bench::Spread;

constexpr double kGoalRatio = 2.0;
constexpr bui::UINT kFirstFrame = bui::WM_APP + 79;

// Ends itself once its first frame is on the server.
class TimedDlg : public sui::CKVCommonDlg {
 public:
  TimedDlg(sui::DialogKind kind, sui::DialogHost* host, bui::X11Backend* backend, Display* dpy)
      : CKVCommonDlg(kind, {.host = host}), backend_(backend), dpy_(dpy) {}

 protected:
  bool OnInitDialog() override {
    const bool r = CKVCommonDlg::OnInitDialog();
    bui::PostMessage(m_hWnd, kFirstFrame, 0, 0);
    return r;
  }
  bui::LRESULT WindowProc(bui::UINT message, bui::WPARAM w, bui::LPARAM l) override {
    if (message == kFirstFrame) {
      bui::UpdateWindow(m_hWnd);
      backend_->Flush();
      XSync(dpy_, False);
      EndDialog(bui::IDCANCEL);
      return 0;
    }
    return CKVCommonDlg::WindowProc(message, w, l);
  }

 private:
  bui::X11Backend* backend_;
  Display* dpy_;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = beamora::bench::IntOption(argc, argv, "--rounds", 40);
  beamora::test::XvfbServer xvfb("1280x1024x24");
  if (!xvfb.ok()) {
    std::printf("dialog_open_bench: %s\n", xvfb.error().c_str());
    return 1;
  }
  const std::string pinned = beamora::bench::PinToCpus(2, {xvfb.pid()});
  bui::skin::RegisterDefaultSkin();
  auto backend = bui::X11Backend::Open(xvfb.display().c_str());
  Display* dpy = XOpenDisplay(xvfb.display().c_str());
  if (!backend || !dpy) {
    std::printf("dialog_open_bench: cannot open the display\n");
    return 1;
  }
  bui::SetWindowBackend(backend.get());
  bui::InitCommonControls();
  sui::RecordingDialogHost host;

  // The reference: paint a 614 x 400 surface with cairo and put it to a mapped window.
  const int screen = DefaultScreen(dpy);
  Window win = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), 0, 0, 614, 400, 0, 0, 0);
  XMapWindow(dpy, win);
  GC gc = XCreateGC(dpy, win, 0, nullptr);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 614, 400);
  XImage* image = XCreateImage(dpy, DefaultVisual(dpy, screen), 24, ZPixmap, 0,
                               reinterpret_cast<char*>(cairo_image_surface_get_data(surface)), 614,
                               400, 32, cairo_image_surface_get_stride(surface));
  XSync(dpy, False);
  int shade = 0;
  auto reference = [&] {
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, (shade++ % 255) / 255.0, 0.5, 0.7);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    XPutImage(dpy, win, gc, image, 0, 0, 0, 0, 614, 400);
    XSync(dpy, False);
  };

  const std::vector<sui::DialogKind> kinds = sui::KindsWithControls();
  constexpr uint32_t kAddress = 0x1401A8C0;  // 192.168.1.20
  auto open = [&](sui::DialogKind kind) {
    TimedDlg dlg(kind, &host, backend.get(), dpy);
    if (sui::MessageKind* message = dlg.Message())
      message->SetRequest({.title = L"Warning", .text = L"The remote box did not answer."});
    if (sui::LoginForm* login = dlg.Login()) login->SetRequest({.address = kAddress});
    if (sui::ProfileEditor* editor = dlg.Editor()) editor->SetRequest({.address = kAddress});
    if (sui::QuickConnect* quick = dlg.Quick()) quick->SetRequest({.address = kAddress});
    dlg.DoModal();
  };
  // First openings decode; the second of each kind must not.
  for (const sui::DialogKind kind : kinds) open(kind);
  uint64_t second_decodes = 0;
  for (const sui::DialogKind kind : kinds) {
    const uint64_t before = bui::ImageDecodeCount();
    open(kind);
    second_decodes += bui::ImageDecodeCount() - before;
  }

  std::printf("dialog opening to first frame on X11, %d interleaved rounds per kind, %s\n", rounds,
              pinned.c_str());
  bool met = true;
  for (const sui::DialogKind kind : kinds) {
    std::vector<double> open_us, ref_us;
    beamora::bench::InterleaveRounds(
        rounds, [&](int) { open_us.push_back(beamora::bench::TimeUs([&] { open(kind); })); },
        [&](int) { ref_us.push_back(beamora::bench::TimeUs(reference)); });
    const Spread o = beamora::bench::Summarise(open_us);
    const Spread r = beamora::bench::Summarise(ref_us);
    const double ratio = o.median / r.median;
    met = met && ratio < kGoalRatio;
    std::printf(
        "kind %2d: DoModal to first frame median %8.1f us (p10 %8.1f, p90 %8.1f) | reference "
        "cairo paint + XPutImage 614x400 median %7.1f us (p10 %7.1f, p90 %7.1f) | ratio %.2f\n",
        static_cast<int>(kind), o.median, o.p10, o.p90, r.median, r.p10, r.p90, ratio);
  }
  std::printf("second openings: %llu image decodes (goal 0 %s)\n",
              static_cast<unsigned long long>(second_decodes),
              second_decodes == 0 ? "met" : "MISSED");
  met = met && second_decodes == 0;
  std::printf(
      "verdict: every kind under %.0f times the reference, no decode on a second opening: %s\n",
      kGoalRatio, met ? "met" : "MISSED");

  image->data = nullptr;  // cairo owns the pixels
  XDestroyImage(image);
  cairo_surface_destroy(surface);
  XFreeGC(dpy, gc);
  XDestroyWindow(dpy, win);
  XCloseDisplay(dpy);
  bui::SetWindowBackend(nullptr);
  return met ? 0 : 1;
}
