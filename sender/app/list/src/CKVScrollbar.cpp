/*
 * Runs a vertical scrollbar for a list view, reading the list's row count and page size and
 * keeping the first visible row's index and a thumb rectangle in the bar's own client coordinates.
 * CreateParts builds the arrow buttons and the track and thumb images from the layout table. Draw
 * shows or hides the bar, recomputes the thumb from the index, places the parts and paints them
 * through DrawParts. The mouse handlers drag the thumb or step the index one row at a time, and
 * NotifyOwner reports each change; OnChildUpdate pulls the index back from the list. m_bMoved
 * carries a dragged thumb into the next Draw, and m_bDrawFree keeps Draw from running inside
 * itself.
 */
#include "CKVScrollbar.h"

#include <algorithm>

#include "CKVButton.h"
#include "CKVImage.h"
#include "CKVListView.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/Window.h"
#include "layout/receiver-list.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;

namespace {

// Widens each UTF-16 code unit to one wchar_t in turn, stopping at the terminating zero; surrogate
// pairs are not combined.
std::wstring Wide(const char16_t* s) {
  std::wstring out;
  for (; *s; ++s) out.push_back(static_cast<wchar_t>(*s));
  return out;
}

RECT Rect(int l, int t, int r, int b) { return RECT{l, t, r, b}; }

}  // namespace

CKVScrollbar::CKVScrollbar() { m_strClass = kClassScrollbar; }

CKVScrollbar::~CKVScrollbar() { DeleteChildren(); }

// Both report 0 while no list is attached, so the bar then computes as if the list were empty.
int CKVScrollbar::Rows() const { return m_pList ? m_pList->RowCount() : 0; }
int CKVScrollbar::Page() const { return m_pList ? m_pList->m_nPageSize : 0; }

// True when the thumb spans the whole track between the two end zones, the state CreateParts
// starts in; there is then no room to drag or page, and DrawParts leaves the thumb out.
bool CKVScrollbar::ThumbFillsTrack() const {
  return m_rcThumb.top == kScrollEnd && m_rcThumb.bottom == ClientHeight() - kScrollEnd;
}

// Linear search of the children by id; returns the first match, or nullptr when no child has that
// id.
CKVin* CKVScrollbar::Part(uint32_t id) const {
  for (const auto& c : m_children)
    if (c->m_nID == id) return c.get();
  return nullptr;
}

// Creates the bar's window only when it has none, then builds one child per layout record up to
// the terminator, skipping records of other classes. Returns false only when the window cannot be
// created.
bool CKVScrollbar::CreateParts() {
  if (!m_hWnd && !CreatePlain()) return false;
  const int h = ClientHeight();
  m_rcThumb = Rect(0, kScrollEnd, kScrollThumbWidth, h - kScrollEnd);
  for (const SkinLayoutRecord& r : layout::kScrollbar) {
    if (r.IsTerminator()) break;
    if (r.ClassIs(u"CKVImage")) {
      auto image = std::make_unique<CKVImage>();
      image->m_nID = static_cast<uint32_t>(r.nId);
      image->m_strName = Wide(r.szName);
      image->m_nLayoutFrames = r.nFrames;
      // The scrollbar draws its parts itself; their windows only sit in its own.
      image->m_strOwnerClass = kMainDlgClass;
      image->m_hParentWnd = m_hWnd;
      image->m_bTopLevel = 1;
      image->m_bVisible = 1;
      // PNG strips take their frame size from the record, while bitmaps take their position from
      // it.
      if (r.IsPng()) {
        image->m_png.m_nStripWidth = r.w;
        image->m_png.m_nStripHeight = r.h;
        image->CreateWithPng(r.nImageId);
      } else {
        image->m_rect = Rect(r.x, r.y, r.x + r.w, r.y + r.h);
        image->SetBitmapResource(r.nImageId);
      }
      AddChild(std::move(image));
    } else if (r.ClassIs(u"CKVButton")) {
      auto button = std::make_unique<CKVButton>();
      button->m_nID = static_cast<uint32_t>(r.nId);
      button->m_strName = Wide(r.szName);
      button->m_nLayoutFrames = r.nFrames;
      button->m_rect = Rect(r.x, r.y, r.x + r.w, r.y + r.h);
      // Buttons are parented to this control, so their clicks arrive in OnChildNotify.
      button->SetParentControl(this);
      button->m_bVisible = 1;
      button->CreateWithBitmap(r.nImageId);
      AddChild(std::move(button));
    }
  }
  // Clears the timing marks so no earlier press or move carries over to the new parts.
  m_dwPressTick = m_dwSettleTick = m_dwMoveTick = m_dwTimerTick = 0;
  return true;
}

