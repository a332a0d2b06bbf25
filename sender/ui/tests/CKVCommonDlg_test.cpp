// The popup dialog on the headless screen, with a recording host and a mock presentation client:
// every kind's size and place,
// the builder's captions and widths, the edits' rules, the start-up picture's timer and drags.

#include "CKVCommonDlg.h"

#include <libintl.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "KindsWithControls.h"
#include "LoginForm.h"
#include "MessageKinds.h"
#include "MockDialogClient.h"
#include "PictureKinds.h"
#include "ProfileKinds.h"
#include "ReceiverList.h"
#include "RecordingDialogHost.h"
#include "SkinTestSupport.h"
#include "UpdateOffer.h"
#include "WifiKeyEntry.h"
#include "beamora/base/Paths.h"
#include "beamora/ui/WindowStack.h"

namespace beamora::sender::ui::test {
namespace {

// Private message id above WM_APP, so it cannot clash with messages the system or the dialog
// already use; it is posted, not sent, so it waits in the queue until DoModal's loop takes it.
constexpr bui::UINT kProbe = bui::WM_APP + 77;

// Runs the probe inside the dialog's own loop once it is up, then ends it (unless told not to).
class ProbeDlg : public CKVCommonDlg {
 public:
  using CKVCommonDlg::Answer;
  using CKVCommonDlg::CKVCommonDlg;
  // Runs on the dialog's own thread, inside its modal loop, with every child already built.
  std::function<void(ProbeDlg&)> probe;
  // When false, nothing ends the dialog after the probe: the kind must end itself (the start-up
  // picture's timer) or DoModal never returns.
  bool end_after_probe = true;
  // Names of the buttons that reached the dispatcher, as UTF-8, in click order; compared whole
  // against the expected order.
  std::vector<std::string> dispatched;
  // Records the button instead of acting on it, so a click never closes the dialog or calls the
  // host.
  void OnCommandButton(CKVin& button) override {
    dispatched.push_back(base::WideToUtf8(button.m_strName));
  }

