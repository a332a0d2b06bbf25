// The Wi-Fi client settings kind on the headless screen against a scripted client: what the
// receiver's answer shows, the switches, what OK sends and what follows an accepted or refused
// configuration, and the input rules' messages.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "AccessPointList.h"
#include "ApClientCodec.h"
#include "ApClientKind.h"
#include "ApClientTestDialog.h"
#include "CKVCommonDlg.h"
#include "MockDialogClient.h"
#include "RecordingDialogHost.h"
#include "SkinTestSupport.h"
#include "beamora/base/Event.h"
#include "beamora/base/Text.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/Dialog.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui::test {
namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::Return;
using ::testing::SetArgReferee;

// Sixty-four 'a' characters, every one a hex digit; the default query reply carries it as the
// receiver's key, and the first case below shows it enables the key edit under item 3.
const std::string kHex64(64, 'a');

// The mock client plays the receiver: every text the dialog forwards is appended to sent_ in
// order, so a test checks both what went out and how many texts there were.
class ApClientDialogTest : public SkinTest {
 protected:
  void SetUp() override {
    SkinTest::SetUp();
    // Nice mock: calls with no default here just return value-initialised results, so only the
    // name lookups get fixed answers.
    ON_CALL(client_, DeviceName8()).WillByDefault(Return("Lobby"));
    ON_CALL(client_, NetworkName()).WillByDefault(Return(L"Lobby-AP"));
    // The reply depends on the text: the query gets query_reply_, the reboot gets an empty reply,
    // and any other text (the configuration) gets config_reply_. A test rewrites those two strings
    // before Run to script the receiver. Every call returns 0.
    ON_CALL(client_, ForwardMessage(_, _, _))
        .WillByDefault([this](uint32_t id, const std::string& text, std::string& reply) {
          // Every text must go under the one AP-client message id; a text under any other id fails
          // the test here, yet it is still recorded.
          EXPECT_EQ(id, kApClientMessageId);
          sent_.push_back(text);
          if (text == kApClientQuery)
            reply = query_reply_;
          else if (text == kApClientReboot)
            reply.clear();
          else
            reply = config_reply_;
          return 0;
        });
  }
  // Builds the settings kind with the fixture's host, the given client or else the mock, and the
  // lister the router pick calls. The probe runs inside DoModal; the popup messages are copied out
  // only after DoModal has returned, and the modal result is handed back.
  intptr_t Run(const std::function<void(ApDialog&)>& probe, DialogClient* client = nullptr,
               AccessPointLister lister = {}) {
    ApDialog d(DialogKind::kApClientSettings, {.host = &host_,
                                               .client = client ? client : &client_,
                                               .listAccessPoints = std::move(lister)});
    d.probe = probe;
    const intptr_t modal = d.DoModal();
    messages_ = d.messages;
    return modal;
  }
  RecordingDialogHost host_;
  ::testing::NiceMock<MockDialogClient> client_;
  // Supported, enabled, SSID "Home", mode 8, with the 64-digit key: the first case of the next
  // test shows this as combo item 3 with the key edit on.
  std::string query_reply_ = "AP;S=1;E=1;ESSID=Home;MODE=8;KEY=" + kHex64 + ";";
  // RESULT=0 is the accepted answer; the refusal test shows RESULT=5, a reply without RESULT and
  // an empty reply all keep the dialog open.
  std::string config_reply_ = "R;RESULT=0;";
  std::vector<std::string> sent_;
  std::vector<std::wstring> messages_;
};

