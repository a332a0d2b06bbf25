// The sender's bar finding and logging in to receiver-sim, run modally inside a network namespace
// of the test's own (the receiver owns the fixed command port and answers discovery broadcasts
// from the other side of the link). The dialogs are scripted; the client is the application's.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "CKVQZSClientEx.h"
#include "CommandReceiver.h"
#include "DialogLine.h"
#include "DiscoveryResponder.h"
#include "LibrarySuppressions.h"  // the one file of this program that holds them
#include "MainBarCanvas.h"
#include "MainDlg.h"
#include "MenuChoices.h"
#include "NetnsPair.h"
#include "ProfileStore.h"
#include "ScriptedConnection.h"
#include "ScriptedExtendedScreen.h"
#include "ScriptedPresentationStart.h"
#include "ScriptedPrompts.h"
#include "SettingsAndProfiles.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/base/IniFile.h"
#include "beamora/base/Text.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"

namespace beamora::sender {
namespace {

namespace bui = beamora::ui;
namespace fs = std::filesystem;
using beamora::sim::CommandReceiver;
using beamora::sim::CommandReceiverOptions;
using beamora::sim::DiscoveryResponder;
using beamora::sim::DiscoveryResponderOptions;
using beamora::sim::LoggedFrame;
using beamora::test::NetnsPair;
using beamora::test::NetnsSide;
using namespace std::chrono_literals;

constexpr bui::UINT kProbe = bui::WM_APP + 77;

// The bar with scripted dialogs: the probe runs once the window is up, then the bar ends.
class ScriptedMainDlg : public CKVinMainDlg {
 public:
  std::function<void(ScriptedMainDlg&)> probe;
  std::deque<std::pair<std::wstring, std::wstring>> typed;  // login dialog answers
  int loginDialogs = 0;
  std::vector<std::string> messages;
  std::vector<int> presentations;
  // Whether the virtual extended screen's checks pass; every start of it, in order, with the
  // presentations started before it.
  bool extendedAvailable = false;
  std::vector<size_t> extendedStarts;
  // The quick connect dialog's choice (none: no saved profile) and what the Wi-Fi join answers.
  std::optional<beamora::sender::ui::ConnectionProfile> quickChoice;
  int joinResult = 50001;
  std::vector<std::string> dialogs;  // popup dialogs shown (DialogLine)
  std::thread::id guiThread;
  // The connection with the dialogs' and the Wi-Fi switch's answers; its quick connect runs only
  // when a probe calls the real one, so the start-up search stays off.
  ScriptedConnection* connection = nullptr;

  ScriptedMainDlg() {
    UsePresentationStart(std::make_unique<ScriptedPresentationStart>(
        [this](int position) { presentations.push_back(position); }));
    UseExtendedScreenFactory([this](ExtendedScreenHost& host) {
      return std::make_unique<ScriptedExtendedScreen>(
          host, [this] { return extendedAvailable; },
          [this] { extendedStarts.push_back(presentations.size()); });
    });
    UsePromptsFactory([this](PromptsHost& host) {
      auto prompts = std::make_unique<ScriptedPrompts>(host);
      prompts->dialogText = [this](ui::DialogKind kind, bui::UINT title, const std::wstring&) {
        dialogs.push_back(DialogLine(kind, title));
        return bui::IDOK;
      };
      prompts->message = [this](bui::UINT title, bui::UINT text) {
        messages.push_back(std::to_string(title) + " " + std::to_string(text));
        // A message box runs a modal loop: what waits meanwhile is handled inside it.
        bui::PumpAllMessages();
      };
      return prompts;
    });
    UseConnectionFactory([this](ConnectionHost& host) {
      auto scripted = ScriptedConnection::WithoutSearch(host);
      scripted->login = [this](std::wstring& user, std::wstring& code) {
        ++loginDialogs;
        if (typed.empty()) return false;
        user = typed.front().first;
        code = typed.front().second;
        typed.pop_front();
        return true;
      };
      scripted->quickConnectDialog = [this](beamora::sender::ui::ConnectionProfile& chosen) {
        if (!quickChoice) return -1;
        chosen = *quickChoice;
        return bui::IDOK;
      };
      scripted->join = [this] { return joinResult; };
      connection = scripted.get();
      return scripted;
    });
  }

