/*
 * Dialog for TV overscan offsets. It builds its controls from a fixed table laid out below the
 * title band, and keeps a horizontal and a vertical value in step between a slider and a numeric
 * edit each. OnInitDialog clamps the stored maximums and values and sets up the sliders. Scroll
 * messages copy slider positions into the edits, typing in an edit moves its slider, and OK reads
 * the final values back from the sliders. The vertical slider runs inverted: its position is the
 * maximum minus the value.
 */
#include "CTVExpandDlg.h"

#include <algorithm>

#include "beamora/base/ParseInt.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/SystemMetrics.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;
using bui::HWND;

namespace {

constexpr int kIdHorzSlider = 181;
constexpr int kIdVertSlider = 182;
constexpr int kIdVertEdit = 1004;
constexpr int kIdHorzEdit = 1005;

// Selects which of the dialog's two fonts a control gets; kNone leaves the class default.
enum class Font { kNone, kSmall, kNormal };

// Dialog template 199, in pixels below the title band.
struct Control {
  int id;
  const wchar_t* cls;
  uint32_t style;
  const wchar_t* text;
  int x, y, w, h;
  Font font;
};
// The order matters: OnPaintBody takes entry 0 as the group frame.
constexpr Control kTemplate199[] = {
    {178, bui::WC_BUTTON, bui::BS_GROUPBOX, L"", 7, 7, 406, 280, Font::kNone},
    {196, bui::WC_STATIC, bui::SS_BITMAP, L"", 39, 23, 252, 159, Font::kNone},
    {kIdHorzSlider, bui::TRACKBAR_CLASS, bui::TBS_HORZ | bui::TBS_AUTOTICKS | bui::WS_TABSTOP, L"",
     33, 185, 264, 28, Font::kNone},
    {kIdVertSlider, bui::TRACKBAR_CLASS, bui::TBS_VERT | bui::TBS_AUTOTICKS | bui::WS_TABSTOP, L"",
     296, 43, 28, 142, Font::kNone},
    {kIdVertEdit, bui::WC_EDIT, bui::ES_NUMBER | bui::WS_BORDER | bui::WS_TABSTOP, L"", 297, 23, 33,
     20, Font::kNormal},
    {kIdHorzEdit, bui::WC_EDIT, bui::ES_NUMBER | bui::WS_BORDER | bui::WS_TABSTOP, L"", 297, 193,
     33, 20, Font::kNormal},
    {179, bui::WC_STATIC, 0, L"Vertical Offset", 337, 20, 60, 50, Font::kSmall},
    {180, bui::WC_STATIC, 0, L"Horizontal Offset", 337, 190, 60, 50, Font::kSmall},
    {183, bui::WC_STATIC, 0,
     L"Draw the sliders to adjust offset to compensate for the Overscan of your TV. Click "
     L"\"Apply\" when you can see your entire Desktop on your TV.",
     40, 232, 365, 55, Font::kNormal},
    {195, bui::WC_STATIC, 0, L"0", 43, 219, 18, 12, Font::kSmall},
    {194, bui::WC_STATIC, 0, L"50", 87, 219, 18, 12, Font::kSmall},
    {193, bui::WC_STATIC, 0, L"100", 133, 219, 18, 12, Font::kSmall},
    {192, bui::WC_STATIC, 0, L"150", 181, 219, 18, 12, Font::kSmall},
    {191, bui::WC_STATIC, 0, L"200", 228, 219, 18, 12, Font::kSmall},
    {190, bui::WC_STATIC, 0, L"250", 275, 219, 18, 12, Font::kSmall},
    {189, bui::WC_STATIC, 0, L"0", 330, 165, 18, 12, Font::kSmall},
    {188, bui::WC_STATIC, 0, L"50", 330, 142, 18, 12, Font::kSmall},
    {187, bui::WC_STATIC, 0, L"100", 330, 119, 18, 12, Font::kSmall},
    {186, bui::WC_STATIC, 0, L"150", 330, 95, 18, 12, Font::kSmall},
    {185, bui::WC_STATIC, 0, L"200", 330, 72, 18, 12, Font::kSmall},
    {184, bui::WC_STATIC, 0, L"250", 330, 49, 18, 12, Font::kSmall},
    {bui::IDOK, bui::WC_BUTTON, bui::BS_PUSHBUTTON | bui::WS_TABSTOP, L"Apply", 259, 294, 73, 21,
     Font::kNormal},
    {bui::IDCANCEL, bui::WC_BUTTON, bui::BS_PUSHBUTTON | bui::WS_TABSTOP, L"Close", 340, 294, 73,
     21, Font::kNormal},
};

int Position(HWND slider) {
  // A missing slider reads as position 0.
  return slider ? static_cast<int>(bui::SendMessage(slider, bui::TBM_GETPOS, 0, 0)) : 0;
}
void SetPosition(HWND slider, int position) {
  // wParam 1 asks the slider to redraw at once.
  if (slider) bui::SendMessage(slider, bui::TBM_SETPOS, 1, position);
}
void ShowNumber(HWND edit, int value) {
  if (edit) bui::SetWindowText(edit, std::to_wstring(value));
}
// What an edit holds, as a value of 0 .. max: digits only (the edit takes no other), no digits 0.
int TypedValue(HWND edit, int max, bool& cut) {
  const std::wstring text = edit ? bui::GetWindowText(edit) : std::wstring();
  std::string digits;
  for (wchar_t c : text) {
    // Only the leading run of digits counts, so an empty edit gives no digits and ends up as 0.
    if (c < L'0' || c > L'9') break;
    digits += static_cast<char>(c);
  }
  const auto parsed = base::ParseIntPrefix<int>(digits, 0, 0x7fffffff);
  // An overflowing run reads as max, and any other parse failure as 0. E.g. with max 250, the text
  // "999" gives value 999, cut true, and 250 returned.
  int value = parsed.status == base::ParseIntStatus::kOk           ? parsed.value
              : parsed.status == base::ParseIntStatus::kOutOfRange ? max
                                                                   : 0;
  cut = value > max;
  return std::min(value, max);
}

constexpr int kWidth = 426;
// The template's height with the title band above it.
constexpr int kHeight = 324 + bui::kDialogTitleHeight;

bui::RECT CentredOnScreen() {
  const int sx = bui::GetSystemMetrics(bui::SM_CXSCREEN);
  const int sy = bui::GetSystemMetrics(bui::SM_CYSCREEN);
  // Centred on the primary screen but never starting left of or above 0; e.g. a 1920-wide screen
  // gives x = (1920-426)/2 = 747.
  const int x = std::max(0, (sx - kWidth) / 2), y = std::max(0, (sy - kHeight) / 2);
  return bui::RECT{x, y, x + kWidth, y + kHeight};
}

}  // namespace

