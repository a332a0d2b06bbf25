// The settings menu's entries, check marks and grayed entries for the window's states, as one
// table: each row a state and the menu it must give, written as "text" for an entry, "text*" when
// checked, "text~" when grayed, "-" for a separator and "text>(...)" for a sub-menu.
#include "SettingsMenu.h"

#include <gtest/gtest.h>

#include <string>

#include "beamora/base/Text.h"
#include "beamora/ui/skin/Skin.h"

namespace {

namespace bui = beamora::ui;
using beamora::sender::BuildSettingsMenu;
using beamora::sender::SettingsMenuState;

// Describe flattens a menu into the table's notation by walking its items by position: items are
// joined by single spaces, a separator becomes "-", and a checked mark '*' is added before a
// grayed mark '~', so an entry that is both reads "text*~". A sub-menu recurses into ">(...)"; for
// example, Resolution with Middle checked gives "Resolution>(Large Middle* Small)".
std::string Describe(bui::HMENU menu) {
  std::string out;
  for (int i = 0; i < bui::GetMenuItemCount(menu); ++i) {
    bui::MENUITEMINFO info;
    // A failed lookup is reported but does not stop the walk; the item is still described from
    // whatever info holds.
    EXPECT_TRUE(bui::GetMenuItemInfo(menu, static_cast<bui::UINT>(i), true, &info));
    // The blank goes before every item but the first, separators included, so the result has no
    // leading or trailing space.
    if (!out.empty()) out += ' ';
    if (info.fType & bui::MFT_SEPARATOR) {
      out += '-';
      // Separators carry no text, marks or sub-menu, so nothing else is read for them.
      continue;
    }
    out += beamora::base::WideToUtf8(info.dwTypeData);
    if (info.fState & bui::MFS_CHECKED) out += '*';
    if (info.fState & bui::MF_GRAYED) out += '~';
    if (info.hSubMenu) out += ">(" + Describe(info.hSubMenu) + ")";
  }
  return out;
}

// The rows start from this state, with clientState 0; only the "not connected" row keeps
// SettingsMenuState's default instead.
SettingsMenuState Idle() {
  SettingsMenuState s;
  s.clientState = 0;
  return s;
}

// kTail is the shared ending for rows where the profile save and media repeat are enabled and
// unchecked; the row with repeat set writes its ending out in full.
const std::string kTail =
    "- Save Profile As... Profile Manager... "
    "Tools>(Media Repeat Make Plivon Token Copy to Desktop) - Check for updates... About Exit";
// Not connected: no connection to save as a profile, no media to repeat.
const std::string kTailNotConnected =
    "- Save Profile As...~ Profile Manager... "
    "Tools>(Media Repeat~ Make Plivon Token Copy to Desktop) - Check for updates... About Exit";
// Connected with the built-in code: nothing to show of it.
const std::string kReceiver =
    "Receiver>(Show Login Code~ Remote Box Management... AP-Client Setup Firmware Update)";
// kDisplay has Middle checked and the two switches unchecked, which is the menu for a default
// resolutionMode; rows that set resolutionMode spell Display out.
const std::string kDisplay =
    "Display>(Resolution>(Large Middle* Small) Speedy Mode Hide Control Panel)";

TEST(SettingsMenu, EntriesFollowTheWindowState) {
  // Registration has to come first, because the menu's entry texts are taken from this skin's
  // string table.
  bui::skin::RegisterDefaultSkin();  // the string table
  struct Case {
    const char* name;
    SettingsMenuState state;
    std::string menu;
  };
  std::vector<Case> cases;
  {
    SettingsMenuState s;  // not connected, no menu byte
    // Only this byte is set, so Remote Control is listed but grayed; in the "every byte" row the
    // same byte gives it enabled.
    s.menuBytes[3] = 1;   // D: remote control offered, but grayed
    cases.push_back({"not connected", s,
                     "Remote Control...~ Search Remote Box... "
                     "Receiver>(Show Login Code~ Remote Box Management...~ AP-Client Setup~ "
                     "Firmware Update~) - "
                     "Projection Quality>(Normal* Best) Remote Cursor Size>(1x 2x* 3x) "
                     "TV Offset Compensation~ " +
                         kDisplay + " - Auto Power Management Auto WiFi Connect " +
                         kTailNotConnected});
  }
  {
    SettingsMenuState s = Idle();
    // With byte A set, TV Offset Compensation is absent from the expected menu, while every row
    // without it lists the entry.
    s.menuBytes[0] = 1;  // A: no TV offset entry
    s.menuBytes[1] = 1;  // B: projection source
    s.menuBytes[2] = 1;  // C: advanced capture
    s.menuBytes[3] = 1;
    s.menuBytes[4] = 1;  // E: encodings
    s.encodingH264 = true;
    s.encodingAuto = true;
    // None of 1x, 2x or 3x is checked for 4. By comparison, 1 and 3 check 1x and 3x in later rows,
    // and the default state checks 2x.
    s.cursorSize = 4;
    s.bestQuality = true;
    s.virtualDisplayAvailable = true;
    s.extendedScreen = true;
    s.autoPower = true;
    s.autoWifi = true;
    s.directX = 1;
    s.routerViewShown = true;
    cases.push_back({"connected, every byte", s,
                     "Screen Encoding Format>(Diff.Jpg H.264* Auto) - Remote Control... "
                     "Search Remote Box...~ " +
                         kReceiver +
                         " - Projection Quality>(Normal Best*) "
                         "Projection Source>(Main Screen Virtual Extended Screen*) "
                         "Remote Cursor Size>(1x 2x 3x) " +
                         kDisplay +
                         " - Auto Power Management* "
                         "Auto WiFi Connect* Advanced Screen Capture* " +
                         kTail});
  }
  {
    SettingsMenuState s = Idle();
    // Here H.264 is set yet grayed, and Advanced Screen Capture is grayed as well. Because byte D
    // is not set, Remote Control is not listed.
    s.clientState = 1;  // presenting on a receiver without H.264
    s.menuBytes[4] = 1;
    s.menuBytes[1] = 1;
    s.menuBytes[2] = 1;
    s.encodingDiffJpg = true;
    s.encodingH264 = true;
    s.cursorSize = 3;
    // This row meets all four conditions the loop checks: clientState 1 is not 200, byte 1 is set,
    // and extended screen is on without a virtual display. Cleared must therefore come back true,
    // and Virtual Extended Screen is grayed with Main Screen checked.
    s.extendedScreen = true;  // but no virtual display
    s.osCode = 15;
    cases.push_back({"presenting, Windows 8, no virtual display", s,
                     "Screen Encoding Format>(Diff.Jpg* H.264~ Auto) - Search Remote Box... " +
                         kReceiver +
                         " - Projection Quality>(Normal* Best) "
                         "Projection Source>(Main Screen* Virtual Extended Screen~) "
                         "Remote Cursor Size>(1x 2x 3x*) TV Offset Compensation " +
                         kDisplay +
                         " - "
                         "Auto Power Management Auto WiFi Connect Advanced Screen Capture~ " +
                         kTail});
  }
  {
    SettingsMenuState s = Idle();
    s.menuBytes[4] = 1;
    s.encodingAuto = true;
    s.cursorSize = 1;
    // When clientState is 0, H.264 is neither grayed nor checked, even though h264Supported is
    // false.
    s.h264Supported = false;  // idle: H.264 stays choosable
    cases.push_back({"idle, auto coding, cursor 1", s,
                     "Screen Encoding Format>(Diff.Jpg H.264 Auto*) - Search Remote Box... " +
                         kReceiver +
                         " - Projection Quality>(Normal* Best) Remote Cursor Size>(1x* 2x 3x) "
                         "TV Offset Compensation " +
                         kDisplay + " - Auto Power Management Auto WiFi Connect " + kTail});
  }
  {
    SettingsMenuState s = Idle();
    // With a login code to show, its entry is enabled. Because repeat is set, Media Repeat is
    // checked, so the ending is written out here instead of using kTail.
    s.loginCodeToShow = true;
    s.resolutionMode = 3;
    s.videoMode = true;
    s.hiddenUI = true;
    s.repeat = true;
    cases.push_back({"typed code, large, speedy, hidden, repeat", s,
                     "Search Remote Box... Receiver>(Show Login Code Remote Box Management... "
                     "AP-Client Setup Firmware Update) - Projection Quality>(Normal* Best) "
                     "Remote Cursor Size>(1x 2x* 3x) TV Offset Compensation "
                     "Display>(Resolution>(Large* Middle Small) Speedy Mode* "
                     "Hide Control Panel*) - Auto Power Management Auto WiFi Connect - "
                     "Save Profile As... Profile Manager... "
                     "Tools>(Media Repeat* Make Plivon Token Copy to Desktop) - "
                     "Check for updates... About Exit"});
  }
  {
    SettingsMenuState s = Idle();
    // Mode 1 checks Small and mode 3 checks Large, so the mode numbers run opposite to the list
    // order.
    s.resolutionMode = 1;
    cases.push_back({"small", s,
                     "Search Remote Box... " + kReceiver +
                         " - Projection Quality>(Normal* Best) Remote Cursor Size>(1x 2x* 3x) "
                         "TV Offset Compensation "
                         "Display>(Resolution>(Large Middle Small*) Speedy Mode "
                         "Hide Control Panel) - Auto Power Management Auto WiFi Connect " +
                         kTail});
  }
  for (const Case& c : cases) {
    bool cleared = false;
    // Each row builds a fresh menu, and that menu is destroyed before the next row is built.
    bui::HMENU menu = BuildSettingsMenu(c.state, &cleared);
    EXPECT_EQ(Describe(menu), c.menu) << c.name;
    // The out flag must equal this exact condition in every row, so it is false whenever any one
    // of the four parts fails.
    EXPECT_EQ(cleared, c.state.extendedScreen && !c.state.virtualDisplayAvailable &&
                           c.state.clientState != 200 && c.state.menuBytes[1])
        << c.name;
    bui::DestroyMenu(menu);
  }
}

}  // namespace
