// The Wi-Fi client settings kind against the simulated receiver's AP-client side on loopback (the
// login's port on 127.0.0.1), through a real presentation client logged in to it, on the headless
// screen: the receiver's settings shown, a router picked from the Wi-Fi stand-in's fixture and
// configured (the receiver counts the sum itself and sees the reboot), a refusal, a receiver
// without the mode and one too old to forward, and the key in no line of the client's log.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ApClientCodec.h"
#include "ApClientKind.h"
#include "ApClientTestDialog.h"
#include "CKVCommonDlg.h"
#include "DialogClient.h"
#include "DialogHost.h"
#include "FacadeSim.h"
#include "LibrarySuppressions.h"  // the one file of this program that holds them
#include "QZSClient.h"
#include "RecordingDialogHost.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/Dialog.h"
#include "beamora/ui/HeadlessScreen.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/skin/Skin.h"

namespace beamora::sender::ui::test {
namespace {

namespace bui = beamora::ui;
using beamora::sim::ApClientOptions;
using beamora::sim::CommandReceiver;
using beamora::sim::LoggedFrame;

constexpr char kKey[] = "correct-horse-42";

std::string Signed(const std::string& body) {
  unsigned long sum = 0;
  for (unsigned char c : body) sum += c;
  return std::to_string(sum) + ";" + body;
}

class ApClientE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bui::SetWindowBackend(&screen_);
    bui::InitCommonControls();
    bui::skin::RegisterDefaultSkin();
  }
  void TearDown() override {
    client_.reset();
    if (receiver_) receiver_->Stop();
    bui::SetWindowBackend(nullptr);
  }
  // The receiver on 127.0.0.1's login port with this AP-client side (none: it echoes), and a
  // client logged in to it that logs into log_. A skip here only marks the test: callers return
  // when IsSkipped() says the port was taken.
  void Start(std::optional<ApClientOptions> ap, int protocol = 298) {
    facade_test::SimSettings s;
    s.ports = {3268};
    s.record.protocol_version = static_cast<uint16_t>(protocol);
    auto options = facade_test::ReceiverOptions(s);
    options.ap_client = std::move(ap);
    receiver_ = std::make_unique<CommandReceiver>(options);
    if (receiver_->Start() != 0) GTEST_SKIP() << "receiver-sim cannot take 127.0.0.1:3268";
    client_ = std::make_unique<QZSClient>();
    ASSERT_EQ(client_->SetLog(log_.c_str(), 700, false), 0);
    ASSERT_EQ(client_->Login(::inet_addr("127.0.0.1"), "alice", "1234"), 0)
        << client_->GetErrorCode();
    dialog_client_ = std::make_unique<ClientDialogClient>(*client_);
  }
  // What the dialogs take: the host and the client over the real one.
  DialogSetup TestSetup() { return {.host = &host_, .client = dialog_client_.get()}; }
  intptr_t Run(ApDialog& d) { return d.DoModal(); }
  // The texts the receiver read, in order.
  std::vector<std::string> Notes() const {
    std::vector<std::string> out;
    for (const LoggedFrame& f : receiver_->log().Snapshot())
      if (f.kind == LoggedFrame::Kind::kNote) out.emplace_back(f.payload.begin(), f.payload.end());
    return out;
  }
  std::string ClientLog() {
    client_.reset();  // closes the log
    std::ifstream in(log_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  bui::HeadlessScreen screen_{800, 600};
  beamora::test::TempDir dir_;
  std::string log_ = (dir_.path() / "BeamoraSender.log").string();
  std::unique_ptr<CommandReceiver> receiver_;
  std::unique_ptr<QZSClient> client_;
  std::unique_ptr<ClientDialogClient> dialog_client_;
  RecordingDialogHost host_;
  beamora::test::Watchdog watchdog_{std::chrono::seconds(60), "AP-client e2e test"};
};

TEST_F(ApClientE2eTest, ShowsTheReceiversSettings) {
  ApClientOptions ap;
  ap.enabled = true;
  ap.essid = "Caf\xC3\xA9";
  ap.mode = 7;
  ap.key = "homekey123";
  Start(ap);
  if (IsSkipped()) return;
  ApDialog d(DialogKind::kApClientSettings, TestSetup());
  d.probe = [](ApDialog& dlg) {
    for (int id : {2003, 2004, 1005, 205, 1010}) EXPECT_TRUE(dlg.Enabled(id)) << id;
    EXPECT_TRUE(dlg.Checked(2003));
    EXPECT_EQ(dlg.Text(1005), L"Caf\u00e9");
    EXPECT_EQ(dlg.Security(), 3);  // "WPA2-AES"
    EXPECT_EQ(dlg.Text(1010), L"homekey123");
  };
  EXPECT_EQ(Run(d), ApDialog::kStillOpen);
  EXPECT_EQ(Notes(), std::vector<std::string>{std::string(kApClientQuery)});
  EXPECT_TRUE(receiver_->Departures().empty());
}

TEST_F(ApClientE2eTest, PickedRouterIsConfiguredAndTheReceiverReboots) {
  const auto fixture = dir_.path() / "aps.txt";
  std::ofstream(fixture) << "Attic|wlan0|90|1|7|4|11|\n"
                            "Cellar|wlan0|40|1|4|2|6|\n";
  beamora::test::ScopedEnv env("BEAMORA_WLANJOIN_FIXTURE", fixture.string());
  Start(ApClientOptions{});
  if (IsSkipped()) return;
  ApDialog d(DialogKind::kApClientSettings, TestSetup());
  d.nested = [](CKVCommonDlg& list) { ChooseAccessPoint(list, L"Attic"); };
  d.probe = [](ApDialog& dlg) {
    EXPECT_TRUE(dlg.Checked(2004));
    dlg.SwitchOn(true);
    dlg.ExpectNested();
    dlg.DispatchCommand(10336);
    EXPECT_EQ(dlg.Text(1005), L"Attic");
    EXPECT_EQ(dlg.Security(), 3);  // WPA2 family, AES
    EXPECT_TRUE(dlg.Enabled(1010));
    bui::SetWindowText(dlg.Item(1010), base::Utf8ToWide(kKey));
    dlg.DispatchCommand(10334);
  };
  EXPECT_EQ(Run(d), bui::IDOK);

  const std::string body = std::string("APCLIENT_ONOFF=1;APCLIENT_ESSID=Attic;") +
                           "APCLIENT_ENCRYPT_MODE=7;APCLIENT_ENCRYPT_KEY=" + kKey + ";CHANNEL=11;";
  EXPECT_EQ(Notes(), (std::vector<std::string>{std::string(kApClientQuery), Signed(body),
                                               std::string(kApClientReboot)}));
  EXPECT_TRUE(receiver_->Departures().empty());  // the receiver's own count of the sum agreed
  const ApClientOptions now = receiver_->ap_client()->State();
  EXPECT_TRUE(now.enabled);
  EXPECT_EQ(now.essid, "Attic");
  EXPECT_EQ(now.mode, 7);
  EXPECT_EQ(now.channel, 11);
  EXPECT_EQ(receiver_->ap_client()->Reboots(), 1);
  EXPECT_EQ(std::count(host_.requests.begin(), host_.requests.end(), "configured receiver"), 1);
  EXPECT_EQ(host_.stored_receiver_key, kKey);

  const std::string log = ClientLog();
  EXPECT_NE(log.find("ForwardMessage"), std::string::npos) << "the client logged its requests";
  EXPECT_EQ(log.find(kKey), std::string::npos) << "the key reached the client's log";
}

TEST_F(ApClientE2eTest, RefusalKeepsTheDialogOpenAndChangesNothing) {
  ApClientOptions ap;
  ap.enabled = true;
  ap.essid = "Home";
  ap.mode = 8;
  ap.key = std::string(64, 'a');
  ap.refuse = 5;
  Start(ap);
  if (IsSkipped()) return;
  ApDialog d(DialogKind::kApClientSettings, TestSetup());
  d.probe = [](ApDialog& dlg) {
    bui::SetWindowText(dlg.Item(1005), L"Elsewhere");
    EXPECT_FALSE(dlg.ApClient()->Apply());
  };
  EXPECT_EQ(Run(d), ApDialog::kStillOpen);
  const std::vector<std::string> notes = Notes();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_NE(notes[1].find("APCLIENT_ESSID=Elsewhere;"), std::string::npos);
  EXPECT_EQ(receiver_->ap_client()->Reboots(), 0);
  EXPECT_EQ(receiver_->ap_client()->State().essid, "Home");
  EXPECT_TRUE(host_.requests.empty());
  EXPECT_TRUE(receiver_->Departures().empty());
}

TEST_F(ApClientE2eTest, ReceiversWithoutTheModeLeaveEverythingDisabled) {
  struct Case {
    const char* name;
    std::optional<ApClientOptions> ap;
    int protocol;
    int forwards;  // forward messages that reach the receiver
  };
  ApClientOptions unsupported;
  unsupported.supported = false;
  const Case cases[] = {
      {"the mode not supported", unsupported, 298, 1},
      {"no AP-client side: the query comes back as it went", std::nullopt, 298, 1},
      {"too old to forward", ApClientOptions{}, 280, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.ap, c.protocol);
    if (IsSkipped()) return;
    ApDialog d(DialogKind::kApClientSettings, TestSetup());
    d.probe = [](ApDialog& dlg) {
      for (int id : {2003, 2004, 1005, 205, 1010}) EXPECT_FALSE(dlg.Enabled(id)) << id;
      EXPECT_FALSE(dlg.ApClient()->Apply());
    };
    EXPECT_EQ(Run(d), ApDialog::kStillOpen);
    EXPECT_EQ(receiver_->log().Count(LoggedFrame::Direction::kIn, 0xC0), c.forwards);
    client_.reset();
    receiver_->Stop();
  }
}

}  // namespace
}  // namespace beamora::sender::ui::test
