#pragma once
// The one popup dialog of the sender: every popup is this class run modally with a dialog kind.
// The kind picks the layout table, from which the builder creates the skinned children and
// places the standard controls that the dialog template holds hidden; it also picks the window's
// size and shape. What a kind does beyond that lives in its kind object (CommonDlgKind, made by
// the constructor): its own state, the texts and fields it fills, what its keys, buttons and list
// do. The opener gives what every kind takes in the constructor (DialogSetup), hands the kind
// object its request, runs DoModal and reads the kind object's result:
//
//   CKVCommonDlg dlg(DialogKind::kLogin, setup, owner);
//   dlg.Login()->SetRequest({.address = address});
//   if (dlg.DoModal() == IDOK) address = dlg.Login()->Result().address;

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AccessPoint.h"
#include "CKVButton.h"
#include "CKVContainer.h"
#include "CKVIPController.h"
#include "CKVImage.h"
#include "CKVImageDrawing.h"
#include "CKVText.h"
#include "CommonDlgKind.h"
#include "DialogKind.h"
#include "DialogSetup.h"
#include "SkinLayoutRecord.h"
#include "SkinOwner.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/Dialog.h"
#include "beamora/ui/GdiHolders.h"

namespace beamora::sender::ui {

class AboutBox;
class AccessPointList;
class ApClientKind;
class LoginForm;
class MessageKind;
class ProfileEditor;
class ProfileKeyEntry;
class ProfileList;
class QuickConnect;
class ReceiverList;
class ReconnectBanner;
class UpdateOffer;
class WifiKeyEntry;

// The standard controls of dialog template 146, created hidden and unplaced.
struct TemplateControl {
  int id;
  const wchar_t* cls;
  uint32_t style;
  const wchar_t* text;
};

// Timers of the dialog.
inline constexpr beamora::ui::UINT_PTR kStartupPictureTimer = 177;
inline constexpr beamora::ui::UINT kStartupPictureMs = 3000;
inline constexpr beamora::ui::UINT_PTR kDeleteFixProfileTimer = 210;
// The fixed profile that the Wi-Fi join library keys the receiver's network on.
inline constexpr char kFixProfile[] = "173)(*&^%$#@!~93512)(*&^%$#@!~W38476)(*&^%$#@!~1";
// The message dialog's icon selector of a warning.
inline constexpr int kWarningIcon = 2;
inline constexpr int kBackBufferWidth = 614;
inline constexpr int kBackBufferHeight = 400;

// The image-drawing base is the dialog's own (its image holder is no part of what openers see).
class CKVCommonDlg : public beamora::ui::CDialog,
                     public CKVContainer,
                     protected CKVImageDrawing,
                     public SkinOwner {
 public:
  CKVCommonDlg(DialogKind kind, DialogSetup setup, beamora::ui::HWND parent = nullptr);
  ~CKVCommonDlg() override;

  DialogKind Kind() const { return m_nKind; }
  // What the opener gave; a nested dialog is made with the same.
  const DialogSetup& Setup() const { return m_setup; }
  // The desktop user's name, read as the dialog starts.
  const std::wstring& WindowsUser() const { return m_strWindowsUser; }

  // The window size and place of a kind (screen coordinates) before OnInitDialog moves it.
  static beamora::ui::RECT WindowRectOf(DialogKind kind, int screen_w, int screen_h);
  static bool SelectLayoutTable(DialogKind kind, LayoutArray& destination) {
    return ui::SelectLayoutTable(kind, destination);
  }

  int BuildControls();
  int DrawAllChildren();
  void BuildListImageList();
  // A column of the list control (1009), its caption from the string table.
  void AddListColumn(int index, int string_id, int width);
  // Gives an edit the character filter that window holds; kept while the dialog lives.
  void FilterEdit(beamora::ui::HWND edit, std::unique_ptr<beamora::ui::CWnd> filter);
  // " v1.2.3.4" of the program's file version.
  static std::wstring VersionText(uint16_t a, uint16_t b, uint16_t c, uint16_t d);
  std::wstring VersionText() const;
  // Formats a translated format text with its arguments' conversions; the English one when the
  // translation's conversions differ from it.
  static std::wstring UseFormat(const std::wstring& english, const std::wstring& translated);

  // SkinOwner
  beamora::ui::HWND OwnerWindow() const override { return m_hWnd; }
  beamora::ui::HDC BackBuffer() override { return m_hBackDC; }
  void BlitControl(CKVin& control, int x, int y) override;
  void BlitControlAt(CKVin& control, int x, int y) override;
  void BlitBackBuffer() override;
  void OnButtonClick(uint32_t, CKVin&) override {}
  void OnCommandButton(CKVin& button) override;
  void OnVideoVolumeScroll(int) override {}
  void OnVideoTimeScroll(int) override {}
  void RepositionTopBar(int) override {}
  void SetVideoVolume(int) override {}
  void SeekVideo(int) override {}
  void StartPlayPositionTimer(beamora::ui::UINT) override {}
  void StopPlayPositionTimer() override {}
  bool IsModeSwitchLocked() const override { return false; }
  std::wstring CurrentLoginCode() const override { return {}; }

  // Keys: Tab cycles the fields of the login and profile kinds, Enter confirms by kind.
  bool PreTranslateMessage(beamora::ui::MSG* msg) override;
  // The command of a clicked skinned button or list row: 0, or -1 when a receiver refresh is
  // refused because the list is being refilled.
  int DispatchCommand(int id);
  void ShowMessage(const std::wstring& title, const std::wstring& text, int icon);
  // Ends the dialog as its OK, or its Cancel, does.
  void Accept() { OnOK(); }
  // Ends with the selected row; without one it cancels when asked to (the openers read the
  // selected index as a row).
  void ConfirmListRow(bool cancel_without_row);
  void Decline() { OnCancel(); }

  // The kind object, through which the opener hands in the kind's request and reads its result;
  // null for a dialog of another kind: the access-point list and choice, the receiver list, the
  // network key, the about box, the login, the profile editor, list and choice, key and quick
  // connect (ProfileKinds.h), the message boxes, the reconnect banner, the Wi-Fi client settings
  // and the software update.
  AccessPointList* Networks();
  ReceiverList* Receivers();
  WifiKeyEntry* KeyEntry();
  AboutBox* About();
  LoginForm* Login();
  ProfileEditor* Editor();
  ProfileList* Profiles();
  ProfileKeyEntry* ProfileKey();
  QuickConnect* Quick();
  MessageKind* Message();
  ReconnectBanner* Banner();
  ApClientKind* ApClient();
  UpdateOffer* Update();

  void OnColumnClick(int column);

  CKVin* FindChild(std::string_view name) const;
  beamora::ui::HWND Item(int id) const { return beamora::ui::GetDlgItem(m_hWnd, id); }
  // The id of the control the kind's layout names so; 0 when it has none.
  int IdOfElement(std::u16string_view name) const;
  // The list control's selected row; -1 without one.
  int SelectedRow() const;

  // The images of the list control's rows (BuildListImageList); null before.
  beamora::ui::HIMAGELIST ListImages() const { return m_hImageList; }

 protected:
  // How the dialog ended (a button's answer, the list row it took); the kind objects hand them
  // to the opener in their results.
  DialogAnswer Answer() const { return m_answer; }
  int TakenRow() const { return m_nSelected; }

  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void OnShowWindow(bool show, beamora::ui::UINT status) override;
  void OnTimer(beamora::ui::UINT_PTR id) override;
  void OnLButtonDown(beamora::ui::UINT flags, beamora::ui::POINT pt) override;
  void OnMouseMove(beamora::ui::UINT flags, beamora::ui::POINT pt) override;
  void OnLButtonUp(beamora::ui::UINT flags, beamora::ui::POINT pt) override;
  bool OnEraseBkgnd(beamora::ui::WPARAM) override { return true; }
  void OnPaint() override;
  bool OnCommand(beamora::ui::WPARAM wParam, beamora::ui::LPARAM lParam) override;
  beamora::ui::LRESULT OnNotify(beamora::ui::WPARAM wParam, beamora::ui::LPARAM lParam) override;
  beamora::ui::LRESULT WindowProc(beamora::ui::UINT message, beamora::ui::WPARAM wParam,
                                  beamora::ui::LPARAM lParam) override;

 public:
  void CreateBackBuffer();
  // Copies what a standard control shows now into the back buffer at its place, so a blit of
  // the back buffer never paints over it.
  void CaptureChildWindow(beamora::ui::HWND child);
  void CaptureStandardControls();
  void SetTitleText();
  void SetWindowShape();
  void MakeLayered();
  void OnListClick();
  void OnListDblClk();
  void CreateTextFromRecord(const SkinLayoutRecord& r, std::unique_ptr<CKVText> text,
                            beamora::ui::COLORREF colour, int size, uint32_t flags);
  void CreateImageFromRecord(const SkinLayoutRecord& r, std::unique_ptr<CKVImage> image);
  void CreateButtonFromRecord(const SkinLayoutRecord& r, std::unique_ptr<CKVButton> button);
  void CreateListFromRecord(const SkinLayoutRecord& r);
  void CreateEditFromRecord(const SkinLayoutRecord& r);
  void CreateIpControlFromRecord(const SkinLayoutRecord& r);
  void CreateComboFromRecord(const SkinLayoutRecord& r);
  void CreateCheckBoxFromRecord(const SkinLayoutRecord& r);
  void CreateRadioFromRecord(const SkinLayoutRecord& r);
  std::wstring TextCaption(const SkinLayoutRecord& r);
  std::wstring Translate(const std::wstring& english) const;

 private:
  friend class CommonDlgKind;  // reads and sets the answer and the row taken

  beamora::ui::HWND PlaceControl(const SkinLayoutRecord& r, bool tabstop);
  void EnterKey();

  const DialogKind m_nKind;
  const DialogSetup m_setup;
  DialogAnswer m_answer = DialogAnswer::kNone;
  int m_nSelected = 0;  // the list row taken by Enter, a double click or Connect; -1 none
  std::wstring m_strWindowsUser;
  int m_nDragX = 0, m_nDragY = 0;
  bool m_bDragging = false;
  beamora::ui::HIMAGELIST m_hImageList = nullptr;
  // The address field (1006) of the kinds that place it: a click on it tells the dialog.
  CKVIPController m_ipControl;
  beamora::ui::OwnedFont m_hListFont;  // list 1009's font, kept while the dialog lives
  std::unique_ptr<CommonDlgKind> m_kind;

  // The bitmap before the DCs that hold it: they go first, then it.
  beamora::ui::OwnedBitmap m_hBackBitmap;
  beamora::ui::OwnedDC m_hBackDC;
  beamora::ui::OwnedDC m_hBackDC2;
  beamora::ui::OwnedBrush m_hCtlBrush;
  std::vector<std::unique_ptr<beamora::ui::CWnd>> m_filters;  // edits' own character filters
  LayoutArray m_layout{};
};

}  // namespace beamora::sender::ui
