#pragma once
// The bar as the window tests run it: a recording client instead of a real one, no start-up
// search, and a probe that runs once the bar is up. DoModal returns after the probe unless the
// probe set run_on (then the test ends the bar itself, or kGiveUpTimer does).
//
// Derived is the test's own subclass (CRTP), so that the probe gets it with its extra hooks:
//   class MenuBar : public ProbedMainDlg<MenuBar> { ... };
//   bar.probe = [&](MenuBar& b) { ... };

#include <functional>
#include <memory>

#include "MainDlg.h"
#include "RecordingClient.h"
#include "ScriptedConnection.h"
#include "StartupPicture.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"

namespace beamora::sender {

template <class Derived>
class ProbedMainDlg : public CKVinMainDlg {
 public:
  static constexpr beamora::ui::UINT kProbe = beamora::ui::WM_APP + 91;
  // A probe that leaves the bar running arms this timer so that a lost marker cannot hang it.
  static constexpr beamora::ui::UINT_PTR kGiveUpTimer = 9001;

  std::function<void(Derived&)> probe;
  RecordingClient* client = nullptr;  // the bar's client; null with no_client
  bool run_on = false;                // the probe leaves the bar running
  bool picture = false;               // the start-up picture is shown (it would cover the bar)
  bool no_client = false;             // the bar gets no presentation client
  bool init_result = false;           // what the bar's OnInitDialog answered

  ProbedMainDlg() {
    // The probes drive the bar themselves: the start-up search stays off.
    UseConnectionFactory(ScriptedConnection::WithoutSearch);
    UseStartupPictureFactory(
        [this](beamora::sender::ui::DialogHost& host,
               const std::wstring& fontFace) -> std::unique_ptr<StartupPicture> {
          if (!picture) return nullptr;
          return std::make_unique<StartupPicture>(host, fontFace);
        });
    UseClientFactory([this]() -> std::unique_ptr<QZSClient> {
      if (no_client) return nullptr;
      auto c = std::make_unique<RecordingClient>();
      client = c.get();
      return c;
    });
  }

  using CKVinMainDlg::OnOK;

 protected:
  bool OnInitDialog() override {
    const bool r = CKVinMainDlg::OnInitDialog();
    init_result = r;
    beamora::ui::PostMessage(m_hWnd, kProbe, 0, 0);
    return r;
  }
  beamora::ui::LRESULT WindowProc(beamora::ui::UINT message, beamora::ui::WPARAM w,
                                  beamora::ui::LPARAM l) override {
    if (message == kProbe) {
      probe(static_cast<Derived&>(*this));
      if (!run_on) OnOK();
      return 0;
    }
    if (message == beamora::ui::WM_TIMER && w == kGiveUpTimer) {
      OnOK();
      return 0;
    }
    return CKVinMainDlg::WindowProc(message, w, l);
  }
};

}  // namespace beamora::sender