 protected:
  bool OnInitDialog() override {
    const bool r = CKVinMainDlg::OnInitDialog();
    guiThread = std::this_thread::get_id();
    bui::PostMessage(m_hWnd, kProbe, 0, 0);
    return r;
  }
  bui::LRESULT WindowProc(bui::UINT message, bui::WPARAM wParam, bui::LPARAM lParam) override {
    if (message == kProbe) {
      if (probe) probe(*this);
      OnOK();
      return 0;
    }
    return CKVinMainDlg::WindowProc(message, wParam, lParam);
  }
};

class MainDlgSearchNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_NETNS();
    net_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(net_->ok()) << net_->error();
  }
  void TearDown() override {
    if (sim_) {
      EXPECT_EQ(sim_->Departures(), std::vector<std::string>{});
    }
    responder_.reset();
    sim_.reset();
    net_.reset();
  }
  // A receiver on side B's address, announcing itself to discovery when asked.
  CommandReceiver& StartSim(uint8_t builtInCode, const beamora::sim::Bytes& status,
                            bool discoverable) {
    CommandReceiverOptions o;
    o.address = net_->address(NetnsSide::kB);
    o.ports = {3268};
    o.record.address = *beamora::net::Ipv4FromText(o.address);
    o.record.name = "Room \xE2\x91\xA0";
    o.record.built_in_code = builtInCode;
    o.login_code = builtInCode ? "3170" : "4821";
    o.status = status;
    sim_ = std::make_unique<CommandReceiver>(o);
    int started = -1;
    net_->RunIn(NetnsSide::kB, [&] { started = sim_->Start(); });
    EXPECT_EQ(started, 0);
    if (discoverable) {
      DiscoveryResponderOptions d;
      d.reply = o.record.ToBytes();
      responder_ = std::make_unique<DiscoveryResponder>(d);
      net_->RunIn(NetnsSide::kB, [&] { started = responder_->Start(); });
      EXPECT_EQ(started, 0);
    }
    return *sim_;
  }
  void Run(ScriptedMainDlg& dlg) {
    net_->RunIn(NetnsSide::kA, [&] { EXPECT_EQ(dlg.DoModal(), bui::IDOK); });
  }
  std::vector<std::string> CodesSent() const {
    std::vector<std::string> codes;
    for (const LoggedFrame& f : sim_->log().Snapshot()) {
      if (f.direction == LoggedFrame::Direction::kIn && (f.code == 0x84 || f.code == 0x92)) {
        const auto begin = f.payload.begin() + 52;
        codes.emplace_back(begin, std::find(begin, begin + 8, uint8_t{0}));
      }
    }
    return codes;
  }
  fs::path ProfileFile() const { return data_.path() / "Beamora_Sender" / "profile.ini"; }

  beamora::test::Watchdog watchdog_{90s, "main window search netns test"};
  beamora::test::TempDir data_;
  beamora::test::ScopedEnv dataHome_{"XDG_DATA_HOME", data_.path().string()};
  std::unique_ptr<NetnsPair> net_;
  std::unique_ptr<CommandReceiver> sim_;
  std::unique_ptr<DiscoveryResponder> responder_;
};

TEST_F(MainDlgSearchNetnsTest, OneBuiltInCodeReceiverIsFoundAndPresentsWithoutADialog) {
  StartSim(1, {0, 0}, true);
  ScriptedMainDlg dlg;
  int connected = -1;
  dlg.probe = [&](ScriptedMainDlg& w) { connected = w.Connection().ConnectSelected(); };
  Run(dlg);
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(dlg.loginDialogs, 0);
  EXPECT_EQ(CodesSent(), std::vector<std::string>{"3170"});
  EXPECT_EQ(dlg.presentations, std::vector<int>{0});
  EXPECT_TRUE(dlg.messages.empty());
  const auto ini = beamora::base::IniFile::Load(ProfileFile());
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->Get("1", "ProfileName"), "Room \xE2\x91\xA0");
  EXPECT_EQ(ini->Get("1", "ServerIP"), net_->address(NetnsSide::kB));
  EXPECT_EQ(ini->Get("1", "LoginCode"), std::nullopt);
  EXPECT_EQ(dlg.SettingsProfiles().Current().LoginCode, L"");
}

// The user chose the virtual extended screen before: a login chooses it again, before the
// presentation starts.
TEST_F(MainDlgSearchNetnsTest, ALoginChoosesTheExtendedScreenAgain) {
  StartSim(1, {0, 0}, true);
  ScriptedMainDlg dlg;
  dlg.extendedAvailable = true;
  int connected = -1;
  dlg.probe = [&](ScriptedMainDlg& w) {
    w.Extended()->SetChosen(true);
    connected = w.Connection().ConnectSelected();
  };
  Run(dlg);
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(dlg.extendedStarts, std::vector<size_t>{0}) << "once, before the start";
  EXPECT_EQ(dlg.presentations, std::vector<int>{0});
  EXPECT_TRUE(dlg.Extended()->active());
}

