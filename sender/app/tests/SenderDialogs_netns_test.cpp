// beamora-sender's popup dialogs as a German user meets them: the program runs under
// LANG=de_DE.UTF-8 (a German locale the build generates; the program's own German catalogue),
// opens its dialogs through its own openers (the start-up search, the receiver list, the menu's
// "About" and "Check for updates..."), and each shows the catalogue's German title. The receiver
// list's Refresh asks the receivers again; the update check says when the program is up to date,
// offers a newer version, and stays when no browser takes the installer. Receivers answer the
// discovery in a network namespace of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "ChildProgram.h"
#include "DiscoveryResponder.h"
#include "HttpsServer.h"
#include "NetnsPair.h"
#include "RootPicture.h"
#include "SenderVersion.h"
#include "SimReceiverRecord.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "XvfbServer.h"
#include "beamora/net/Ipv4Address.h"

namespace {

namespace fs = std::filesystem;
using beamora::sim::DiscoveryResponder;
using beamora::sim::DiscoveryResponderOptions;
using beamora::sim::SimReceiverRecord;
using beamora::test::ChildProgram;
using beamora::test::NetnsPair;
using beamora::test::NetnsSide;
using namespace std::chrono_literals;

// Tall enough for the whole settings menu below the centred bar.
constexpr int kWidth = 1280, kHeight = 1024;
// The German catalogue's title of the program's windows.
constexpr char kGermanTitle[] = "Beamora-Sender";

// A viewable top-level window of the X server: its id, title and place.
struct XWindow {
  std::string id;
  std::string title;
  int x = 0, y = 0;
};

int RunArgs(const std::vector<std::string>& argv, std::string* out = nullptr) {
  int status = -1;
  const std::string text = beamora::test::RunProgram(argv, &status);
  if (out) *out = text;
  return status;
}

// The viewable top-level window of size "WxH" (the popup dialogs have no frame), if one shows.
std::optional<XWindow> ViewableWindowOfSize(const std::string& size) {
  std::string listing;
  RunArgs({"xwininfo", "-root", "-children"}, &listing);
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(" " + size + "+");
    const size_t id_at = line.find("0x");
    if (at == std::string::npos || id_at == std::string::npos) continue;
    XWindow w;
    w.id = line.substr(id_at, line.find(' ', id_at) - id_at);
    const size_t open = line.find('"'), close = line.find('"', open + 1);
    if (open != std::string::npos && close != std::string::npos)
      w.title = line.substr(open + 1, close - open - 1);
    std::sscanf(line.c_str() + at + size.size() + 2, "%d+%d", &w.x, &w.y);
    std::string info;
    RunArgs({"xwininfo", "-id", w.id}, &info);
    if (info.find("IsViewable") != std::string::npos) return w;
  }
  return std::nullopt;
}