 protected:
  // The base runs first so the children exist; the message is only posted, so the probe runs after
  // initialisation has returned and the loop is pumping, and the base's result is passed through
  // unchanged.
  bool OnInitDialog() override {
    const bool r = CKVCommonDlg::OnInitDialog();
    bui::PostMessage(m_hWnd, kProbe, 0, 0);
    return r;
  }
  // Only kProbe is taken here; every other message goes to the base. Ending with IDCANCEL makes
  // DoModal return IDCANCEL for every ordinary Run.
  bui::LRESULT WindowProc(bui::UINT message, bui::WPARAM w, bui::LPARAM l) override {
    if (message == kProbe) {
      if (probe) probe(*this);
      if (end_after_probe) EndDialog(bui::IDCANCEL);
      return 0;
    }
    return CKVCommonDlg::WindowProc(message, w, l);
  }
};

using ::testing::NiceMock;
using ::testing::Return;
using enum DialogKind;

// clock_, Pump(), screen_ and owner_, used below, come from SkinTest.
class CKVCommonDlgTest : public SkinTest {
 protected:
  CKVCommonDlgTest() {
    // A receiver that asks for a typed code and has told nothing else yet.
    ON_CALL(client_, DeviceName8()).WillByDefault(Return(""));
    ON_CALL(client_, LoginCode8()).WillByDefault(Return(""));
    ON_CALL(client_, NetworkName()).WillByDefault(Return(L""));
    // With BuiltInCode false, the login kind keeps its code edit and label visible (the test with
    // true shows them hidden).
    ON_CALL(client_, BuiltInCode()).WillByDefault(Return(false));
  }
  // Opens a dialog of kind with the host and the client (and what setup says besides), lets set
  // fill it, runs probe inside it.
  intptr_t Run(DialogKind kind, const std::function<void(ProbeDlg&)>& set,
               const std::function<void(ProbeDlg&)>& probe, DialogSetup setup = {}) {
    // Host and client are always overwritten, whatever the caller put in setup; pointing
    // dialog_host_ at another host switches every later Run to it.
    setup.host = dialog_host_;
    setup.client = &client_;
    ProbeDlg dlg(kind, std::move(setup));
    // set runs before DoModal creates the window, so the requests it makes are in place before the
    // dialog builds itself.
    if (set) set(dlg);
    dlg.probe = probe;
    return dlg.DoModal();
  }
  static std::wstring Caption(ProbeDlg& d, std::string_view name) {
    CKVin* c = d.FindChild(name);
    return c ? c->m_strCaption : L"<none>";
  }
  RecordingDialogHost host_;
  // Starts at the recording host; a test may repoint it at its own host for the rest of that test.
  DialogHost* dialog_host_ = &host_;
  // NiceMock, so calls the constructor's defaults answer produce no warnings.
  NiceMock<MockDialogClient> client_;
};

// Most kinds are centred with halves rounded down: 350 x 222 gives (800 - 350) / 2 = 225 and (600
// - 222) / 2 = 189, and 365 x 145 gives 217 and 227; kSoftwareUpdate sits at 90,80 instead.
TEST_F(CKVCommonDlgTest, EveryKindOpensInItsSizeAndPlace) {
  // Screen 800 x 600.
  const struct {
    DialogKind kind;
    // children counts the dialog's own child controls, as Children() returns them.
    int x, y, w, h, children;
  } cases[] = {
      {kAccessPointList, 225, 189, 350, 222, 7},
      {kReceiverList, 225, 189, 350, 222, 7},
      {kEmpty, 217, 227, 365, 145, 0},
      {kNetworkKey, 225, 200, 350, 199, 9},
      {kAbout, 225, 200, 350, 199, 7},
      {kLogin, 225, 200, 350, 199, 9},
      {kProfileEditor, 225, 200, 350, 199, 10},
      {kBitmapQuestion, 173, 226, 453, 148, 7},
      {kQuestion, 173, 226, 453, 148, 7},
      {kMessage, 173, 226, 453, 148, 6},
      {kEmptyMessage, 173, 226, 453, 148, 0},
      {kWideMessage, 160, 211, 459, 178, 6},
      {kProfileList, 225, 200, 350, 199, 8},
      {kProfileKey, 225, 200, 350, 199, 9},
      {kProfileChoice, 225, 200, 350, 199, 6},
      {kStartupPicture, 93, 199, 614, 202, 3},
      {kQuickConnect, 225, 200, 350, 199, 8},
      {kAccessPointChoice, 225, 189, 350, 222, 7},
      {kMessageDoNotAskAgain, 173, 226, 453, 148, 5},
      {kApClientSettings, 142, 145, 515, 309, 13},
      {kSoftwareUpdate, 90, 80, 350, 199, 7},
      {kNone, 216, 167, 368, 266, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(static_cast<int>(c.kind)));
    // Without this flag a kind whose dialog never reached its loop would pass, since none of the
    // EXPECTs inside would run.
    bool probed = false;
    Run(c.kind, nullptr, [&](ProbeDlg& d) {
      probed = true;
      bui::RECT r;
      bui::GetWindowRect(d.m_hWnd, &r);
      EXPECT_EQ(r.left, c.x);
      EXPECT_EQ(r.top, c.y);
      EXPECT_EQ(r.right - r.left, c.w);
      EXPECT_EQ(r.bottom - r.top, c.h);
      EXPECT_EQ(static_cast<int>(d.Children().size()), c.children);
      // Every kind shares this title.
      EXPECT_EQ(bui::GetWindowText(d.m_hWnd), L"Beamora Sender");
    });
    EXPECT_TRUE(probed);
  }
}

// The banner takes the anchor's rectangle exactly: an anchor opened at 40,50 with size 320 x 86
// gives 40,50 to 360,136.
TEST_F(CKVCommonDlgTest, ReconnectBannerLiesOnItsAnchorRoundedAndTranslucent) {
  RecordingSkinOwner anchor;
  ASSERT_TRUE(anchor.Open(40, 50, 320, 86));
  // Translated title is offered, yet the banner keeps its English one.
  host_.translations = {{L"Auto Reconnecting", L"Automatisch verbinden"}};
  Run(
      kReconnectBanner, [&](ProbeDlg& d) { d.Banner()->SetRequest({.anchor = anchor.m_hWnd}); },
      [&](ProbeDlg& d) {
        bui::RECT r;
        bui::GetWindowRect(d.m_hWnd, &r);
        EXPECT_EQ((std::array{r.left, r.top, r.right, r.bottom}), (std::array{40, 50, 360, 136}));
        EXPECT_EQ(bui::GetWindowText(d.m_hWnd), L"Auto Reconnecting") << "found by this title";
        // The layered style is what lets the banner be drawn translucent.
        EXPECT_TRUE(bui::GetWindowLongPtr(d.m_hWnd, bui::GWL_EXSTYLE) & bui::WS_EX_LAYERED);
        // Not draggable.
        bui::RECT before = r;
        // A press, a 50,30 move with the button held, and a release: a draggable dialog would
        // follow, the banner must stay.
        d.SendMessage(bui::WM_LBUTTONDOWN, bui::MK_LBUTTON, bui::MAKELPARAM(10, 10));
        d.SendMessage(bui::WM_MOUSEMOVE, bui::MK_LBUTTON, bui::MAKELPARAM(60, 40));
        d.SendMessage(bui::WM_LBUTTONUP, 0, bui::MAKELPARAM(60, 40));
        bui::GetWindowRect(d.m_hWnd, &r);
        EXPECT_EQ(r.left, before.left);
        EXPECT_EQ(r.top, before.top);
      });
}

// A drag moves the window by the mouse's travel: a press at 100,150 and a move to 130,140 shift it
// by +30 and -10, with its width unchanged.
TEST_F(CKVCommonDlgTest, OtherKindsAreDraggedByTheirBackground) {
  for (DialogKind kind : {kReceiverList, kAbout, kStartupPicture, kApClientSettings}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Run(kind, nullptr, [&](ProbeDlg& d) {
      bui::RECT before, after;
      bui::GetWindowRect(d.m_hWnd, &before);
      d.SendMessage(bui::WM_LBUTTONDOWN, bui::MK_LBUTTON, bui::MAKELPARAM(100, 150));
      d.SendMessage(bui::WM_MOUSEMOVE, bui::MK_LBUTTON, bui::MAKELPARAM(130, 140));
      d.SendMessage(bui::WM_LBUTTONUP, 0, bui::MAKELPARAM(130, 140));
      bui::GetWindowRect(d.m_hWnd, &after);
      EXPECT_EQ(after.left - before.left, 30);
      EXPECT_EQ(after.top - before.top, -10);
      EXPECT_EQ(after.right - after.left, before.right - before.left);
    });
  }
}

TEST_F(CKVCommonDlgTest, StartupPictureEndsItselfAfterThreeSeconds) {
  ProbeDlg dlg(kStartupPicture, {.host = &host_});
  // Nothing but the dialog's own three-second timer can end it here.
  dlg.end_after_probe = false;
  dlg.probe = [&](ProbeDlg&) {
    // At 2999 ms the pump must not end the dialog; the last millisecond reaches 3000, and the loop
    // resuming after the probe takes the expired timer.
    clock_->Advance(2999);
    Pump();
    clock_->Advance(1);
  };
  EXPECT_EQ(dlg.DoModal(), bui::IDCANCEL);
  // Closed by time, not by a button, so no answer is recorded.
  EXPECT_EQ(dlg.Answer(), DialogAnswer::kNone);
}

TEST_F(CKVCommonDlgTest, WifiClientTimerDeletesTheFixedProfileOnce) {
  // WillOnce: a second read of the device name would fail the test.
  EXPECT_CALL(client_, DeviceName8()).WillOnce(Return("Lobby"));
  Run(kApClientSettings, nullptr, [&](ProbeDlg& d) {
    // A 1000 ms timer set from inside; two periods are advanced and pumped, yet only one request
    // may come of them.
    d.SetTimer(kDeleteFixProfileTimer, 1000);
    clock_->Advance(1000);
    Pump();
    clock_->Advance(1000);
    Pump();
  });
  ASSERT_EQ(host_.requests.size(), 1u);
  EXPECT_EQ(host_.requests[0], std::string("delete fix profile Lobby ") + kFixProfile);
  // Pins only the constant's length; the request text above must end with it exactly.
  EXPECT_EQ(std::string(kFixProfile).size(), 48u);
}

TEST_F(CKVCommonDlgTest, StartupPictureRunsOffTheGuiThread) {
  intptr_t result = 0;
  std::atomic<bool> done{false};
  // The dialog is run entirely on a worker thread, with its own loop there.
  std::thread worker([&] {
    ProbeDlg dlg(kStartupPicture, {.host = &host_});
    dlg.end_after_probe = false;
    dlg.probe = [&](ProbeDlg& d) {
      EXPECT_TRUE(bui::IsWindowVisible(d.m_hWnd));
      // Jumps the clock to the three-second mark, so the dialog ends itself once the probe
      // returns.
      clock_->Advance(3000);
    };
    result = dlg.DoModal();
    // Atomic, since the GUI thread polls it while the worker writes it.
    done = true;
  });
  // The GUI thread keeps serving what the dialog's thread sends its windows.
  while (!done) {
    // Without this loop a message sent to a window of this thread would wait forever, and join
    // would never return.
    Pump();
    std::this_thread::yield();
  }
  worker.join();
  EXPECT_EQ(result, bui::IDCANCEL);
}

TEST_F(CKVCommonDlgTest, CaptionsFollowTheOpenersValues) {
  auto caption = [&](DialogKind kind, std::string_view name,
                     const std::function<void(ProbeDlg&)>& set, DialogSetup setup = {}) {
    std::wstring out;
    Run(
        kind, set, [&](ProbeDlg& d) { out = Caption(d, name); }, std::move(setup));
    return out;
  };
  // Fewer than three errors leave the error-time text empty; three show it.
  auto errors = [](int count) {
    return [count](ProbeDlg& d) { d.Login()->SetRequest({.errorCount = count}); };
  };
  // Type 0 names WEP, 3 WPA, 6 WPA2, and 7 no name at all.
  auto security = [](int type) {
    return [type](ProbeDlg& d) { d.KeyEntry()->SetRequest({.securityType = type}); };
  };
  auto year = [](ProbeDlg& d) { d.About()->SetRequest({.year = 2031}); };
  EXPECT_EQ(caption(kLogin, "LOGIN_ERROR_TIME_TEXT", errors(2)), L"");
  EXPECT_EQ(caption(kLogin, "LOGIN_ERROR_TIME_TEXT", errors(3)),
            L"Please make sure you have connected to the correct remote box!");
  EXPECT_EQ(caption(kLogin, "LOGIN_NAME_TEXT", nullptr), L"User Name: ");
  const std::pair<int, const wchar_t*> securities[] = {{0, L"Please enter the WEP Key"},
                                                       {3, L"Please enter the WPA Key"},
                                                       {6, L"Please enter the WPA2 Key"},
                                                       {7, L"Please enter the  Key"}};
  for (const auto& [type, text] : securities)
    EXPECT_EQ(caption(kNetworkKey, "AP_SUBTITLE_TEXT", security(type)), text);
  EXPECT_EQ(caption(kNetworkKey, "AP_KEY_TEXT", security(6)), L"WPA2 Key:");
  const std::wstring rights = caption(kAbout, "INFO_COPYRIGHT_TEXT", year);
  EXPECT_NE(rights.find(L"2031"), std::wstring::npos) << base::WideToUtf8(rights);
  EXPECT_EQ(rights.find(L"%d"), std::wstring::npos);
  EXPECT_EQ(caption(kAbout, "INFO_PRODUCT_TEXT", nullptr, {.version = {0, 0, 2, 7}}),
            L"Beamora Sender v0.0.2.7");
  EXPECT_EQ(caption(kAbout, "INFO_PRODUCT_TEXT", nullptr), L"Beamora Sender v1.0.0.0");
  // Switches the product name; reset right after so later cases see the default again.
  host_.ralvex = true;
  EXPECT_EQ(caption(kAbout, "INFO_PRODUCT_TEXT", nullptr), L"Beamora Video Lite v1.0.0.0");
  host_.ralvex = false;
  EXPECT_EQ(caption(kMessage, "MESSAGE_TITLE_TEXT",
                    [](ProbeDlg& d) { d.Message()->SetRequest({.title = L"T"}); }),
            L"T");
  EXPECT_EQ(caption(kMessage, "MESSAGE_SUBTITLE_TEXT",
                    [](ProbeDlg& d) { d.Message()->SetRequest({.text = L"M"}); }),
            L"M");
  // Replaces the constructor's default for the rest of this test only.
  ON_CALL(client_, NetworkName()).WillByDefault(Return(L"TV-AP"));
  EXPECT_EQ(caption(kApClientSettings, "APCILENT_TV_SSID_VALUE", nullptr), L"TV-AP");
  EXPECT_EQ(caption(kSoftwareUpdate, "AUTOUPDATE_VERSION_NUMBER_TEXT",
                    [](ProbeDlg& d) { d.Update()->SetRequest({.offeredVersion = L"2.1.0"}); }),
            L"2.1.0");
  // The update popup offers a download only for a newer version; otherwise it says the
  // software is up to date and its button only closes it.
  const struct {
    const wchar_t* offered;
    const wchar_t* subtitle;
    const wchar_t* button;
  } updates[] = {
      {L"v1.2.3.5", L"This software has a new version! Would you like to update now?", L"Download"},
      {L"v1.2.3.4", L"Your software is up-to-date.", L"OK"},
      {L"v1.2.2.9", L"Your software is up-to-date.", L"OK"},
  };
  for (const auto& u : updates) {
    auto set = [&](ProbeDlg& d) { d.Update()->SetRequest({.offeredVersion = u.offered}); };
    const DialogSetup own{.version = {1, 2, 3, 4}};
    EXPECT_EQ(caption(kSoftwareUpdate, "AUTOUPDATE_SUBTITLE_TEXT", set, own), u.subtitle)
        << u.offered;
    EXPECT_EQ(caption(kSoftwareUpdate, "AUTOUPDATE_OK_BUTTON", set, own), u.button) << u.offered;
  }
  // The program's own version is the build's.
  {
    std::wstring own;
    // Without a version in setup, the dialog's version text equals what VersionText builds from
    // kSenderVersion.
    Run(kSoftwareUpdate, nullptr, [&](ProbeDlg& d) { own = d.VersionText(); });
    EXPECT_EQ(own, CKVCommonDlg::VersionText(kSenderVersion[0], kSenderVersion[1],
                                             kSenderVersion[2], kSenderVersion[3]));
  }
  // A translated format whose conversions differ from the English one is not used.
  host_.translations = {{L"Please enter the %s Key", L"Schlüssel %d eingeben"},
                        {L"%s Key:", L"%s-Schlüssel:"}};
  // The German subtitle has %d where the English has %s, so the English format is used; the key
  // label keeps %s and is used, giving "WPA-Schlüssel:".
  EXPECT_EQ(caption(kNetworkKey, "AP_SUBTITLE_TEXT", security(3)), L"Please enter the WPA Key");
  EXPECT_EQ(caption(kNetworkKey, "AP_KEY_TEXT", security(3)), L"WPA-Schlüssel:");
  // The English caption is taken from the layout table so the translation key matches it character
  // for character.
  const std::wstring english_rights = PopupLayoutTable(kAbout)[3].Caption();  // INFO_COPYRIGHT_TEXT
  host_.translations = {{english_rights, L"Rechte %s"}};
  // "%s" against the English "%d" is refused, so the German word must not appear; "Rechte %d" is
  // accepted and gives "Rechte 2031".
  EXPECT_EQ(caption(kAbout, "INFO_COPYRIGHT_TEXT", year).find(L"Rechte"), std::wstring::npos);
  host_.translations = {{english_rights, L"Rechte %d"}};
  EXPECT_EQ(caption(kAbout, "INFO_COPYRIGHT_TEXT", year), L"Rechte 2031");
}

}  // namespace
}  // namespace beamora::sender::ui::test

