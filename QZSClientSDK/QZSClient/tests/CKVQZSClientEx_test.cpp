// The application client's owner table: which owner hears which event by name, the pre-buffer
// notice filter, the media-stop post and the video-stop flag; and the virtual audio cable rule.

#include "CKVQZSClientEx.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "VirtualCableDevice.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/Window.h"

namespace {

namespace ui = beamora::ui;

// Stands in for the main window: it records every event name it is given, in order, reports
// whatever videoStop holds as the video-stop flag, reports 0 for both audio route flags, and hands
// out the test window so posts to it can be peeked.
class MainWindow : public MainDlgEventSink {
 public:
  void QZSClientEXDoEvent(const wchar_t* name) override { events.emplace_back(name); }
  uint8_t VideoStopFlag() const override { return videoStop; }
  uint8_t AudioRouteFlag1() const override { return 0; }
  uint8_t AudioRouteFlag2() const override { return 0; }
  ui::HWND MainWindowHandle() const override { return hwnd; }
  std::vector<std::wstring> events;
  uint8_t videoStop = 0;
  ui::HWND hwnd = nullptr;
};

// Stands in for a common dialog: it stores the client pointer next to each event name, so the test
// can check that the client passes itself with every event.
class Dialog : public CommonDlgEventSink {
 public:
  void OnClientEvent(QZSClient* client, const wchar_t* name) override {
    clients.push_back(client);
    events.emplace_back(name);
  }
  std::vector<QZSClient*> clients;
  std::vector<std::wstring> events;
};

// Raises every event the client passes on, in one order.
void RaiseAll(CKVQZSClientEx& c, uint8_t notice = 0xB6) {
  // The notice argument defaults to 0xB6, the one notice value the table cases expect to be passed
  // on; 0x12 in the table is expected to be dropped.
  c.OnStartPlayImage(0x80);
  c.OnChangeValue(nullptr, nullptr);
  c.OnDeviceNotice(notice);
  c.OnConnectClose();
  c.OnSendIBError();
  c.OnFindingTheDMRByIP();
  c.OnDlnaDisconnect();
  c.OnStopPlayImage(0x80);
}

class OwnerTableTest : public ::testing::Test {
 protected:
  // A real window is needed because the media-stop command is posted to the handle the owner
  // reports, and PostedStops reads that window's queue.
  void SetUp() override {
    ui::WNDCLASS wc;
    wc.lpszClassName = L"OwnerTableMain";
    wc.lpfnWndProc = ui::DefWindowProc;
    ASSERT_TRUE(ui::RegisterClass(wc));
    window_.hwnd =
        ui::CreateWindowEx(0, L"OwnerTableMain", L"", 0, 0, 0, 0, 0, nullptr, 0, nullptr);
    ASSERT_NE(window_.hwnd, nullptr);
  }
  void TearDown() override {
    // The client is released before its owner's window is destroyed and its class unregistered.
    client_.reset();
    ui::DestroyWindow(window_.hwnd);
    ui::UnregisterClass(L"OwnerTableMain");
  }
  // The media-stop commands posted to the main window so far.
  int PostedStops() {
    int n = 0;
    ui::MSG msg;
    // PM_REMOVE empties the queue, so each call counts only what was posted since the previous
    // call; other messages are removed too but are not counted.
    while (ui::PeekMessage(&msg, window_.hwnd, 0, 0, ui::PM_REMOVE)) {
      // The bool adds 0 or 1, and only WM_COMMAND with the media-stopped id and an lParam of 0
      // counts.
      n += msg.message == ui::WM_COMMAND && msg.wParam == kMediaStoppedCommandId && msg.lParam == 0;
    }
    return n;
  }
  MainWindow window_;
  Dialog dialog_;
  std::unique_ptr<CKVQZSClientEx> client_ = std::make_unique<CKVQZSClientEx>();
};

TEST_F(OwnerTableTest, EventsReachTheOwnerNamedByItsClass) {
  const std::vector<std::wstring> mainAll{
      L"OnStartPlayImage", L"OnChangeValue",       L"OnDeviceNotice",   L"OnConnectClose",
      L"OnSendIBError",    L"OnFindingTheDMRByIP", L"OnDlnaDisconnect", L"OnStopPlayImage"};
  // Dialogs are expected to hear five of the eight events and never OnSendIBError,
  // OnFindingTheDMRByIP or OnDlnaDisconnect.
  const std::vector<std::wstring> dialogAll{L"OnStartPlayImage", L"OnChangeValue",
                                            L"OnDeviceNotice", L"OnConnectClose",
                                            L"OnStopPlayImage"};
  // main picks which sink type is registered, so a main-window class name given with a dialog sink
  // (or the reverse) checks that the kind must match as well as the name.
  const struct {
    bool main;
    const wchar_t* className;
    uint8_t notice;
    std::vector<std::wstring> mainHears, dialogHears;
  } cases[] = {
      {true, L"CKVinMainDlg", 0xB6, mainAll, {}},
      {false, L"CKVCommonDlg", 0xB6, {}, dialogAll},
      // Other notices are dropped.
      {true,
       L"CKVinMainDlg",
       0x12,
       {L"OnStartPlayImage", L"OnChangeValue", L"OnConnectClose", L"OnSendIBError",
        L"OnFindingTheDMRByIP", L"OnDlnaDisconnect", L"OnStopPlayImage"},
       {}},
      // Unknown names, a case that differs, or a name of the other kind: nobody hears a thing.
      {true, L"CKVSomeDlg", 0xB6, {}, {}},
      {true, L"ckvinmaindlg", 0xB6, {}, {}},
      {false, L"CKVinMainDlg", 0xB6, {}, {}},
      {true, L"CKVCommonDlg", 0xB6, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.className, c.className + std::wcslen(c.className)) + " " +
                 std::to_string(c.notice));
    // A fresh client per case keeps an owner registered by an earlier case from receiving this
    // case's events.
    client_ = std::make_unique<CKVQZSClientEx>();
    window_.events.clear();
    dialog_.events.clear();
    dialog_.clients.clear();
    if (c.main) {
      client_->SetEventSink(&window_, c.className);
    } else {
      client_->SetEventSink(&dialog_, c.className);
    }
    RaiseAll(*client_, c.notice);
    EXPECT_EQ(window_.events, c.mainHears);
    EXPECT_EQ(dialog_.events, c.dialogHears);
    // Every event a dialog receives must carry this very client, not a copy or a null.
    for (QZSClient* seen : dialog_.clients) EXPECT_EQ(seen, client_.get());
  }
}

