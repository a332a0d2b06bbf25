// beamora-sender's popup dialogs as a German user meets them: the program runs under
// LANG=de_DE.UTF-8 (a German locale the build generates; the program's own German catalogue),
// opens its dialogs through its own openers (the start-up search, the receiver list, the menu's
// "About" and "Check for updates..."), and each shows the catalogue's German title. The receiver
// list's Refresh asks the receivers again; the update check says when the program is up to date,
// offers a newer version, and stays when no browser takes the installer. Receivers answer the
// discovery in a network namespace of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "HttpsServer.h"
#include "RunningSenderFixture.h"
#include "SenderVersion.h"

namespace beamora::sender::test {
namespace {

// The German catalogue's title of the program's windows.
constexpr char kGermanTitle[] = "Beamora-Sender";

class SenderDialogsNetnsTest : public RunningSenderFixture {
 protected:
  void SetUp() override {
    RunningSenderFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    UseGermanLocale();
  }

  // The menu of a sender that is connected to nothing.
  static SettingsMenuState IdleState() {
    SettingsMenuState s;
    s.osCode = 15;  // the default system version the sender reports
    return s;
  }

  // Opens the bar's menu with its button and picks entry, as a user points at it.
  void PickFromMenu(const std::string& entry) {
    OpenMenu();
    Screenshot("dialogs-menu");
    const SettingsMenuState idle = IdleState();
    PickByMouse({entry}, &idle);
  }

  // Waits for the dialog of this size, checks its German title and closes it with Escape.
  void DismissGerman(int width, int height, const std::string& what) {
    const std::optional<ScreenWindow> dialog = WaitWindowOfSize(width, height);
    if (!dialog) Screenshot("dialogs-no-" + what);
    ASSERT_TRUE(dialog) << "no " << what;
    EXPECT_EQ(dialog->Title(), kGermanTitle) << what;
    Tool({"xdotool", "key", "Escape"});
    ASSERT_TRUE(WaitWindowGone(*dialog)) << what;
  }

  // The login dialog the start-up search opens when no receiver answered.
  void DismissStartupLogin() { DismissGerman(350, 199, "login dialog"); }

  // Nothing manages this PC's Wi-Fi: the first search's join says so before it goes on, and
  // Auto Wi-Fi goes off, so later starts do not ask again.
  void DismissUnmanagedWifiMessage() {
    DismissGerman(459, 178, "message that the Wi-Fi is not managed");
  }