// Pushes the thumb back inside the track while keeping its length: with the top inside, a bottom 3
// past the track end moves both edges up by 3; a top above kScrollEnd moves both edges down until
// the top sits on kScrollEnd.
void CKVScrollbar::ClampThumb() {
  const int h = ClientHeight();
  if (m_rcThumb.top > kScrollEnd - 1) {
    if (m_rcThumb.bottom > h - kScrollEnd) {
      const int over = m_rcThumb.bottom - (h - kScrollEnd);
      m_rcThumb.bottom = h - kScrollEnd;
      m_rcThumb.top -= over;
    }
  } else {
    m_rcThumb.bottom += kScrollEnd - m_rcThumb.top;
    m_rcThumb.top = kScrollEnd;
  }
}

// Returns -1 with no list and 0 otherwise; m_bDrawFree is cleared while drawing, so a call made
// from within a draw returns at once.
int CKVScrollbar::Draw() {
  if (!m_pList) return -1;
  if (!m_bDrawFree) return 0;
  m_bDrawFree = 0;
  const int rows = Rows(), page = Page();
  const bool has_style =
      m_hWnd && (bui::GetWindowLongPtr(m_hWnd, bui::GWL_STYLE) & bui::WS_VISIBLE) != 0;
  // Shown only when the rows do not fit one page: 10 rows with a page of 4 show it, 4 with 4 hide
  // it. The style bit is read so ShowWindow is called only on a change.
  if (page < rows) {
    m_bVisible = 1;
    if (m_hWnd && !has_style) ShowWindow(bui::SW_SHOW);
  } else {
    m_bVisible = 0;
    if (has_style) ShowWindow(bui::SW_HIDE);
  }
  bui::HDC hdc = OwnerBackBuffer();
  const POINT p = GetAbsolutePosition();
  const int h = ClientHeight();
  if (m_bVisible == 1 && hdc && BitmapImage())
    DrawStretched(BitmapImage(), hdc, p.x, p.y, Width(), h);

  // Track pixels per row, with 0 rows treated as 1: 100 pixels of track and 10 rows give 10.
  m_fStep = static_cast<float>(h - 2 * kScrollEnd) / static_cast<float>(std::max(rows, 1));
  if (m_bMoved) {
    m_bMoved = 0;  // the drag left the thumb under the mouse
  } else {
    // With that step, a page of 4 and first visible row 2, the top lies 20 below kScrollEnd and
    // the bottom 40 above the track's end, so the thumb is one page, 40 pixels.
    m_rcThumb.top = kScrollEnd + static_cast<int>(m_fStep * static_cast<float>(m_nFirstVisible));
    m_rcThumb.bottom =
        rows < page
            ? h - kScrollEnd
            : h - kScrollEnd -
                  static_cast<int>(m_fStep * static_cast<float>(rows - m_nFirstVisible - page));
  }

  // Children are paired with layout records by position, so this relies on CreateParts having
  // added one child per record in table order.
  size_t index = 0;
  for (const auto& c : m_children) {
    const SkinLayoutRecord& r = layout::kScrollbar[index++];
    switch (c->m_nID) {
      case kScrollDownId:
        c->m_rect = Rect(0, h - r.h, r.w, h);
        if (c->m_hWnd) c->MoveWindow(c->m_rect, false);
        break;
      case kScrollTrackId:
        static_cast<CKVImage*>(c.get())->SetBitmapResource(kScrollTrackImage);
        if (m_bVisible == 1 && hdc)
          c->DrawStretched(c->BitmapImage(), hdc, p.x, p.y, Width(), h - 1);
        break;
      // Each thumb piece takes its rect before ClampThumb runs, so pieces set later see the
      // clamped thumb.
      case kScrollThumbTopId:
        c->m_rect = Rect(0, m_rcThumb.top, kScrollThumbWidth, m_rcThumb.top + 7);
        ClampThumb();
        break;
      case kScrollThumbBottomId:
        c->m_rect = Rect(0, m_rcThumb.bottom - 9, kScrollThumbWidth, m_rcThumb.bottom - 2);
        ClampThumb();
        break;
      case kScrollThumbBodyId:
        c->m_rect = Rect(2, m_rcThumb.top + 9, 20, m_rcThumb.bottom - 9);
        ClampThumb();
        break;
      default:
        break;
    }
  }
  if (hdc) DrawParts(hdc, p.x, p.y);
  m_bDrawFree = 1;
  return 0;
}

