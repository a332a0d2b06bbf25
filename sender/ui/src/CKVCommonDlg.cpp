/*
 * Implements one dialog class that serves many dialog kinds. The constructor sizes and places the
 * window by kind, and a kind object made for it supplies titles, captions, images, focus and
 * command handling. On init, a fixed set of standard child controls is created hidden from a
 * template; BuildControls then walks the kind's layout table, creating skinned text, images and
 * buttons and showing and placing the matching template controls. The skinned children draw into a
 * back buffer, and OnPaint first copies the visible standard controls into it and then blits it to
 * the screen. List notifications and commands go to the kind before the base dialog.
 */
#include "CKVCommonDlg.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "AccessPointList.h"
#include "ApClientKind.h"
#include "CommonDlgControls.h"
#include "CommonDlgKinds.h"
#include "LoginForm.h"
#include "MessageKinds.h"
#include "PictureKinds.h"
#include "ProfileKinds.h"
#include "ReceiverList.h"
#include "UpdateOffer.h"
#include "WifiKeyEntry.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/Image.h"
#include "beamora/ui/Input.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Resources.h"
#include "beamora/ui/SystemMetrics.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowStack.h"

namespace beamora::sender::ui {
namespace bui = beamora::ui;
using bui::HWND;

namespace {

constexpr uint32_t kEditStyle = bui::WS_BORDER | bui::WS_TABSTOP | bui::ES_AUTOHSCROLL;

// Every dialog creates these at init, zero-sized and without WS_VISIBLE; PlaceControl later shows
// and moves the ones its layout names. Clicks on id 1 are swallowed by OnCommand.
constexpr TemplateControl kTemplate146[] = {
    {1, bui::WC_BUTTON, bui::BS_DEFPUSHBUTTON, L"OK"},
    {2, bui::WC_BUTTON, bui::BS_PUSHBUTTON, L"Cancel"},
    {1004, bui::WC_EDIT, kEditStyle | bui::ES_NUMBER, L""},
    {1005, bui::WC_EDIT, kEditStyle, L""},
    {1010, bui::WC_EDIT, kEditStyle, L""},
    {1011, bui::WC_EDIT, kEditStyle, L""},
    {1012, bui::WC_EDIT, kEditStyle | bui::ES_PASSWORD, L""},
    {1013, bui::WC_EDIT, kEditStyle | bui::ES_PASSWORD, L""},
    {1006, bui::WC_IPADDRESS, bui::WS_TABSTOP, L""},
    {2003, bui::WC_BUTTON, bui::BS_AUTORADIOBUTTON, L""},
    {2004, bui::WC_BUTTON, bui::BS_AUTORADIOBUTTON, L""},
    {1009, bui::WC_LISTVIEW, bui::LVS_REPORT | bui::LVS_SINGLESEL | bui::LVS_SHOWSELALWAYS, L""},
    {10328, bui::WC_BUTTON, bui::BS_AUTOCHECKBOX | bui::WS_TABSTOP, L"Hide characters"},
    {205, bui::WC_COMBOBOX, bui::CBS_DROPDOWNLIST | bui::WS_TABSTOP, L""},
};

// The conversions of a format text in order ("%d", "%s"...), "%%" left out.
std::wstring Conversions(const std::wstring& f) {
  // For each '%', non-letters are skipped and the first letter is kept. For example, "Found %d of
  // %s, 100%%" gives "ds", and "%-5ld" gives "l". A '%' in the last position is never examined.
  std::wstring out;
  for (size_t i = 0; i + 1 < f.size(); ++i) {
    if (f[i] != L'%') continue;
    if (f[i + 1] == L'%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < f.size() && !std::iswalpha(f[j])) ++j;
    if (j < f.size()) out += f[j];
    i = j;
  }
  return out;
}

// flags become the text's m_nAlign, colour its COLORREF and size its font size.
struct TextStyle {
  uint32_t flags;
  bui::COLORREF colour;
  int size;
};

// Lists the layout ids that have a style of their own; any other id gets flags 0, size 12 and the
// default colour.
TextStyle StyleOf(int id) {
  switch (id) {
    case 10014:
    case 10181:
    case 10197:
    case 10214:
    case 10237:
    case 10256:
    case 10360:
      return {0x30, 0x393A3E, 15};
    case 10276:
      return {0x30, 0x393A3E, 18};
    case 10318:
      return {0x22, 0x0000FF, 11};
    case 10199:
    case 10200:
    case 10227:
    case 10215:
    case 10263:
    case 10264:
      return {0x14, 0x393A3E, 12};
    case 10238:
    case 10239:
    case 10240:
    case 10241:
    case 10246:
    case 10251:
    case 10252:
      return {0x16, 0x393A3E, 12};
    case 10015:
    case 10249:
    case 10257:
      return {0x10, 0x393A3E, 12};
    default:
      return {0, 0x151823, 12};
  }
}

// Widens one char16_t unit at a time up to the terminator, so a surrogate pair becomes two units.
std::wstring Wide(const char16_t* s) {
  std::wstring out;
  for (; *s; ++s) out.push_back(static_cast<wchar_t>(*s));
  return out;
}

std::string LoginUserName() {
  // The desktop user: USER, else the password database; 63 bytes at most.
  std::string name;
  if (const char* u = std::getenv("USER"); u && *u) {
    name = u;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_name) {
    name = pw->pw_name;
  }
  if (name.size() > 63) name.resize(63);
  return name;
}

}  // namespace

// The default is 368x266 centred; each kind overrides the size, and some also set the origin. A
// negative x or y means the origin is not chosen yet, so a computed origin below zero is replaced
// by centring, except the x of kWideMessage. On a 1920x1080 screen, a wide message gets x = (1920
// - 479) / 2 = 720 against 730 centred.
bui::RECT CKVCommonDlg::WindowRectOf(DialogKind kind, int sw, int sh) {
  using enum DialogKind;
  int w = 368, h = 266;
  int x = -1, y = -1;
  switch (kind) {
    case kAccessPointList:
    case kReceiverList:
    case kAccessPointChoice:
      w = 350, h = 222;
      break;
    case kEmpty:
      w = 365, h = 145;
      break;
    case kNetworkKey:
    case kAbout:
    case kLogin:
    case kProfileEditor:
    case kProfileList:
    case kProfileKey:
    case kProfileChoice:
    case kQuickConnect:
      w = 350, h = 199;
      break;
    case kBitmapQuestion:
    case kQuestion:
    case kMessage:
    case kEmptyMessage:
    case kMessageDoNotAskAgain:
      w = 453, h = 148;
      break;
    case kApClientSettings:
      w = 515, h = 309;
      break;
    case kWideMessage:
      // Ten pixels left of the centre.
      w = 459, h = 178, x = (sw - 479) / 2;
      break;
    case kReconnectBanner:
      w = 320, h = 86;
      break;
    case kStartupPicture:
      w = 614, h = 202;
      break;
    case kSoftwareUpdate:
      // A fifth of the free space from the top left, not centred.
      w = 350, h = 199, x = (sw - 350) / 5, y = (sh - 199) / 5;
      break;
    case kNone:
      break;
  }
  if (x < 0 && kind != kWideMessage) x = (sw - w) / 2;
  if (y < 0) y = (sh - h) / 2;
  return {x, y, x + w, y + h};
}

// The rect is computed from the primary screen's size at construction; SetWindowShape computes it
// again at init.
CKVCommonDlg::CKVCommonDlg(DialogKind kind, DialogSetup setup, HWND parent)
    : CDialog(WindowRectOf(kind, bui::GetSystemMetrics(bui::SM_CXSCREEN),
                           bui::GetSystemMetrics(bui::SM_CYSCREEN)),
              L"", parent),
      m_nKind(kind),
      m_setup(std::move(setup)),
      m_kind(MakeCommonDlgKind(kind, *this)) {}

CKVCommonDlg::~CKVCommonDlg() {
  // A kind's worker that still runs is waited for before the controls go.
  m_kind.reset();
  DeleteChildren();
  for (auto& f : m_filters)
    if (f->m_hWnd) f->Detach();
  if (m_ipControl.m_hWnd) m_ipControl.Detach();
  if (m_hImageList) bui::ImageList_Destroy(m_hImageList);
}

// Each accessor returns the kind as that concrete type, or null when the dialog is of another
// kind.
AccessPointList* CKVCommonDlg::Networks() { return dynamic_cast<AccessPointList*>(m_kind.get()); }

ApClientKind* CKVCommonDlg::ApClient() { return dynamic_cast<ApClientKind*>(m_kind.get()); }

ReceiverList* CKVCommonDlg::Receivers() { return dynamic_cast<ReceiverList*>(m_kind.get()); }

WifiKeyEntry* CKVCommonDlg::KeyEntry() { return dynamic_cast<WifiKeyEntry*>(m_kind.get()); }

LoginForm* CKVCommonDlg::Login() { return dynamic_cast<LoginForm*>(m_kind.get()); }

UpdateOffer* CKVCommonDlg::Update() { return dynamic_cast<UpdateOffer*>(m_kind.get()); }

AboutBox* CKVCommonDlg::About() { return dynamic_cast<AboutBox*>(m_kind.get()); }

ReconnectBanner* CKVCommonDlg::Banner() { return dynamic_cast<ReconnectBanner*>(m_kind.get()); }

ProfileEditor* CKVCommonDlg::Editor() { return dynamic_cast<ProfileEditor*>(m_kind.get()); }

ProfileList* CKVCommonDlg::Profiles() { return dynamic_cast<ProfileList*>(m_kind.get()); }

ProfileKeyEntry* CKVCommonDlg::ProfileKey() { return dynamic_cast<ProfileKeyEntry*>(m_kind.get()); }

QuickConnect* CKVCommonDlg::Quick() { return dynamic_cast<QuickConnect*>(m_kind.get()); }

MessageKind* CKVCommonDlg::Message() { return dynamic_cast<MessageKind*>(m_kind.get()); }

void CKVCommonDlg::OnColumnClick(int column) { m_kind->OnColumnClick(column); }

// The kind gets OnEnd before the base closes the dialog, on both OK and Cancel.
void CKVCommonDlg::OnOK() {
  m_kind->OnEnd();
  CDialog::OnOK();
}

void CKVCommonDlg::OnCancel() {
  m_kind->OnEnd();
  CDialog::OnCancel();
}

// Empty text, and any text in a dialog without a host, is returned in English as it is.
std::wstring CKVCommonDlg::Translate(const std::wstring& english) const {
  if (english.empty() || !m_setup.host) return english;
  return m_setup.host->TranslateWide(english);
}

// A translation is kept only if its conversions match the English ones in order. For example,
// English "%d of %s" with a translation using "%s" then "%d" falls back to English, so arguments
// meant for the English format never meet a format expecting other types.
std::wstring CKVCommonDlg::UseFormat(const std::wstring& english, const std::wstring& translated) {
  return Conversions(english) == Conversions(translated) ? translated : english;
}

std::wstring CKVCommonDlg::VersionText(uint16_t a, uint16_t b, uint16_t c, uint16_t d) {
  return L" v" + std::to_wstring(a) + L"." + std::to_wstring(b) + L"." + std::to_wstring(c) + L"." +
         std::to_wstring(d);
}

std::wstring CKVCommonDlg::VersionText() const {
  const uint16_t(&v)[4] = m_setup.version;
  return VersionText(v[0], v[1], v[2], v[3]);
}

// Does nothing once m_hBackDC exists. Both DCs select the same bitmap, so drawing through either
// shows in the other. The buffer starts filled with the same grey that WindowProc's control brush
// uses.
void CKVCommonDlg::CreateBackBuffer() {
  if (m_hBackDC) return;
  m_hBackDC.reset(bui::CreateCompatibleDC(nullptr));
  m_hBackDC2.reset(bui::CreateCompatibleDC(nullptr));
  m_hBackBitmap.reset(bui::CreateCompatibleBitmap(m_hBackDC, kBackBufferWidth, kBackBufferHeight));
  bui::SelectObject(m_hBackDC, m_hBackBitmap);
  bui::SelectObject(m_hBackDC2, m_hBackBitmap);
  bui::FillSolidRect(m_hBackDC, bui::RECT{0, 0, kBackBufferWidth, kBackBufferHeight}, 0xEDEDED);
}

void CKVCommonDlg::SetTitleText() {
  std::optional<std::wstring> title = m_kind->Title();
  SetWindowText(title ? *title : Translate(L"Beamora Sender"));
}

// The kind may place the window itself by returning true; otherwise the window is moved to the
// computed rect.
void CKVCommonDlg::SetWindowShape() {
  const int sw = bui::GetSystemMetrics(bui::SM_CXSCREEN);
  const int sh = bui::GetSystemMetrics(bui::SM_CYSCREEN);
  const bui::RECT r = WindowRectOf(m_nKind, sw, sh);
  if (m_kind->PlaceWindow(r)) return;
  bui::MoveWindow(m_hWnd, r.left, r.top, r.right - r.left, r.bottom - r.top, true);
}

// Adds the layered style and sets full opacity (alpha 255).
void CKVCommonDlg::MakeLayered() {
  bui::SetWindowLongPtr(m_hWnd, bui::GWL_EXSTYLE,
                        bui::GetWindowLongPtr(m_hWnd, bui::GWL_EXSTYLE) | bui::WS_EX_LAYERED);
  bui::SetLayeredWindowAttributes(m_hWnd, 0, 255, bui::LWA_ALPHA);
}

// The template controls must exist before BuildControls, which only places them by id. The back
// buffer must exist before DrawAllChildren draws the children into it.
bool CKVCommonDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  for (const TemplateControl& c : kTemplate146)
    bui::CreateWindowEx(0, c.cls, c.text, bui::WS_CHILD | c.style, 0, 0, 0, 0, m_hWnd, c.id,
                        nullptr);
  CreateBackBuffer();
  m_strWindowsUser = base::Utf8ToWide(LoginUserName());
  SetTitleText();
  SetWindowShape();
  BuildControls();
  bui::SetFocus(m_hWnd);
  DrawAllChildren();
  m_kind->OnInit();
  // Kinds that say so put their first focus themselves once shown.
  return m_kind->DefaultFocus();
}

// When the kind's OnShow returns true, the list focus step is skipped.
void CKVCommonDlg::OnShowWindow(bool show, bui::UINT status) {
  CDialog::OnShowWindow(show, status);
  if (!show) return;
  if (m_kind->OnShow()) {
  } else if (HWND list = Item(1009);
             list && (bui::GetWindowLongPtr(list, bui::GWL_STYLE) & bui::WS_VISIBLE)) {
    // The list takes the keys: Up and Down move the row that Enter then takes.
    bui::SetFocus(list);
  }
  if (m_setup.layered) MakeLayered();
  m_kind->AfterShow();
  DrawAllChildren();
  bui::InvalidateRect(m_hWnd, nullptr, false);
}

// The startup picture timer fires once: it is killed, the window is hidden and the dialog
// cancelled. The profile timer calls the host with the client's device name, or an empty name when
// there is no client, and is killed even when there is no host.
void CKVCommonDlg::OnTimer(bui::UINT_PTR id) {
  if (id == kStartupPictureTimer) {
    KillTimer(kStartupPictureTimer);
    ShowWindow(bui::SW_HIDE);
    OnCancel();
  } else if (id == kDeleteFixProfileTimer) {
    if (m_setup.host)
      m_setup.host->DeleteFixProfile(m_setup.client ? m_setup.client->DeviceName8() : "",
                                     kFixProfile);
    KillTimer(kDeleteFixProfileTimer);
  } else {
    CDialog::OnTimer(id);
  }
}

// Only presses on the dialog's own surface arrive here, including those over windowless bitmap
// backdrops.
void CKVCommonDlg::OnLButtonDown(bui::UINT, bui::POINT pt) {
  bui::SetCapture(m_hWnd);
  m_bDragging = true;
  m_nDragX = pt.x;
  m_nDragY = pt.y;
}

// pt is in client coordinates, which move with the window, so the distance from the press point
// stays the drag step. Pressed at (10,10) and moved to (15,12), the window moves 5 right and 2
// down, after which that point is (10,10) again.
void CKVCommonDlg::OnMouseMove(bui::UINT, bui::POINT pt) {
  if (!m_bDragging || bui::GetCapture() != m_hWnd || !m_kind->Draggable()) return;
  bui::RECT r;
  bui::GetWindowRect(m_hWnd, &r);
  const int dx = pt.x - m_nDragX, dy = pt.y - m_nDragY;
  bui::MoveWindow(m_hWnd, r.left + dx, r.top + dy, r.right - r.left, r.bottom - r.top, true);
}

void CKVCommonDlg::OnLButtonUp(bui::UINT, bui::POINT) {
  m_bDragging = false;
  bui::ReleaseCapture();
}

// Copies a visible child's current pixels into the back buffer at its client position, so the full
// blit in OnPaint shows the child and not the backdrop. A child at client x = -5 that is 100 wide
// copies 95 pixels from its own x = 5 to buffer x = 0.
void CKVCommonDlg::CaptureChildWindow(HWND child) {
  if (!child || !m_hBackDC) return;
  if (!(bui::GetWindowLongPtr(child, bui::GWL_STYLE) & bui::WS_VISIBLE)) return;
  bui::RECT r;
  bui::GetWindowRect(child, &r);
  bui::POINT at{r.left, r.top};
  bui::ScreenToClient(m_hWnd, &at);
  // Only what lies inside the back buffer is copied.
  const int x = std::max(0, at.x), y = std::max(0, at.y);
  const int w = std::min<int>(r.right - r.left - (x - at.x), kBackBufferWidth - x);
  const int h = std::min<int>(r.bottom - r.top - (y - at.y), kBackBufferHeight - y);
  if (w <= 0 || h <= 0) return;
  const bui::WindowDC dc(child);
  if (!dc) return;
  bui::BitBlt(m_hBackDC, x, y, w, h, dc, x - at.x, y - at.y, bui::SRCCOPY);
}

// Ids with no window give null and are skipped in CaptureChildWindow.
void CKVCommonDlg::CaptureStandardControls() {
  for (int id : {1004, 1005, 1010, 1011, 1012, 1013, 1014, 1015, 1016, 1017,  1018, 1019,
                 1020, 2003, 2004, 2005, 2006, 2007, 2008, 2009, 205,  10328, 1006, 1009})
    CaptureChildWindow(Item(id));
}

// The controls are captured before BeginPaint, so the blit shows their latest pixels; the copy is
// cut to the smaller of the client area and the buffer.
void CKVCommonDlg::OnPaint() {
  CaptureStandardControls();
  bui::PAINTSTRUCT ps;
  bui::HDC dc = bui::BeginPaint(m_hWnd, &ps);
  if (dc && m_hBackDC) {
    bui::RECT c;
    bui::GetClientRect(m_hWnd, &c);
    bui::BitBlt(dc, 0, 0, std::min<int>(c.right, kBackBufferWidth),
                std::min<int>(c.bottom, kBackBufferHeight), m_hBackDC, 0, 0, bui::SRCCOPY);
  }
  bui::EndPaint(m_hWnd, &ps);
}

// Copies the control's area from the back buffer to the window at the same coordinates. Width and
// height are cut at the buffer edge, and a negative origin copies nothing.
void CKVCommonDlg::BlitControl(CKVin& control, int x, int y) {
  const bui::WindowDC dc(m_hWnd);
  if (!dc) return;
  // Every copy stays inside the back buffer.
  const int w = std::min(control.Width(), kBackBufferWidth - x);
  const int h = std::min(control.Height(), kBackBufferHeight - y);
  if (w > 0 && h > 0 && x >= 0 && y >= 0)
    bui::BitBlt(dc, x, y, w, h, m_hBackDC, x, y, bui::SRCCOPY);
}

// Here the same as BlitControl.
void CKVCommonDlg::BlitControlAt(CKVin& control, int x, int y) { BlitControl(control, x, y); }

// Only invalidates; the copy happens in the next OnPaint.
void CKVCommonDlg::BlitBackBuffer() { bui::InvalidateRect(m_hWnd, nullptr, false); }

// Returns the first match in m_children order, or null when none matches.
CKVin* CKVCommonDlg::FindChild(std::string_view name) const {
  for (const auto& c : m_children)
    if (c->IsNamed(name)) return c.get();
  return nullptr;
}

int CKVCommonDlg::DrawAllChildren() {
  for (const auto& c : m_children) c->Draw();
  bui::InvalidateRect(m_hWnd, nullptr, false);
  return 0;
}

// The translated caption is offered to the kind, which may return one of its own.
std::wstring CKVCommonDlg::TextCaption(const SkinLayoutRecord& r) {
  const std::wstring english = Wide(r.szCaption);
  std::wstring caption = Translate(english);
  if (std::optional<std::wstring> own = m_kind->Caption(r, caption)) return *own;
  return caption;
}

// BeforeBuild runs even when the kind has no layout table, in which case -1 is returned. Records
// are read until a terminator or kLayoutCapacity, whichever comes first, and unknown classes are
// skipped.
int CKVCommonDlg::BuildControls() {
  m_kind->BeforeBuild();
  if (!SelectLayoutTable(m_nKind, m_layout)) return -1;
  for (int i = 0; i < kLayoutCapacity && !m_layout[i].IsTerminator(); ++i) {
    const SkinLayoutRecord& r = m_layout[i];
    if (r.ClassIs(u"CKVText")) {
      auto text = std::make_unique<CKVText>();
      text->m_strCaption = TextCaption(r);
      const TextStyle s = StyleOf(r.nId);
      CreateTextFromRecord(r, std::move(text), s.colour, s.size, s.flags);
    } else if (r.ClassIs(u"CKVImage")) {
      CreateImageFromRecord(r, std::make_unique<CKVImage>());
    } else if (r.ClassIs(u"CKVButton")) {
      CreateButtonFromRecord(r, std::make_unique<CKVButton>());
    } else if (r.ClassIs(u"CListControl")) {
      CreateListFromRecord(r);
    } else if (r.ClassIs(u"CEdit")) {
      CreateEditFromRecord(r);
    } else if (r.ClassIs(u"CKVIPController")) {
      CreateIpControlFromRecord(r);
    } else if (r.ClassIs(u"CRadio")) {
      CreateRadioFromRecord(r);
    } else if (r.ClassIs(u"CCheckBox")) {
      CreateCheckBoxFromRecord(r);
    } else if (r.ClassIs(u"CCombo")) {
      CreateComboFromRecord(r);
    }
  }
  return 0;
}

// The text is top-level, owned by this dialog under kCommonDlgClass, and its rect is the record's
// box.
void CKVCommonDlg::CreateTextFromRecord(const SkinLayoutRecord& r, std::unique_ptr<CKVText> text,
                                        bui::COLORREF colour, int size, uint32_t flags) {
  text->m_nID = r.nId;
  text->m_strName = Wide(r.szName);
  text->m_strClass = kClassText;
  text->m_clrText = colour;
  text->m_nFontSize = size;
  text->m_nAlign = flags;
  text->m_strFontFamily = m_setup.fontFace;
  text->m_bVisible = 1;
  text->m_bTopLevel = 1;
  text->SetOwner(this, kCommonDlgClass);
  text->m_rect = {r.x, r.y, r.x + r.w, r.y + r.h};
  text->CreatePlain();
  AddChild(std::move(text));
}

void CKVCommonDlg::CreateImageFromRecord(const SkinLayoutRecord& r,
                                         std::unique_ptr<CKVImage> image) {
  image->m_nID = r.nId;
  image->m_strName = Wide(r.szName);
  image->m_strClass = kClassImage;
  image->m_nLayoutFrames = r.nFrames;
  image->m_bVisible = 1;
  image->m_bTopLevel = 1;
  image->SetOwner(this, kCommonDlgClass);
  image->m_rect = {r.x, r.y, r.x + r.w, r.y + r.h};
  // The kind chooses the image id, which may differ from the record's.
  const int id = m_kind->ImageId(r);
  image->m_nImageId = id;
  if (r.IsPng()) {
    image->m_png.m_nStripWidth = r.w;
    image->m_png.m_nStripHeight = r.h;
    image->CreateWithPng(id);
  } else {
    // A bitmap backdrop has no window: presses over it reach the dialog, which drags.
    if (id != 0) image->LoadBitmapResource(id);
    image->m_nFrameCount = r.nFrames;
  }
  AddChild(std::move(image));
}

// The frame width starts as the record width divided by its frame count (240 wide with 4 frames
// gives 60). A bitmap that loads replaces it with the bitmap's own width divided by the frame
// count. SetUpButton runs after the caption and the id 10253 switch, so it cannot change the local
// image, strip or PNG choice.
void CKVCommonDlg::CreateButtonFromRecord(const SkinLayoutRecord& r,
                                          std::unique_ptr<CKVButton> button) {
  button->m_nID = r.nId;
  button->m_strName = Wide(r.szName);
  button->m_strClass = kClassButton;
  button->m_bVisible = 1;
  button->m_strFontFamily = m_setup.fontFace;
  button->m_nFontSize = 11;
  button->m_strCaption = Translate(Wide(r.szCaption));
  if (std::optional<std::wstring> own = m_kind->Caption(r, button->m_strCaption))
    button->m_strCaption = *own;
  button->m_nLayoutFrames = r.nFrames;
  button->m_bTopLevel = 1;
  button->SetOwner(this, kCommonDlgClass);
  int image = r.nImageId;
  int strip = r.w;
  int frame = r.nFrames > 0 ? r.w / r.nFrames : r.w;
  bool png = r.IsPng();
  if (r.nId == 10253 && button->m_strCaption.size() > 11) {
    // The wide strip is a PNG whatever the record's type says.
    image = 5171;
    strip = 448;
    frame = 112;
    png = true;
  }
  m_kind->SetUpButton(r, *button);
  if (!png && image != 0 && r.nFrames > 0 && button->LoadBitmapResource(image) &&
      button->BitmapImage())
    frame = button->BitmapImage()->width() / r.nFrames;  // as wide as the frame it draws
  button->m_rect = {r.x, r.y, r.x + frame, r.y + r.h};
  if (png) {
    button->m_png.m_nStripWidth = strip;
    button->m_png.m_nStripHeight = r.h;
    button->CreateWithPng(image);
  } else {
    button->CreateWithBitmap(image);
  }
  // The connect button starts disabled, and CaptionColour then draws its caption black.
  if (r.NameIs(u"PROFILE_CONNECT_BUTTON")) button->m_nState = kStateDisabled;
  if (r.nTooltipId != 0) button->m_strTooltip = Translate(bui::LoadString(r.nTooltipId));
  AddChild(std::move(button));
}

// Returns null and changes nothing when the template has no control with the record's id. tabstop
// only adds WS_TABSTOP; false leaves the template's style as it is.
HWND CKVCommonDlg::PlaceControl(const SkinLayoutRecord& r, bool tabstop) {
  HWND h = Item(r.nId);
  if (!h) return nullptr;
  bui::ShowWindow(h, bui::SW_SHOW);
  bui::MoveWindow(h, r.x, r.y, r.w, r.h, true);
  // The template's controls were made before the skinned ones; placed, an input goes over any
  // text laid across it (the login dialog's error-time text lies over the code edit), or the
  // text would take its clicks.
  bui::SetWindowPos(h, bui::HWND_TOP, 0, 0, 0, 0,
                    bui::SWP_NOMOVE | bui::SWP_NOSIZE | bui::SWP_NOACTIVATE);
  if (tabstop)
    bui::SetWindowLongPtr(h, bui::GWL_STYLE,
                          bui::GetWindowLongPtr(h, bui::GWL_STYLE) | bui::WS_TABSTOP);
  return h;
}

// The kind sets up every address control, but only the first one placed is attached to
// m_ipControl.
void CKVCommonDlg::CreateIpControlFromRecord(const SkinLayoutRecord& r) {
  HWND h = PlaceControl(r, true);
  if (!h) return;
  m_kind->SetUpAddress(h);
  if (!m_ipControl.m_hWnd) m_ipControl.Attach(h);
}

void CKVCommonDlg::CreateComboFromRecord(const SkinLayoutRecord& r) { PlaceControl(r, true); }

void CKVCommonDlg::CreateCheckBoxFromRecord(const SkinLayoutRecord& r) {
  if (HWND h = PlaceControl(r, true)) bui::SetWindowText(h, Translate(Wide(r.szCaption)));
}

void CKVCommonDlg::CreateRadioFromRecord(const SkinLayoutRecord& r) {
  if (HWND h = PlaceControl(r, true)) bui::SetWindowText(h, Translate(Wide(r.szCaption)));
}

// Rows and columns are cleared; column 1 is deleted before column 0 so that index 1 still names
// the second column. The font is made once and shared by later lists, the kind adds columns in
// SetUpList, and full-row selection is set last.
void CKVCommonDlg::CreateListFromRecord(const SkinLayoutRecord& r) {
  HWND h = PlaceControl(r, false);
  if (!h) return;
  bui::SendMessage(h, bui::LVM_DELETEALLITEMS, 0, 0);
  bui::SendMessage(h, bui::LVM_DELETECOLUMN, 1, 0);
  bui::SendMessage(h, bui::LVM_DELETECOLUMN, 0, 0);
  bui::SendMessage(h, bui::LVM_SETBKCOLOR, 0, 0xFFECDB);
  bui::SendMessage(h, bui::LVM_SETTEXTBKCOLOR, 0, 0xFFECDB);
  if (!m_hListFont) {
    bui::LOGFONT font;
    font.lfHeight = 16;
    font.lfWeight = 400;
    font.lfCharSet = 1;       // DEFAULT_CHARSET
    font.lfOutPrecision = 7;  // OUT_TT_PRECIS
    font.lfFaceName = m_setup.fontFace;
    m_hListFont.reset(bui::CreateFontIndirect(&font));
  }
  bui::SendMessage(h, bui::WM_SETFONT, reinterpret_cast<bui::WPARAM>(m_hListFont.get()), 0);
  m_kind->SetUpList(h);
  bui::SendMessage(h, bui::LVM_SETEXTENDEDLISTVIEWSTYLE, 0, bui::LVS_EX_FULLROWSELECT);
}

// Always inserts into the list with id 1009, using a translated resource string as the heading.
void CKVCommonDlg::AddListColumn(int index, int string_id, int width) {
  bui::LVCOLUMN c;
  c.mask = 0xF;
  c.cx = width;
  c.pszText = Translate(bui::LoadString(string_id));
  bui::SendMessage(Item(1009), bui::LVM_INSERTCOLUMNW, index, reinterpret_cast<bui::LPARAM>(&c));
}

// A filter that fails to attach is dropped; the ones kept are detached in the destructor.
void CKVCommonDlg::FilterEdit(HWND edit, std::unique_ptr<bui::CWnd> filter) {
  if (filter->Attach(edit)) m_filters.push_back(std::move(filter));
}

// Rebuilds the list from scratch. Resources that fail to load or convert are skipped, so later
// images move to lower indexes. Pixels in the mask colour become transparent.
void CKVCommonDlg::BuildListImageList() {
  if (m_hImageList) bui::ImageList_Destroy(m_hImageList);
  m_hImageList = bui::ImageList_Create(16, 16);
  for (int id = 5098; id <= 5107; ++id) {
    const auto image = bui::LoadImageResource(bui::kResourceBitmap, id);
    if (!image) continue;
    const bui::OwnedBitmap bmp(bui::CreateBitmapFromSurface(*image->surface()));
    if (!bmp) continue;
    bui::ImageList_AddMasked(m_hImageList, bmp.get(), 0xFF00FF);
  }
  bui::SendMessage(Item(1009), bui::LVM_SETIMAGELIST, 1 /* LVSIL_SMALL */,
                   reinterpret_cast<bui::LPARAM>(m_hImageList));
}

void CKVCommonDlg::CreateEditFromRecord(const SkinLayoutRecord& r) {
  HWND h = PlaceControl(r, false);
  if (!h) return;
  m_kind->SetUpEdit(r, h);
}

void CKVCommonDlg::OnListClick() { m_kind->OnListClick(); }

// Searches from -1, the start, for the first selected row; with no selection the result is
// negative and nothing happens. Otherwise the row is stored, handed to the kind, and the dialog
// closes with OK.
void CKVCommonDlg::OnListDblClk() {
  const auto row = bui::SendMessage(Item(1009), bui::LVM_GETNEXTITEM, static_cast<bui::WPARAM>(-1),
                                    bui::LVNI_SELECTED);
  if (row < 0) return;
  m_nSelected = static_cast<int>(row);
  m_kind->OnListDoubleClick(static_cast<int>(row));
  OnOK();
}

// wParam == kIpFieldClicked compares the whole value, so the notification code half must be zero
// as well as the id matching.
bool CKVCommonDlg::OnCommand(bui::WPARAM wParam, bui::LPARAM lParam) {
  const int id = bui::LOWORD(wParam);
  const int code = bui::HIWORD(wParam);
  if (code == bui::BN_CLICKED && id == 1) return true;  // the template's hidden OK
  if (id == static_cast<int>(kIpFieldClicked) && wParam == kIpFieldClicked) {
    // A click put the caret into the address: Tab goes on from there.
    m_kind->OnAddressClicked();
    return true;
  }
  if (m_kind->OnCommand(id, code)) return true;
  return CDialog::OnCommand(wParam, lParam);
}

// Only the list with id 1009 is handled here, and the base always sees the notification
// afterwards.
bui::LRESULT CKVCommonDlg::OnNotify(bui::WPARAM wParam, bui::LPARAM lParam) {
  const auto* hdr = reinterpret_cast<const bui::NMHDR*>(lParam);
  if (hdr && hdr->idFrom == 1009) {
    if (hdr->code == bui::NM_CLICK) OnListClick();
    if (hdr->code == bui::NM_DBLCLK) OnListDblClk();
    if (hdr->code == bui::LVN_COLUMNCLICK)
      OnColumnClick(reinterpret_cast<const bui::NMLISTVIEW*>(lParam)->iSubItem);
  }
  return CDialog::OnNotify(wParam, lParam);
}

// Wheel messages are swallowed. Close records kClose before cancelling, so it can be told apart
// from Cancel. Command 10289 acts as OK. The check box and the radio ids get a transparent
// background and a brush in the back buffer's grey.
bui::LRESULT CKVCommonDlg::WindowProc(bui::UINT message, bui::WPARAM wParam, bui::LPARAM lParam) {
  switch (message) {
    case bui::WM_MOUSEWHEEL:
      return 0;
    case bui::WM_CLOSE:
      m_answer = DialogAnswer::kClose;
      OnCancel();
      return 0;
    case bui::WM_COMMAND:
      if (bui::LOWORD(wParam) == 10289) {
        OnOK();
        return 0;
      }
      break;
    case bui::WM_CTLCOLORSTATIC:
    case bui::WM_CTLCOLORBTN: {
      const int id = bui::GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
      if (id == kIdCheck || (id >= 2003 && id <= 2009)) {
        bui::SetBkMode(reinterpret_cast<bui::HDC>(wParam), bui::TRANSPARENT);
        if (!m_hCtlBrush) m_hCtlBrush.reset(bui::CreateSolidBrush(0xEDEDED));
        return reinterpret_cast<bui::LRESULT>(m_hCtlBrush.get());
      }
      break;
    }
    default:
      break;
  }
  return CDialog::WindowProc(message, wParam, lParam);
}

}  // namespace beamora::sender::ui