std::optional<XWindow> WaitWindowOfSize(const std::string& size,
                                        std::chrono::milliseconds timeout = 60s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (auto w = ViewableWindowOfSize(size)) return w;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

bool WaitWindowGone(const std::string& id, std::chrono::milliseconds timeout = 20s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    std::string info;
    if (RunArgs({"xwininfo", "-id", id}, &info) != 0 ||
        info.find("IsViewable") == std::string::npos)
      return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

void Click(int x, int y) {
  RunArgs({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
}

class SenderDialogsNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_NETNS();
    if (!fs::exists(Locale() / "de_DE.UTF-8" / "LC_CTYPE"))
      GTEST_SKIP() << "the build made no German locale (localedef or its sources missing)";
    xvfb_ = std::make_unique<beamora::test::XvfbServer>(std::to_string(kWidth) + "x" +
                                                        std::to_string(kHeight) + "x24");
    if (!xvfb_->ok()) GTEST_SKIP() << xvfb_->error();
    int width = 0, height = 0;
    std::string why;
    ASSERT_TRUE(beamora::test::PaintRootPicture(&width, &height, &why)) << why;
    net_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(net_->ok()) << net_->error();
  }
  void TearDown() override {
    sender_.reset();
    responders_.clear();
    net_.reset();
    xvfb_.reset();
  }

  static fs::path Locale() { return beamora::test::BinaryDir() / "tests" / "locale"; }

  // A receiver that answers the discovery (on side B) with name and address, from that address
  // (the discovery keeps one answer per sender address).
  DiscoveryResponder& AddReceiver(const char* name, const char* address) {
    if (std::string(address) != net_->address(NetnsSide::kB)) {
      std::string why;
      EXPECT_TRUE(net_->IpIn(NetnsSide::kB,
                             {"addr", "add", std::string(address) + "/24", "dev", "veth-b"}, &why))
          << why;
    }
    SimReceiverRecord record;
    record.address = *beamora::net::Ipv4FromText(address);
    record.name = name;
    DiscoveryResponderOptions o;
    o.reply_from = record.address;
    o.reply = record.ToBytes();
    auto responder = std::make_unique<DiscoveryResponder>(o);
    int started = -1;
    net_->RunIn(NetnsSide::kB, [&] { started = responder->Start(); });
    EXPECT_EQ(started, 0);
    responders_.push_back(std::move(responder));
    return *responders_.back();
  }

  // The program on side A, German, with path as its PATH (it finds xdg-open there or not).
  void StartSender(const std::string& path) {
    const std::string program = (beamora::test::BinaryDir() / "bin" / "beamora-sender").string();
    beamora::test::ScopedEnv lang{"LANG", "de_DE.UTF-8"};
    beamora::test::ScopedEnv locpath{"LOCPATH", Locale().string()};
    beamora::test::ScopedEnv search{"PATH", path};
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANGUAGE");
    net_->RunIn(NetnsSide::kA, [&] {
      sender_ = std::make_unique<ChildProgram>(std::vector<std::string>{program});
    });
    ASSERT_TRUE(sender_->started());
  }

  bool SenderRuns() { return !sender_->WaitExit(0ms).has_value(); }

  // A key of the program's settings file; "(none)" when it has none.
  std::string Setting(const std::string& key) {
    const std::string text =
        beamora::test::ReadFileText(data_.path() / "Beamora_Sender" / "Beamora_Sender.ini");
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "(none)";
    const size_t start = at + key.size() + 2;
    return text.substr(start, text.find_first_of("\r\n", start) - start);
  }

  // The bar's place on the screen.
  std::optional<XWindow> Bar() {
    std::string ids;
    RunArgs({"xdotool", "search", "--onlyvisible", "--class", "^Beamora Sender$"}, &ids);
    if (ids.empty()) return std::nullopt;
    XWindow bar;
    bar.id = ids.substr(0, ids.find('\n'));
    std::string out;
    RunArgs({"xdotool", "getwindowgeometry", "--shell", bar.id}, &out);
    std::sscanf(out.c_str() + out.find("X="), "X=%d", &bar.x);
    std::sscanf(out.c_str() + out.find("Y="), "Y=%d", &bar.y);
    return bar;
  }

  // Opens the bar's menu with its button and clicks the entry rows_from_end rows above the
  // menu's bottom (1: "Exit", 2: "About", 3: "Check for updates..."), as a user points at it.
  void PickFromMenuEnd(int rows_from_end) {
    const auto bar = Bar();
    ASSERT_TRUE(bar) << "no bar";
    Click(bar->x + 230, bar->y + 32);  // the menu button
    std::string menu;
    RunArgs({"xdotool", "search", "--sync", "--onlyvisible", "--class", "BitmapMenu"}, &menu);
    // The popup is sized to its rows once it shows: its geometry is read when it holds still.
    std::string out, before;
    for (int i = 0; i < 50 && (out.empty() || out != before); ++i) {
      before = out;
      std::this_thread::sleep_for(50ms);
      RunArgs({"xdotool", "getwindowgeometry", "--shell", menu.substr(0, menu.find('\n'))}, &out);
    }
    int x = 0, y = 0, height = 0;
    std::sscanf(out.c_str() + out.find("X="), "X=%d", &x);
    std::sscanf(out.c_str() + out.find("Y="), "Y=%d", &y);
    std::sscanf(out.c_str() + out.find("HEIGHT="), "HEIGHT=%d", &height);
    constexpr int kRow = 24, kFrame = 3;
    Screenshot("menu-" + std::to_string(rows_from_end));
    Click(x + 103, y + height - kFrame - kRow * rows_from_end + kRow / 2);
  }

  // Keeps a picture of the screen for a person to look at when BEAMORA_TEST_SCREENSHOTS names a
  // folder.
  void Screenshot(const std::string& name) {
    const char* folder = std::getenv("BEAMORA_TEST_SCREENSHOTS");
    if (folder == nullptr || *folder == '\0') return;
    const std::string xwd = (fs::path(folder) / (name + ".xwd")).string();
    RunArgs({"xwd", "-root", "-silent", "-out", xwd});
    RunArgs({"ffmpeg", "-loglevel", "error", "-y", "-i", xwd,
             (fs::path(folder) / (name + ".png")).string()});
    fs::remove(xwd);
  }

  // The login dialog the start-up search opens when no receiver answered: German, and closed.
  void DismissStartupLogin() {
    const auto login = WaitWindowOfSize("350x199");
    ASSERT_TRUE(login) << "no login dialog";
    EXPECT_EQ(login->title, kGermanTitle) << "login";
    Screenshot("login");
    RunArgs({"xdotool", "key", "Escape"});
    ASSERT_TRUE(WaitWindowGone(login->id));
  }

  // Nothing manages this PC's Wi-Fi: the first search's join says so (German) before it goes on,
  // and Auto Wi-Fi goes off, so later starts do not ask again.
  void DismissUnmanagedWifiMessage() {
    const auto unmanaged = WaitWindowOfSize("459x178");
    if (!unmanaged) Screenshot("no-wifi-message");
    ASSERT_TRUE(unmanaged) << "no message that the Wi-Fi is not managed";
    EXPECT_EQ(unmanaged->title, kGermanTitle) << "Wi-Fi message";
    Screenshot("wifi-not-managed");
    RunArgs({"xdotool", "key", "Escape"});
    ASSERT_TRUE(WaitWindowGone(unmanaged->id));
  }

  beamora::test::Watchdog watchdog_{240s, "sender dialogs netns test"};
  beamora::test::TempDir data_;
  beamora::test::ScopedEnv dataHome_{"XDG_DATA_HOME", data_.path().string()};
  beamora::test::TempDir runtime_;
  bool private_ = (fs::permissions(runtime_.path(), fs::perms::owner_all), true);
  beamora::test::ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  beamora::test::ScopedEnv firewall_{"PORTWARDEN_RECORD",
                                     (data_.path() / "portwarden.txt").string()};
  beamora::test::TempDir bin_;  // the PATH of the program
  std::unique_ptr<beamora::test::XvfbServer> xvfb_;
  std::unique_ptr<NetnsPair> net_;
  std::vector<std::unique_ptr<DiscoveryResponder>> responders_;
  std::unique_ptr<ChildProgram> sender_;
};

// Two receivers answer: the start-up search shows them in the receiver list (German); Refresh
// asks again and a receiver that came meanwhile is listed; closing the list goes to the login
// dialog (German); the menu's "About" shows the about box (German).
TEST_F(SenderDialogsNetnsTest, GermanDialogsAndTheReceiverListsRefresh) {
  DiscoveryResponder& lobby = AddReceiver("Lobby", "10.77.0.2");
  AddReceiver("Hall", "10.77.0.9");
  StartSender(bin_.path().string() + ":/usr/bin:/bin");
  DismissUnmanagedWifiMessage();
  const auto list = WaitWindowOfSize("350x222");
  if (!list) Screenshot("no-receiver-list");
  ASSERT_TRUE(list) << "no receiver list";
  EXPECT_EQ(list->title, kGermanTitle) << "receiver list";
  Screenshot("receiver-list");

  // Refresh (its button right of the subtitle) asks the receivers again, the one that came
  // meanwhile too, and the list stays open.
  const int probes = lobby.Probes();
  DiscoveryResponder& aula = AddReceiver("Aula", "10.77.0.11");
  Click(list->x + 308 + 13, list->y + 43 + 10);
  EXPECT_TRUE(lobby.WaitForProbes(probes + 1, 20000ms)) << "Refresh did not search again";
  EXPECT_TRUE(aula.WaitForProbes(1, 20000ms)) << "the new receiver was not asked";
  ASSERT_TRUE(ViewableWindowOfSize("350x222")) << "the list closed on Refresh";
  if (std::getenv("BEAMORA_TEST_SCREENSHOTS")) {
    std::this_thread::sleep_for(6s);  // the search's time-out, after which the list is refilled
    Screenshot("receiver-list-refreshed");
  }

  // The list's close button: the login dialog offers a manual address.
  Click(list->x + 318 + 9, list->y + 14);
  ASSERT_TRUE(WaitWindowGone(list->id));
  DismissStartupLogin();

  PickFromMenuEnd(2);  // "About"
  const auto about = WaitWindowOfSize("350x199", 20s);
  if (!about) Screenshot("no-about");
  ASSERT_TRUE(about) << "no about box";
  EXPECT_EQ(about->title, kGermanTitle) << "about";
  Screenshot("about");
  RunArgs({"xdotool", "key", "Escape"});
  EXPECT_TRUE(WaitWindowGone(about->id));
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
  const fs::path opened = bin_.path() / "opened.txt";
  const fs::path stub = bin_.path() / "xdg-open";
  std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  fs::permissions(stub, fs::perms::owner_all);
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
    net_->RunIn(NetnsSide::kA, [&] {
      server = std::make_unique<beamora::test::OneShotHttpsServer>(
          certs, beamora::test::HttpReply("200 OK", c.version + "\r\n"));
    });
    beamora::test::ScopedEnv env{"BEAMORA_UPDATE_SERVER", server->Base()};
    const bool firstStart = Setting("AutoWifi") != "false";
    StartSender(c.browser ? bin_.path().string() : empty.path().string());
    if (firstStart) DismissUnmanagedWifiMessage();
    DismissStartupLogin();
    PickFromMenuEnd(3);  // "Check for updates..."
    const auto popup = WaitWindowOfSize("350x199", 30s);
    ASSERT_TRUE(popup) << "no update popup";
    EXPECT_EQ(server->RequestLine(), "GET /winUpdate/BeamoraVideo_Lite.txt HTTP/1.1");
    EXPECT_EQ(popup->title, kGermanTitle);
    Screenshot(std::string("update-") + (c.version == current ? "current" : "newer"));
    Click(popup->x + 190 + 56, popup->y + 154 + 11);  // OK, or Download
    ASSERT_TRUE(WaitWindowGone(popup->id));
    if (c.version == current) {
      // Nothing to fetch: the popup only closed.
      EXPECT_TRUE(SenderRuns());
      EXPECT_FALSE(fs::exists(opened));
    } else if (!c.browser) {
      // The program stays and says that no browser took the installer.
      const auto message = WaitWindowOfSize("453x148", 20s);
      ASSERT_TRUE(message) << "no message about the missing browser";
      EXPECT_EQ(message->title, kGermanTitle);
      Screenshot("update-no-browser");
      EXPECT_TRUE(SenderRuns());
      RunArgs({"xdotool", "key", "Escape"});
      EXPECT_TRUE(WaitWindowGone(message->id));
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