// gettext's count of catalogue changes: a program that switches its language raises it, so that
// no text found for the language before is used again.
extern "C" int _nl_msg_cat_cntr;

namespace beamora::sender::ui::test {
namespace {

// Translations through gettext from the tests' own catalogues (msgfmt builds them beside the test
// programs), in the language LANGUAGE names.
class CatalogueDialogHost : public RecordingDialogHost {
 public:
  // Text domain shared by the built catalogues and dgettext below.
  static constexpr char kDomain[] = "QZS";
  CatalogueDialogHost() {
    // setlocale returns storage that the next call may overwrite, so the name is copied into a
    // string before the locale is changed.
    saved_locale_ = std::setlocale(LC_MESSAGES, nullptr);
    // gettext reads LANGUAGE only outside the C locale.
    std::setlocale(LC_MESSAGES, "C.UTF-8");
    // Catalogues are looked up beside the test program; asking for UTF-8 lets Utf8ToWide convert
    // whatever dgettext returns.
    bindtextdomain(kDomain, (base::ProgramFolder() + "/sender_ui_locale").c_str());
    bind_textdomain_codeset(kDomain, "UTF-8");
  }
  // Unsets LANGUAGE and raises the counter, so no German or Dutch text cached here is reused by a
  // later test, then restores the saved locale.
  ~CatalogueDialogHost() override {
    unsetenv("LANGUAGE");
    ++_nl_msg_cat_cntr;
    std::setlocale(LC_MESSAGES, saved_locale_.c_str());
  }
  // Overwrites any LANGUAGE already set; raising the counter drops what gettext found for the
  // previous language.
  void UseLanguage(const char* language) {
    setenv("LANGUAGE", language, 1);
    ++_nl_msg_cat_cntr;
  }
  std::wstring TranslateWide(const std::wstring& english) override {
    // gettext answers an empty msgid with the catalogue's header, so an empty caption is passed
    // through unchanged.
    if (english.empty()) return english;
    // dgettext returns the English text itself when the catalogue lacks it, which is why such
    // captions stay English.
    return base::Utf8ToWide(dgettext(kDomain, base::WideToUtf8(english).c_str()));
  }

