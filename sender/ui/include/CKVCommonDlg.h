#pragma once
// The one popup dialog of the sender: every popup is this class run modally with a dialog kind.
// The kind picks the layout table, from which the builder creates the skinned children and
// places the standard controls that the dialog template holds hidden; it also picks the window's
// size and shape. The opener fills the input members, runs DoModal and reads the outputs. What
// a kind does beyond that lives in its kind object (CommonDlgKind, made by the constructor): its
// own state, the texts and fields it fills, what its keys, buttons and list do.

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
#include "DialogClient.h"
#include "DialogHost.h"
#include "ProfileStore.h"
#include "SenderVersion.h"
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
class ProfileKind;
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

class CKVCommonDlg : public beamora::ui::CDialog,
                     public CKVContainer,
                     public CKVImageDrawing,
                     public SkinOwner {
 public:
  CKVCommonDlg(int kind, DialogHost* host, beamora::ui::HWND parent = nullptr);
  ~CKVCommonDlg() override;

  // The window size and place of a kind (screen coordinates) before OnInitDialog moves it.
  static beamora::ui::RECT WindowRectOf(int kind, int screen_w, int screen_h);
  static bool SelectLayoutTable(int kind, LayoutArray& destination) {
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
  // A nested dialog takes this one's font, layering, client, profile file and network lister.
  void NestFrom(CKVCommonDlg& nested) const;

  // The kind's own object, and the kinds' that openers set or read (null for other kinds):
  // the access-point lists of kinds 1 and 19, the receiver list of kind 2, the Wi-Fi key entry of
  // kind 4, the about box of kind 5, the login form of kind 6, the reconnect banner of kind 16,
  // the profile kinds' (7, 13, 14, 15, 18; ProfileKinds.h), the Wi-Fi client settings of kind 21
  // and the update offer of kind 25. The message kinds keep
  // their texts in m_strTitle and m_strMessage, which every opener sets.
  CommonDlgKind& Kind() { return *m_kind; }
  AccessPointList* Networks();
  ApClientKind* ApClient();
  ReceiverList* Receivers();
  WifiKeyEntry* KeyEntry();
  LoginForm* Login();
  UpdateOffer* Update();
  AboutBox* About();
  ReconnectBanner* Banner();
  ProfileKind* Profiles();

  void OnColumnClick(int column);

  CKVin* FindChild(std::string_view name) const;
  beamora::ui::HWND Item(int id) const { return beamora::ui::GetDlgItem(m_hWnd, id); }
  // The id of the control the kind's layout names so; 0 when it has none.
  int IdOfElement(std::u16string_view name) const;
  // The list control's selected row; -1 without one.
  int SelectedRow() const;

  // in
  int m_nKind = 0;
  DialogHost* m_pHost = nullptr;
  DialogClient* m_pClient = nullptr;  // the main window's presentation client, not owned
  std::wstring m_strTitle;
  std::wstring m_strMessage;
  std::wstring m_strFontFace = L"Tahoma";
  int m_nIconSelector = 0;     // kWarningIcon for a warning
  uint32_t m_dwIPAddress = 0;  // network byte order: first octet in the low byte
  uint8_t m_bIPDisabled = 0;
  uint8_t m_bKeyButton = 1;
  uint8_t m_bLayered = 0;
  std::wstring m_strUserName;
  std::wstring m_strSsid;
  // The program's own version (the build's); tests set another.
  uint16_t m_version[4] = {kSenderVersion[0], kSenderVersion[1], kSenderVersion[2],
                           kSenderVersion[3]};
  // The connection profiles' file of the profile kinds.
  ProfileStore m_profileStore;
  // Lists the networks in sight for the access-point kinds (1, 19) and the router pick (21);
  // runs on a worker thread. Empty: the Wi-Fi library.
  AccessPointLister m_listAccessPoints;
  // out
  uint8_t m_bListReady = 1;
  int m_nSelected = 0;
  int m_nResult = 0;
  uint8_t m_bShowKey = 0;
  std::wstring m_strWindowsUser;
  int m_nDragX = 0, m_nDragY = 0;
  bool m_bDragging = false;
  beamora::ui::HIMAGELIST m_hImageList = nullptr;
  // The address field (1006) of the kinds that place it: a click on it tells the dialog.
  CKVIPController m_ipControl;
  beamora::ui::OwnedFont m_hListFont;  // list 1009's font, kept while the dialog lives

 protected:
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
  void OnShowKeyCheck();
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
  beamora::ui::HWND PlaceControl(const SkinLayoutRecord& r, bool tabstop);
  void EnterKey();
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
