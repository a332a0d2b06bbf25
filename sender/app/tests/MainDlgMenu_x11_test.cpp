// The settings menu's commands on the bar over a recording client: what reaches the client and
// the settings file per command, the receiver's page handed to xdg-open, and the menu itself
// opened from the bar's menu button and an entry picked with xdotool.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "CKVin.h"
#include "ChildProgram.h"
#include "DialogLine.h"
#include "FirmwareUpgrade.h"
#include "HttpsServer.h"
#include "MainBarCanvas.h"
#include "MainBarX11Fixture.h"
#include "MainDlg.h"
#include "MainDlgIds.h"
#include "MenuChoices.h"
#include "MenuCommands.h"
#include "PlayControls.h"
#include "PresentationFieldsTestApi.h"
#include "ProbedMainDlg.h"
#include "RecordingClient.h"
#include "ScriptedExtendedScreen.h"
#include "ScriptedMenuPrompts.h"
#include "ScriptedPrompts.h"
#include "SettingsMenu.h"
#include "TestEnv.h"
#include "WindowExit.h"
#include "XServer.h"
#include "XvfbServer.h"
#include "beamora/desktop/FileChooser.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/skin/Skin.h"

namespace beamora::sender {
namespace {

namespace bui = beamora::ui;
namespace fs = std::filesystem;

using beamora::test::ReadFileText;

// The bar with a recording client and recorded dialogs.
class MenuMainDlg : public ProbedMainDlg<MenuMainDlg> {
 public:
  std::vector<std::string> shown;
  std::vector<std::pair<int, int>> tvOffsets;  // what the screen-expand dialog applies, in turn
  ScriptedMenuPrompts* prompts = nullptr;      // the menu's prompts: the real ones unless scripted

  MenuMainDlg() {
    UseExtendedScreenFactory([this](ExtendedScreenHost& host) {
      auto made = std::make_unique<ScriptedExtendedScreen>(
          host, [this] { return startExtended != nullptr; }, [this] { startExtended(*this); });
      extended = made.get();
      return made;
    });
    UsePromptsFactory([this](PromptsHost& host) {
      auto prompts = std::make_unique<ScriptedPrompts>(host);
      prompts->dialogText = [this](DialogKind kind, bui::UINT title, const std::wstring&) {
        shown.push_back(DialogLine(kind, title));
        return bui::IDOK;
      };
      prompts->message = [this](bui::UINT title, bui::UINT text) {
        shown.push_back("message " + std::to_string(title) + " " + std::to_string(text));
      };
      return prompts;
    });
    auto scripted =
        std::make_unique<ScriptedMenuPrompts>(std::make_unique<WindowMenuPrompts>(*this));
    prompts = scripted.get();
    scripted->updatePopup = [this](const std::string& version) {
      shown.push_back("update popup v" + version);
      return updateAnswer;
    };
    scripted->tvExpand = [this](int& width, int& height) {
      shown.push_back("tv " + std::to_string(width) + " " + std::to_string(height));
      if (tvOffsets.empty()) return false;
      std::tie(width, height) = tvOffsets.front();
      tvOffsets.erase(tvOffsets.begin());
      return true;
    };
    UseMenuPrompts(std::move(scripted));
    UseFileChooserFactory([this] {
      auto made = std::make_unique<beamora::desktop::ScriptedFileChooser>(picks);
      chooser = made.get();
      return made;
    });
  }

  // The virtual extended screen's steps: the checks pass, and the start runs startExtended.
  std::function<void(MenuMainDlg&)> startExtended;
  ScriptedExtendedScreen* extended = nullptr;                // the one made
  int updateAnswer = bui::IDOK;                              // what the update popup answers
  std::vector<std::optional<std::string>> picks;             // the file dialog's answers
  beamora::desktop::ScriptedFileChooser* chooser = nullptr;  // the last one made
  static constexpr bui::UINT_PTR kTickTimer = 9002;
  int ticks = 0;