 private:
  std::string saved_locale_;
};

TEST_F(CKVCommonDlgTest, CataloguesTranslateCaptionsButNotFormatsWithOtherConversions) {
  CatalogueDialogHost catalogue;
  // Every Run in this test now translates through the catalogues.
  dialog_host_ = &catalogue;
  auto caption = [&](DialogKind kind, std::string_view name,
                     const std::function<void(ProbeDlg&)>& set) {
    std::wstring out;
    Run(kind, set, [&](ProbeDlg& d) { out = Caption(d, name); });
    return out;
  };
  auto title = [&](DialogKind kind) {
    std::wstring out;
    Run(kind, nullptr, [&](ProbeDlg& d) { out = bui::GetWindowText(d.m_hWnd); });
    return out;
  };
  // Width of the Rescan button in quick connect; an address is set so that kind shows its buttons.
  auto rescan_width = [&] {
    int width = 0;
    Run(
        kQuickConnect, [](ProbeDlg& d) { d.Quick()->SetRequest({.address = 0x0100A8C0}); },
        [&](ProbeDlg& d) { width = d.FindChild("PROFILE_CANCEL_BUTTON")->Width(); });
    return width;
  };
  auto year = [](ProbeDlg& d) { d.About()->SetRequest({.year = 2031}); };
  auto wpa2 = [](ProbeDlg& d) { d.KeyEntry()->SetRequest({.securityType = 6}); };

  catalogue.UseLanguage("de");
  // The catalogue's title is used, but the banner keeps its English title.
  EXPECT_EQ(title(kAbout), L"Beamora Sender (Deutsch)");
  EXPECT_EQ(title(kReconnectBanner), L"Auto Reconnecting")
      << "the banner is found by its English title";
  EXPECT_EQ(caption(kNetworkKey, "AP_SUBTITLE_TEXT", wpa2), L"Bitte den WPA2-Schlüssel eingeben");
  EXPECT_EQ(caption(kNetworkKey, "AP_KEY_TEXT", wpa2), L"WPA2-Schlüssel:");
  EXPECT_EQ(caption(kAbout, "INFO_COPYRIGHT_TEXT", year), L"Urheberrecht (C) 2031 Beamora.");
  EXPECT_EQ(caption(kLogin, "LOGIN_ERROR_TIME_TEXT",
                    [](ProbeDlg& d) { d.Login()->SetRequest({.errorCount = 3}); }),
            L"Bitte prüfen Sie, ob Sie mit der richtigen Box verbunden sind!");
  // The German Rescan caption has 12 characters, enough for the 112-wide strip.
  EXPECT_EQ(rescan_width(), 112) << "12 characters take the wide strip";

  catalogue.UseLanguage("nl");
  // The Dutch catalogue has no entry for this title.
  EXPECT_EQ(title(kAbout), L"Beamora Sender") << "a text the catalogue lacks stays English";
  EXPECT_EQ(caption(kNetworkKey, "AP_SUBTITLE_TEXT", wpa2), L"Please enter the WPA2 Key")
      << "the translation has %d for the English %s";
  EXPECT_EQ(caption(kNetworkKey, "AP_KEY_TEXT", wpa2), L"WPA2-sleutel:");
  EXPECT_EQ(caption(kAbout, "INFO_COPYRIGHT_TEXT", year), L"Copyright (C) 2031 Beamora.")
      << "the translation has %s for the English %d";
  // The Dutch caption, at 11 characters, stays on the 72-wide strip.
  EXPECT_EQ(rescan_width(), 72) << "11 characters keep the narrow strip";
}

TEST_F(CKVCommonDlgTest, IconSelectorPicksTheMessageIcon) {
  // Selectors 0 and 1 pick image 5161 and selector 2 picks 5160; the bitmap question follows the
  // same choice.
  for (const auto& [selector, id] : {std::pair{0, 5161}, {1, 5161}, {2, 5160}}) {
    Run(
        kMessage, [&](ProbeDlg& d) { d.Message()->SetRequest({.icon = selector}); },
        [&](ProbeDlg& d) { EXPECT_EQ(d.FindChild("MESSAGE_ICON_IMAGE")->m_nImageId, id); });
  }
  Run(
      kBitmapQuestion, [&](ProbeDlg& d) { d.Message()->SetRequest({.icon = 1}); },
      [&](ProbeDlg& d) { EXPECT_EQ(d.FindChild("MESSAGE_ICON_IMAGE")->m_nImageId, 5161); });
}

// Each button takes the width of the frame image it draws, so the widths differ by button and not
// by kind.
TEST_F(CKVCommonDlgTest, ButtonsAreAsWideAsTheFrameTheyDraw) {
  const struct {
    DialogKind kind;
    const char* name;
    int width;
  } cases[] = {
      {kProfileList, "PROFILE_ADD_BUTTON", 27},
      {kProfileList, "PROFILE_EXIT_BUTTON", 19},
      {kProfileList, "PROFILE_EDIT_BUTTON", 72},
      {kReconnectBanner, "RECONNECT_CANCEL_BUTTON", 72},
      {kProfileEditor, "PROFILE_KEY_BUTTON", 16},
      {kReceiverList, "SERVER_OK_BUTTON", 72},
      {kSoftwareUpdate, "AUTOUPDATE_OK_BUTTON", 112},
      {kAccessPointList, "AP_REFRESH_BUTTON", 27},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Run(c.kind, nullptr, [&](ProbeDlg& d) {
      CKVin* b = d.FindChild(c.name);
      // ASSERT leaves only the probe lambda; the dialog still ends through end_after_probe.
      ASSERT_NE(b, nullptr);
      bui::RECT r;
      bui::GetWindowRect(b->m_hWnd, &r);
      EXPECT_EQ(r.right - r.left, c.width);
    });
  }
}

TEST_F(CKVCommonDlgTest, LongRescanCaptionTakesTheWideStrip) {
  // "Neu scannen" has 11 characters and keeps 72; "Neu scannen!" has 12 and takes 112.
  for (const auto& [text, width] : {std::pair{L"Neu scannen", 72}, {L"Neu scannen!", 112}}) {
    host_.translations = {{L"Rescan", text}};
    Run(
        kQuickConnect, [](ProbeDlg& d) { d.Quick()->SetRequest({.address = 0x0100A8C0}); },
        [&](ProbeDlg& d) {
          // Width and m_bPng are button members, hence the cast.
          auto* b = static_cast<CKVButton*>(d.FindChild("PROFILE_CANCEL_BUTTON"));
          EXPECT_EQ(b->Width(), width);
          if (width == 112) {
            EXPECT_EQ(b->m_bPng, 1) << "the wide strip loads as PNG";
          }
        });
  }
}

// No request is set, so quick connect has no address and hides Save, while a new profile in the
// editor shows it.
TEST_F(CKVCommonDlgTest, SaveShowsForANewProfileButNotForQuickConnectWithoutAddress) {
  Run(kProfileEditor, nullptr,
      [](ProbeDlg& d) { EXPECT_EQ(d.FindChild("PROFILE_OK_BUTTON")->m_bVisible, 1); });
  Run(kQuickConnect, nullptr,
      [](ProbeDlg& d) { EXPECT_EQ(d.FindChild("PROFILE_OK_BUTTON")->m_bVisible, 0); });
}

TEST_F(CKVCommonDlgTest, EditRules) {
  // The login code: digits only, four at most.
  Run(kLogin, nullptr, [](ProbeDlg& d) {
    bui::HWND code = d.Item(1004);
    EXPECT_TRUE(bui::IsWindowVisible(code));
    // Limit 4 with ES_NUMBER: of "12a3456" the letter is refused and typing stops at four digits,
    // leaving "1234".
    EXPECT_EQ(bui::SendMessage(code, bui::EM_GETLIMITTEXT, 0, 0), 4);
    EXPECT_TRUE(bui::GetWindowLongPtr(code, bui::GWL_STYLE) & bui::ES_NUMBER);
    for (wchar_t ch : std::wstring(L"12a3456")) bui::SendMessage(code, bui::WM_CHAR, ch, 0);
    EXPECT_EQ(bui::GetWindowText(code), L"1234");
  });
  // A 15-character user name is shown whole; typing waits until it is under 12.
  const char* old_user = std::getenv("USER");
  // The user name is read from USER, so it is saved and set back after the run.
  const std::string saved = old_user ? old_user : "";
  setenv("USER", "abcdefghijklmno", 1);
  Run(kLogin, nullptr, [](ProbeDlg& d) {
    bui::HWND name = d.Item(1005);
    EXPECT_EQ(bui::GetWindowText(name), L"abcdefghijklmno");
    // A name of 15 characters is at or above the limit of 12, so the typed x is refused and the
    // text stays whole.
    bui::SendMessage(name, bui::WM_CHAR, L'x', 0);
    EXPECT_EQ(bui::GetWindowText(name), L"abcdefghijklmno");
  });
  setenv("USER", saved.c_str(), 1);
  // The built-in login code is never shown.
  ON_CALL(client_, LoginCode8()).WillByDefault(Return("3170"));
  ON_CALL(client_, DeviceName8()).WillByDefault(Return("Room 4"));
  Run(kProfileEditor, nullptr, [](ProbeDlg& d) {
    // This code shows as four stars, while the one set below appears as typed; the device name
    // fills 1011 and 1005 shows a fixed, disabled text.
    EXPECT_EQ(bui::GetWindowText(d.Item(1004)), L"****");
    EXPECT_EQ(bui::GetWindowText(d.Item(1011)), L"Room 4");
    EXPECT_EQ(bui::GetWindowText(d.Item(1005)), L"<<Existing Network>>");
    EXPECT_FALSE(bui::IsWindowEnabled(d.Item(1005)));
  });
  ON_CALL(client_, LoginCode8()).WillByDefault(Return("4711"));
  Run(kProfileEditor, nullptr,
      [](ProbeDlg& d) { EXPECT_EQ(bui::GetWindowText(d.Item(1004)), L"4711"); });
  // ';' typed into the home router SSID is refused; other characters pass.
  Run(kApClientSettings, nullptr, [](ProbeDlg& d) {
    bui::HWND ssid = d.Item(1005);
    // The ';' between a and b is dropped, so "a;b" ends as "ab".
    for (wchar_t ch : std::wstring(L"a;b")) bui::SendMessage(ssid, bui::WM_CHAR, ch, 0);
    EXPECT_EQ(bui::GetWindowText(ssid), L"ab");
    // The other edit's limit is 64.
    EXPECT_EQ(bui::SendMessage(d.Item(1010), bui::EM_GETLIMITTEXT, 0, 0), 64);
  });
}

TEST_F(CKVCommonDlgTest, NetworkKeyIsMaskedUntilUnticked) {
  Run(
      kNetworkKey, [](ProbeDlg& d) { d.KeyEntry()->SetRequest({.shownKey = L"secret"}); },
      [](ProbeDlg& d) {
        // Opens masked with '*' and the hide check ticked, while 1013 already holds the given key.
        EXPECT_EQ(bui::SendMessage(d.Item(1012), bui::EM_GETPASSWORDCHAR, 0, 0), L'*');
        EXPECT_EQ(bui::SendMessage(d.Item(10328), bui::BM_GETCHECK, 0, 0), 1);
        EXPECT_EQ(bui::GetWindowText(d.Item(1013)), L"secret");
        bui::SendMessage(d.Item(10328), bui::BM_SETCHECK, 0, 0);
        // Unticking alone changes nothing until the handler is called; afterwards both edits lose
        // their password character and style.
        d.KeyEntry()->OnHideCheck();
        for (int id : {1012, 1013}) {
          EXPECT_EQ(bui::SendMessage(d.Item(id), bui::EM_GETPASSWORDCHAR, 0, 0), 0);
          EXPECT_FALSE(bui::GetWindowLongPtr(d.Item(id), bui::GWL_STYLE) & bui::ES_PASSWORD);
        }
        EXPECT_TRUE(d.KeyEntry()->KeysEqual());
        // Only the first 124 characters compare: 124 k's followed by A or B count as equal, but a
        // difference at the 124th character (k against K) does not.
        const std::wstring base(124, L'k');
        bui::SetWindowText(d.Item(1012), base + L"A");
        bui::SetWindowText(d.Item(1013), base + L"B");
        EXPECT_TRUE(d.KeyEntry()->KeysEqual()) << "only 124 characters compare";
        bui::SetWindowText(d.Item(1013), std::wstring(123, L'k') + L"K");
        EXPECT_FALSE(d.KeyEntry()->KeysEqual());
      });
}

TEST_F(CKVCommonDlgTest, LoginWithoutCodeHidesTheCodeAndItsLabel) {
  EXPECT_CALL(client_, BuiltInCode()).WillRepeatedly(Return(true));
  Run(kLogin, nullptr, [](ProbeDlg& d) {
    // With a built-in code, the code edit and its label are both hidden.
    EXPECT_FALSE(bui::IsWindowVisible(d.Item(1004)));
    EXPECT_EQ(d.FindChild("LOGIN_LOGINCODE_TEXT")->m_bVisible, 0);
  });
}

TEST_F(CKVCommonDlgTest, WithoutAClientTheReceiverFieldsStayEmpty) {
  // A dialog is built here without Run, since Run always supplies the client.
  auto run = [&](DialogKind kind, const std::function<void(ProbeDlg&)>& probe) {
    ProbeDlg dlg(kind, {.host = &host_});
    dlg.probe = probe;
    dlg.DoModal();
  };
  run(kProfileEditor, [](ProbeDlg& d) {
    EXPECT_EQ(bui::GetWindowText(d.Item(1011)), L"");
    EXPECT_EQ(bui::GetWindowText(d.Item(1004)), L"");
  });
  // Without a client the login code stays visible.
  run(kLogin, [](ProbeDlg& d) { EXPECT_TRUE(bui::IsWindowVisible(d.Item(1004))); });
  run(kApClientSettings, [&](ProbeDlg& d) {
    EXPECT_EQ(Caption(d, "APCILENT_TV_SSID_VALUE"), L"");
    d.SetTimer(kDeleteFixProfileTimer, 1000);
    clock_->Advance(1000);
    Pump();
  });
  ASSERT_EQ(host_.requests.size(), 1u);
  // With no device name the request has an empty name between the two spaces.
  EXPECT_EQ(host_.requests[0], std::string("delete fix profile  ") + kFixProfile);
}

TEST_F(CKVCommonDlgTest, PlainMessageKeepsDoNotAskAgain) {
  Run(kMessageDoNotAskAgain, nullptr, [](ProbeDlg& d) {
    EXPECT_TRUE(bui::IsWindowVisible(d.Item(10328)));
    EXPECT_EQ(bui::GetWindowText(d.Item(10328)), L"Do not ask again");
    bui::SendMessage(d.Item(10328), bui::BM_SETCHECK, 1, 0);
    // Ticking the box and calling the handler records the choice in the result, while the key edit
    // 1012 keeps its mask.
    d.Message()->OnShowKeyCheck();
    EXPECT_TRUE(d.Message()->Result().doNotAskAgain);
    EXPECT_EQ(bui::SendMessage(d.Item(1012), bui::EM_GETPASSWORDCHAR, 0, 0), L'*')
        << "the key edits are left alone";
  });
}

TEST_F(CKVCommonDlgTest, ReceiverListAndItsRows) {
  Run(
      kReceiverList,
      [](ProbeDlg& d) {
        d.Receivers()->SetRequest({{{L"Lobby", "192.168.1.20"}, {L"Hall", "192.168.1.21"}}});
      },
      [](ProbeDlg& d) {
        bui::HWND list = d.Item(1009);
        EXPECT_EQ(bui::SendMessage(list, bui::LVM_GETITEMCOUNT, 0, 0), 2);
        // Of the two rows, the first (index 0) starts selected.
        EXPECT_EQ(bui::SendMessage(list, bui::LVM_GETNEXTITEM, static_cast<bui::WPARAM>(-1),
                                   bui::LVNI_SELECTED),
                  0);
        // The list's image list is rebuilt from the test and must then hold 10 images.
        d.BuildListImageList();
        EXPECT_EQ(bui::ImageList_GetImageCount(d.ListImages()), 10);
        // The rows are written in the dialog's font, kept for as long as the list lives.
        const auto font =
            reinterpret_cast<bui::HFONT>(bui::SendMessage(list, bui::WM_GETFONT, 0, 0));
        bui::LOGFONT face;
        ASSERT_TRUE(bui::GetObjectFont(font, &face));
        EXPECT_EQ(face.lfFaceName, L"Tahoma");
        // Face and height come back from the font the list holds, so it must still be alive after
        // the list was filled.
        EXPECT_EQ(face.lfHeight, 16);
      });
}

TEST_F(CKVCommonDlgTest, AClickAtEveryButtonsCentreReachesTheDispatcher) {
  for (DialogKind kind : KindsWithControls()) {
    // The start-up picture is skipped: it has no button.
    if (kind == kStartupPicture) continue;  // no button
    SCOPED_TRACE("kind " + std::to_string(static_cast<int>(kind)));
    Run(
        kind,
        [](ProbeDlg& d) {
          // Quick connect shows Connect only with an address.
          if (QuickConnect* quick = d.Quick()) quick->SetRequest({.address = 0x0100A8C0});
        },
        [&](ProbeDlg& d) {
          bui::RECT win;
          bui::GetWindowRect(d.m_hWnd, &win);
          std::vector<std::string> expected;
          for (const auto& c : d.Children()) {
            auto* b = dynamic_cast<CKVButton*>(c.get());
            // Only visible buttons are clicked; any other child is not a button and is passed
            // over.
            if (!b || !b->m_bVisible) continue;
            // Every button is put back to its normal state before the mouse moves over it.
            b->SetState(kStateNormal);
            bui::RECT r;
            bui::GetWindowRect(b->m_hWnd, &r);
            const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
            // Centres past the dialog's right or bottom edge cannot be reached by the screen's
            // mouse.
            if (x >= win.right || y >= win.bottom) continue;  // outside the dialog's window
            // Only a button on top at its centre can take the click.
            if (bui::WindowFromPoint(bui::POINT{x, y}) != b->m_hWnd) continue;
            // A pump after each of move, press and release, so each is handled before the next
            // arrives.
            screen_.MoveMouse(x, y);
            Pump();
            screen_.Press(x, y);
            Pump();
            screen_.Release(x, y);
            Pump();
            expected.push_back(base::WideToUtf8(b->m_strName));
          }
          // Each kind must have had at least one button clicked, so a kind cannot pass with
          // nothing reached.
          EXPECT_FALSE(expected.empty());
          EXPECT_EQ(d.dispatched, expected);
        });
  }
}

TEST_F(CKVCommonDlgTest, RepeatedOpeningsLeaveNoWindowsBehind) {
  auto descriptors = [] {
    // The directory iterator holds a descriptor of its own while counting, but it does so for both
    // counts alike.
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
  };
  const DialogKind kinds[] = {
      kAccessPointList,  kReceiverList,    kNetworkKey,     kAbout,        kLogin,
      kProfileEditor,    kBitmapQuestion,  kWideMessage,    kProfileList,  kProfileKey,
      kProfileChoice,    kReconnectBanner, kStartupPicture, kQuickConnect, kMessageDoNotAskAgain,
      kApClientSettings, kSoftwareUpdate};
  // A first pass for every kind, so images decoded once and kept are already counted before the
  // baseline.
  for (DialogKind kind : kinds)
    Run(kind, nullptr, nullptr);  // the images are decoded and kept by the first openings
  // The baseline of child windows and descriptors is taken only after that first pass.
  const size_t before = bui::GetChildWindows(owner_.m_hWnd).size();
  const auto fds = descriptors();
  // Twenty rounds of every kind must leave child windows, open dialogs and descriptors as they
  // were.
  for (int round = 0; round < 20; ++round)
    for (DialogKind kind : kinds) Run(kind, nullptr, nullptr);
  EXPECT_EQ(bui::GetChildWindows(owner_.m_hWnd).size(), before);
  EXPECT_EQ(bui::FindWindow(L"", L"Beamora Sender"), nullptr);
  EXPECT_EQ(descriptors(), fds);
}

}  // namespace
}  // namespace beamora::sender::ui::test
