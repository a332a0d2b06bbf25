#pragma once
// The screen-expand dialog: two sliders set by how much (0 .. maximum, pixels) the receiver
// enlarges the picture to make up for a TV's overscan. A plain dialog on its own template; the
// opener sets the maximums and values, runs DoModal and reads the values after IDOK.

#include <string>

#include "DialogHost.h"
#include "beamora/ui/Dialog.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/GdiHolders.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui {

class CTVExpandDlg : public beamora::ui::CDialog {
 public:
  // host translates the texts; may be null (English texts).
  explicit CTVExpandDlg(DialogHost* host = nullptr, beamora::ui::HWND parent = nullptr);
  ~CTVExpandDlg() override;
  CTVExpandDlg(const CTVExpandDlg&) = delete;
  CTVExpandDlg& operator=(const CTVExpandDlg&) = delete;

  // in
  int m_nHorzMax = 250;
  int m_nVertMax = 250;
  // in and out: read from the sliders when the user applies.
  int m_nHorzValue = 0;
  int m_nVertValue = 0;

  beamora::ui::HWND Item(int id) const { return beamora::ui::GetDlgItem(m_hWnd, id); }
  // Slider moves and typed values.
  void OnHScroll();
  void OnVScroll();
  void OnChangeWidth();   // edit 1004, the vertical value
  void OnChangeHeight();  // edit 1005, the horizontal value

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  bool OnCommand(beamora::ui::WPARAM wParam, beamora::ui::LPARAM lParam) override;
  void OnPaintBody(beamora::ui::HDC hdc) override;
  beamora::ui::LRESULT WindowProc(beamora::ui::UINT message, beamora::ui::WPARAM wParam,
                                  beamora::ui::LPARAM lParam) override;

 private:
  std::wstring Translate(const std::wstring& english) const;
  DialogHost* m_pHost;
  beamora::ui::OwnedFont m_hSmallFont;  // Arial 7.5 pt
  beamora::ui::OwnedFont m_hFont;       // Arial 8.5 pt
  beamora::ui::OwnedBrush m_hWhite;
};

}  // namespace beamora::sender::ui
