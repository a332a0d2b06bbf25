// The menu's profile commands driven through the narrow window they see, with the real popup
// dialogs on a headless screen: what each outcome of the dialogs leaves in the profile file, and
// what the user is told.

#include "SettingsAndProfiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "CKVCommonDlg.h"
#include "TestEnv.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/HeadlessScreen.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/skin/Skin.h"

namespace beamora::sender {
namespace {

namespace bui = beamora::ui;
namespace fs = std::filesystem;
using ui::CKVCommonDlg;
using ui::ConnectionProfile;
using ui::ProfileStore;

constexpr bui::UINT kAnswer = bui::WM_APP + 61;

// A popup dialog that, once up, meets the test's answer (which ends it).
class AnsweredDlg : public CKVCommonDlg {
 public:
  // Wraps the real dialog of the given kind; answer_ gets the dialog itself, so a case can press
  // its buttons or set its controls before ending it.
  AnsweredDlg(ui::DialogKind kind, ui::DialogSetup setup, std::function<void(CKVCommonDlg&)> answer)
      : CKVCommonDlg(kind, std::move(setup)), answer_(std::move(answer)) {}

 protected:
  bool OnInitDialog() override {
    const bool r = CKVCommonDlg::OnInitDialog();
    // Posting rather than calling the answer here lets the dialog finish its set-up first; the
    // answer then runs from the dialog's own message loop once it dispatches kAnswer.
    bui::PostMessage(m_hWnd, kAnswer, 0, 0);
    return r;
  }
  bui::LRESULT WindowProc(bui::UINT message, bui::WPARAM w, bui::LPARAM l) override {
    // Every other message keeps the base dialog's handling, so the answer works on a fully working
    // dialog.
    if (message != kAnswer) return CKVCommonDlg::WindowProc(message, w, l);
    answer_(*this);
    return 0;
  }

 private:
  std::function<void(CKVCommonDlg&)> answer_;
};

// The window as the profile commands see it: connected to "Hall TV" at 10.1.2.3 as alice.
class FakeWindow : public ProfileWindow {
 public:
  FakeWindow(fs::path file, bool connected, std::function<void(CKVCommonDlg&)> answer)
      : file_(std::move(file)), connected_(connected), answer_(std::move(answer)) {
    connection_.address = 0x0302010A;
    connection_.deviceName8 = "Hall TV";
    connection_.userName = L"alice";
  }
  // Records each dialog kind asked for, so a test can check which dialogs opened and in what
  // order; each dialog gets its own ProfileStore on file_, the file the test reads back.
  std::unique_ptr<CKVCommonDlg> MakeDialog(ui::DialogKind kind, ui::DialogClient* client) override {
    kinds.push_back(kind);
    return std::make_unique<AnsweredDlg>(
        kind, ui::DialogSetup{.client = client, .profiles = ProfileStore(file_)}, answer_);
  }
  const ReceiverSelection& Connection() override { return connection_; }
  bool Connected() override { return connected_; }
  // Warnings are collected rather than shown, so a test can compare their exact text.
  void Warn(const std::wstring& text) override { warnings.push_back(text); }

  std::vector<ui::DialogKind> kinds;
  std::vector<std::wstring> warnings;

 private:
  fs::path file_;
  bool connected_;
  ReceiverSelection connection_;
  std::function<void(CKVCommonDlg&)> answer_;
};

class SettingsAndProfilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The dialogs draw on the headless screen; TearDown clears the backend because screen_ is
    // destroyed with the fixture.
    bui::SetWindowBackend(&screen_);
    bui::InitCommonControls();
    bui::skin::RegisterDefaultSkin();
  }
  void TearDown() override { bui::SetWindowBackend(nullptr); }

  bui::HeadlessScreen screen_{1024, 768};
  beamora::test::TempDir dir_;
  const fs::path file_ = dir_.path() / "profile.ini";
  // One stored profile, which every case expects to find still in the file unless that case writes
  // to it.
  const std::vector<ConnectionProfile> stored_ = {{L"Lobby", L"", L"10.0.0.7", L"bob"}};
};