// Each case scripts the query reply and checks what the dialog made of it. Mode codes in the reply
// map to combo items: 8 to 3, 2 to 1, 5 to 2, and 13 to 0, which leaves the key edit off. S=0, a
// reply without KEY, or no reply at all leave every control disabled with an empty SSID, as a busy
// client does.
TEST_F(ApClientDialogTest, ShowsWhatTheReceiverReported) {
  struct Case {
    const char* name;
    std::string reply;
    bool busy;
    bool radios, fields, key_edit, enable_checked;
    int security;
    const wchar_t* ssid;
  };
  const Case cases[] = {
      {"enabled WPA2", "AP;S=1;E=1;ESSID=Home;MODE=8;KEY=" + kHex64 + ";", false, true, true, true,
       true, 3, L"Home"},
      {"supported, off", "AP;S=1;E=0;ESSID=Old;MODE=2;KEY=abcde;", false, true, false, false, false,
       1, L"Old"},
      {"unknown mode shows Disable", "AP;S=1;E=1;ESSID=H;MODE=13;KEY=;", false, true, true, false,
       true, 0, L"H"},
      {"UTF-8 ESSID", "AP;S=1;E=1;ESSID=Caf\xC3\xA9;MODE=5;KEY=k;", false, true, true, true, true,
       2, L"Caf\u00e9"},
      {"not supported", "AP;S=0;E=1;ESSID=H;MODE=8;KEY=k;", false, false, false, false, false, 0,
       L""},
      {"too few fields", "AP;S=1;E=1;ESSID=H;MODE=8;", false, false, false, false, false, 0, L""},
      {"no answer", "", false, false, false, false, false, 0, L""},
      {"busy client is not asked", "AP;S=1;E=1;ESSID=H;MODE=8;KEY=k;", true, false, false, false,
       false, 0, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    query_reply_ = c.reply;
    // Cleared per case, so the count at the end counts only this run's texts.
    sent_.clear();
    // A busy client is never asked: the case expects zero texts and the same disabled controls as
    // an unsupported receiver.
    ON_CALL(client_, IsBusy()).WillByDefault(Return(c.busy));
    Run([&](ApDialog& d) {
      EXPECT_EQ(d.Enabled(2003), c.radios);
      EXPECT_EQ(d.Enabled(2004), c.radios);
      EXPECT_EQ(d.Enabled(1005), c.fields);
      EXPECT_EQ(d.Enabled(205), c.fields);
      EXPECT_EQ(d.Enabled(1010), c.key_edit);
      // The radios are read only when enabled; they are exclusive, so 2004 is checked exactly when
      // 2003 is not.
      if (c.radios) {
        EXPECT_EQ(d.Checked(2003), c.enable_checked);
        EXPECT_EQ(d.Checked(2004), !c.enable_checked);
      }
      EXPECT_EQ(d.Security(), c.security);
      EXPECT_EQ(d.Text(1005), c.ssid);
      // The key the receiver reported is masked.
      EXPECT_EQ(bui::SendMessage(d.Item(1010), bui::EM_GETPASSWORDCHAR, 0, 0), L'*');
    });
    // One text per run, the query, or none when the client was busy.
    EXPECT_EQ(sent_.size(), c.busy ? 0u : 1u);
  }
}

// With no client the five controls stay disabled, and since the probe ends nothing, DoModal
// returns kStillOpen.
TEST_F(ApClientDialogTest, WithoutAClientEverythingStaysDisabled) {
  ApDialog d(DialogKind::kApClientSettings, {.host = &host_});
  d.probe = [](ApDialog& dlg) {
    for (int id : {2003, 2004, 1005, 205, 1010}) EXPECT_FALSE(dlg.Enabled(id)) << id;
  };
  EXPECT_EQ(d.DoModal(), ApDialog::kStillOpen);
}

TEST_F(ApClientDialogTest, SwitchesAndSecurityChoice) {
  // Supported but switched off with every field empty, so each enabling below comes from the
  // switches alone.
  query_reply_ = "AP;S=1;E=0;ESSID=;MODE=0;KEY=;";
  Run([](ApDialog& d) {
    // Switching on enables the SSID edit and the combo; the key edit follows the combo item: off
    // for 0, on for 3. Choosing 0 also empties the key typed before. Switching off disables all
    // three, and a choice made while off does not bring the key edit back.
    d.SwitchOn(true);
    EXPECT_TRUE(d.Enabled(1005));
    EXPECT_TRUE(d.Enabled(205));
    EXPECT_FALSE(d.Enabled(1010));  // "Disable" needs no key
    d.Choose(3);
    EXPECT_TRUE(d.Enabled(1010));
    d.Type(1010, L"password1");
    d.Choose(0);
    EXPECT_FALSE(d.Enabled(1010));
    EXPECT_EQ(d.Text(1010), L"");
    d.SwitchOn(false);
    for (int id : {1005, 205, 1010}) EXPECT_FALSE(d.Enabled(id)) << id;
    d.Choose(2);  // the key edit stays off while the mode is off
    EXPECT_FALSE(d.Enabled(1010));
  });
}

// The whole accepted path: query, signed configuration, then the reboot once RESULT=0 came back,
// and the dialog ends with IDOK. Combo item 3 goes out as mode 7, although mode 8 came in as item
// 3, and the channel set on the AP-client object is appended as CHANNEL=11.
TEST_F(ApClientDialogTest, AcceptedConfigurationRebootsAndEnds) {
  EXPECT_CALL(client_, StopPlayImage()).Times(2);
  const intptr_t modal = Run([](ApDialog& d) {
    d.SwitchOn(true);
    d.Type(1005, L"HomeNet");
    d.Choose(3);
    d.Type(1010, L"password1");
    d.ApClient()->SetChannel(11);
    d.DispatchCommand(10334);
  });
  EXPECT_EQ(modal, bui::IDOK);
  const std::string body =
      "APCLIENT_ONOFF=1;APCLIENT_ESSID=HomeNet;APCLIENT_ENCRYPT_MODE=7;"
      "APCLIENT_ENCRYPT_KEY=password1;CHANNEL=11;";
  // The configuration is prefixed with the byte sum of its body in decimal and a ';'. For a body
  // "A;" the sum is 65 + 59 = 124, giving "124;A;". Bytes are read as unsigned char, so UTF-8
  // bytes above 127 add as positive values.
  long sum = 0;
  for (unsigned char c : body) sum += c;
  ASSERT_EQ(sent_.size(), 3u);
  EXPECT_EQ(sent_[0], kApClientQuery);
  EXPECT_EQ(sent_[1], std::to_string(sum) + ";" + body);
  EXPECT_EQ(sent_[2], kApClientReboot);
  // The fixed profile goes once, before the reboot; no profile file is written here.
  EXPECT_EQ(host_.requests,
            (std::vector<std::string>{std::string("delete fix profile Lobby ") + kFixProfile,
                                      "store key", "configured receiver", "timer 212"}));
  // The key typed for an accepted configuration is handed to the host.
  EXPECT_EQ(host_.stored_receiver_key, "password1");
}

TEST_F(ApClientDialogTest, SwitchedOffSendsTheReceiversTextsAndStoresNoKey) {
  // The receiver reported enabled with SSID "Old" and mode 0; switched off, the configuration
  // still carries its SSID, mode and empty key, plus CHANNEL=0 since no channel was set. The
  // substr drops the sum prefix.
  query_reply_ = "AP;S=1;E=1;ESSID=Old;MODE=0;KEY=;";
  EXPECT_EQ(Run([](ApDialog& d) {
              d.SwitchOn(false);
              d.DispatchCommand(10334);
            }),
            bui::IDOK);
  ASSERT_EQ(sent_.size(), 3u);
  EXPECT_EQ(sent_[1].substr(sent_[1].find(';') + 1),
            "APCLIENT_ONOFF=0;APCLIENT_ESSID=Old;APCLIENT_ENCRYPT_MODE=0;APCLIENT_ENCRYPT_KEY=;"
            "CHANNEL=0;");
  EXPECT_EQ(host_.stored_receiver_key, "");
}

TEST_F(ApClientDialogTest, RefusedConfigurationKeepsTheDialogOpen) {
  // Every reply but RESULT=0 is a refusal: Apply returns false, no reboot is sent, the host gets
  // no request and no popup appears.
  for (const char* reply : {"R;RESULT=5;", "R;", ""}) {
    SCOPED_TRACE(reply);
    config_reply_ = reply;
    sent_.clear();
    host_.requests.clear();
    EXPECT_EQ(Run([](ApDialog& d) {
                d.SwitchOn(true);
                d.Type(1005, L"HomeNet");
                d.Choose(3);
                d.Type(1010, L"password1");
                EXPECT_FALSE(d.ApClient()->Apply());
              }),
              ApDialog::kStillOpen);
    EXPECT_EQ(sent_.size(), 2u);  // query and configuration, no reboot
    EXPECT_TRUE(host_.requests.empty());
    EXPECT_TRUE(messages_.empty());
  }
}

// Enter is the OK button: it sends the configuration, and only an accepted one ends the dialog.
TEST_F(ApClientDialogTest, EnterAppliesAsTheOkButtonDoes) {
  // The key-down goes to the key edit through PreTranslateMessage first, as a message loop would,
  // so the dialog sees Enter before the edit does.
  auto enter = [](ApDialog& d) {
    d.SwitchOn(true);
    d.Type(1005, L"HomeNet");
    d.Choose(3);
    d.Type(1010, L"password1");
    bui::MSG msg{};
    msg.hwnd = d.Item(1010);
    msg.message = bui::WM_KEYDOWN;
    msg.wParam = bui::VK_RETURN;
    if (!d.PreTranslateMessage(&msg)) {
      bui::TranslateMessage(&msg);
      bui::DispatchMessage(&msg);
    }
  };
  // Refused first: the dialog stays open after the query and configuration.
  config_reply_ = "R;RESULT=5;";
  EXPECT_EQ(Run(enter), ApDialog::kStillOpen);
  EXPECT_EQ(sent_.size(), 2u);
  EXPECT_TRUE(host_.requests.empty());

  config_reply_ = "R;RESULT=0;";
  sent_.clear();
  EXPECT_EQ(Run(enter), bui::IDOK);
  ASSERT_EQ(sent_.size(), 3u);
  EXPECT_EQ(sent_[2], kApClientReboot);
  // Accepted on the second run: one Enter applies once, so the host hears of the configured
  // receiver exactly once.
  EXPECT_EQ(std::count(host_.requests.begin(), host_.requests.end(), "configured receiver"), 1);
}

// Each case breaks one input rule. The popup is ended through ExpectNested, Apply returns false,
// only the query was sent and exactly that one message was shown. The SSID limit counts UTF-8
// bytes: eleven three-byte characters (33 bytes) are refused, while ten of them plus two letters
// (32 bytes) go out. Item 1 refuses a 6-character key but takes 10 hex digits, sent as mode 4.
TEST_F(ApClientDialogTest, WrongInputIsRefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    std::wstring ssid;
    int security;
    std::wstring key;
    const wchar_t* message;
  };
  const Case cases[] = {
      {"33-byte SSID", std::wstring(33, L's'), 0, L"", L"SSID has wrong format"},
      // Eleven characters of three UTF-8 bytes each: 33 bytes.
      {"33 UTF-8 bytes", std::wstring(11, L'\u5bb6'), 0, L"", L"SSID has wrong format"},
      {"WEP of 6", L"Home", 1, L"abcdef", L"Encryption key has wrong format"},
      {"64 with a non-hex", L"Home", 3, std::wstring(63, L'a') + L"g",
       L"Encryption key has wrong format"},
      {"WPA of 7", L"Home", 5, L"1234567", L"Encryption key has wrong format"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sent_.clear();
    EXPECT_EQ(Run([&](ApDialog& d) {
                d.SwitchOn(true);
                d.Type(1005, c.ssid);
                d.Choose(c.security);
                d.Type(1010, c.key);
                d.ExpectNested();
                EXPECT_FALSE(d.ApClient()->Apply());
              }),
              ApDialog::kStillOpen);
    EXPECT_EQ(sent_.size(), 1u);  // the query only
    EXPECT_EQ(messages_, std::vector<std::wstring>{c.message});
  }
  // Ten three-byte characters and two letters are 32 bytes: sent.
  sent_.clear();
  Run([](ApDialog& d) {
    d.SwitchOn(true);
    d.Type(1005, std::wstring(10, L'\u5bb6') + L"ab");
    d.Choose(1);
    d.Type(1010, L"0a1b2c3d4e");
    EXPECT_TRUE(d.ApClient()->Apply());
  });
  ASSERT_EQ(sent_.size(), 3u);
  EXPECT_NE(sent_[1].find("APCLIENT_ENCRYPT_MODE=4;"), std::string::npos);
}

// Scan rows from tuples of SSID, secured, auth, cipher and channel; adapter and quality are the
// same for every row, so only these five differ.
std::vector<AccessPoint> Networks(
    std::initializer_list<std::tuple<const char*, int, int, int, int>> list) {
  std::vector<AccessPoint> out;
  for (const auto& [ssid, secured, auth, cipher, channel] : list) {
    AccessPoint info;
    info.ssid = ssid;
    info.adapter = "wlan0";
    info.quality = 80;
    info.secured = secured;
    info.auth = auth;
    info.cipher = cipher;
    info.channel = channel;
    out.push_back(info);
  }
  return out;
}

// Chooses the row whose SSID is ssid in the access-point list and confirms it.
std::function<void(CKVCommonDlg&)> ChooseRow(const std::wstring& ssid) {
  return [ssid](CKVCommonDlg& list) { ChooseAccessPoint(list, ssid); };
}

// Command 10336 opens the access-point choice; the row chosen there sets the SSID and the combo
// item and clears the typed key. Attic (auth 7, cipher 4) selects item 3, Barn (auth 4, cipher 2)
// item 4, and the open Cafe item 0 with the key edit off. The row's channel is sent after the key,
// except that Cafe's channel 0 adds no CHANNEL part.
TEST_F(ApClientDialogTest, PickedRouterFillsTheFieldsAndItsChannelIsSent) {
  struct Case {
    const wchar_t* ssid;
    int security;  // the combo item the pick selects
    bool key_edit;
    const char* channel_part;
  };
  const Case cases[] = {
      {L"Attic", 3, true, "CHANNEL=11;"},  // WPA2 family, AES
      {L"Barn", 4, true, "CHANNEL=6;"},    // WPA family, TKIP
      {L"Cafe", 0, false, ""},             // open, no channel known
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ssid);
    sent_.clear();
    // Only the secured picks are given a key, so Cafe goes out with an empty KEY=.
    const std::wstring key = c.security ? L"password1" : L"";
    EXPECT_EQ(
        Run(
            [&](ApDialog& d) {
              d.SwitchOn(true);
              d.Type(1010, L"stale key");
              d.nested = ChooseRow(c.ssid);
              d.ExpectNested();
              d.DispatchCommand(10336);
              EXPECT_EQ(d.nested_kinds, std::vector<DialogKind>{DialogKind::kAccessPointChoice});
              EXPECT_EQ(d.Text(1005), c.ssid);
              EXPECT_EQ(d.Text(1010), L"");  // another network: the old key is gone
              EXPECT_EQ(d.Security(), c.security);
              EXPECT_EQ(d.Enabled(1010), c.key_edit);
              d.Type(1010, key);
              d.DispatchCommand(10334);
            },
            nullptr,
            [] {
              return Networks({{"Attic", 1, 7, 4, 11}, {"Barn", 1, 4, 2, 6}, {"Cafe", 0, 1, 0, 0}});
            }),
        bui::IDOK);
    ASSERT_EQ(sent_.size(), 3u);
    const std::string& text = sent_[1];
    // The tail from the last "KEY=" holds the key and then the optional channel, so one comparison
    // checks both and that nothing follows them.
    EXPECT_EQ(text.substr(text.rfind("KEY=")),
              "KEY=" + base::WideToUtf8(key) + ";" + c.channel_part);
  }
}

