#pragma once
// The base window of every skinned child control. A CKVin is a real child window (it gets mouse
// input and can hold the capture) that never paints itself: it draws its frame into its owner's
// back buffer at its absolute position through Draw, and the owner copies the back buffer to the
// screen. Controls nest: a container control holds children, which report to it through
// OnChildNotify and OnChildUpdate.
//
// The owner is reached through the top-level control (the end of the parent-control chain); its
// owner class-name text decides whose back buffer is used ("CKVinMainDlg" or "CKVCommonDlg";
// any other text draws nothing). GUI thread only.

#include <cstdint>
#include <string>
#include <string_view>

#include "CKVImageDrawing.h"
#include "SkinOwner.h"
#include "beamora/ui/Wnd.h"

namespace beamora::sender::ui {

using beamora::ui::HWND;
using beamora::ui::POINT;
using beamora::ui::RECT;
using beamora::ui::UINT;

// Element class names.
inline constexpr wchar_t kClassButton[] = L"CKVButton";
inline constexpr wchar_t kClassImage[] = L"CKVImage";
inline constexpr wchar_t kClassText[] = L"CKVText";

class CKVin : public beamora::ui::CWnd, public CKVImageDrawing {
 public:
  CKVin();
  ~CKVin() override;

  // Draws the control into the owner's back buffer; returns 0. The base draws frame 0 of the
  // bitmap image without colour key (whatever the visible flag says).
  virtual int Draw();
  // A child reports a click: code 0 a press or double click, 1 a completed button click.
  virtual int OnChildNotify(int code, CKVin* child);
  // A sibling or child reports a changed position or state.
  virtual int OnChildUpdate(int code, CKVin* source);

  // Stores the owner and its class-name text and makes the owner's window the parent used at
  // creation.
  void SetOwner(SkinOwner* owner, std::wstring_view owner_class);
  // Makes this control a child of container (which must be created): its rectangle is then
  // relative to the container.
  void SetParentControl(CKVin* container);

  bool LoadPngImage(int id);
  // The three creation paths: from PNG resource id (PNG flag set when it loads), from "BITMAP"
  // resource id (0: no image), or without an image. Each copies the layout frame count and
  // creates the child window; false when the window cannot be made.
  bool CreateWithPng(int id);
  bool CreateWithBitmap(int id);
  bool CreatePlain();

  // The control's left and top plus those of every parent control up to the top-level one: owner
  // client coordinates.
  POINT GetAbsolutePosition() const;
  // Frame k (out of range: 0) of the strip with the magenta key at the absolute position, when
  // visible.
  void DrawFrame(int k);
  // True when field (the element name or class name) equals the narrow text.
  static bool IsElement(const std::wstring& field, std::string_view text);
  bool IsNamed(std::string_view name) const { return IsElement(m_strName, name); }

  // The end of the parent-control chain (this control when it has no parent control).
  CKVin* FindTopLevel();
  const CKVin* FindTopLevel() const;
  // The owner and owner class-name text of the top-level control.
  SkinOwner* TopOwner() const;
  const std::wstring& TopOwnerClass() const;
  // The owner's back buffer when the top-level class text is one of the two owners; else null.
  beamora::ui::HDC OwnerBackBuffer() const;
  int Width() const { return m_rect.right - m_rect.left; }
  int Height() const { return m_rect.bottom - m_rect.top; }

  CKVin* m_pParentCtrl = nullptr;
  SkinOwner* m_pOwner = nullptr;
  HWND m_hParentWnd = nullptr;
  std::wstring m_strOwnerClass;
  uint32_t m_nID = 0;
  std::wstring m_strName;
  std::wstring m_strClass;
  std::wstring m_strTooltip;
  std::wstring m_strCaption;
  uint8_t m_bTopLevel = 0;
  uint8_t m_bUserAction = 0;
  RECT m_rect{};
  int32_t m_nClickState = 0;
  int32_t m_nLayoutFrames = 0;
  int32_t m_nPressed = 0;
  int32_t m_nImageId = 0;
  std::wstring m_strFontFamily;
  int32_t m_nFontSize = 0;
  uint8_t m_bVisible = 0;

 protected:
  bool CreateChildWindow(bool hand_cursor);
  // Posts a mouse message with MK_LBUTTON and point pt to the owner window.
  void PostToOwner(UINT message, POINT pt);

  bool OnEraseBkgnd(beamora::ui::WPARAM hdc) override;
  void OnMouseMove(UINT flags, POINT pt) override;
  void OnLButtonDown(UINT flags, POINT pt) override;
  void OnLButtonUp(UINT flags, POINT pt) override;
  void OnLButtonDblClk(UINT flags, POINT pt) override;
};

}  // namespace beamora::sender::ui