// The exact warning expected when the profile file cannot be read.
constexpr wchar_t kUnreadable[] = L"The profile file cannot be read. It is left as it is.";

TEST_F(SettingsAndProfilesTest, SaveConnectionAsKeepsTheFileUnlessTheEditorSaves) {
  const auto save = [](CKVCommonDlg& d) { d.DispatchCommand(10254); };
  const auto close = [](CKVCommonDlg& d) { d.DispatchCommand(10242); };
  constexpr ui::DialogKind kEditor = ui::DialogKind::kProfileEditor;
  struct Case {
    const char* name;
    bool connected;
    bool unreadable;
    std::function<void(CKVCommonDlg&)> answer;
    bool saved;
    std::vector<ui::DialogKind> kinds;
    std::vector<std::wstring> warnings;
  } const cases[] = {
      {"saved", true, false, save, true, {kEditor}, {}},
      {"closed", true, false, close, false, {kEditor}, {}},
      {"not connected", false, false, save, false, {}, {}},
      {"unreadable file", true, true, save, false, {kEditor}, {kUnreadable}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all, since the unreadable case leaves a directory where the file goes.
    fs::remove_all(file_);
    // A directory at the file's path makes the file unreadable while still existing.
    if (c.unreadable)
      fs::create_directories(file_);
    else
      ASSERT_TRUE(ProfileStore(file_).Save(stored_));
    FakeWindow window(file_, c.connected, c.answer);
    SettingsAndProfiles profiles;
    // With no connection, SaveConnectionAs opens no dialog, warns of nothing and reports false.
    EXPECT_EQ(profiles.SaveConnectionAs(window), c.saved);
    EXPECT_EQ(window.kinds, c.kinds);
    EXPECT_EQ(window.warnings, c.warnings);
    // Only the directory is checked here: LoadAll on it is not part of the expectation.
    if (c.unreadable) {
      EXPECT_TRUE(fs::is_directory(file_));
      continue;
    }
    std::vector<ConnectionProfile> want = stored_;
    // The new profile is appended after the stored one, with the connection's name, address and
    // user.
    if (c.saved) want.push_back({L"Hall TV", L"", L"10.1.2.3", L"alice"});
    EXPECT_EQ(ProfileStore(file_).LoadAll(), want);
  }
}

TEST_F(SettingsAndProfilesTest, ManageProfilesWritesTheListOnOkOnly) {
  // Builds an answer that selects row 0 (Lobby) in control 1009, removes it, then presses the
  // given button.
  const auto remove_and = [](int button) {
    return [button](CKVCommonDlg& d) {
      bui::LVITEM s;
      s.mask = bui::LVIF_STATE;
      s.stateMask = bui::LVIS_SELECTED;
      s.state = bui::LVIS_SELECTED;
      bui::SendMessage(d.Item(1009), bui::LVM_SETITEMSTATE, 0, reinterpret_cast<bui::LPARAM>(&s));
      d.DispatchCommand(10270);  // remove
      d.DispatchCommand(button);
    };
  };
  struct Case {
    const char* name;
    int button;
    bool written;
  } const cases[] = {{"OK", 10248, true}, {"closed", 10242, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cafe is the profile expected to remain after row 0 is removed.
    const std::vector<ConnectionProfile> two = {stored_[0], {L"Cafe", L"", L"10.0.0.8"}};
    ASSERT_TRUE(ProfileStore(file_).Save(two));
    FakeWindow window(file_, false, remove_and(c.button));
    SettingsAndProfiles profiles;
    EXPECT_EQ(profiles.ManageProfiles(window), c.written);
    EXPECT_EQ(window.kinds, std::vector<ui::DialogKind>{ui::DialogKind::kProfileList});
    EXPECT_TRUE(window.warnings.empty());
    // On OK only Cafe is left; on close the file still holds both profiles.
    EXPECT_EQ(ProfileStore(file_).LoadAll(),
              c.written ? std::vector<ConnectionProfile>{two[1]} : two);
  }
}

}  // namespace
}  // namespace beamora::sender