// The router pick lists the networks on a worker thread: the dialog's thread keeps answering
// (here a message the listing itself sends it and waits for), and the list comes up with what
// the listing found.
TEST_F(ApClientDialogTest, PickListsOffTheWindowThreadWhichKeepsAnswering) {
  // The lister sends the dialog a message from its worker thread; a cross-thread SendMessage
  // returns only once the window thread has served it. If the window thread waited for the listing
  // without serving messages, the two threads would wait on each other.
  const std::thread::id window_thread = std::this_thread::get_id();
  std::thread::id listing_thread;
  bool answered = false, answered_on_window_thread = false;
  // Set by the probe before the pick starts, so the worker reads the window only after it exists.
  bui::HWND dialog = nullptr;  // the dialog's window, once it is up
  const AccessPointLister lister = [&] {
    listing_thread = std::this_thread::get_id();
    // Returns only once the window thread has served it.
    bui::SendMessage(dialog, ApDialog::kMarker, 0, 0);
    return Networks({{"Attic", 1, 7, 4, 11}, {"Barn", 1, 4, 2, 6}});
  };
  EXPECT_EQ(Run(
                [&](ApDialog& d) {
                  dialog = d.m_hWnd;
                  d.on_marker = [&] {
                    answered = true;
                    answered_on_window_thread = std::this_thread::get_id() == window_thread;
                  };
                  d.SwitchOn(true);
                  d.nested = ChooseRow(L"Barn");
                  d.ExpectNested();
                  d.DispatchCommand(10336);
                  EXPECT_EQ(d.nested_kinds,
                            std::vector<DialogKind>{DialogKind::kAccessPointChoice});
                  EXPECT_EQ(d.Text(1005), L"Barn");
                  EXPECT_EQ(d.Security(), 4);
                  d.Type(1010, L"password1");
                  d.DispatchCommand(10334);
                },
                nullptr, lister),
            bui::IDOK);
  EXPECT_NE(listing_thread, std::thread::id());
  EXPECT_NE(listing_thread, window_thread);
  EXPECT_TRUE(answered);
  EXPECT_TRUE(answered_on_window_thread);
  ASSERT_EQ(sent_.size(), 3u);
  EXPECT_NE(sent_[1].find("CHANNEL=6;"), std::string::npos) << sent_[1];
}

