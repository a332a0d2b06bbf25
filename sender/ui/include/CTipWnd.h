#pragma once
// The program's own tooltip window: a list of tip regions (a window, a rectangle in it, a text),
// a poll of the cursor every 91 ms, the region's text in a small light-yellow box near the cursor
// after 600 ms of rest, hidden after 2000 ms or on a press. While the gradient popup menu is
// open the window is parked out of sight. One instance for the program's life; its timers and
// painting run on the thread that created it. The poll runs only while it has something to do
// (a tip to look for, or the menu open), so an idle program with no tips does not wake for it.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "beamora/ui/Gdi.h"
#include "beamora/ui/GdiHolders.h"
#include "beamora/ui/Wnd.h"

namespace beamora::sender::ui {

class CTipWnd : public beamora::ui::CWnd {
 public:
  static constexpr beamora::ui::UINT_PTR kPollTimer = 38;
  static constexpr beamora::ui::UINT_PTR kHideTimer = 39;
  static constexpr beamora::ui::UINT_PTR kShowTimer = 40;
  static constexpr beamora::ui::UINT kPollMs = 91;
  static constexpr beamora::ui::UINT kShowMs = 600;
  static constexpr beamora::ui::UINT kHideMs = 2000;
  // Where the window waits while the menu is open.
  static constexpr int kParkX = 0, kParkY = 2000;

  CTipWnd();
  ~CTipWnd() override;

  // Creates the hidden window with parent as owner, starts the poll and sets the tip font.
  bool Create(beamora::ui::HWND parent);
  // Makes the window layered, fully opaque.
  void SetLayered();
  // A tip over rect of hwnd's client area (an empty rectangle: the whole window).
  void AddTip(beamora::ui::HWND hwnd, const beamora::ui::RECT& rect, std::wstring text);
  // The entry whose tip is pending or shown; -1 for none.
  int CurrentIndex() const { return m_nCurrent; }
  // Poll rounds run so far, and whether the poll is running.
  unsigned PollRounds() const { return m_polls; }
  bool Polling() const { return m_polling.load(); }

  // Set just before and cleared just after the popup menu's loop.
  static void SetMenuOpen(bool open);
  static bool IsMenuOpen();

 protected:
  void OnTimer(beamora::ui::UINT_PTR id) override;
  void OnPaint() override;
  void OnLButtonDown(beamora::ui::UINT flags, beamora::ui::POINT pt) override;
  void OnRButtonDown(beamora::ui::UINT flags, beamora::ui::POINT pt) override;

 private:
  struct TipEntry {
    beamora::ui::HWND hwnd;
    beamora::ui::RECT rect;
    std::wstring text;
  };
  void Hide();
  // Starts or stops the poll: it runs while there are tips or the menu is open.
  void UpdatePoll();
  void Poll();
  void ShowCurrent();
  int FindEntryUnderCursor() const;

  std::vector<std::unique_ptr<TipEntry>> m_tips;
  int m_nCurrent = -1;
  int m_bLayered = 0;
  beamora::ui::OwnedFont m_font;
  unsigned m_polls = 0;
  std::atomic<bool> m_polling{false};  // the menu's scope may set it from its own thread
};

}  // namespace beamora::sender::ui