// Arrow buttons paint themselves whenever the bar is shown; the three thumb pieces are painted at
// the thumb's offset from x and y, and left out when the bar is hidden or the thumb fills the
// track.
void CKVScrollbar::DrawParts(bui::HDC dc, int x, int y) {
  const bool shown = m_bVisible == 1;
  const bool fills = ThumbFillsTrack();
  const int top = m_rcThumb.top, bottom = m_rcThumb.bottom;
  for (const auto& c : m_children) {
    if (dynamic_cast<CKVButton*>(c.get())) {
      if (shown) c->Draw();
      continue;
    }
    if (fills || !shown) continue;
    switch (c->m_nID) {
      case kScrollThumbTopId:
        c->DrawStripFramePlain(std::max(c->m_nFrameCount, 1), dc, 0, c->BitmapImage(), x, y + top);
        break;
      case kScrollThumbBodyId:
        // The body fills the space between the caps, starting 7 below the top and 14 shorter than
        // the thumb: 26 pixels for a 40-pixel thumb.
        c->DrawPart(dc, x, y + top + 7, kScrollThumbWidth, bottom - top - 14, kScrollThumbWidth,
                    bottom - top - 14, c->BitmapImage());
        break;
      case kScrollThumbBottomId:
        c->DrawStripFramePlain(std::max(c->m_nFrameCount, 1), dc, 0, c->BitmapImage(), x,
                               y + bottom - 9);
        break;
      default:
        break;
    }
  }
}

// Moves one row down unless the page already ends at the last row; with 10 rows and a page of 4
// the index stops at 6. Returns whether it moved.
bool CKVScrollbar::LineDown() {
  if (m_nFirstVisible + 1 > Rows() - Page()) return false;
  ++m_nFirstVisible;
  return true;
}

// The owner's class picks the route: the main dialog gets OnButtonClick with code 2 and the
// user-action mark, a common dialog gets OnCommandButton, and otherwise the parent control gets
// OnChildNotify with code 0.
void CKVScrollbar::NotifyOwner() {
  SkinOwner* owner = TopOwner();
  if (owner && TopOwnerClass() == kMainDlgClass) {
    m_bUserAction = 1;
    owner->OnButtonClick(2, *this);
  } else if (owner && TopOwnerClass() == kCommonDlgClass) {
    owner->OnCommandButton(*this);
  } else if (m_pParentCtrl) {
    m_pParentCtrl->OnChildNotify(0, this);
  }
}

// Moves one row toward the point: up for a point above the thumb, not below 0, and down for one
// below it, not past the last page. Points on the thumb or an empty list change nothing; any other
// point notifies the owner.
void CKVScrollbar::PageAtPoint(int y) {
  const int rows = Rows();
  if (rows == 0) return;
  if (m_rcThumb.top <= y && y <= m_rcThumb.bottom) return;
  if (y < m_rcThumb.top)
    m_nFirstVisible = std::max(m_nFirstVisible - 1, 0);
  else if (m_nFirstVisible < rows - Page())
    ++m_nFirstVisible;
  NotifyOwner();
}

void CKVScrollbar::OnLButtonDown(UINT flags, POINT pt) {
  // Only a press strictly inside the thumb starts a drag; capture keeps moves outside the window
  // coming here until the release.
  if (m_rcThumb.top < pt.y && pt.y < m_rcThumb.bottom) {
    m_rcStart = m_rcThumb;
    m_nPressY = pt.y;
    m_nPressed = 1;
    m_dwPressTick = base::GetTickCount();
    bui::SetCapture(m_hWnd);
    return;
  }
  CKVin::OnLButtonDown(flags, pt);
}