// A saved profile with the receiver's network, on a PC whose Wi-Fi nothing manages: the user is
// told, Auto Wi-Fi goes off and stays off in the settings, and the connect goes on.
TEST_F(MainDlgSearchNetnsTest, QuickConnectOnUnmanagedWifiTurnsAutoWifiOff) {
  StartSim(1, {0, 0}, true);
  ScriptedMainDlg dlg;
  dlg.quickChoice = beamora::sender::ui::ConnectionProfile{
      L"Room",
      L"Beamora-1234",
      beamora::base::Utf8ToWide(net_->address(NetnsSide::kB)),
      L"eve",
      L"",
      L""};
  dlg.joinResult = 50006;
  int connected = -1;
  dlg.probe = [&](ScriptedMainDlg& w) {
    w.Choices().SetAutoWifi(true);
    connected = w.connection->LanReceiverConnection::QuickConnect();
  };
  Run(dlg);
  EXPECT_EQ(connected, 0);
  EXPECT_EQ(dlg.dialogs, std::vector<std::string>{DialogLine(ui::DialogKind::kWideMessage, 65292)});
  const auto settings =
      beamora::base::IniFile::Load(data_.path() / "Beamora_Sender" / "Beamora_Sender.ini");
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->Get("Beamora_Sender", "AutoWifi"), "false");
}

TEST_F(MainDlgSearchNetnsTest, AWrongCodeShowsItsMessageAndTheRightOneKeepsTheOtherProfiles) {
  StartSim(0, {0, 0}, false);
  const std::string others =
      "[2]\nProfileName=Hall\nServerIP=10.0.0.2\nWPAKey=k2\n[3]\nProfileName=Lab\n";
  fs::create_directories(ProfileFile().parent_path());
  std::ofstream(ProfileFile()) << "[1]\nProfileName=Old\nServerIP=10.0.0.1\n" << others;
  ScriptedMainDlg dlg;
  dlg.typed = {{L"alice", L"0000"}, {L"alice", L"4821"}};
  bool loggedIn = false;
  const std::string address = net_->address(NetnsSide::kB);
  dlg.probe = [&](ScriptedMainDlg& w) { loggedIn = w.Connection().LoginReceiver(address.c_str()); };
  Run(dlg);
  EXPECT_TRUE(loggedIn);
  EXPECT_EQ(CodesSent(), (std::vector<std::string>{"0000", "4821"}));
  EXPECT_EQ(dlg.loginDialogs, 2);
  EXPECT_EQ(dlg.messages, std::vector<std::string>{"65292 65272"});  // "Incorrect LOGIN CODE"
  std::ifstream in(ProfileFile());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(others), std::string::npos) << text.str();
  const auto ini = beamora::base::IniFile::Load(ProfileFile());
  EXPECT_EQ(ini->Get("1", "ProfileName"), "Room \xE2\x91\xA0");
  EXPECT_EQ(ini->Get("1", "UserName"), "alice");
  EXPECT_EQ(ini->Get("1", "LoginCode"), std::nullopt);
}

TEST_F(MainDlgSearchNetnsTest, ABusyReceiverLeavesTheBarConnectedOnly) {
  StartSim(0, {0, 1}, false);
  ScriptedMainDlg dlg;
  dlg.SettingsProfiles().Choose(
      {.ProfileName = L"Room",
       .ServerIP = beamora::base::Utf8ToWide(net_->address(NetnsSide::kB)),
       .UserName = L"alice",
       .LoginCode = L"4821"});
  int connected = -1;
  uint32_t state = 1;
  dlg.probe = [&](ScriptedMainDlg& w) {
    connected = w.Connection().ConnectSelected();
    state = w.Play().Fields().state().word();
  };
  Run(dlg);
  EXPECT_EQ(connected, 1);
  EXPECT_EQ(state, PresentationState::kConnected);
  EXPECT_TRUE(dlg.presentations.empty());
  EXPECT_EQ(CodesSent(), std::vector<std::string>{"4821"});
}

TEST_F(MainDlgSearchNetnsTest, NobodyAnsweringOffersTheLoginDialogAndThenReconnect) {
  ScriptedMainDlg dlg;
  int connected = -1;
  dlg.probe = [&](ScriptedMainDlg& w) { connected = w.Connection().ConnectSelected(); };
  Run(dlg);
  EXPECT_EQ(connected, 0);
  EXPECT_EQ(dlg.loginDialogs, 1);  // cancelled
  EXPECT_TRUE(dlg.messages.empty());
  EXPECT_TRUE(dlg.Connection().Receivers().Records().empty());
  EXPECT_TRUE(dlg.Canvas().ReconnectOffered());
}

TEST_F(MainDlgSearchNetnsTest, ClientEventsFromTheNetworkThreadAreHandledOnTheWindowsThread) {
  ScriptedMainDlg dlg;
  std::thread::id handledOn;
  dlg.probe = [&](ScriptedMainDlg& w) {
    std::thread network([&] {
      w.QZSClientEXDoEvent(L"OnConnectClose");
      w.QZSClientEXDoEvent(L"OnConnectClose");
    });
    network.join();
    EXPECT_TRUE(w.messages.empty());  // nothing ran on the network thread
    bui::PumpAllMessages();
    handledOn = std::this_thread::get_id();
  };
  Run(dlg);
  EXPECT_EQ(dlg.messages, std::vector<std::string>{"65292 65381"});
  EXPECT_EQ(handledOn, dlg.guiThread);
}

}  // namespace
}  // namespace beamora::sender