  // Wi-Fi that nothing manages (the fixture's own is managed).
  beamora::test::ScopedEnv unmanagedWifi_{"BEAMORA_WLANJOIN_FIXTURE", nullptr};
};

// Two receivers answer: the start-up search shows them in the receiver list (German); Refresh
// asks again and a receiver that came meanwhile is listed; closing the list goes to the login
// dialog (German); the menu's "About" shows the about box (German).
TEST_F(SenderDialogsNetnsTest, GermanDialogsAndTheReceiverListsRefresh) {
  beamora::sim::DiscoveryResponder& lobby = AnswerDiscovery("Lobby", "10.77.0.2");
  AnswerDiscovery("Hall", "10.77.0.9");
  LaunchSender();
  DismissUnmanagedWifiMessage();
  const std::optional<ScreenWindow> list = WaitWindowOfSize(350, 222);
  if (!list) Screenshot("dialogs-no-receiver-list");
  ASSERT_TRUE(list) << "no receiver list";
  EXPECT_EQ(list->Title(), kGermanTitle) << "receiver list";
  Screenshot("dialogs-receiver-list");

  // Refresh (its button right of the subtitle) asks the receivers again, the one that came
  // meanwhile too, and the list stays open.
  const int probes = lobby.Probes();
  beamora::sim::DiscoveryResponder& aula = AnswerDiscovery("Aula", "10.77.0.11");
  Click(list->x + 308 + 13, list->y + 43 + 10);
  EXPECT_TRUE(lobby.WaitForProbes(probes + 1, 20000ms)) << "Refresh did not search again";
  EXPECT_TRUE(aula.WaitForProbes(1, 20000ms)) << "the new receiver was not asked";
  ASSERT_TRUE(WindowOfSize(350, 222)) << "the list closed on Refresh";

  // The list's close button: the login dialog offers a manual address.
  Click(list->x + 318 + 9, list->y + 14);
  ASSERT_TRUE(WaitWindowGone(*list));
  DismissStartupLogin();

  PickFromMenu("About");
  DismissGerman(350, 199, "about box");
  EXPECT_TRUE(SenderRuns());
  // Nothing manages this PC's Wi-Fi: the first search's join turned Auto Wi-Fi off, kept.
  EXPECT_EQ(Setting("AutoWifi"), "false");
}

// "Check for updates..." against an update server in the sender's namespace: the program's own
// version is up to date (the popup says so and its button reads OK), a newer one is offered for
// download; taken with a browser the program ends, without one it stays and says so.
TEST_F(SenderDialogsNetnsTest, UpdateCheckUpToDateNewerAndNoBrowser) {
  beamora::test::TestCertificates certs;
  ASSERT_TRUE(certs.ok()) << certs.error();
  beamora::test::ScopedEnv ca{"BEAMORA_UPDATE_CA_FILE", certs.caFile().string()};
  const uint16_t* own = beamora::sender::ui::kSenderVersion;
  const std::string current = std::to_string(own[0]) + "." + std::to_string(own[1]) + "." +
                              std::to_string(own[2]) + "." + std::to_string(own[3]);
  const std::string newer = std::to_string(own[0]) + "." + std::to_string(own[1]) + "." +
                            std::to_string(own[2]) + "." + std::to_string(own[3] + 1);
  // The fixture's xdg-open stand-in writes down what it was asked to open.
  const fs::path opened = bin_.path() / "opened.txt";
  beamora::test::TempDir empty;  // a PATH without any browser opener

  struct Case {
    const char* name;
    std::string version;
    bool browser;
  } const cases[] = {
      {"up to date", current, true},
      {"newer, no browser", newer, false},
      {"newer, with a browser", newer, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<beamora::test::OneShotHttpsServer> server;
    net_->RunIn(beamora::test::NetnsSide::kA, [&] {
      server = std::make_unique<beamora::test::OneShotHttpsServer>(
          certs, beamora::test::HttpReply("200 OK", c.version + "\r\n"));
    });
    beamora::test::ScopedEnv update{"BEAMORA_UPDATE_SERVER", server->Base()};
    const bool firstStart = Setting("AutoWifi") != "false";
    {
      beamora::test::ScopedEnv path{
          "PATH", c.browser ? bin_.path().string() + ":/usr/bin:/bin" : empty.path().string()};
      LaunchSender();
    }
    if (firstStart) DismissUnmanagedWifiMessage();
    DismissStartupLogin();
    PickFromMenu("Check for updates...");
    const std::optional<ScreenWindow> popup = WaitWindowOfSize(350, 199, 30000ms);
    ASSERT_TRUE(popup) << "no update popup";
    EXPECT_EQ(server->RequestLine(), "GET /winUpdate/BeamoraVideo_Lite.txt HTTP/1.1");
    EXPECT_EQ(popup->Title(), kGermanTitle);
    Screenshot(std::string("dialogs-update-") + (c.version == current ? "current" : "newer"));
    Click(popup->x + 190 + 56, popup->y + 154 + 11);  // OK, or Download
    ASSERT_TRUE(WaitWindowGone(*popup));
    if (c.version == current) {
      // Nothing to fetch: the popup only closed.
      EXPECT_TRUE(SenderRuns());
      EXPECT_FALSE(fs::exists(opened));
    } else if (!c.browser) {
      // The program stays and says that no browser took the installer.
      const std::optional<ScreenWindow> message = WaitWindowOfSize(453, 148, 20000ms);
      ASSERT_TRUE(message) << "no message about the missing browser";
      EXPECT_EQ(message->Title(), kGermanTitle);
      Screenshot("dialogs-update-no-browser");
      EXPECT_TRUE(SenderRuns());
      Tool({"xdotool", "key", "Escape"});
      EXPECT_TRUE(WaitWindowGone(*message));
      EXPECT_TRUE(SenderRuns());
      EXPECT_FALSE(fs::exists(opened));
    } else {
      // The browser downloads the installer; the program makes way for it.
      EXPECT_TRUE(sender_->WaitExit(30s).has_value()) << "the program did not end";
      EXPECT_EQ(beamora::test::ReadFileText(opened),
                server->Base() + "winUpdate/BeamoraVideo_Lite.exe\n");
    }
    sender_.reset();
  }
}

}  // namespace
}  // namespace beamora::sender::test
