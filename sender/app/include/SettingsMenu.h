#pragma once
// The main window's settings menu: built afresh from a fixed table each time it opens, with the
// entries, check marks and grayed entries the window's state calls for. Pure: the state comes in
// as one value, the menu goes out as a menu handle the caller shows and destroys. GUI thread.

#include <cstdint>

#include "beamora/ui/Menu.h"

namespace beamora::sender {

// Menu command ids (WM_COMMAND of the main window).
enum SettingsMenuId : unsigned {
  kMenuShowLoginCode = 2001,
  kMenuRemoteBoxManagement = 2002,
  kMenuSearchRemoteBox = 2003,
  kMenuProjectionQuality = 2005,
  kMenuProjectionSource = 2006,
  kMenuAutoPowerManagement = 2008,
  kMenuHideUI = 2009,
  kMenuAdvancedScreenCapture = 2010,
  kMenuRepeat = 2011,
  kMenuMakeToken = 2012,
  kMenuCopyToDesktop = 2013,
  kMenuAbout = 2014,
  kMenuExit = 2015,
  kMenuQualityNormal = 2018,
  kMenuQualityBest = 2019,
  kMenuSourceMainScreen = 2020,
  kMenuSourceVirtualExtended = 2021,
  kMenuSaveProfileAs = 2022,
  kMenuManageProfile = 2023,
  kMenuSeparator = 2024,
  kMenuAutoWifiConnect = 2025,
  kMenuApClientSetup = 2026,
  kMenuTvOffsetCompensation = 2027,
  kMenuResolutionMiddle = 2029,
  kMenuResolutionSmall = 2030,
  kMenuResolutionLarge = 2031,
  kMenuCheckForUpdates = 2033,
  kMenuRemoteCursorSize = 2034,
  kMenuCursorSize1 = 2035,
  kMenuCursorSize2 = 2036,
  kMenuCursorSize3 = 2037,
  kMenuCursorSize4 = 2038,
  kMenuSpeedyMode = 2043,
  kMenuScreenEncoding = 2044,
  kMenuEncodingAuto = 2047,
  kMenuEncodingDiffJpg = 2048,
  kMenuEncodingH264 = 2049,
  kMenuFirmwareUpdate = 2054,
  kMenuRemoteControl = 2055,
  kMenuEncodingSeparator = 2056,
  // Sub-menus that gather the window's commands by what they act on.
  kMenuReceiver = 2057,
  kMenuDisplay = 2058,
  kMenuResolution = 2059,
  kMenuTools = 2060,
};

// What the menu reads of the window.
struct SettingsMenuState {
  int clientState = 200;      // GetClientState: 200 not connected, 1 presenting
  uint8_t menuBytes[5] = {};  // menu bytes A to E of the receiver's model
  int osCode = 0;
  int cursorSize = 2;
  bool encodingDiffJpg = false;
  bool encodingH264 = false;
  bool encodingAuto = false;
  bool h264Supported = false;  // the receiver lists H.264
  bool bestQuality = false;
  bool extendedScreen = false;
  bool virtualDisplayAvailable = false;
  bool routerViewShown = false;
  bool autoPower = false;
  bool autoWifi = false;
  uint8_t directX = 0;           // 1: advanced screen capture
  int resolutionMode = 2;        // 1 small, 2 middle, 3 large
  bool videoMode = false;        // speedy mode
  bool hiddenUI = false;         // the control panel is hidden while presenting
  bool repeat = false;           // media repeat
  bool loginCodeToShow = false;  // a typed login code (neither empty nor the built-in one)
};

// The menu for state; text(id) gives an entry's text from its string id. The caller destroys
// the menu (sub-menus go with it). When the virtual display is not available the state's
// extended-screen flag no longer holds: *clearExtended (may be null) is then set.
beamora::ui::HMENU BuildSettingsMenu(const SettingsMenuState& state, bool* clearExtended = nullptr);

}  // namespace beamora::sender
