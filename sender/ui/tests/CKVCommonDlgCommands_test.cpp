// The popup dialog at work on the headless screen: keys and buttons per kind, the key checks,
// the profile kinds, the list sorts and filters, and the access-point scan with its modal wait.

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "AccessPointList.h"
#include "CKVButton.h"
#include "CKVCommonDlg.h"
#include "LoginForm.h"
#include "MessageKinds.h"
#include "MockDialogClient.h"
#include "PictureKinds.h"
#include "ProfileKinds.h"
#include "ReceiverList.h"
#include "RecordingDialogHost.h"
#include "SkinTestSupport.h"
#include "TestEnv.h"
#include "UpdateOffer.h"
#include "WifiKeyEntry.h"
#include "beamora/base/Event.h"
#include "beamora/ui/Dialog.h"
#include "beamora/ui/Gdi.h"
#include "beamora/ui/Window.h"

namespace beamora::sender::ui::test {
namespace {

// Posted once the dialog is initialised, so the probe runs inside the modal loop with the controls
// already filled.
constexpr bui::UINT kProbe = bui::WM_APP + 78;
// Makes the dialog look for a nested modal dialog and end it.
constexpr bui::UINT kNested = bui::WM_APP + 79;
// The result given to a dialog the probe left open; the tables compare it with IDOK and IDCANCEL.
constexpr intptr_t kStillOpen = 99;

using enum DialogKind;

// Counts beeps through the hook set in SetUp; atomic so a count from any thread adds up. Tests
// reset it before the steps they measure.
std::atomic<int> g_beeps{0};
void CountBeep(bui::DWORD, bui::DWORD) { ++g_beeps; }

// Dereferences Editor() without a check, so it is meant only for dialogs of the profile-editor
// kind.
ProfileEditor& Editor(CKVCommonDlg& d) { return *d.Editor(); }

// Selects row of the list control alone (-1: none), as a click on it does.
void SelectRowOf(CKVCommonDlg& d, int row) {
  const int n = static_cast<int>(bui::SendMessage(d.Item(1009), bui::LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    bui::LVITEM s;
    s.mask = bui::LVIF_STATE;
    s.stateMask = bui::LVIS_SELECTED;
    // Every row's state is rewritten, so an earlier selection never survives beside the new one;
    // -1 matches no row and clears them all.
    s.state = i == row ? bui::LVIS_SELECTED : 0;
    bui::SendMessage(d.Item(1009), bui::LVM_SETITEMSTATE, i, reinterpret_cast<bui::LPARAM>(&s));
  }
}

// The text a message dialog shows, and its title.
std::wstring MessageText(CKVCommonDlg& d, std::string_view element = "MESSAGE_SUBTITLE_TEXT") {
  CKVin* text = d.FindChild(element);
  return text ? text->m_strCaption : L"<none>";
}

// Runs the probe inside the dialog's loop; a dialog the probe did not end is ended with
// kStillOpen. Nested dialogs opened meanwhile meet `nested`, then end with `nested_result`.
class Probe : public CKVCommonDlg {
 public:
  using CKVCommonDlg::Answer;
  using CKVCommonDlg::CKVCommonDlg;
  using CKVCommonDlg::TakenRow;
  // Runs once from the kProbe handler; whatever it leaves open is ended with kStillOpen.
  std::function<void(Probe&)> probe;
  std::function<void(CKVCommonDlg&)> nested;
  // The code nested dialogs are ended with; IDCANCEL lets a test throw away what a nested editor
  // saved.
  int nested_result = bui::IDOK;
  // Kinds of the nested dialogs met, in order, one per kNested that found one.
  std::vector<DialogKind> nested_kinds;
  // Set by OnOK and OnCancel, so the kProbe handler does not end a dialog the probe already ended.
  bool ended = false;
  std::function<void(bui::UINT_PTR)> on_timer;
  std::function<void()> marker;  // runs on WM_APP + 90

  // Aims the key at the focused control, or at the dialog when nothing has focus, and lets
  // PreTranslateMessage take it first as a message loop would; only a key it leaves is translated
  // and dispatched.
  void Key(bui::UINT vk) {
    bui::MSG msg{};
    msg.hwnd = bui::GetFocus() ? bui::GetFocus() : m_hWnd;
    msg.message = bui::WM_KEYDOWN;
    msg.wParam = vk;
    if (!PreTranslateMessage(&msg)) {
      bui::TranslateMessage(&msg);
      bui::DispatchMessage(&msg);
    }
  }
  void SelectRow(int row) { SelectRowOf(*this, row); }
  // Reads one column's text of each row of list 1009, column 0 by default.
  std::vector<std::wstring> Rows(int column = 0) {
    std::vector<std::wstring> rows;
    const int n = static_cast<int>(bui::SendMessage(Item(1009), bui::LVM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < n; ++i) {
      bui::LVITEM it;
      it.iSubItem = column;
      bui::SendMessage(Item(1009), bui::LVM_GETITEMTEXTW, i, reinterpret_cast<bui::LPARAM>(&it));
      rows.push_back(it.pszText);
    }
    return rows;
  }
  // Sends a synthesized LVN_COLUMNCLICK from control 1009 synchronously, so the rows are already
  // re-sorted when it returns.
  void ClickColumn(int column) {
    bui::NMLISTVIEW nm;
    nm.hdr.idFrom = 1009;
    nm.hdr.hwndFrom = Item(1009);
    nm.hdr.code = bui::LVN_COLUMNCLICK;
    nm.iSubItem = column;
    SendMessage(bui::WM_NOTIFY, 1009, reinterpret_cast<bui::LPARAM>(&nm));
  }
  // Arms the next nested dialog: it is met and ended from inside its own loop.
  void ExpectNested() { bui::PostMessage(m_hWnd, kNested, 0, 0); }

 protected:
  // Posts kProbe only after the base initialisation, so the probe sees the dialog as shown.
  bool OnInitDialog() override {
    const bool r = CKVCommonDlg::OnInitDialog();
    bui::PostMessage(m_hWnd, kProbe, 0, 0);
    return r;
  }
  void OnOK() override {
    ended = true;
    CKVCommonDlg::OnOK();
  }
  void OnCancel() override {
    ended = true;
    CKVCommonDlg::OnCancel();
  }
  // The test hook sees every timer id before the base class handles it, the dialog's own timers
  // included.
  void OnTimer(bui::UINT_PTR id) override {
    if (on_timer) on_timer(id);
    CKVCommonDlg::OnTimer(id);
  }
  bui::LRESULT WindowProc(bui::UINT message, bui::WPARAM w, bui::LPARAM l) override {
    if (message == kProbe) {
      if (probe) probe(*this);
      // Ends every run the probe did not end, so DoModal always returns to the test.
      if (!ended) EndDialog(kStillOpen);
      return 0;
    }
    if (message == bui::WM_APP + 90) {
      if (marker) marker();
      return 0;
    }
    // If no nested dialog is active yet, the message is posted again; the nested DoModal's loop
    // then serves the repost and finds its dialog. Each kNested ends one nested dialog, so a test
    // posts one per dialog it expects.
    if (message == kNested) {
      auto* inner = dynamic_cast<CKVCommonDlg*>(bui::GetActiveModalDialog());
      if (inner && inner != this) {
        nested_kinds.push_back(inner->Kind());
        if (nested) nested(*inner);
        inner->EndDialog(nested_result);
      } else {
        bui::PostMessage(m_hWnd, kNested, 0, 0);  // not open yet
      }
      return 0;
    }
    return CKVCommonDlg::WindowProc(message, w, l);
  }
};

class CommandsTest : public SkinTest {
 protected:
  // The beep hook is set before any dialog runs; the profile file path lies in the test's
  // temporary folder and holds nothing until a test saves there.
  void SetUp() override {
    SkinTest::SetUp();
    bui::SetBeepHook(&CountBeep);
    g_beeps = 0;
    store_file_ = dir_.path() / "Beamora_Sender" / "profile.ini";
  }
  // The hook is removed before the base teardown, so beeps after this test are not counted.
  void TearDown() override {
    bui::SetBeepHook(nullptr);
    SkinTest::TearDown();
  }
  // Modal result, the dialog's answer and the row it took, all read after DoModal returned.
  struct Outcome {
    intptr_t modal;
    DialogAnswer result;
    int selected;
  };
  // What every dialog of these tests takes: the host, the client and the test's profile file.
  DialogSetup TestSetup() {
    return {.host = &host_, .client = &client_, .profiles = ProfileStore(store_file_)};
  }
  // Run uses the standard setup; RunWith takes a setup a test changed, such as a held lister or a
  // blocked profile file.
  Outcome Run(DialogKind kind, const std::function<void(Probe&)>& set,
              const std::function<void(Probe&)>& probe) {
    return RunWith(TestSetup(), kind, set, probe);
  }
  Outcome RunWith(DialogSetup setup, DialogKind kind, const std::function<void(Probe&)>& set,
                  const std::function<void(Probe&)>& probe) {
    // set runs before DoModal, so a request given there is in place before the dialog initialises.
    Probe d(kind, std::move(setup));
    if (set) set(d);
    d.probe = probe;
    const intptr_t modal = d.DoModal();
    return {modal, d.Answer(), d.TakenRow()};
  }
  // Scan rows from tuples of SSID, quality and secured, with a fixed adapter.
  static std::vector<AccessPoint> Networks(
      std::initializer_list<std::tuple<const char*, int, int>> list) {
    std::vector<AccessPoint> out;
    for (const auto& [ssid, quality, secured] : list) {
      AccessPoint info;
      info.ssid = ssid;
      info.adapter = "wlan0";
      info.quality = quality;
      info.secured = secured;
      out.push_back(info);
    }
    return out;
  }
  // BuiltInCode returning false is what makes the login show its code field.
  void NeedsLoginCode(bool needs) {
    ON_CALL(client_, BuiltInCode()).WillByDefault(::testing::Return(!needs));
  }
  RecordingDialogHost host_;
  ::testing::NiceMock<MockDialogClient> client_;
  beamora::test::TempDir dir_;
  std::filesystem::path store_file_;
};

// Each case selects a row or not, then clicks a command id, presses Enter, closes the window or
// sends WM_COMMAND 10289, and compares all three outcome fields. Receiver kinds are filled with
// two entries first; row -2 leaves the selection the fill made, which the "Enter with a row" case
// shows is row 0.
TEST_F(CommandsTest, ButtonsAndKeysEndEachKindAsTheyShould) {
  const std::vector<ReceiverListEntry> two = {{L"Lobby", "10.0.0.5"}, {L"Hall", "10.0.0.6"}};
  enum Action { kClick, kEnter, kClose, kCommand10289 };
  // What a dialog ended without an answer or a row keeps: the answer and the row it starts with.
  constexpr DialogAnswer kNoAnswer = DialogAnswer::kNone;
  constexpr DialogAnswer kOk = DialogAnswer::kOk, kClosed = DialogAnswer::kClose;
  struct Case {
    const char* name;
    DialogKind kind;
    Action action;
    int id;
    int row;  // -2: as filled
    Outcome want;
  } const cases[] = {
      // clang-format off
      {"receiver Connect with a row", kReceiverList, kClick, 10020, 1, {bui::IDOK, kNoAnswer, 1}},
      {"receiver Connect without a row", kReceiverList, kClick, 10020, -1, {bui::IDCANCEL, kNoAnswer, -1}},
      {"receiver Enter with a row", kReceiverList, kEnter, 0, -2, {bui::IDOK, kNoAnswer, 0}},
      {"receiver Enter with another row", kReceiverList, kEnter, 0, 1, {bui::IDOK, kNoAnswer, 1}},
      {"receiver Enter without a row cancels", kReceiverList, kEnter, 0, -1, {bui::IDCANCEL, kNoAnswer, -1}},
      {"networks Enter on an empty list cancels", kAccessPointList, kEnter, 0, -2, {bui::IDCANCEL, kNoAnswer, -1}},
      {"networks OK on an empty list cancels", kAccessPointChoice, kClick, 10261, -2, {bui::IDCANCEL, kNoAnswer, -1}},
      {"receiver close keeps the result", kReceiverList, kClick, 10019, -2, {bui::IDCANCEL, kNoAnswer, 0}},
      {"receiver Manual keeps the result", kReceiverList, kClick, 10021, -2, {bui::IDCANCEL, kNoAnswer, 0}},
      {"login close", kLogin, kClick, 10202, -2, {bui::IDCANCEL, kClosed, 0}},
      {"login Cancel", kLogin, kClick, 30091, -2, {bui::IDCANCEL, kClosed, 0}},
      {"quick connect Rescan", kQuickConnect, kClick, 10253, -2, {bui::IDCANCEL, kClosed, 0}},
      {"message OK", kMessage, kClick, 10218, -2, {bui::IDOK, kOk, 0}},
      {"message Cancel", kBitmapQuestion, kClick, 10313, -2, {bui::IDCANCEL, DialogAnswer::kNone, 0}},
      {"profile Skip", kProfileChoice, kClick, 10273, -2, {bui::IDCANCEL, DialogAnswer::kNone, 0}},
      {"reconnect Cancel", kReconnectBanner, kClick, 10275, -2, {bui::IDCANCEL, DialogAnswer::kNone, 0}},
      {"about OK is any other id", kAbout, kClick, 10187, -2, {bui::IDOK, kNoAnswer, 0}},
      {"Enter in the about box does nothing", kAbout, kEnter, 0, -2, {kStillOpen, kNoAnswer, 0}},
      {"Enter in a message without icon", kMessageDoNotAskAgain, kEnter, 0, -2, {bui::IDOK, kNoAnswer, 0}},
      {"Enter in the profile list does nothing", kProfileList, kEnter, 0, -2, {kStillOpen, kNoAnswer, 0}},
      {"Enter in the profile choice without a row", kProfileChoice, kEnter, 0, -2, {kStillOpen, kNoAnswer, 0}},
      {"window close", kAbout, kClose, 0, -2, {bui::IDCANCEL, kClosed, 0}},
      {"command 10289", kAbout, kCommand10289, 0, -2, {bui::IDOK, kNoAnswer, 0}},
      {"remove without a row does nothing", kProfileList, kClick, 10270, -2, {kStillOpen, kNoAnswer, 0}},
      // clang-format on
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome got = Run(
        c.kind,
        [&](Probe& d) {
          // Only receiver kinds return a non-null Receivers(), so every other kind opens unfilled.
          if (ReceiverList* receivers = d.Receivers()) receivers->SetRequest({two});
        },
        [&](Probe& d) {
          if (c.row != -2) d.SelectRow(c.row);
          switch (c.action) {
            case kClick:
              // Every clicked id in the table returns 0, whether it ended the dialog or not.
              EXPECT_EQ(d.DispatchCommand(c.id), 0);
              break;
            case kEnter:
              d.Key(bui::VK_RETURN);
              break;
            case kClose:
              d.SendMessage(bui::WM_CLOSE, 0, 0);
              break;
            case kCommand10289:
              // Sent as a raw WM_COMMAND with 10289 in wParam rather than through DispatchCommand.
              d.SendMessage(bui::WM_COMMAND, 10289, 0);
              break;
          }
        });
    EXPECT_EQ(got.modal, c.want.modal);
    EXPECT_EQ(got.result, c.want.result);
    EXPECT_EQ(got.selected, c.want.selected);
  }
}

// What a kind hands back is what its dialog ended with: the receivers in the order shown and the
// row taken, the network of the row taken, the answer of the button that ended a message or the
// reconnect banner.
TEST_F(CommandsTest, ResultsHandBackWhatTheDialogEndedWith) {
  ReceiverListResult receivers;
  Run(
      kReceiverList,
      [](Probe& d) {
        d.Receivers()->SetRequest({{{L"Room", "10.0.0.10"}, {L"Hall", "10.0.0.2"}}});
      },
      [&](Probe& d) {
        d.ClickColumn(0);  // by address: the hall first
        d.SelectRow(1);
        d.DispatchCommand(10020);
        receivers = d.Receivers()->Result();
      });
  EXPECT_EQ(receivers.entries,
            (std::vector<ReceiverListEntry>{{L"Hall", "10.0.0.2"}, {L"Room", "10.0.0.10"}}));
  EXPECT_EQ(receivers.selected, 1);

  // The name sort puts alpha before beta, so row 0 hands back alpha together with its secured
  // flag.
  AccessPointListResult networks;
  Run(
      kAccessPointChoice,
      [](Probe& d) {
        d.Networks()->SetRequest({.scanned = Networks({{"beta", 10, 0}, {"alpha", 20, 1}})});
      },
      [&](Probe& d) {
        d.ClickColumn(0);  // by name: alpha first
        d.SelectRow(0);
        d.DispatchCommand(10261);
        networks = d.Networks()->Result();
      });
  EXPECT_EQ(networks.selected, 0);
  ASSERT_TRUE(networks.network.has_value());
  EXPECT_EQ(networks.network->ssid, "alpha");
  EXPECT_EQ(networks.network->secured, 1);

  // OK on a message gives kOk, 10245 on a question kClose, the cancel buttons of the bitmap
  // question and the banner kNone, and closing the banner's window kClose.
  enum End { kButton, kWindowClosed };
  const struct {
    DialogKind kind;
    End end;
    int button;
    DialogAnswer answer;
  } ends[] = {
      {kMessage, kButton, 10218, DialogAnswer::kOk},
      {kQuestion, kButton, 10245, DialogAnswer::kClose},
      {kBitmapQuestion, kButton, 10313, DialogAnswer::kNone},
      {kReconnectBanner, kButton, 10275, DialogAnswer::kNone},
      {kReconnectBanner, kWindowClosed, 0, DialogAnswer::kClose},
  };
  for (const auto& e : ends) {
    SCOPED_TRACE(std::to_string(static_cast<int>(e.kind)) + " " + std::to_string(e.button));
    DialogAnswer answer = DialogAnswer::kNone;
    Run(e.kind, nullptr, [&](Probe& d) {
      if (e.end == kButton)
        d.DispatchCommand(e.button);
      else
        d.SendMessage(bui::WM_CLOSE, 0, 0);
      // Message() is null for the banner kind, so the banner's own result is read instead.
      answer = d.Message() ? d.Message()->Result().answer : d.Banner()->Result().answer;
    });
    EXPECT_EQ(answer, e.answer);
  }
}

// ShownAt returns nullptr for -1 and for any index past the shown rows, including every index
// before Fill; Fill(false) fills without the name filter.
TEST_F(CommandsTest, ShownAccessPointsAreRangeChecked) {
  Probe d(kAccessPointList, {.host = &host_});
  AccessPointList& networks = *d.Networks();
  EXPECT_EQ(networks.ShownAt(-1), nullptr);
  EXPECT_EQ(networks.ShownAt(0), nullptr);
  networks.SetRequest({.scanned = Networks({{"Office", 70, 1}})});
  networks.Fill(false);
  ASSERT_NE(networks.ShownAt(0), nullptr);
  EXPECT_EQ(networks.ShownAt(0)->ssid, "Office");
  EXPECT_EQ(networks.ShownAt(0)->adapter, "wlan0");
  EXPECT_EQ(networks.ShownAt(0)->secured, 1);
  EXPECT_EQ(networks.ShownAt(0)->quality, 70);
  EXPECT_EQ(networks.ShownAt(1), nullptr);
  // Only the access-point kinds have the list; the Wi-Fi client settings their own object.
  EXPECT_EQ(Probe(kAccessPointChoice, {.host = &host_}).Networks() != nullptr, true);
  EXPECT_EQ(Probe(kReceiverList, {.host = &host_}).Networks(), nullptr);
  EXPECT_EQ(Probe(kApClientSettings, {.host = &host_}).ApClient() != nullptr, true);
  EXPECT_EQ(Probe(kAccessPointList, {.host = &host_}).ApClient(), nullptr);
}

// The lengths 5, 8, 10, 13, 26, 63 and 64 pass. Each length runs twice, by Enter and by button
// 10266, with the same text in both fields so only the length decides. A refused length keeps the
// dialog open with an empty key and beeps once per way, two per length.
TEST_F(CommandsTest, KeyEntryAcceptsOnlyWifiKeyLengths) {
  struct Case {
    size_t length;
    bool accepted;
  } const cases[] = {{5, true},  {7, false}, {8, true},  {10, true},  {13, true},
                     {26, true}, {63, true}, {64, true}, {65, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(WifiKeyEntry::IsWifiKeyLength(c.length), c.accepted);
    // Reset per length, since the count covers both ways of confirming.
    g_beeps = 0;
    const std::wstring key(c.length, L'k');
    std::wstring taken;
    for (bool by_button : {false, true}) {
      const Outcome got = Run(kNetworkKey, nullptr, [&](Probe& d) {
        bui::SetWindowText(d.Item(1012), key);
        bui::SetWindowText(d.Item(1013), key);
        if (by_button)
          d.DispatchCommand(10266);
        else
          d.Key(bui::VK_RETURN);
        taken = d.KeyEntry()->Result().key;
      });
      EXPECT_EQ(got.modal, c.accepted ? bui::IDOK : kStillOpen);
      EXPECT_EQ(taken, c.accepted ? key : L"");
    }
    EXPECT_EQ(g_beeps, c.accepted ? 0 : 2);
  }
}

// Differing fields are answered with a nested warning popup rather than a beep, and the key dialog
// stays open.
TEST_F(CommandsTest, DifferentKeysOpenTheWarningAndKeepTheDialog) {
  std::wstring title, text;
  Probe* outer = nullptr;
  const Outcome got = Run(kNetworkKey, nullptr, [&](Probe& d) {
    outer = &d;
    d.nested = [&](CKVCommonDlg& n) {
      title = MessageText(n, "MESSAGE_TITLE_TEXT");
      text = MessageText(n);
    };
    bui::SetWindowText(d.Item(1012), L"abcdefgh");
    bui::SetWindowText(d.Item(1013), L"abcdefgX");
    d.ExpectNested();
    d.Key(bui::VK_RETURN);
    EXPECT_EQ(d.nested_kinds, std::vector<DialogKind>{kMessage});
  });
  EXPECT_EQ(got.modal, kStillOpen);
  EXPECT_EQ(title, L"Warning");
  EXPECT_EQ(text, L"The security keys entered are not identical. Please check again.");
  EXPECT_EQ(g_beeps, 0);
}

// The prefilled key fills both fields; once they differ, Enter and 10248 each beep and open
// nothing, giving two beeps. Matching fields end with IDOK and that key.
TEST_F(CommandsTest, ProfileKeyMismatchBeepsAndAMatchBecomesTheKey) {
  std::wstring key;
  Outcome got = Run(
      kProfileKey, [](Probe& d) { d.ProfileKey()->SetRequest({.key = L"prefilled"}); },
      [&](Probe& d) {
        EXPECT_EQ(bui::GetWindowText(d.Item(1005)), L"prefilled");
        EXPECT_EQ(bui::GetWindowText(d.Item(1010)), L"prefilled");
        bui::SetWindowText(d.Item(1010), L"other");
        d.Key(bui::VK_RETURN);
        d.DispatchCommand(10248);
      });
  EXPECT_EQ(got.modal, kStillOpen);
  EXPECT_EQ(g_beeps, 2);
  got = Run(kProfileKey, nullptr, [&](Probe& d) {
    bui::SetWindowText(d.Item(1005), L"k3y");
    bui::SetWindowText(d.Item(1010), L"k3y");
    d.Key(bui::VK_RETURN);
    key = d.ProfileKey()->Result().key;
  });
  EXPECT_EQ(got.modal, bui::IDOK);
  EXPECT_EQ(key, L"k3y");
}

// With the address enabled, focus starts on 1006 and Tab cycles 1006, 1005, 1004. A disabled
// address starts on 1004 and cycles 1004 and 1005. Without the code field the cycle loses 1004, so
// 1005 alone remains when the address is disabled too.
TEST_F(CommandsTest, LoginTabSkipsADisabledAddressAndAHiddenCode) {
  struct Case {
    bool ip_disabled;
    bool code_shown;
    std::vector<int> focus;  // after showing, then after each Tab
  } const cases[] = {
      {false, true, {1006, 1005, 1004, 1006}},
      {true, true, {1004, 1005, 1004, 1005}},
      {true, false, {1005, 1005, 1005}},
      {false, false, {1006, 1005, 1006}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ip_disabled) + std::to_string(c.code_shown));
    // Set before Run, so the code field is shown or hidden from the moment the dialog opens.
    NeedsLoginCode(c.code_shown);
    std::vector<int> seen;
    Run(
        kLogin, [&](Probe& d) { d.Login()->SetRequest({.addressDisabled = c.ip_disabled}); },
        [&](Probe& d) {
          for (size_t i = 0; i < c.focus.size(); ++i) {
            if (i > 0) d.Key(bui::VK_TAB);
            seen.push_back(bui::GetDlgCtrlID(bui::GetFocus()));
          }
        });
    EXPECT_EQ(seen, c.focus);
  }
}

TEST_F(CommandsTest, ProfileEditorTabCyclesItsFourFields) {
  std::vector<int> seen;
  Run(kProfileEditor, nullptr, [&](Probe& d) {
    seen.push_back(bui::GetDlgCtrlID(bui::GetFocus()));
    for (int i = 0; i < 4; ++i) {
      d.Key(bui::VK_TAB);
      seen.push_back(bui::GetDlgCtrlID(bui::GetFocus()));
    }
  });
  // Focus starts on 1011, and four Tabs go through 1005, 1006 and 1010 back to 1011.
  EXPECT_EQ(seen, (std::vector<int>{1011, 1005, 1006, 1010, 1011}));
}

// A click into the address field tells the dialog, so Tab goes on from the address whatever
// field had the focus before.
TEST_F(CommandsTest, AClickIntoTheAddressMovesTheTabCycleThere) {
  NeedsLoginCode(true);
  const struct {
    DialogKind kind;
    int after_tab;
  } cases[] = {{kProfileEditor, 1010}, {kLogin, 1005}};
  for (const auto& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(static_cast<int>(c.kind)));
    int focused = 0;
    Run(c.kind, nullptr, [&](Probe& d) {
      if (c.kind == kLogin) {
        // Into the code field: the click below moves the Tab order back to the address.
        d.Key(bui::VK_TAB);
        d.Key(bui::VK_TAB);
        EXPECT_EQ(bui::GetDlgCtrlID(bui::GetFocus()), 1004);
      }
      // A press and release at (5, 5) inside the address control; the next Tab goes to the control
      // after the address, 1010 in the editor and 1005 in the login, whichever control had the
      // focus before.
      bui::SendMessage(d.Item(1006), bui::WM_LBUTTONDOWN, bui::MK_LBUTTON, bui::MAKELPARAM(5, 5));
      bui::SendMessage(d.Item(1006), bui::WM_LBUTTONUP, 0, bui::MAKELPARAM(5, 5));
      d.Key(bui::VK_TAB);
      focused = bui::GetDlgCtrlID(bui::GetFocus());
    });
    EXPECT_EQ(focused, c.after_tab);
  }
}

TEST_F(CommandsTest, LoginReadsAddressUserAndCode) {
  for (bool code_shown : {true, false}) {
    SCOPED_TRACE(code_shown);
    NeedsLoginCode(code_shown);
    std::wstring ip, user, code;
    uint32_t address = 0;
    const Outcome got = Run(kLogin, nullptr, [&](Probe& d) {
      bui::SendMessage(d.Item(1006), bui::IPM_SETADDRESS, 0, bui::MAKEIPADDRESS(10, 1, 2, 3));
      bui::SetWindowText(d.Item(1005), L"bob");
      bui::SetWindowText(d.Item(1004), L"123456");
      d.Key(bui::VK_RETURN);
      const LoginResult& typed = d.Login()->Result();
      ip = typed.addressText;
      user = typed.userName;
      code = typed.loginCode;
      address = typed.address;
    });
    EXPECT_EQ(got.modal, bui::IDOK);
    EXPECT_EQ(ip, L"10.1.2.3");
    EXPECT_EQ(address, 0x0302010Au);
    EXPECT_EQ(user, L"bob");
    EXPECT_EQ(code, code_shown ? L"1234" : L"3170");
  }
}

// The typed address replaces the requested one, and the profile gets the name empty, the typed
// network and user, the code "3170" and an empty key.
TEST_F(CommandsTest, QuickConnectReadsItsFieldsWithTheBuiltInCode) {
  ConnectionProfile quick;
  const Outcome got = Run(
      kQuickConnect, [](Probe& d) { d.Quick()->SetRequest({.address = 0x0100A8C0}); },
      [&](Probe& d) {
        bui::SendMessage(d.Item(1006), bui::IPM_SETADDRESS, 0, bui::MAKEIPADDRESS(192, 168, 0, 9));
        bui::SetWindowText(d.Item(1005), L"Net");
        bui::SetWindowText(d.Item(1010), L"eve");
        d.DispatchCommand(10254);
        quick = d.Quick()->Result().profile;
      });
  EXPECT_EQ(got.modal, bui::IDOK);
  EXPECT_EQ(quick, (ConnectionProfile{L"", L"Net", L"192.168.0.9", L"eve", L"3170", L""}));
}

TEST_F(CommandsTest, CompareVersionComparesNumbers) {
  struct Case {
    const wchar_t* text;
    uint16_t mine[4];
    int want;
  } const cases[] = {
      {L"v1.2.3.4", {1, 2, 3, 4}, 0},    {L" v1.2.3.4", {1, 2, 3, 4}, 0},
      {L"v1.10.0.0", {1, 9, 9, 9}, 1},   {L"v1.9.9.9", {1, 10, 0, 0}, -1},
      {L"v2.0.0.0", {1, 99, 99, 99}, 1}, {L"v1.2.3.5", {1, 2, 3, 4}, 1},
      {L"v1.2", {1, 2, 0, 0}, 0},        {L"", {1, 2, 3, 4}, -1},
      {L"v1.2.3.3", {1, 2, 3, 4}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::WideToUtf8(c.text));
    const uint16_t(&mine)[4] = c.mine;
    EXPECT_EQ(UpdateOffer::CompareVersion(c.text, mine), c.want);
  }
  for (const auto& [text, want] :
       {std::pair{L"v1.0.0.1", bui::IDOK}, {L"v1.0.0.0", bui::IDCANCEL}}) {
    const Outcome got = Run(
        kSoftwareUpdate, [&](Probe& d) { d.Update()->SetRequest({.offeredVersion = text}); },
        [](Probe& d) { d.DispatchCommand(10365); });
    EXPECT_EQ(got.modal, want);
  }
}

// A trailing ';' adds no empty prefix, a leading ';' keeps the whole text as one prefix, and empty
// text gives none, which SetNameFilter reports as -1 rather than 0.
TEST_F(CommandsTest, NameFilterSplitsAtSemicolons) {
  struct Case {
    const wchar_t* text;
    std::vector<std::wstring> prefixes;
  } const cases[] = {
      {L"a;b;", {L"a", L"b"}},
      {L"a;b", {L"a", L"b"}},
      {L";a", {L";a"}},
      {L"TV-", {L"TV-"}},
      {L"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(base::WideToUtf8(c.text));
    EXPECT_EQ(AccessPointList::SplitNameFilter(c.text), c.prefixes);
    Probe d(kAccessPointList, {.host = &host_});
    EXPECT_EQ(d.Networks()->SetNameFilter(c.text),
              c.prefixes.empty() ? -1 : static_cast<int>(c.prefixes.size()));
  }
}

// ShownNetworks returns indexes into the scan. The nameless row 3 and the excluded "home" row 6
// never show. Prefixes are case-sensitive, so "Alpha-upper" is not matched by "a". A filter with
// no prefixes shows the same rows as no filter.
TEST_F(CommandsTest, FiltersPickTheShownNetworks) {
  const std::vector<AccessPoint> scan = Networks({{"alpha", 90, 1},
                                                  {"beta", 50, 0},
                                                  {"ab-both", 70, 1},
                                                  {"", 99, 0},
                                                  {"Alpha-upper", 30, 0},
                                                  {";a-net", 10, 1},
                                                  {"home", 65, 1},
                                                  {"bravo", 45, 0}});
  struct Case {
    const char* name;
    const wchar_t* filter;
    bool filtered;
    std::vector<size_t> shown;
  } const cases[] = {
      // "ab-both" matches both prefixes and shows once; the nameless network never shows.
      {"two prefixes", L"a;b;", true, {0, 1, 2, 7}},
      {"a leading semicolon is one prefix", L";a", true, {5}},
      {"no prefixes: no filter, as unfiltered", L"", true, {0, 1, 2, 4, 5, 7}},
      {"unfiltered leaves out the excluded network", L"a;b;", false, {0, 1, 2, 4, 5, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(AccessPointList::ShownNetworks(scan, AccessPointList::SplitNameFilter(c.filter),
                                             c.filtered, "home"),
              c.shown);
  }
  // The access-point list fills filtered when it opens.
  std::vector<std::wstring> rows;
  // A request with a name filter is applied as the list opens: the rows match the "two prefixes"
  // case, in scan order.
  Run(
      kAccessPointList,
      [&](Probe& d) { d.Networks()->SetRequest({.scanned = scan, .nameFilter = L"a;b;"}); },
      [&](Probe& d) { rows = d.Rows(); });
  EXPECT_EQ(rows, (std::vector<std::wstring>{L"alpha", L"beta", L"ab-both", L"bravo"}));
}

// Quality falls into bands of 20: up to 20 is image 0, 21 is 1, 41 is 2, 61 is 3, 81 and above 4.
// Secured adds 5, so quality 100 secured gives 9 and 10 secured gives 5.
TEST_F(CommandsTest, SignalImagesByQualityAndLock) {
  const std::tuple<int, int, int> cases[] = {{0, 0, 0},  {20, 0, 0}, {21, 0, 1},  {41, 0, 2},
                                             {61, 0, 3}, {81, 0, 4}, {100, 1, 9}, {10, 1, 5}};
  for (const auto& [quality, secured, image] : cases)
    EXPECT_EQ(AccessPointList::SignalImage(quality, secured), image) << quality << " " << secured;
}

TEST_F(CommandsTest, ReceiverColumnsSortStablyNumericallyAndAscendingFirst) {
  std::vector<std::vector<std::wstring>> seen;
  Run(
      kReceiverList,
      [](Probe& d) {
        d.Receivers()->SetRequest({{{L"Room", "10.0.0.10"},
                                    {L"Hall", "10.0.0.2"},
                                    {L"Room", "10.0.0.1"},
                                    {L"Attic", "9.0.0.200"}}});
      },
      [&](Probe& d) {
        d.ClickColumn(0);  // addresses ascending
        seen.push_back(d.Rows(0));
        d.ClickColumn(0);  // descending
        seen.push_back(d.Rows(0));
        d.ClickColumn(1);  // names ascending: the two "Room" keep their order
        seen.push_back(d.Rows(0));
        d.ClickColumn(1);  // descending: still in their order
        seen.push_back(d.Rows(0));
        seen.push_back(d.Rows(1));
      });
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[0],
            (std::vector<std::wstring>{L"9.0.0.200", L"10.0.0.1", L"10.0.0.2", L"10.0.0.10"}));
  EXPECT_EQ(seen[1],
            (std::vector<std::wstring>{L"10.0.0.10", L"10.0.0.2", L"10.0.0.1", L"9.0.0.200"}));
  EXPECT_EQ(seen[2],
            (std::vector<std::wstring>{L"9.0.0.200", L"10.0.0.2", L"10.0.0.10", L"10.0.0.1"}));
  EXPECT_EQ(seen[3],
            (std::vector<std::wstring>{L"10.0.0.10", L"10.0.0.1", L"10.0.0.2", L"9.0.0.200"}));
  EXPECT_EQ(seen[4], (std::vector<std::wstring>{L"Room", L"Room", L"Hall", L"Attic"}));
}

// Names compare without case, so "Alpha" (quality 20) and "alpha" (30) are equal and keep their
// scan order both ways. The qualities show that Shown() moves with the rows.
TEST_F(CommandsTest, NetworkNamesSortWithoutCaseAndStably) {
  std::vector<std::vector<std::wstring>> seen;
  std::vector<int> qualities;
  Run(
      kAccessPointChoice,
      [&](Probe& d) {
        d.Networks()->SetRequest(
            {.scanned = Networks(
                 {{"beta", 10, 0}, {"Alpha", 20, 0}, {"alpha", 30, 0}, {"Gamma", 40, 0}})});
      },
      [&](Probe& d) {
        d.ClickColumn(0);
        seen.push_back(d.Rows());
        for (const AccessPoint& ap : d.Networks()->Shown()) qualities.push_back(ap.quality);
        d.ClickColumn(0);
        seen.push_back(d.Rows());
        d.ClickColumn(1);  // no such column in this kind
        seen.push_back(d.Rows());
      });
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], (std::vector<std::wstring>{L"Alpha", L"alpha", L"beta", L"Gamma"}));
  EXPECT_EQ(qualities, (std::vector<int>{20, 30, 10, 40}));
  EXPECT_EQ(seen[1], (std::vector<std::wstring>{L"Gamma", L"beta", L"Alpha", L"alpha"}));
  EXPECT_EQ(seen[2], seen[1]);
}

// Refresh 10223 asks the host, whose on_query hook runs inside that query: there a second refresh
// returns -1 and Connect does not end the dialog. The querying flag keeps the hook from acting a
// second time. Afterwards the rows are the host's receivers and the host saw one query.
TEST_F(CommandsTest, ReceiverRefreshAsksAgainAndFillsTheList) {
  host_.receivers = {{L"New", "10.0.0.77"}};
  std::vector<std::wstring> rows;
  Run(
      kReceiverList,
      [](Probe& d) {
        d.Receivers()->SetRequest({{{L"Old", "10.0.0.1"}}});
      },
      [&](Probe& d) {
        // While the rows are refilled, neither another refresh nor a Connect is taken.
        bool querying = false;
        host_.on_query = [&] {
          if (querying) return;  // a refresh taken meanwhile: counted in the requests
          querying = true;
          EXPECT_EQ(d.DispatchCommand(10223), -1);
          d.DispatchCommand(10020);
          EXPECT_FALSE(d.ended);
        };
        EXPECT_EQ(d.DispatchCommand(10223), 0);
        host_.on_query = nullptr;
        rows = d.Rows(1);
      });
  EXPECT_EQ(rows, std::vector<std::wstring>{L"New"});
  EXPECT_EQ(host_.requests, std::vector<std::string>{"query receivers"});
}

// A Wi-Fi library held on a latch: the scan ends only when the test lets it.
struct HeldScan {
  base::Event release{base::Event::Mode::kManualReset};
  std::atomic<int> calls{0};
  std::vector<AccessPoint> result;
  AccessPointLister Lister() {
    return [this] {
      ++calls;
      release.Wait(base::kInfinite);
      return result;
    };
  }
};

// The marker, posted before the scan, is served inside the scan's wait and advances the clock by
// 50, which fires timer 4242. Its handler tries a second refresh, which starts nothing, and
// releases the scan. The rows are then the scan without the excluded "home".
TEST_F(CommandsTest, ScanServesMessagesWhileItWaitsAndIgnoresASecondRefresh) {
  HeldScan held;
  held.result = Networks({{"one", 90, 1}, {"home", 60, 0}, {"two", 20, 0}});
  constexpr bui::UINT kMarker = bui::WM_APP + 90;
  std::vector<std::wstring> rows;
  bool timer_served = false, marker_served = false;
  DialogSetup held_scan = TestSetup();
  held_scan.listAccessPoints = held.Lister();
  RunWith(
      std::move(held_scan), kAccessPointList,
      [&](Probe& d) {
        // A stale network before the rescan, which the rescan's list replaces.
        d.Networks()->SetRequest({.scanned = Networks({{"stale", 1, 0}}), .excluded = "home"});
      },
      [&](Probe& d) {
        d.on_timer = [&](bui::UINT_PTR id) {
          if (id != 4242) return;
          timer_served = true;
          d.KillTimer(4242);
          // A second Refresh during the scan starts nothing.
          d.DispatchCommand(10258);
          held.release.Set();
        };
        // Fires only when the test clock passes 50, which the marker arranges.
        d.SetTimer(4242, 50);
        // The marker posted before the scan is served inside its wait; it moves the clock past
        // the timer, whose handler lets the scan end.
        EXPECT_EQ(d.Rows(), std::vector<std::wstring>{L"stale"});
        bui::PostMessage(d.m_hWnd, kMarker, 0, 0);
        d.marker = [&] {
          marker_served = true;
          clock_->Advance(50);
        };
        // Returns 0 only after the held scan was released.
        EXPECT_EQ(d.DispatchCommand(10258), 0);
        rows = d.Rows();
        EXPECT_FALSE(AccessPointList::IsScanRunning());
      });
  EXPECT_TRUE(marker_served);
  EXPECT_TRUE(timer_served);
  EXPECT_EQ(held.calls, 1);
  EXPECT_EQ(rows, (std::vector<std::wstring>{L"one", L"two"}));
}

// The marker, served inside the scan's wait, closes the dialog with 10260. The wait then returns
// with no rows and nothing scanned, while the scan thread still runs because the lister is held.
TEST_F(CommandsTest, ClosingDuringTheScanDropsItsLateResult) {
  HeldScan held;
  held.result = Networks({{"late", 90, 1}});
  std::vector<std::wstring> rows{L"<unread>"};
  std::vector<AccessPoint> scanned_after;
  bool scanning_after_close = false;
  DialogSetup held_scan = TestSetup();
  held_scan.listAccessPoints = held.Lister();
  const Outcome got = RunWith(std::move(held_scan), kAccessPointChoice, nullptr, [&](Probe& d) {
    d.marker = [&] { d.DispatchCommand(10260); };  // close
    bui::PostMessage(d.m_hWnd, bui::WM_APP + 90, 0, 0);
    d.DispatchCommand(10258);
    rows = d.Rows();
    scanned_after = d.Networks()->Scanned();
    scanning_after_close = AccessPointList::IsScanRunning();
    // The Wi-Fi library ends on its own time-out later.
    held.release.Set();
  });
  EXPECT_EQ(got.modal, bui::IDCANCEL);
  EXPECT_EQ(got.result, DialogAnswer::kClose);
  EXPECT_TRUE(rows.empty());
  EXPECT_TRUE(scanned_after.empty());
  EXPECT_TRUE(scanning_after_close) << "the thread still runs until the dialog joins it";
  EXPECT_FALSE(AccessPointList::IsScanRunning()) << "joined when the dialog went";
}

// The host's settings and stored key feed the kFromConnection mode. An empty network shows as
// "<<Existing Network>>", the code "3170" shows as "****", and an address missing or unparsable
// shows as 0.0.0.0. kFromConnection takes the device name, the SelectAPName entry, the request's
// address and user.
TEST_F(CommandsTest, ProfileEditorShowsEachMode) {
  host_.wifi_settings = {{"isKVZCFlag", "1"}, {"oldAPName", "wlan0"}, {"SelectAPName", "TV-AP"}};
  host_.stored_key = "stored-key";
  ON_CALL(client_, DeviceName8()).WillByDefault(::testing::Return("Lobby"));
  ON_CALL(client_, LoginCode8()).WillByDefault(::testing::Return("3170"));
  struct Case {
    const char* name;
    ProfileEditMode mode;
    ConnectionProfile current;
    std::vector<std::wstring> fields;  // 1011, 1005, 1006, 1010, 1004
  } const cases[] = {
      {"new from the connection",
       ProfileEditMode::kFromConnection,
       {},
       {L"Lobby", L"TV-AP", L"192.168.1.9", L"carol", L"****"}},
      {"edit",
       ProfileEditMode::kEdit,
       {L"Room", L"Net", L"10.0.0.4", L"dave", L"4711", L"k"},
       {L"Room", L"Net", L"10.0.0.4", L"dave", L"4711"}},
      {"edit with the built-in code",
       ProfileEditMode::kEdit,
       {L"Room", L"", L"10.0.0.4", L"", L"3170", L""},
       {L"Room", L"<<Existing Network>>", L"10.0.0.4", L"", L"****"}},
      {"edit without an address",
       ProfileEditMode::kEdit,
       {L"Room", L"", L"", L"", L"", L""},
       {L"Room", L"<<Existing Network>>", L"0.0.0.0", L"", L""}},
      {"edit with no address",
       ProfileEditMode::kEdit,
       {L"Room", L"", L"not an address", L"", L"", L""},
       {L"Room", L"<<Existing Network>>", L"0.0.0.0", L"", L""}},
      {"new and empty",
       ProfileEditMode::kEmpty,
       {},
       {L"", L"<<Existing Network>>", L"0.0.0.0", L"", L""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::wstring> fields;
    std::wstring key;
    Run(
        kProfileEditor,
        [&](Probe& d) {
          Editor(d).SetRequest(
              {.mode = c.mode, .current = c.current, .address = 0x0901A8C0, .userName = L"carol"});
        },
        [&](Probe& d) {
          for (int id : {1011, 1005}) fields.push_back(bui::GetWindowText(d.Item(id)));
          bui::DWORD a = 0;
          bui::SendMessage(d.Item(1006), bui::IPM_GETADDRESS, 0, reinterpret_cast<bui::LPARAM>(&a));
          wchar_t text[16];
          // IPM_GETADDRESS gives the first octet in the top byte, hence the shifts from 24 down.
          std::swprintf(text, 16, L"%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF,
                        a & 0xFF);
          fields.push_back(text);
          for (int id : {1010, 1004}) fields.push_back(bui::GetWindowText(d.Item(id)));
          key = Editor(d).Result().current.WPAKey;
        });
    EXPECT_EQ(fields, c.fields);
    // Only kFromConnection takes the key the host stored; the other modes keep the profile's own
    // key.
    EXPECT_EQ(key, c.mode == ProfileEditMode::kFromConnection ? L"stored-key" : c.current.WPAKey);
  }
}

// kEmpty appends the saved fields; kEdit replaces the edited index. Fields not retyped keep what
// the edited profile had, so index 0 keeps code "1111" and key "ka". The "<<Existing Network>>"
// shown by kEmpty is saved as an empty network.
TEST_F(CommandsTest, ProfileEditorSaveStoresItsFieldsIntoTheList) {
  const std::vector<ConnectionProfile> list = {{L"A", L"", L"10.0.0.1", L"", L"1111", L"ka"},
                                               {L"B", L"nb", L"10.0.0.2", L"ub", L"", L""}};
  struct Case {
    ProfileEditMode mode;
    int index;
    std::vector<ConnectionProfile> want;
  } const cases[] = {
      {ProfileEditMode::kEmpty,
       0,
       {list[0], list[1], {L"New", L"", L"10.9.8.7", L"zed", L"", L""}}},
      {ProfileEditMode::kEdit, 1, {list[0], {L"New", L"nb", L"10.9.8.7", L"zed", L"", L""}}},
      {ProfileEditMode::kEdit, 0, {{L"New", L"", L"10.9.8.7", L"zed", L"1111", L"ka"}, list[1]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + " " + std::to_string(c.index));
    std::vector<ConnectionProfile> got;
    const Outcome o = Run(
        kProfileEditor,
        [&](Probe& d) {
          // current is set only for edits, so kEmpty starts from blank fields.
          ProfileEditorRequest request{.mode = c.mode, .list = list, .editedIndex = c.index};
          if (c.mode == ProfileEditMode::kEdit)
            request.current = list[static_cast<size_t>(c.index)];
          Editor(d).SetRequest(std::move(request));
        },
        [&](Probe& d) {
          bui::SetWindowText(d.Item(1011), L"New");
          bui::SendMessage(d.Item(1006), bui::IPM_SETADDRESS, 0, bui::MAKEIPADDRESS(10, 9, 8, 7));
          bui::SetWindowText(d.Item(1010), L"zed");
          d.DispatchCommand(10254);
          got = Editor(d).Result().list;
        });
    EXPECT_EQ(o.modal, bui::IDOK);
    EXPECT_EQ(got, c.want);
  }
}

// Save with a blank name or a field longer than a profile keeps: a warning, the editor stays
// open with the fields as typed and the list is untouched; a good name then saves.
TEST_F(CommandsTest, ProfileEditorRefusesABlankNameAndAnOverlongField) {
  const std::vector<ConnectionProfile> list = {{L"A", L"", L"10.0.0.1"}};
  const std::wstring long_user(64, L'u');
  struct Step {
    std::wstring name, user, message;
  } const steps[] = {
      {L"", L"zed", L"Please enter a profile name."},
      {L" \t ", L"zed", L"Please enter a profile name."},
      {std::wstring(64, L'n'), L"zed",
       L"Profile is too long: a profile keeps at most 63 characters."},
      {L"Room", long_user, L"User Name is too long: a profile keeps at most 63 characters."},
  };
  std::vector<std::wstring> messages, kept;
  std::vector<ConnectionProfile> after_refusals, got;
  std::vector<DialogKind> nested;
  const Outcome o = Run(
      kProfileEditor,
      [&](Probe& d) { Editor(d).SetRequest({.mode = ProfileEditMode::kEmpty, .list = list}); },
      [&](Probe& d) {
        d.nested = [&](CKVCommonDlg& n) { messages.push_back(MessageText(n)); };
        // Each step's save opens a message popup, so each step arms one ExpectNested; the name
        // field keeps its text after the refusal.
        for (const Step& s : steps) {
          bui::SetWindowText(d.Item(1011), s.name);
          bui::SetWindowText(d.Item(1010), s.user);
          d.ExpectNested();
          d.DispatchCommand(10254);
          EXPECT_FALSE(d.ended);
          kept.push_back(bui::GetWindowText(d.Item(1011)));
        }
        after_refusals = Editor(d).Result().list;
        // Sixty-three characters is accepted for both name and user; the new profile is appended
        // after the one in the list.
        bui::SetWindowText(d.Item(1011), std::wstring(63, L'n'));
        bui::SetWindowText(d.Item(1010), std::wstring(63, L'u'));
        d.DispatchCommand(10254);
        got = Editor(d).Result().list;
        nested = d.nested_kinds;
      });
  ASSERT_EQ(messages.size(), std::size(steps));
  for (size_t i = 0; i < std::size(steps); ++i) {
    EXPECT_EQ(messages[i], steps[i].message) << i;
    EXPECT_EQ(kept[i], steps[i].name) << i;
  }
  EXPECT_EQ(nested, std::vector<DialogKind>(std::size(steps), kMessage));
  EXPECT_EQ(after_refusals, list);
  EXPECT_EQ(o.modal, bui::IDOK);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].ProfileName, std::wstring(63, L'n'));
  EXPECT_EQ(got[1].UserName, std::wstring(63, L'u'));
}

// 10269 adds through a nested kEmpty editor, 10271 edits the selected row, and 10270 removes the
// selected row without a nested dialog.
TEST_F(CommandsTest, ProfileListAddsEditsAndRemovesThroughNestedEditors) {
  ASSERT_TRUE(ProfileStore(store_file_).Save({{L"A", L"", L"10.0.0.1"}, {L"B", L"", L"10.0.0.2"}}));
  std::vector<std::vector<std::wstring>> rows;
  std::vector<DialogKind> nested;
  Run(kProfileList, nullptr, [&](Probe& d) {
    rows.push_back(d.Rows());
    // Add: the nested editor (new and empty) saves a new entry.
    d.nested = [](CKVCommonDlg& n) {
      EXPECT_EQ(Editor(n).Mode(), ProfileEditMode::kEmpty);
      bui::SetWindowText(n.Item(1011), L"C");
      Editor(n).SaveFields();
    };
    d.ExpectNested();
    d.DispatchCommand(10269);
    rows.push_back(d.Rows());
    // Edit row 0, cancelled: nothing changes.
    d.nested = [](CKVCommonDlg& n) {
      EXPECT_EQ(Editor(n).Mode(), ProfileEditMode::kEdit);
      EXPECT_EQ(bui::GetWindowText(n.Item(1011)), L"A");
      bui::SetWindowText(n.Item(1011), L"lost");
      Editor(n).SaveFields();
    };
    // The editor saved "lost", but ending it with IDCANCEL leaves the list as it was.
    d.nested_result = bui::IDCANCEL;
    d.SelectRow(0);
    d.ExpectNested();
    d.DispatchCommand(10271);
    rows.push_back(d.Rows());
    // Remove row 1.
    d.SelectRow(1);
    d.DispatchCommand(10270);
    rows.push_back(d.Rows());
    nested = d.nested_kinds;
  });
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0], (std::vector<std::wstring>{L"A", L"B"}));
  EXPECT_EQ(rows[1], (std::vector<std::wstring>{L"A", L"B", L"C"}));
  EXPECT_EQ(rows[2], rows[1]);
  EXPECT_EQ(rows[3], (std::vector<std::wstring>{L"A", L"C"}));
  EXPECT_EQ(nested, (std::vector<DialogKind>{kProfileEditor, kProfileEditor}));
}

// 10272 opens the profile list nested; its removal of row 0 shows at once in the choice's rows.
// Enter on row 0 takes B, and the one profile left is in the file afterwards.
TEST_F(CommandsTest, ProfileChoiceEditsTheListAndSavesItOnOk) {
  ASSERT_TRUE(ProfileStore(store_file_).Save({{L"A", L"", L"10.0.0.1"}, {L"B", L"", L"10.0.0.2"}}));
  ConnectionProfile chosen;
  const Outcome got = Run(kProfileChoice, nullptr, [&](Probe& d) {
    // The nested list removes its first profile.
    d.nested = [](CKVCommonDlg& n) {
      EXPECT_EQ(n.Kind(), kProfileList);
      SelectRowOf(n, 0);
      n.DispatchCommand(10270);
    };
    d.ExpectNested();
    d.DispatchCommand(10272);
    EXPECT_EQ(d.Rows(), std::vector<std::wstring>{L"B"});
    d.DispatchCommand(10243);  // no row: nothing
    d.SelectRow(0);
    d.Key(bui::VK_RETURN);
    chosen = d.Profiles()->Result().chosen;
  });
  EXPECT_EQ(got.modal, bui::IDOK);
  EXPECT_EQ(got.selected, 0);
  EXPECT_EQ(chosen.ProfileName, L"B");
  EXPECT_EQ(ProfileStore(store_file_).LoadAll().size(), 1u);
}

// The list's edits go to the file as the nested list ends; a file that cannot be written is told
// (here its folder is a regular file), and an emptied list, which removes the file, is not.
TEST_F(CommandsTest, AProfileListTheFileDidNotTakeIsTold) {
  // A regular file where the profile folder would be, so a save under it fails.
  const std::filesystem::path blocker = dir_.path() / "blocker";
  std::ofstream(blocker) << "a file where the folder should be";
  struct Case {
    const char* name;
    int removed;  // of the two profiles, by the nested list
    std::vector<std::wstring> messages;
  } const cases[] = {
      {"a named profile left",
       1,
       {L"The profiles could not be saved. The profile file is left as it was."}},
      {"every profile removed", 2, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::wstring> messages;
    std::vector<DialogKind> nested;
    DialogSetup blocked = TestSetup();
    blocked.profiles = ProfileStore(blocker / "profile.ini");
    RunWith(
        std::move(blocked), kProfileChoice,
        [&](Probe& d) {
          d.Profiles()->SetRequest(
              {.list = {{{L"A", L"", L"10.0.0.1"}, {L"B", L"", L"10.0.0.2"}}}});
        },
        [&](Probe& d) {
          d.nested = [&](CKVCommonDlg& n) {
            if (n.Kind() == kProfileList) {
              for (int i = 0; i < c.removed; ++i) {
                SelectRowOf(n, 0);
                n.DispatchCommand(10270);
              }
            }
            if (n.Kind() == kMessage) messages.push_back(MessageText(n));
          };
          d.ExpectNested();
          // A second arm for the message popup that follows the nested list when the save fails.
          if (!c.messages.empty()) d.ExpectNested();
          d.DispatchCommand(10272);
          nested = d.nested_kinds;
        });
    EXPECT_EQ(messages, c.messages) << c.name;
    const std::vector<DialogKind> kinds = c.messages.empty()
                                              ? std::vector<DialogKind>{kProfileList}
                                              : std::vector<DialogKind>{kProfileList, kMessage};
    EXPECT_EQ(nested, kinds) << c.name;
  }
}

// A double click on a profile chooses it as Connect does: its six texts become the current
// profile; on no row it does nothing.
TEST_F(CommandsTest, ProfileChoiceByDoubleClickTakesTheProfile) {
  // NM_DBLCLK with no row selected leaves the dialog open and nothing chosen; on row 1 it ends
  // with IDOK and the whole profile B, key included.
  const ConnectionProfile b{L"B", L"net", L"10.0.0.2", L"bob", L"", L"key-b"};
  ASSERT_TRUE(ProfileStore(store_file_).Save({{L"A", L"", L"10.0.0.1"}, b}));
  ConnectionProfile chosen;
  bool open_after_empty = false;
  const Outcome got = Run(kProfileChoice, nullptr, [&](Probe& d) {
    bui::NMHDR hdr;
    hdr.hwndFrom = d.Item(1009);
    hdr.idFrom = 1009;
    hdr.code = bui::NM_DBLCLK;
    d.SelectRow(-1);
    d.SendMessage(bui::WM_NOTIFY, 1009, reinterpret_cast<bui::LPARAM>(&hdr));
    open_after_empty = bui::IsWindow(d.m_hWnd) && d.Profiles()->Result().chosen.ProfileName.empty();
    d.SelectRow(1);
    d.SendMessage(bui::WM_NOTIFY, 1009, reinterpret_cast<bui::LPARAM>(&hdr));
    chosen = d.Profiles()->Result().chosen;
  });
  EXPECT_TRUE(open_after_empty);
  EXPECT_EQ(got.modal, bui::IDOK);
  EXPECT_EQ(got.selected, 1);
  EXPECT_EQ(chosen, b);
}

// 10247 opens the key dialog prefilled with the key the host stored, asked for by the oldAPName
// and SelectAPName entries; confirming takes the typed key as the profile's key.
TEST_F(CommandsTest, ProfileKeyButtonPrefillsTheStoredKey) {
  host_.wifi_settings = {{"isKVZCFlag", "1"}, {"oldAPName", "wlan0"}, {"SelectAPName", "TV-AP"}};
  host_.stored_key = "from-the-pc";
  std::wstring prefilled, key;
  Run(
      kProfileEditor, [](Probe& d) { Editor(d).SetRequest({.mode = ProfileEditMode::kEmpty}); },
      [&](Probe& d) {
        // The key typed twice and confirmed.
        d.nested = [&](CKVCommonDlg& n) {
          prefilled = bui::GetWindowText(n.Item(1005));
          bui::SetWindowText(n.Item(1005), L"typed");
          bui::SetWindowText(n.Item(1010), L"typed");
          n.DispatchCommand(10248);
        };
        d.ExpectNested();
        d.DispatchCommand(10247);
        key = Editor(d).Result().current.WPAKey;
      });
  EXPECT_EQ(prefilled, L"from-the-pc");
  EXPECT_EQ(key, L"typed");
  EXPECT_EQ(host_.requests, std::vector<std::string>{"stored key wlan0 TV-AP"});
}

// A button's state is drawn over the state shown before it: once the mouse has passed over the
// close and the push buttons a few times, the dialog must look as it did (no red left behind a
// close button, no corner grown darker).
TEST_F(CommandsTest, ButtonsLookAsBeforeOnceTheMouseHasPassedOverThem) {
  // Each button is driven to state 1 and back to 0 three times; any drawing that builds up over
  // the earlier state shows as changed pixels.
  const struct {
    DialogKind kind;
    std::vector<const char*> buttons;
  } kinds[] = {{kLogin, {"LOGIN_EXIT_BUTTON", "LOGIN_OK_BUTTON", "LOGIN_CENCEL_BUTTON"}},
               {kMessage, {"MESSAGE_EXIT_BUTTON", "MESSAGE_OK_BUTTON"}},
               {kProfileList, {"PROFILE_EXIT_BUTTON", "PROFILE_EDIT_BUTTON", "PROFILE_OK_BUTTON"}}};
  // The shipped skin's pictures, whose edges have partial alpha (the test skin's frames are
  // plain colours, which hide the fault); the test skin again for the tests that follow.
  bui::skin::RegisterDefaultSkin();
  // Registers the test skin again on scope exit, also when an ASSERT returns early.
  struct TestSkinAgain {
    ~TestSkinAgain() { bui::skin::RegisterTestSkin(); }
  } test_skin_again;
  for (const auto& k : kinds) {
    Run(k.kind, nullptr, [&](Probe& d) {
      auto back = bui::GetDCSurface(d.BackBuffer());
      ASSERT_TRUE(back);
      bui::RECT rc;
      bui::GetClientRect(d.m_hWnd, &rc);
      const auto pixels = [&] {
        back->Flush();
        std::vector<uint32_t> out;
        for (int y = 0; y < rc.bottom; ++y)
          for (int x = 0; x < rc.right; ++x) out.push_back(back->PixelArgb(x, y) & 0xFFFFFF);
        return out;
      };
      const std::vector<uint32_t> before = pixels();
      for (const char* name : k.buttons) {
        SCOPED_TRACE(std::to_string(static_cast<int>(k.kind)) + " " + name);
        auto* b = dynamic_cast<CKVButton*>(d.FindChild(name));
        ASSERT_NE(b, nullptr);
        for (int pass = 0; pass < 3; ++pass) {
          b->SetState(1);
          b->SetState(0);
        }
        const std::vector<uint32_t> after = pixels();
        size_t differ = 0;
        for (size_t i = 0; i < before.size(); ++i) differ += before[i] != after[i];
        EXPECT_EQ(differ, 0u);
      }
    });
  }
}

// The counted area lies 2 pixels inside the edit's rectangle; a pixel counts as dark when its
// colour value is below 0x404040.
TEST_F(CommandsTest, PaintingKeepsTheStandardControlsInTheBackBuffer) {
  // Dark pixels (the typed text) inside the user-name edit (176, 97, 150 x 20), on the screen
  // and in the back buffer, once the whole dialog was repainted.
  int on_screen = 0, in_back = 0;
  Run(kLogin, nullptr, [&](Probe& d) {
    bui::SetWindowText(d.Item(1005), L"WWWWWWWW");
    Pump();
    bui::InvalidateRect(d.m_hWnd, nullptr, false);
    bui::UpdateWindow(d.m_hWnd);
    auto back = bui::GetDCSurface(d.BackBuffer());
    auto screen = bui::GetWindowSurface(d.m_hWnd);
    ASSERT_TRUE(back && screen);
    for (int x = 178; x < 324; ++x)
      for (int y = 99; y < 115; ++y) {
        if ((screen->PixelArgb(x, y) & 0xFFFFFF) < 0x404040) ++on_screen;
        if ((back->PixelArgb(x, y) & 0xFFFFFF) < 0x404040) ++in_back;
      }
  });
  EXPECT_GT(on_screen, 20);
  // The back buffer must hold the edit's text as the screen does, pixel for pixel in count.
  EXPECT_EQ(in_back, on_screen);
}

}  // namespace
}  // namespace beamora::sender::ui::test
