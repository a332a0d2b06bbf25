/*
 * Base of the skinned controls. Each control is a child window of an arrow-cursor or hand-cursor
 * class registered once, and it draws into the back buffer of the owner found at the top of its
 * chain of parent controls. SetOwner and SetParentControl set these links before one of the Create
 * methods makes the window. A control that has a parent control and is not top level reports to
 * that parent through OnChildNotify; a top-level one posts to its owner. Positions are relative to
 * the parent control, and GetAbsolutePosition sums them up the chain.
 */
#include "CKVin.h"

#include <algorithm>
#include <mutex>

#include "beamora/base/Text.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;

namespace {

constexpr wchar_t kHandClass[] = L"KVinHand";
constexpr wchar_t kArrowClass[] = L"KVinArrow";
// WS_EX_NOPARENTNOTIFY | WS_EX_TOPMOST | 0x2, as every skinned control is created.
constexpr uint32_t kControlExStyle = 0x0E;

// Both classes are registered only once per process, even if several threads create controls at
// the same time.
void RegisterControlClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (bool hand : {true, false}) {
      bui::WNDCLASS wc;
      wc.style = bui::CS_DBLCLKS | bui::CS_HREDRAW | bui::CS_VREDRAW;
      wc.lpfnWndProc = &bui::DefWindowProc;  // replaced by the object's procedure at creation
      wc.lpszClassName = hand ? kHandClass : kArrowClass;
      wc.hCursor = bui::LoadCursor(nullptr, hand ? bui::IDC_HAND : bui::IDC_ARROW);
      bui::RegisterClass(wc);
    }
  });
}

bool IsOwnerClass(const std::wstring& text) {
  return text == kMainDlgClass || text == kCommonDlgClass;
}

}  // namespace

CKVin::CKVin() = default;

CKVin::~CKVin() {
  // The window goes before the texts and images it draws from.
  if (m_hWnd) DestroyWindow();
}

int CKVin::Draw() {
  // Always draws frame 0; DrawFrame picks other frames.
  if (!BitmapImage()) return 0;
  bui::HDC hdc = OwnerBackBuffer();
  if (!hdc) return 0;
  const POINT p = GetAbsolutePosition();
  DrawStripFramePlain(m_nFrameCount, hdc, 0, BitmapImage(), p.x, p.y);
  return 0;
}

int CKVin::OnChildNotify(int, CKVin*) { return 0; }
int CKVin::OnChildUpdate(int, CKVin*) { return 0; }

void CKVin::SetOwner(SkinOwner* owner, std::wstring_view owner_class) {
  m_pOwner = owner;
  m_strOwnerClass = owner_class;
  m_hParentWnd = owner ? owner->OwnerWindow() : nullptr;
}

void CKVin::SetParentControl(CKVin* container) {
  m_pParentCtrl = container;
  // Called after SetOwner, a container's window replaces the owner's window as parent; a later
  // SetOwner would overwrite it again.
  m_bTopLevel = container ? 0 : 1;
  if (container) m_hParentWnd = container->m_hWnd;
}

bool CKVin::LoadPngImage(int id) { return m_png.LoadPngResource(id); }

bool CKVin::CreateWithPng(int id) {
  // A failed PNG load leaves m_bPng as it was and still creates the window; only the button class
  // gets the hand cursor.
  if (LoadPngImage(id)) m_bPng = 1;
  m_nFrameCount = m_nLayoutFrames;
  return CreateChildWindow(m_strClass == kClassButton);
}

bool CKVin::CreateWithBitmap(int id) {
  // An id of 0 drops any current image.
  if (id != 0)
    LoadBitmapResource(id);
  else
    m_pImage.reset();
  m_nFrameCount = m_nLayoutFrames;
  return CreateChildWindow(false);
}

bool CKVin::CreatePlain() {
  m_nFrameCount = m_nLayoutFrames;
  return CreateChildWindow(false);
}

bool CKVin::CreateChildWindow(bool hand_cursor) {
  RegisterControlClasses();
  if (!CreateEx(kControlExStyle, hand_cursor ? kHandClass : kArrowClass, L"",
                bui::WS_CHILD | bui::WS_VISIBLE, m_rect, m_hParentWnd, m_nID))
    return false;
  // The window is made visible and then hidden at once unless m_bVisible is exactly 1.
  ShowWindow(m_bVisible == 1 ? bui::SW_SHOW : bui::SW_HIDE);
  return true;
}