void CKVScrollbar::OnMouseMove(UINT, POINT pt) {
  if (bui::GetCapture() != m_hWnd) return;
  m_bMoved = 1;
  m_ptLastMove = pt;
  m_dwMoveTick = base::GetTickCount();
  const int h = ClientHeight();
  const int d = pt.y - m_nPressY;
  const int length = m_rcStart.bottom - m_rcStart.top;
  // The thumb's lowest bottom is the track's end, in the scrollbar's own coordinates wherever
  // the bar stands in its parent.
  const int limit = h - kScrollEnd;
  // The thumb follows the mouse by d, clamped at either end of the track with its starting length
  // kept.
  if (m_rcStart.top + d < kScrollEnd) {
    m_rcThumb.top = kScrollEnd;
    m_rcThumb.bottom = kScrollEnd + length;
  } else if (m_rcStart.bottom + d < limit) {
    m_rcThumb.top = m_rcStart.top + d;
    m_rcThumb.bottom = m_rcStart.bottom + d;
  } else {
    m_rcThumb.bottom = limit;
    m_rcThumb.top = limit - length;
  }

  // Row pitch in pixels, at least 1 so the division below never goes by less than a pixel.
  const float step = std::max(
      1.0f, static_cast<float>(h - 2 * kScrollEnd) / static_cast<float>(std::max(Rows(), 1)));
  const float exact = static_cast<float>(d) / step;
  // Rows crossed, nudged 0.1 away from zero and then truncated: with a step of 10, d = 9 gives 1.0
  // and one row, while d = 5 gives 0.6 and none.
  const int n = static_cast<int>(d >= 1 ? exact + 0.1f : exact - 0.1f);
  // No whole row crossed: m_bMoved stays set, so Draw keeps the dragged thumb under the mouse.
  if (n == 0) {
    Draw();
    return;
  }
  // One row per step, however far the mouse went.
  if (n < 0)
    m_nFirstVisible = std::max(m_nFirstVisible - 1, 0);
  else if (m_nFirstVisible < Rows() - Page())
    ++m_nFirstVisible;
  // A row was taken, so the next Draw recomputes the thumb from the index, and the press point
  // moves here so the next step is measured from this position.
  m_bMoved = 0;
  m_dwSettleTick = m_dwMoveTick;
  NotifyOwner();
  m_rcStart = m_rcThumb;
  m_nPressY = pt.y;
}

void CKVScrollbar::OnLButtonUp(UINT, POINT pt) {
  bui::ReleaseCapture();
  m_nPressed = 0;
  // A drag that ended between rows leaves m_bMoved set, and the release does nothing more.
  if (m_bMoved) return;
  // Releases in the track between the end zones step toward the point unless the thumb fills the
  // track; PageAtPoint ignores points on the thumb.
  if (pt.y >= kScrollEnd && pt.y <= ClientHeight() - kScrollEnd && !ThumbFillsTrack())
    PageAtPoint(pt.y);
}

int CKVScrollbar::OnChildNotify(int code, CKVin* part) {
  // Returns -1 while hidden, for code 0 or with no part; other names, and arrows already at their
  // limit, return 0 without notifying.
  if (m_bVisible != 1 || code == 0 || !part) return -1;
  if (part->IsNamed("KVINMAIN_SCROLLBAR_BUTTONDOWN")) {
    if (m_nFirstVisible + 1 > Rows() - Page()) return 0;
    ++m_nFirstVisible;
  } else if (part->IsNamed("KVINMAIN_SCROLLBAR_BUTTONUP")) {
    if (m_nFirstVisible == 0) return 0;
    --m_nFirstVisible;
  } else {
    return 0;
  }
  NotifyOwner();
  if (TopOwnerClass() == kMainDlgClass) Draw();
  return 0;
}

// Takes the index from the list given, or from the attached list when the argument is not a list
// view, and places a thumb of fixed height 18.
int CKVScrollbar::OnChildUpdate(int, CKVin* list) {
  auto* l = dynamic_cast<CKVListView*>(list);
  if (!l) l = m_pList;
  if (!l) return 0;
  m_nFirstVisible = l->m_nFirstVisible;
  const int rows = l->RowCount();
  const int divisor = std::max(rows - 1, 1);
  const int h = ClientHeight();
  // Integer pitch over rows - 1 gaps: 100 pixels of track and 11 rows give 10, so first visible
  // row 3 puts the top at 36. The first and last rows pin the top to kScrollEnd and h - 33.
  const int step = (h - 2 * kScrollEnd) / divisor;
  if (m_nFirstVisible == 0)
    m_rcThumb.top = kScrollEnd;
  else if (m_nFirstVisible + 1 == rows)
    m_rcThumb.top = h - 33;
  else
    m_rcThumb.top = step * m_nFirstVisible + 6;
  m_rcThumb.bottom = m_rcThumb.top + 18;
  Draw();
  return 0;
}

}  // namespace beamora::sender::ui