 protected:
  // Counts the ticks of a timer a probe sets: proof that the window's messages are served.
  bui::LRESULT WindowProc(bui::UINT message, bui::WPARAM w, bui::LPARAM l) override {
    if (message == bui::WM_TIMER && w == kTickTimer) {
      ++ticks;
      return 0;
    }
    return ProbedMainDlg::WindowProc(message, w, l);
  }
};

// The client calls of interest, in order.
std::vector<std::string> Calls(RecordingClient& c) {
  return c.CallsOf({"StartPlayImage", "StopPlayImage", "SetJpegQuality", "SetImageCoding",
                    "SetDeOverscanOffset", "SetCursorScale"});
}

class MainDlgMenuX11Test : public MainBarX11Fixture {
 protected:
  void SetUp() override {
    MainBarX11Fixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // An xdg-open that writes down the address it was given.
    const fs::path stub = bin_.path() / "xdg-open";
    std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_.string() << "'\n";
    fs::permissions(stub, fs::perms::owner_all);
  }
  void RunBar(const std::function<void(MenuMainDlg&)>& probe,
              const std::function<void(MenuMainDlg&)>& prepare = nullptr) {
    MenuMainDlg dlg;
    if (prepare) prepare(dlg);
    bool probed = false;
    dlg.probe = [&](MenuMainDlg& d) {
      probed = true;
      Settle();
      d.client->ClearCalls();
      probe(d);
    };
    dlg.DoModal();
    EXPECT_TRUE(probed);
  }
  std::string Setting(const std::string& key) {
    const std::string text = ReadFileText(data_.path() / "Beamora_Sender" / "Beamora_Sender.ini");
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "(none)";
    const size_t start = at + key.size() + 2;
    return text.substr(start, text.find_first_of("\r\n", start) - start);
  }