// With no owner set, every raise and a reason-2 video stop must be dropped quietly and post
// nothing.
TEST_F(OwnerTableTest, NoOwnerHearsNothingAndNothingBreaks) {
  RaiseAll(*client_);
  client_->OnStopVideo("", {2, 0, 0, 0});
  EXPECT_EQ(PostedStops(), 0);
}

TEST_F(OwnerTableTest, MediaStopIsPostedForReasonTwoUnlessTheVideoStopFlagIsSet) {
  const struct {
    uint8_t reason, flag;
    int posts;
    bool passed;
  } cases[] = {
      {2, 0, 1, true},   // posted, and passed by name too
      {0, 0, 0, true},   // ended by itself: only passed
      {2, 1, 0, false},  // the window is stopping the video itself: nothing
      {0, 3, 0, false},
  };
  client_->SetEventSink(&window_, L"CKVinMainDlg");
  for (const auto& c : cases) {
    // The trace label packs both values, e.g. reason 2 with flag 0 shows as 20.
    SCOPED_TRACE(int(c.reason) * 10 + c.flag);
    window_.events.clear();
    // Any nonzero flag suppresses both the post and the name, as the reason-0, flag-3 case shows.
    window_.videoStop = c.flag;
    // The first byte of the four-byte argument is the stop reason.
    client_->OnStopVideo("", {c.reason, 0, 0, 0});
    EXPECT_EQ(PostedStops(), c.posts);
    EXPECT_EQ(window_.events,
              c.passed ? std::vector<std::wstring>{L"OnStopVideo"} : std::vector<std::wstring>{});
  }
  // A dialog only hears the name, whatever the reason.
  client_->SetEventSink(&dialog_, L"CKVCommonDlg");
  // The dialog owner gets the name only: even reason 2 posts no command, as there is no main
  // window to post to.
  client_->OnStopVideo("", {2, 0, 0, 0});
  EXPECT_EQ(PostedStops(), 0);
  EXPECT_EQ(dialog_.events, std::vector<std::wstring>{L"OnStopVideo"});
}

TEST(VirtualCableDeviceTest, NamesAreComparedByTheirFirstCharactersOnly) {
  const struct {
    std::vector<std::string> names;
    bool xp;
    bool found;
  } cases[] = {
      {{"Built-in Audio", "Line 1 (Virtual Audio Driver)"}, false, true},
      {{"Line 1 (Virtual Audio Driver) #2"}, false, true},  // 29 characters decide
      {{"Line 1 (Virtual Audio Drive"}, false, false},      // too short
      {{"line 1 (virtual audio driver)"}, false, false},    // case counts
      {{"Virtual Cable 1"}, false, false},                  // the XP name elsewhere
      {{"Virtual Cable 1"}, true, true},
      {{"Line 1 (Virtual Audio Driver)"}, true, false},  // and the other way round
      {{}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.names.empty() ? "" : c.names.back());
    EXPECT_EQ(HasVirtualCableDeviceIn(c.names, c.xp), c.found);
  }
}

}  // namespace