POINT CKVin::GetAbsolutePosition() const {
  POINT p{m_rect.left, m_rect.top};
  // Adds each parent's origin until a top-level control or the end of the chain; e.g. a control at
  // (4,5) in a top-level container at (100,50) gives (104,55).
  for (const CKVin* c = this; c->m_pParentCtrl && !c->m_bTopLevel; c = c->m_pParentCtrl) {
    p.x += c->m_pParentCtrl->m_rect.left;
    p.y += c->m_pParentCtrl->m_rect.top;
  }
  return p;
}

void CKVin::DrawFrame(int k) {
  if (m_bVisible != 1) return;
  // An index out of range falls back to frame 0; with 3 layout frames, both -1 and 3 draw frame 0.
  if (k < 0 || k > m_nLayoutFrames - 1) k = 0;
  bui::HDC hdc = OwnerBackBuffer();
  if (!hdc) return;
  const POINT p = GetAbsolutePosition();
  DrawStripFrame(m_nFrameCount, hdc, k, BitmapImage(), kMagentaKey, p.x, p.y);
}

bool CKVin::IsElement(const std::wstring& field, std::string_view text) {
  // Every draw asks a control its name many times over: the plain ASCII names compare in place,
  // without a wide copy of the text each time.
  if (field.size() == text.size()) {
    size_t i = 0;
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80 &&
           field[i] == static_cast<wchar_t>(text[i]))
      ++i;
    if (i == text.size()) return true;
    // An ASCII mismatch settles the result; reaching a non-ASCII byte falls through to the full
    // UTF-8 conversion.
    if (static_cast<unsigned char>(text[i]) < 0x80) return false;
  } else if (std::all_of(text.begin(), text.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // All-ASCII text maps one byte to one wide character, so a length difference rules out a
    // match; non-ASCII text can differ in length and still match.
    return false;
  }
  return field == base::Utf8ToWide(text);
}

CKVin* CKVin::FindTopLevel() {
  CKVin* c = this;
  while (!c->m_bTopLevel && c->m_pParentCtrl) c = c->m_pParentCtrl;
  return c;
}

const CKVin* CKVin::FindTopLevel() const { return const_cast<CKVin*>(this)->FindTopLevel(); }

SkinOwner* CKVin::TopOwner() const { return FindTopLevel()->m_pOwner; }

const std::wstring& CKVin::TopOwnerClass() const { return FindTopLevel()->m_strOwnerClass; }

bui::HDC CKVin::OwnerBackBuffer() const {
  const CKVin* top = FindTopLevel();
  // Only an owner of the main or common dialog class provides a buffer; any other owner makes
  // drawing do nothing.
  if (!top->m_pOwner || !IsOwnerClass(top->m_strOwnerClass)) return nullptr;
  return top->m_pOwner->BackBuffer();
}

void CKVin::PostToOwner(UINT message, POINT pt) {
  SkinOwner* owner = TopOwner();
  if (!owner) return;
  // wParam is always MK_LBUTTON, and each coordinate is cut to 16 bits.
  bui::PostMessage(owner->OwnerWindow(), message, bui::MK_LBUTTON,
                   bui::MAKELPARAM(static_cast<uint16_t>(pt.x), static_cast<uint16_t>(pt.y)));
}

// Reports the erase as done, so no default background fill happens.
bool CKVin::OnEraseBkgnd(bui::WPARAM) { return true; }

void CKVin::OnMouseMove(UINT, POINT) {}

void CKVin::OnLButtonDown(UINT, POINT pt) {
  // 1 marks a single press; OnLButtonDblClk sets 2.
  m_nClickState = 1;
  if (m_pParentCtrl && !m_bTopLevel) {
    m_pParentCtrl->OnChildNotify(0, this);
  } else if (m_strClass == kClassText || m_strClass == kClassImage) {
    // The owner drags itself by its images and texts.
    PostToOwner(bui::WM_LBUTTONDOWN, POINT{pt.x + m_rect.left, pt.y + m_rect.top});
  }
}

void CKVin::OnLButtonUp(UINT, POINT) {}

void CKVin::OnLButtonDblClk(UINT, POINT) {
  m_nClickState = 2;
  if (!m_pParentCtrl || m_bTopLevel) return;
  // Items that handle their own double clicks are not told of their children's.
  static constexpr std::string_view kSelfHandling[] = {"CKVQZSItem",          "CKVNormalItem",
                                                       "CKVPresentationItem", "CKVVideoItem",
                                                       "CKVBottomBody",       "CKVQZSClientItem"};
  // The parent's class text is checked against each name, and one match stops the notice.
  for (std::string_view name : kSelfHandling)
    if (IsElement(m_pParentCtrl->m_strClass, name)) return;
  m_pParentCtrl->OnChildNotify(0, this);
}

}  // namespace beamora::sender::ui
