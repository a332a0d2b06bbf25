/*
 * Builds the settings popup menu by walking a fixed table of rows in order. For each row, a switch
 * decides whether it appears, whether it opens a submenu, and which check and gray flags it gets
 * from SettingsMenuState. The five bytes behind menuBytes turn optional entries on or off:
 * bytes[1] to bytes[4] show their entries when nonzero, and bytes[0] hides its entry when nonzero.
 * The popup handle is returned to the caller. The optional clearExtended output reports when the
 * extended-screen choice had to be shown as off.
 */
#include "SettingsMenu.h"

#include <string>

#include "Translations.h"

namespace beamora::sender {

namespace bui = beamora::ui;

namespace {

// Rows whose textId equals this value become separators and skip the string lookup.
constexpr int kSeparator = -1;

// The menu's entries in order: (menu id, string id); -1 marks a separator, 0 an entry whose
// text is its own (in the switch below).
struct MenuRow {
  unsigned id;
  int textId;
};
// Order here is display order. The numbers are string resource ids passed to TranslateString.
// Separator ids repeat, since a separator is never picked as a command.
constexpr MenuRow kMenuTable[] = {
    {kMenuScreenEncoding, 65410},
    {kMenuEncodingSeparator, kSeparator},
    {kMenuRemoteControl, 65417},
    {kMenuSearchRemoteBox, 65228},
    {kMenuReceiver, 65440},
    {kMenuSeparator, kSeparator},
    {kMenuProjectionQuality, 65232},
    {kMenuProjectionSource, 65235},
    {kMenuRemoteCursorSize, 65384},
    {kMenuTvOffsetCompensation, 65343},
    {kMenuDisplay, 65445},
    {kMenuSeparator, kSeparator},
    {kMenuAutoPowerManagement, 65242},
    {kMenuAutoWifiConnect, 65241},
    {kMenuAdvancedScreenCapture, 65244},
    {kMenuSeparator, kSeparator},
    {kMenuSaveProfileAs, 0},
    {kMenuManageProfile, 0},
    {kMenuTools, 65452},
    {kMenuSeparator, kSeparator},
    {kMenuCheckForUpdates, 65378},
    {kMenuAbout, 65248},
    {kMenuExit, 65249},
};

// These map a bool to a pair of flags, so a call site can OR a check flag and a gray flag
// together.
constexpr bui::UINT Checked(bool on) { return on ? bui::MF_CHECKED : bui::MF_UNCHECKED; }
constexpr bui::UINT Grayed(bool on) { return on ? bui::MF_GRAYED : bui::MF_ENABLED; }

void Add(bui::HMENU menu, unsigned id, const std::wstring& text, bui::UINT flags = 0) {
  bui::AppendMenu(menu, bui::MF_STRING | flags, id, text);
}

void AddSubMenu(bui::HMENU menu, bui::HMENU sub, const std::wstring& text) {
  // For a popup entry, the submenu handle itself is passed in the id slot, cast to an integer.
  bui::AppendMenu(menu, bui::MF_POPUP, reinterpret_cast<bui::UINT_PTR>(sub), text);
}

}  // namespace

bui::HMENU BuildSettingsMenu(const SettingsMenuState& s, bool* clearExtended) {
  // Any client state other than 200 counts as connected; only 1 counts as presenting.
  const bool connected = s.clientState != 200;
  const bool presenting = s.clientState == 1;
  // Indexed 0 to 4 below, so the caller must supply at least five bytes.
  const uint8_t* bytes = s.menuBytes;  // A to E
  // This local copy may be cleared by the projection-source row; it is compared with the original
  // at the end.
  bool extended = s.extendedScreen;
  bui::HMENU menu = bui::CreatePopupMenu();
  for (const MenuRow& row : kMenuTable) {
    const std::wstring text =
        row.textId <= 0 ? std::wstring() : TranslateString(static_cast<bui::UINT>(row.textId));
    switch (row.id) {
      case kMenuScreenEncoding: {
        // A zero bytes[4] drops both the encoding submenu and its separator row, which tests the
        // same byte.
        if (!bytes[4]) break;
        bui::HMENU sub = bui::CreatePopupMenu();
        // One check at most: the first flag set in this order wins.
        Add(sub, kMenuEncodingDiffJpg, L"Diff.Jpg", Checked(s.encodingDiffJpg));
        // With encodingDiffJpg false, encodingH264 true and encodingAuto true, only H.264 is
        // checked. H.264 is grayed only while presenting on a client without H.264 support.
        Add(sub, kMenuEncodingH264, L"H.264",
            Checked(!s.encodingDiffJpg && s.encodingH264) | Grayed(presenting && !s.h264Supported));
        Add(sub, kMenuEncodingAuto, TranslateString(65403),
            Checked(!s.encodingDiffJpg && !s.encodingH264 && s.encodingAuto));
        AddSubMenu(menu, sub, text);
        break;
      }
      case kMenuEncodingSeparator:
        if (bytes[4]) bui::AppendMenu(menu, bui::MF_SEPARATOR, row.id, L"");
        break;
      case kMenuRemoteControl:
        // Shown only when bytes[3] is set, and grayed without a connection.
        if (bytes[3]) Add(menu, row.id, text + L"...", Grayed(!connected));
        break;
      case kMenuSearchRemoteBox:
        Add(menu, row.id, text + L"...", Grayed(s.routerViewShown));
        break;
      case kMenuReceiver: {
        // Each of them talks to the receiver of the connection.
        bui::HMENU sub = bui::CreatePopupMenu();
        // Showing the login code needs both a connection and a code to show.
        Add(sub, kMenuShowLoginCode, TranslateString(65441),
            Grayed(!connected || !s.loginCodeToShow));
        Add(sub, kMenuRemoteBoxManagement, TranslateString(65442) + L"...", Grayed(!connected));
        Add(sub, kMenuApClientSetup, TranslateString(65443), Grayed(!connected));
        Add(sub, kMenuFirmwareUpdate, TranslateString(65444), Grayed(!connected));
        AddSubMenu(menu, sub, text);
        break;
      }
      case kMenuDisplay: {
        bui::HMENU sub = bui::CreatePopupMenu();
        bui::HMENU sizes = bui::CreatePopupMenu();
        Add(sizes, kMenuResolutionLarge, TranslateString(65447), Checked(s.resolutionMode == 3));
        Add(sizes, kMenuResolutionMiddle, TranslateString(65448), Checked(s.resolutionMode == 2));
        // Small is checked for any mode other than 2 or 3, for example 0 or 1.
        Add(sizes, kMenuResolutionSmall, TranslateString(65449),
            Checked(s.resolutionMode != 2 && s.resolutionMode != 3));
        AddSubMenu(sub, sizes, TranslateString(65446));
        Add(sub, kMenuSpeedyMode, TranslateString(65450), Checked(s.videoMode));
        Add(sub, kMenuHideUI, TranslateString(65451), Checked(s.hiddenUI));
        AddSubMenu(menu, sub, text);
        break;
      }
      case kMenuTools: {
        bui::HMENU sub = bui::CreatePopupMenu();
        Add(sub, kMenuRepeat, TranslateString(65453), Checked(s.repeat) | Grayed(!connected));
        Add(sub, kMenuMakeToken, TranslateString(65454));
        Add(sub, kMenuCopyToDesktop, TranslateString(65455));
        AddSubMenu(menu, sub, text);
        break;
      }
      case kMenuProjectionQuality: {
        bui::HMENU sub = bui::CreatePopupMenu();
        Add(sub, kMenuQualityNormal, TranslateString(65234), Checked(!s.bestQuality));
        Add(sub, kMenuQualityBest, TranslateString(65233), Checked(s.bestQuality));
        AddSubMenu(menu, sub, text);
        break;
      }
      case kMenuProjectionSource: {
        // With no connection or a zero bytes[1], the submenu is left out and extended keeps its
        // value, so clearExtended stays false.
        if (!connected || !bytes[1]) break;
        // Example: extendedScreen true with no virtual display gives Main Screen checked, the
        // extended entry grayed, and *clearExtended set to true.
        if (!s.virtualDisplayAvailable) extended = false;
        bui::HMENU sub = bui::CreatePopupMenu();
        Add(sub, kMenuSourceMainScreen, TranslateString(65236), Checked(!extended));
        Add(sub, kMenuSourceVirtualExtended, TranslateString(65237),
            Checked(extended) | Grayed(!s.virtualDisplayAvailable));
        AddSubMenu(menu, sub, text);
        break;
      }
      case kMenuRemoteCursorSize: {
        bui::HMENU sub = bui::CreatePopupMenu();
        const int size = s.cursorSize;
        Add(sub, kMenuCursorSize1, TranslateString(65385), Checked(size == 1));
        Add(sub, kMenuCursorSize2, TranslateString(65386),
            Checked(size != 1 && size != 3 && size != 4));
        Add(sub, kMenuCursorSize3, TranslateString(65388), Checked(size == 3));
        AddSubMenu(menu, sub, text);
        break;
      }
      case kMenuTvOffsetCompensation:
        // Unlike the other byte-controlled rows, this one is shown only when bytes[0] is zero.
        if (!bytes[0]) Add(menu, row.id, text, Grayed(!connected));
        break;
      case kMenuAutoPowerManagement:
        Add(menu, row.id, text, Checked(s.autoPower));
        break;
      case kMenuAutoWifiConnect:
        Add(menu, row.id, text, Checked(s.autoWifi));
        break;
      case kMenuAdvancedScreenCapture:
        // Windows 8 (code 15) has no place for it.
        if (bytes[2]) Add(menu, row.id, text, Checked(s.directX == 1) | Grayed(s.osCode == 15));
        break;
      case kMenuSeparator:
        bui::AppendMenu(menu, bui::MF_SEPARATOR, row.id, L"");
        break;
      case kMenuSaveProfileAs:
        // A profile is made from the connection: without one there is nothing to save.
        Add(menu, row.id, TranslateWide(L"Save Profile As..."), Grayed(!connected));
        break;
      case kMenuManageProfile:
        Add(menu, row.id, TranslateWide(L"Profile Manager..."));
        break;
      default:
        // The remaining rows, such as update check, About and Exit, take their translated table
        // text and are always enabled.
        Add(menu, row.id, text);
        break;
    }
  }
  // Set only when the state says extended but the menu had to show the main screen; a null pointer
  // skips the report.
  if (clearExtended) *clearExtended = s.extendedScreen && !extended;
  return menu;
}

}  // namespace beamora::sender