CTVExpandDlg::CTVExpandDlg(DialogHost* host, HWND parent)
    : CDialog(CentredOnScreen(), L"TV Offset Compensation", parent), m_pHost(host) {}

CTVExpandDlg::~CTVExpandDlg() = default;

std::wstring CTVExpandDlg::Translate(const std::wstring& english) const {
  return m_pHost ? m_pHost->TranslateWide(english) : english;
}

bool CTVExpandDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // The constructor passed the English title, so the caption is set again in translated form.
  bui::SetWindowText(m_hWnd, Translate(L"TV Offset Compensation"));
  // "Arial" reaches a metric-compatible face through fontconfig's alias.
  m_hSmallFont.reset(bui::CreatePointFont(75, L"Arial"));
  m_hFont.reset(bui::CreatePointFont(85, L"Arial"));
  for (const Control& c : kTemplate199) {
    // Only the captions and the two buttons go through translation; the digit labels stay as they
    // are.
    const bool translated =
        c.id == 179 || c.id == 180 || c.id == 183 || c.id == bui::IDOK || c.id == bui::IDCANCEL;
    // Template y values are measured below the title band, so the band's height is added here.
    HWND h = bui::CreateWindowEx(0, c.cls, translated ? Translate(c.text).c_str() : c.text,
                                 bui::WS_CHILD | bui::WS_VISIBLE | c.style, c.x,
                                 c.y + bui::kDialogTitleHeight, c.w, c.h, m_hWnd, c.id, nullptr);
    const bui::HFONT font = c.font == Font::kSmall    ? m_hSmallFont.get()
                            : c.font == Font::kNormal ? m_hFont.get()
                                                      : nullptr;
    // Controls that failed to create, or that keep the default font, are left alone; lParam 1 asks
    // for a redraw.
    if (h && font) bui::SendMessage(h, bui::WM_SETFONT, reinterpret_cast<bui::WPARAM>(font), 1);
  }
  // Three characters allow values up to 999, which TypedValue then cuts to the maximum.
  bui::SendMessage(Item(kIdVertEdit), bui::EM_LIMITTEXT, 3, 0);
  bui::SendMessage(Item(kIdHorzEdit), bui::EM_LIMITTEXT, 3, 0);

  // Stored values come from the settings file: a slider never starts outside its range.
  m_nHorzMax = std::max(m_nHorzMax, 0);
  m_nVertMax = std::max(m_nVertMax, 0);
  m_nHorzValue = std::clamp(m_nHorzValue, 0, m_nHorzMax);
  m_nVertValue = std::clamp(m_nVertValue, 0, m_nVertMax);
  HWND horz = Item(kIdHorzSlider);
  HWND vert = Item(kIdVertSlider);
  // Ticks every 50 units, matching the 0, 50 … 250 labels.
  for (HWND s : {horz, vert}) bui::SendMessage(s, bui::TBM_SETTICFREQ, 50, 0);
  // The range's upper end travels in a 16-bit half of lParam.
  bui::SendMessage(horz, bui::TBM_SETRANGE, 1,
                   bui::MAKELPARAM(0, static_cast<uint16_t>(m_nHorzMax)));
  bui::SendMessage(vert, bui::TBM_SETRANGE, 1,
                   bui::MAKELPARAM(0, static_cast<uint16_t>(m_nVertMax)));
  // The top of the vertical slider is its largest value.
  SetPosition(horz, m_nHorzValue);
  // E.g. max 250 and value 40 put the vertical thumb at 210, near the top.
  SetPosition(vert, m_nVertMax - m_nVertValue);
  ShowNumber(Item(kIdVertEdit), m_nVertValue);
  ShowNumber(Item(kIdHorzEdit), m_nHorzValue);
  return true;
}