// Closing the dialog while the pick still lists ends it at once: no list comes up, the fields
// stay as they were, and the late listing is dropped when it ends.
TEST_F(ApClientDialogTest, ClosingDuringThePickDropsItsListing) {
  // Manual-reset events: entered tells the window thread the listing has begun, and release holds
  // the lister until the probe lets it return.
  base::Event release(base::Event::Mode::kManualReset);
  base::Event entered(base::Event::Mode::kManualReset);
  std::atomic<int> listings{0};
  std::wstring ssid_after;
  const AccessPointLister lister = [&] {
    ++listings;
    entered.Set();
    release.Wait(base::kInfinite);
    return Networks({{"Late", 1, 7, 4, 11}});
  };
  EXPECT_EQ(Run(
                [&](ApDialog& d) {
                  d.SwitchOn(true);
                  d.Type(1005, L"Typed");
                  // Served inside the pick's wait: it closes the dialog while the lister is still
                  // held, then tries a second pick.
                  d.on_marker = [&] {
                    ASSERT_TRUE(entered.Wait(10000)) << "the listing never started";
                    d.SendMessage(bui::WM_CLOSE, 0, 0);
                    // A second pick while the first one lists starts nothing.
                    d.DispatchCommand(10336);
                  };
                  // Posted before the pick starts, so it is served by the loop the pick runs while
                  // it waits, not after the pick returns.
                  bui::PostMessage(d.m_hWnd, ApDialog::kMarker, 0, 0);
                  d.DispatchCommand(10336);
                  // Read after the pick returned because of the close: the typed SSID is kept and
                  // no choice list was opened.
                  ssid_after = d.Text(1005);
                  EXPECT_TRUE(d.nested_kinds.empty());
                  release.Set();  // the Wi-Fi library ends on its own time-out later
                },
                nullptr, lister),
            bui::IDCANCEL);
  EXPECT_EQ(ssid_after, L"Typed");
  // The second pick started no listing of its own.
  EXPECT_EQ(listings.load(), 1);
}

// An empty listing shows a message instead of the choice list; ExpectNested ends that popup, and
// the SSID typed before is left as it was.
TEST_F(ApClientDialogTest, NoAccessPointsInSightSaysSo) {
  Run(
      [](ApDialog& d) {
        d.SwitchOn(true);
        d.Type(1005, L"Typed");
        d.ExpectNested();
        d.DispatchCommand(10336);
        EXPECT_EQ(d.messages,
                  std::vector<std::wstring>{L"Your wireless adaptor might be disabled."});
        EXPECT_EQ(d.Text(1005), L"Typed");
      },
      nullptr, [] { return std::vector<AccessPoint>(); });
}

}  // namespace
}  // namespace beamora::sender::ui::test