  beamora::test::TempDir bin_;
  fs::path opened_ = bin_.path() / "opened.txt";
  beamora::test::ScopedEnv path_{"PATH", bin_.path().string() + ":" + std::getenv("PATH")};
};

TEST_F(MainDlgMenuX11Test, CommandsReachTheClientAndTheSettings) {
  struct Case {
    const char* name;
    unsigned id;
    int status;    // the client's GetStatus
    int position;  // its GetPlayPosition
    std::vector<std::pair<int, int>> tv;
    std::vector<std::string> calls;
    std::vector<std::string> shown;
    std::vector<std::pair<std::string, std::string>> settings;
  };
  const Case cases[] = {
      {"best while presenting at 3",
       2019,
       1,
       3,
       {},
       {"StopPlayImage", "SetJpegQuality 85", "StartPlayImage 3"},
       {DialogLine(DialogKind::kMessage, 65292)},
       {{"JpegQuality", "85"}}},
      {"normal while idle",
       2018,
       0,
       0,
       {},
       {"StopPlayImage", "SetJpegQuality 65"},
       {},
       {{"JpegQuality", "65"}}},
      {"an encoding while idle only writes", 2049, 0, 0, {}, {}, {}, {{"EncodingMode", "2"}}},
      {"an encoding while presenting full screen restarts",
       2048,
       1,
       0x80,
       {},
       // The start takes the capture settings afresh.
       {"StopPlayImage", "SetImageCoding 4", "SetJpegQuality 65", "SetCursorScale 2",
        "StartPlayImage 128"},
       {},
       {{"EncodingMode", "1"}}},
      {"a TV offset forces JPEG",
       2027,
       1,
       2,
       {{12, 0}},
       // Started as every start is (the capture settings), with the offset's coding last.
       {"StopPlayImage", "SetDeOverscanOffset 12 0", "SetImageCoding 4", "SetJpegQuality 65",
        "SetCursorScale 2", "SetImageCoding 4", "StartPlayImage 2"},
       {"tv 0 0", "tv 12 0"},
       {{"TVExpandWidth", "12"}, {"TVExpandHeight", "0"}}},
      {"cursor size 4", 2038, 0, 0, {}, {"SetCursorScale 4"}, {}, {{"CursorSize", "4"}}},
      {"cursor size 1", 2035, 0, 0, {}, {"SetCursorScale 1"}, {}, {{"CursorSize", "1"}}},
  };
  for (const Case& c : cases) {
    RunBar([&](MenuMainDlg& d) {
      d.client->SetResult("GetStatus", c.status);
      d.client->SetResult("GetPlayPosition", c.position);
      d.tvOffsets = c.tv;
      d.shown.clear();
      EXPECT_TRUE(d.Menu().OnMenuCommand(c.id)) << c.name;
      Settle();
      EXPECT_EQ(Calls(*d.client), c.calls) << c.name;
      EXPECT_EQ(d.shown, c.shown) << c.name;
    });
    for (const auto& [key, value] : c.settings) EXPECT_EQ(Setting(key), value) << c.name;
  }
}

// A busy client drops what it is asked and answers 0: each command that stops and starts the
// presentation asks it first. While it is busy the presentation and the state word stay as they
// are; a choice the next start reads again is still stored, one only this command hands to the
// client is refused whole.
TEST_F(MainDlgMenuX11Test, CommandsLeaveABusyClientsPresentationAlone) {
  constexpr uint32_t kPresentingAt3 = 0x80900000;
  struct Case {
    const char* name;
    unsigned id;
    bool busy;
    std::vector<std::string> calls;
    std::vector<std::pair<std::string, std::string>> settings;  // after the row
  };
  const Case cases[] = {
      {"best quality, busy", 2019, true, {}, {{"JpegQuality", "85"}}},
      {"best quality",
       2019,
       false,
       {"StopPlayImage", "SetJpegQuality 85", "StartPlayImage 3"},
       {{"JpegQuality", "85"}}},
      {"H.264, busy", 2049, true, {}, {{"EncodingMode", "2"}}},
      // The start hands the stored quality to the client again.
      {"H.264",
       2049,
       false,
       {"StopPlayImage", "SetJpegQuality 85", "StartPlayImage 3"},
       {{"EncodingMode", "2"}}},
      {"small resolution, busy", 2030, true, {}, {{"ResolutionMode", "(none)"}}},
      {"small resolution",
       2030,
       false,
       {"StopPlayImage", "SetClientDisplay 1280 1024 0 0 1", "StartPlayImage 3"},
       {{"ResolutionMode", "Small"}}},
      {"TV offset, busy", 2027, true, {}, {{"TVExpandWidth", "(none)"}}},
      {"TV offset",
       2027,
       false,
       {"StopPlayImage", "SetDeOverscanOffset 12 0", "SetJpegQuality 85", "StartPlayImage 3"},
       {{"TVExpandWidth", "12"}}},
      {"advanced capture, busy", 2010, true, {}, {{"EnableASC", "true"}}},
      {"advanced capture off",
       2010,
       false,
       {"StopPlayImage", "SetCapLayer 0", "StartPlayImage 3"},
       {{"EnableASC", "false"}}},
      {"main screen, busy", 2020, true, {}, {{"ProjectMode", "(none)"}}},
      {"search, busy", 2003, true, {}, {}},
  };
  RunBar([&](MenuMainDlg& d) {
    for (const Case& c : cases) {
      d.client->SetResult("GetStatus", 1);
      d.client->SetResult("GetPlayPosition", 3);
      d.client->SetResult("IsBusy", c.busy);
      PresentationFieldsTestApi::SetWord(d.Play().Fields(), kPresentingAt3);
      d.Extended()->SetActive(true);
      d.Choices().SetCaptureLayer(c.id == 2010 && !c.busy);
      d.tvOffsets = {{12, 0}};
      d.client->ClearCalls();
      EXPECT_TRUE(d.Menu().OnMenuCommand(c.id)) << c.name;
      Settle();
      std::vector<std::string> calls;
      for (const std::string& line : d.client->CallsOf(
               {"StartPlayImage", "StopPlayImage", "PausePlayImage", "Logout", "SetJpegQuality",
                "SetDeOverscanOffset", "SetCapLayer", "SetClientDisplay"}))
        if (line != "SetCapLayer 0" || c.id == 2010) calls.push_back(line);
      EXPECT_EQ(calls, c.calls) << c.name;
      // The restart's answer is what the bar shows: presenting at 3 again, not stopped.
      if (c.busy || c.id == 2027) {
        EXPECT_EQ(d.Play().Fields().state().word(), kPresentingAt3) << c.name;
        EXPECT_TRUE(d.Extended()->active()) << c.name;
      }
      for (const auto& [key, value] : c.settings) EXPECT_EQ(Setting(key), value) << c.name;
    }
  });
}

TEST_F(MainDlgMenuX11Test, ReceiverPagesOpenThroughXdgOpen) {
  RunBar([&](MenuMainDlg& d) {
    // The start made the upgrade object, and said so.
    EXPECT_TRUE(d.init_result);
    d.Connection().Selection().address = ::htonl(0x0A010203);  // 10.1.2.3
    EXPECT_TRUE(d.Menu().OnMenuCommand(2055));
    EXPECT_TRUE(d.Menu().OnMenuCommand(2002));
  });
  EXPECT_TRUE(beamora::test::WaitFor(
      [&] {
        return ReadFileText(opened_) == "http://10.1.2.3/remote\nhttp://10.1.2.3\n" ||
               ReadFileText(opened_) == "http://10.1.2.3\nhttp://10.1.2.3/remote\n";
      },
      10000))
      << ReadFileText(opened_);
}

// A person's way: the menu button opens the menu, the pointer opens "Remote Cursor Size" and
// picks "1x" in its sub-menu. Entries are found where 24-pixel rows put them, and the popup is
// as high as its rows.
TEST_F(MainDlgMenuX11Test, MenuButtonOpensTheMenuAndAPickArrives) {
  constexpr int kRow = 24, kSeparator = 8, kFrame = 6;
  std::string geometry;
  int height = 0;  // what the rows of the bar's menu add up to
  int cursor = 0;  // the middle of the "Remote Cursor Size" row
  RunBar([&](MenuMainDlg& d) {
    // The rows of the menu the bar builds for its state, "Remote Cursor Size" among them.
    bui::HMENU built = BuildSettingsMenu(d.Menu().MenuState());
    for (int i = 0; i < bui::GetMenuItemCount(built); ++i) {
      bui::MENUITEMINFO info;
      info.fMask = bui::MIIM_ID | bui::MIIM_TYPE;
      ASSERT_TRUE(bui::GetMenuItemInfo(built, static_cast<bui::UINT>(i), true, &info));
      if (info.dwTypeData == L"Remote Cursor Size") cursor = height + kRow / 2;
      height += (info.fType & bui::MFT_SEPARATOR) ? kSeparator : kRow;
    }
    bui::DestroyMenu(built);
    ASSERT_GT(cursor, 0);
    bui::RECT r;
    bui::GetWindowRect(d.m_hWnd, &r);
    const int x = r.left + 244, y = r.top + 15;  // where the menu opens
    auto at = [](int px, int py) {
      return std::vector<std::string>{std::to_string(px), std::to_string(py)};
    };
    std::thread person([&] {
      auto run = [](std::vector<std::string> argv) {
        int status = 0;
        beamora::test::RunProgram(argv, &status);
      };
      auto pointer = [&](int px, int py) {
        std::vector<std::string> argv{"xdotool", "mousemove"};
        for (const std::string& v : at(px, py)) argv.push_back(v);
        argv.insert(argv.end(), {"click", "1"});
        run(argv);
      };
      pointer(r.left + 230, r.top + 32);  // the menu button
      const std::string menu = beamora::test::RunProgram(
          {"xdotool", "search", "--sync", "--onlyvisible", "--class", "BitmapMenu"});
      geometry = beamora::test::RunProgram(
          {"xdotool", "getwindowgeometry", "--shell", menu.substr(0, menu.find('\n'))});
      pointer(x + 103, y + cursor);  // "Remote Cursor Size"
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      pointer(x + 245, y + cursor);  // "1x", the first row of the sub-menu beside it
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (d.client->CallsOf("SetCursorScale").empty() && std::chrono::steady_clock::now() < end)
      Settle();
    person.join();
    EXPECT_EQ(d.client->CallsOf("SetCursorScale"), std::vector<std::string>{"SetCursorScale 1"});
  });
  EXPECT_NE(geometry.find("HEIGHT=" + std::to_string(height + kFrame) + "\n"), std::string::npos)
      << geometry;
  EXPECT_EQ(Setting("CursorSize"), "1");
}

// "Check for updates..." against an HTTPS server on loopback that the bar trusts through its
// test CA: a newer version offered and taken opens the installer's address and ends the bar; an
// older one shows the version; a malformed version, an error page, a server that says nothing
// (the bar keeps running its timers meanwhile) and an endless body show the warning; a declined
// offer changes nothing.
TEST_F(MainDlgMenuX11Test, UpdateCheckFromTheMenu) {
  beamora::test::TestCertificates certs;
  ASSERT_TRUE(certs.ok()) << certs.error();
  beamora::test::ScopedEnv ca{"BEAMORA_UPDATE_CA_FILE", certs.caFile().string()};
  using beamora::test::HttpReply;
  const std::vector<std::string> warning{"message 65292 65381"};
  struct Case {
    const char* name;
    std::string reply;
    bool silent;
    int answer;
    std::vector<std::string> shown;
    bool installer;
  };
  const Case cases[] = {
      {"newer, taken",
       HttpReply("200 OK", "1.0.0.3\r\n"),
       false,
       bui::IDOK,
       {"update popup v1.0.0.3"},
       true},
      {"newer, declined",
       HttpReply("200 OK", "1.0.0.3"),
       false,
       bui::IDCANCEL,
       {"update popup v1.0.0.3"},
       false},
      {"older",
       HttpReply("200 OK", "0.9.0.0\n"),
       false,
       bui::IDOK,
       {"update popup v0.9.0.0"},
       false},
      {"two-digit major", HttpReply("200 OK", "10.1.0.0"), false, bui::IDOK, warning, false},
      {"not found page", HttpReply("404 Not Found", "<p>Not here.</p>"), false, bui::IDOK, warning,
       false},
      {"silent server", "", true, bui::IDOK, warning, false},
      {"10 MB body", HttpReply("200 OK", std::string(10u << 20, '1')), false, bui::IDOK, warning,
       false},
  };
  for (const Case& c : cases) {
    beamora::test::OneShotHttpsServer server(certs, c.reply, c.silent);
    beamora::test::ScopedEnv env{"BEAMORA_UPDATE_SERVER", server.Base()};
    fs::remove(opened_);
    bool exiting = false;
    RunBar([&](MenuMainDlg& d) {
      d.updateAnswer = c.answer;
      d.Menu().Updates().Limits().totalTimeoutMs = 300;  // only the silent server waits this long
      d.shown.clear();
      d.SetTimer(MenuMainDlg::kTickTimer, 20);
      EXPECT_TRUE(d.Menu().OnMenuCommand(2033));
      d.KillTimer(MenuMainDlg::kTickTimer);
      EXPECT_EQ(d.shown, c.shown) << c.name;
      if (c.silent) {
        EXPECT_GE(d.ticks, 2) << "the bar's timers ran during the wait";
      }
      exiting = d.Exit().Exiting();
    });
    EXPECT_EQ(server.RequestLine(), "GET /winUpdate/BeamoraVideo_Lite.txt HTTP/1.1") << c.name;
    EXPECT_EQ(exiting, c.installer) << c.name;
    if (c.installer) {
      EXPECT_TRUE(beamora::test::WaitFor(
          [&] {
            return ReadFileText(opened_) == server.Base() + "winUpdate/BeamoraVideo_Lite.exe\n";
          },
          10000))
          << ReadFileText(opened_);
    } else {
      EXPECT_FALSE(fs::exists(opened_)) << c.name;
    }
  }
}

// The search entry is grayed while the search view shows its router and no Reconnect button.
TEST_F(MainDlgMenuX11Test, RouterViewGraysTheSearchEntry) {
  const struct {
    bool router, reconnect, grayed;
  } cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
  RunBar([&](MenuMainDlg& d) {
    for (const auto& c : cases) {
      for (const auto& control : d.Canvas().Children()) {
        if (control->IsNamed("KVINMAIN_ROUTER_IMAGE")) control->m_bVisible = c.router;
        if (control->IsNamed("KVINMAIN_RECONNECT_BUTTON")) control->m_bVisible = c.reconnect;
      }
      bui::HMENU menu = BuildSettingsMenu(d.Menu().MenuState());
      const bui::UINT state = bui::GetMenuState(menu, kMenuSearchRemoteBox, bui::MF_BYCOMMAND);
      EXPECT_EQ((state & bui::MF_GRAYED) != 0, c.grayed)
          << "router " << c.router << ", reconnect " << c.reconnect;
      bui::DestroyMenu(menu);
    }
  });
}

// A source switch changes the displays itself: while it runs, a display change does not restart
// the presentation (the switch restarts it once); outside a switch one does.
TEST_F(MainDlgMenuX11Test, SourceSwitchIgnoresItsOwnDisplayChange) {
  auto displayChange = [](MenuMainDlg& d) { d.SendMessage(bui::WM_DISPLAYCHANGE, 24, 0); };
  RunBar([&](MenuMainDlg& d) {
    d.client->SetResult("GetStatus", 1);
    d.client->SetResult("GetPlayPosition", 0x80);
    d.startExtended = displayChange;
    EXPECT_TRUE(d.Menu().OnMenuCommand(kMenuSourceVirtualExtended));
    EXPECT_EQ(d.client->CallsOf("StopPlayImage").size(), 1u) << "only the switch's restart";
    EXPECT_EQ(d.Play().displaySwitch, 0);
    d.client->ClearCalls();
    displayChange(d);
    EXPECT_EQ(d.client->CallsOf("StopPlayImage").size(), 1u) << "a display change restarts";
  });
}

// The display's notice of the switch's own change comes through the window's queue, as the X
// backend posts it, and may be read only once the switch is over: it restarts nothing more (the
// switch restarted the presentation once). A later change to another size still restarts it.
TEST_F(MainDlgMenuX11Test, TheNoticeOfTheSwitchsOwnChangeAfterItRestartsNothing) {
  RunBar([&](MenuMainDlg& d) {
    d.client->SetResult("GetStatus", 1);
    d.client->SetResult("GetPlayPosition", 0x80);
    ASSERT_NE(d.extended, nullptr);
    d.extended->screen = {1280, 1024};
    d.startExtended = [](MenuMainDlg& w) {
      w.extended->screen = {2560, 1024};
      bui::PostMessage(w.m_hWnd, bui::WM_DISPLAYCHANGE, 24, bui::MAKELPARAM(2560, 1024));
    };
    EXPECT_TRUE(d.Menu().OnMenuCommand(kMenuSourceVirtualExtended));
    bui::PumpAllMessages();
    EXPECT_EQ(d.client->CallsOf("StopPlayImage").size(), 1u)
        << "the switch's own change restarted the presentation again";
    d.client->ClearCalls();
    d.SendMessage(bui::WM_DISPLAYCHANGE, 24, bui::MAKELPARAM(1920, 1080));
    EXPECT_EQ(d.client->CallsOf("StopPlayImage").size(), 1u) << "another change restarts";
  });
}

// A presentation start that fails while the panel is hidden makes the bar layered again.
TEST_F(MainDlgMenuX11Test, FailedStartKeepsAHiddenPanelLayered) {
  for (const bool hidden : {true, false}) {
    bool layered = false;
    RunBar([&](MenuMainDlg& d) {
      d.Canvas().RemoveLayered();
      d.Play().Fields().SetInterfaceHidden(hidden);
      d.client->SetResult("StartPlayImage", -1);
      d.Play().StartPresentation(0);
      layered = (bui::GetWindowLongPtr(d.m_hWnd, bui::GWL_EXSTYLE) & bui::WS_EX_LAYERED) != 0;
    });
    EXPECT_EQ(layered, hidden) << "hidden " << hidden;
  }
}

// "Search Remote Box" starts a clean search view: the reconnect offer and the broken link go
// first, whether or not the connection can be ended.
TEST_F(MainDlgMenuX11Test, SearchClearsTheSearchViewFlags) {
  RunBar([&](MenuMainDlg& d) {
    d.client->SetResult("IsBusy", 1);  // the connection cannot be ended now
    d.Canvas().OfferReconnect(true);
    d.Canvas().ShowLinkBroken(true);
    EXPECT_TRUE(d.Menu().OnMenuCommand(kMenuSearchRemoteBox));
    EXPECT_FALSE(d.Canvas().ReconnectOffered());
    EXPECT_FALSE(d.Canvas().LinkBroken());
  });
}

// "Firmware Update": nothing without a receiver, nothing when the file dialog is cancelled, else
// the upgrade object describes the picked image and upgrades the connected receiver.
TEST_F(MainDlgMenuX11Test, FirmwareUpgradeFromTheMenu) {
  const fs::path log = data_.path() / "fwupgrade.log";
  const fs::path image = data_.path() / "box.img";
  std::ofstream(image) << "abc";
  beamora::test::ScopedEnv env{"FWUPGRADE_LOG", log.c_str()};
  RunBar([&](MenuMainDlg& d) {
    d.Connection().Selection().address = ::htonl(0x0A010203);
    EXPECT_EQ(d.Menu().Updates().UpgradeReceiverFirmware(),
              kFirmwareNotConnected);  // GetStatus: 200
    d.client->SetResult("GetStatus", 0);
    d.picks = {std::nullopt, image.string()};
    EXPECT_EQ(d.Menu().Updates().UpgradeReceiverFirmware(), 0);  // cancelled
    ASSERT_TRUE(d.chooser);
    ASSERT_EQ(d.chooser->requests().size(), 1u);
    // The dialog's title names what is chosen.
    EXPECT_EQ(d.chooser->requests()[0].title, "Files (*.img)");
    EXPECT_FALSE(fs::exists(log));
    EXPECT_TRUE(d.Menu().OnMenuCommand(2054));
  });
  const std::string calls = ReadFileText(log);
  EXPECT_EQ(calls.rfind("CreateUpgradeXml [][][][] " + image.string() + " ", 0), 0u) << calls;
  const size_t second = calls.find("\nUpgradeDmpBox ");
  ASSERT_NE(second, std::string::npos) << calls;
  EXPECT_NE(calls.find(" 10.1.2.3 ", second), std::string::npos) << calls;
  EXPECT_EQ(calls.substr(calls.size() - 4), " -1\n") << calls;
}

// The screen-expand dialog the person's way: the menu button, "TV Offset Compensation" by
// keyboard, and the real dialog: three steps right on its horizontal slider and Apply reach the
// client and the settings; the dialog comes back after the apply and Close ends it.
TEST_F(MainDlgMenuX11Test, TvOffsetFromTheMenuReachesTheClient) {
  RunBar(
      [&](MenuMainDlg& d) {
        d.client->SetResult("GetStatus", 0);  // connected, not presenting
        bui::RECT r;
        bui::GetWindowRect(d.m_hWnd, &r);
        std::thread person([&] {
          auto run = [](std::vector<std::string> argv) {
            int status = 0;
            const std::string out = beamora::test::RunProgram(argv, &status);
            EXPECT_EQ(status, 0) << argv[1] << ": " << out;
            return out;
          };
          auto click = [&](int x, int y) {
            run({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
          };
          // A screen-expand dialog other than `old` once one shows, and its client origin: it
          // has no frame on a display without a window manager.
          struct Dialog {
            std::string id;
            int x = 0, y = 0;
          };
          auto dialog = [&](const std::string& old) {
            Dialog found;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (found.id.empty() && std::chrono::steady_clock::now() < until) {
              int status = 0;
              std::istringstream ids(beamora::test::RunProgram(
                  {"xdotool", "search", "--onlyvisible", "--name", "TV Offset Compensation"},
                  &status));
              for (std::string id; ids >> id;)
                if (id != old) found.id = id;
            }
            const std::string out = run({"xdotool", "getwindowgeometry", "--shell", found.id});
            std::sscanf(out.c_str() + out.find("X="), "X=%d", &found.x);
            std::sscanf(out.c_str() + out.find("Y="), "Y=%d", &found.y);
            return found;
          };
          click(r.left + 230, r.top + 32);  // the menu button
          run({"xdotool", "search", "--sync", "--onlyvisible", "--class", "BitmapMenu"});
          // Receiver, quality, cursor size, TV offset: the search entry is grayed while the
          // search view shows its router, and grayed entries and separators are passed over.
          run({"xdotool", "key", "--delay", "50", "Down", "Down", "Down", "Down", "Return"});
          const Dialog first = dialog("");
          ASSERT_FALSE(first.id.empty()) << "no screen-expand dialog";
          // Client points of the template, below the dialog's title band.
          const int band = bui::kDialogTitleHeight;
          click(first.x + 35, first.y + band + 199);  // the slider's left end: 0
          run({"xdotool", "key", "--delay", "20", "Right", "Right", "Right"});
          click(first.x + 295, first.y + band + 304);  // Apply
          const Dialog again = dialog(first.id);       // it opens again after an apply
          ASSERT_FALSE(again.id.empty()) << "the dialog did not come back";
          click(again.x + 376, again.y + band + 304);  // Close
        });
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (d.client->CallsOf("SetDeOverscanOffset").empty() &&
               std::chrono::steady_clock::now() < end)
          Settle();
        person.join();
        EXPECT_EQ(d.client->CallsOf("SetDeOverscanOffset"),
                  std::vector<std::string>{"SetDeOverscanOffset 3 0"});
      },
      [](MenuMainDlg& d) { d.prompts->tvExpand = nullptr; });  // the real dialog
  EXPECT_EQ(Setting("TVExpandWidth"), "3");
  EXPECT_EQ(Setting("TVExpandHeight"), "0");
}

// The Display and Tools entries show the window's state as checks after their commands.
TEST_F(MainDlgMenuX11Test, ToggledCommandsShowTheirChecks) {
  RunBar([&](MenuMainDlg& d) {
    d.client->SetResult("GetStatus", 0);
    const SettingsMenuState before = d.Menu().MenuState();
    EXPECT_TRUE(d.Menu().OnMenuCommand(kMenuRepeat));
    EXPECT_TRUE(d.Menu().OnMenuCommand(kMenuSpeedyMode));
    EXPECT_TRUE(d.Menu().OnMenuCommand(kMenuResolutionLarge));
    const SettingsMenuState after = d.Menu().MenuState();
    EXPECT_NE(after.repeat, before.repeat);
    EXPECT_NE(after.videoMode, before.videoMode);
    EXPECT_EQ(after.resolutionMode, 3);
  });
}

}  // namespace
}  // namespace beamora::sender