void CTVExpandDlg::OnHScroll() {
  m_nHorzValue = Position(Item(kIdHorzSlider));
  ShowNumber(Item(kIdHorzEdit), m_nHorzValue);
}

void CTVExpandDlg::OnVScroll() {
  // Undoes the inversion: position 210 with max 250 gives value 40.
  m_nVertValue = m_nVertMax - Position(Item(kIdVertSlider));
  ShowNumber(Item(kIdVertEdit), m_nVertValue);
}

// Follows the vertical edit. Only a value that was cut is written back to the edit. The member
// value is left unchanged, and the slider holds it until a scroll or OK reads it back.
void CTVExpandDlg::OnChangeWidth() {
  bool cut = false;
  const int value = TypedValue(Item(kIdVertEdit), m_nVertMax, cut);
  if (cut) ShowNumber(Item(kIdVertEdit), value);
  SetPosition(Item(kIdVertSlider), m_nVertMax - value);
}

// Follows the horizontal edit, the same way as OnChangeWidth but with no inversion.
void CTVExpandDlg::OnChangeHeight() {
  bool cut = false;
  const int value = TypedValue(Item(kIdHorzEdit), m_nHorzMax, cut);
  if (cut) ShowNumber(Item(kIdHorzEdit), value);
  SetPosition(Item(kIdHorzSlider), value);
}

void CTVExpandDlg::OnOK() {
  // What counts is where the sliders stand, whatever the edits show.
  m_nHorzValue = Position(Item(kIdHorzSlider));
  m_nVertValue = m_nVertMax - Position(Item(kIdVertSlider));
  CDialog::OnOK();
}

bool CTVExpandDlg::OnCommand(bui::WPARAM wParam, bui::LPARAM lParam) {
  // EN_CHANGE from any control is consumed here and never reaches CDialog.
  if (bui::HIWORD(wParam) == bui::EN_CHANGE) {
    if (bui::LOWORD(wParam) == kIdVertEdit) OnChangeWidth();
    if (bui::LOWORD(wParam) == kIdHorzEdit) OnChangeHeight();
    return true;
  }
  return CDialog::OnCommand(wParam, lParam);
}

void CTVExpandDlg::OnPaintBody(bui::HDC hdc) {
  // The frame's inside is one white panel under the controls, whose backgrounds are white too.
  // It starts at the frame's line, which runs half a line of the frame's (default) font down.
  const Control& frame = kTemplate199[0];
  bui::SelectObject(hdc, bui::GetStockObject(bui::DEFAULT_GUI_FONT));
  bui::SIZE line{};
  bui::GetTextExtentPoint32(hdc, L"", &line);
  const int top = frame.y + bui::kDialogTitleHeight;
  // Only cy is used. E.g. with a 13-pixel line, the fill starts 6 pixels below the frame's top and
  // spans its full 406-pixel width.
  bui::FillSolidRect(hdc, bui::RECT{frame.x, top + line.cy / 2, frame.x + frame.w, top + frame.h},
                     0xFFFFFF);
}

bui::LRESULT CTVExpandDlg::WindowProc(bui::UINT message, bui::WPARAM wParam, bui::LPARAM lParam) {
  switch (message) {
    case bui::WM_HSCROLL:
      // Neither scroll handler looks at which control sent the message; each reads its own slider.
      OnHScroll();
      return 0;
    case bui::WM_VSCROLL:
      OnVScroll();
      return 0;
    case bui::WM_CTLCOLORSTATIC: {
      // Static controls are given a white background and brush so they sit on the white panel. The
      // brush is made once and kept in m_hWhite.
      bui::SetBkColor(reinterpret_cast<bui::HDC>(wParam), 0xFFFFFF);
      if (!m_hWhite) m_hWhite.reset(bui::CreateSolidBrush(0xFFFFFF));
      return reinterpret_cast<bui::LRESULT>(m_hWhite.get());
    }
    default:
      return CDialog::WindowProc(message, wParam, lParam);
  }
}

}  // namespace beamora::sender::ui
