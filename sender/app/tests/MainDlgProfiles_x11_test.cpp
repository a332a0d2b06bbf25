// The bar's profile commands with the real profile dialogs, answered from inside their own
// loops: "Save Profile As" fills the editor from the connection and appends what was saved to
// the profile file; "Profile Manager" lists the stored profiles and writes the edited list; a
// cancel, a refused name and an unreadable file leave the file as it was.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "CKVCommonDlg.h"
#include "DialogLine.h"
#include "MainBarX11Fixture.h"
#include "MainDlg.h"
#include "MainDlgIds.h"
#include "MenuCommands.h"
#include "ProfileStore.h"
#include "RecordingClient.h"
#include "ScriptedConnection.h"
#include "ScriptedPrompts.h"
#include "SenderSettings.h"
#include "SettingsMenu.h"
#include "StartupPicture.h"
#include "TestEnv.h"
#include "XvfbServer.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/Dialog.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/skin/Skin.h"

namespace beamora::sender {
namespace {

namespace bui = beamora::ui;
namespace fs = std::filesystem;
using beamora::sender::ui::CKVCommonDlg;
using beamora::sender::ui::ConnectionProfile;
using beamora::sender::ui::ProfileStore;
using beamora::test::ReadFileText;

constexpr bui::UINT kProbe = bui::WM_APP + 95;
constexpr bui::UINT kAnswer = bui::WM_APP + 96;

// The bar with a recording client; runs its probe once it is up, then ends. Answers are met in
// the loop of the dialog they are for: each waits until a dialog of its kind is the active one.
class ProfileMainDlg : public CKVinMainDlg {
 public:
  struct Answer {
    DialogKind kind;
    std::function<void(CKVCommonDlg&)> act;
  };
  std::function<void(ProfileMainDlg&)> probe;
  RecordingClient* client = nullptr;
  std::vector<std::string> shown;
  std::deque<Answer> answers;
  std::vector<DialogKind> answered;  // the kinds met, in turn

  ProfileMainDlg() {
    UseConnectionFactory(ScriptedConnection::WithoutSearch);
    UseStartupPictureFactory([](auto&, const std::wstring&) { return nullptr; });
    UseClientFactory([this] {
      auto c = std::make_unique<RecordingClient>();
      client = c.get();
      return c;
    });
    UsePromptsFactory([this](PromptsHost& host) {
      auto prompts = std::make_unique<ScriptedPrompts>(host);
      prompts->dialogText = [this](DialogKind kind, bui::UINT title, const std::wstring&) {
        shown.push_back(DialogLine(kind, title));
        return bui::IDOK;
      };
      return prompts;
    });
  }
  // Queues an answer for the next dialog of kind.
  void Expect(DialogKind kind, std::function<void(CKVCommonDlg&)> act) {
    answers.push_back({kind, std::move(act)});
    bui::PostMessage(m_hWnd, kAnswer, 0, 0);
  }

 protected:
  bool OnInitDialog() override {
    const bool r = CKVinMainDlg::OnInitDialog();
    bui::PostMessage(m_hWnd, kProbe, 0, 0);
    return r;
  }
  bui::LRESULT WindowProc(bui::UINT message, bui::WPARAM w, bui::LPARAM l) override {
    if (message == kProbe) {
      probe(*this);
      EXPECT_TRUE(answers.empty()) << answers.size() << " answers left, the first for kind "
                                   << static_cast<int>(answers.front().kind);
      OnOK();
      return 0;
    }
    if (message == kAnswer) {
      if (answers.empty()) return 0;
      auto* top = dynamic_cast<CKVCommonDlg*>(bui::GetActiveModalDialog());
      if (!top || top->Kind() != answers.front().kind) {
        // Not open yet: its opener runs after this message.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        bui::PostMessage(m_hWnd, kAnswer, 0, 0);
        return 0;
      }
      Answer a = std::move(answers.front());
      answers.pop_front();
      answered.push_back(a.kind);
      a.act(*top);
      return 0;
    }
    return CKVinMainDlg::WindowProc(message, w, l);
  }
};

std::vector<std::wstring> Rows(CKVCommonDlg& d) {
  std::vector<std::wstring> rows;
  const int n = static_cast<int>(bui::SendMessage(d.Item(1009), bui::LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    bui::LVITEM it;
    bui::SendMessage(d.Item(1009), bui::LVM_GETITEMTEXTW, i, reinterpret_cast<bui::LPARAM>(&it));
    rows.push_back(it.pszText);
  }
  return rows;
}

void SelectRow(CKVCommonDlg& d, int row) {
  bui::LVITEM s;
  s.mask = bui::LVIF_STATE;
  s.stateMask = bui::LVIS_SELECTED;
  s.state = bui::LVIS_SELECTED;
  bui::SendMessage(d.Item(1009), bui::LVM_SETITEMSTATE, row, reinterpret_cast<bui::LPARAM>(&s));
}

std::wstring ShownAddress(CKVCommonDlg& d) {
  bui::DWORD a = 0;
  bui::SendMessage(d.Item(1006), bui::IPM_GETADDRESS, 0, reinterpret_cast<bui::LPARAM>(&a));
  wchar_t text[16];
  std::swprintf(text, 16, L"%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
  return text;
}

class MainDlgProfilesX11Test : public MainBarX11Fixture {
 protected:
  void SetUp() override {
    MainBarX11Fixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The PC's Wi-Fi as the Wi-Fi library sees it: the receiver's network with a stored key.
    std::ofstream(fixture_) << "Hall-AP|wlan0|80|1|7|4|6|hall-key-123\n";
  }
  // Runs the bar connected to "Hall TV" at 10.1.2.3 as alice with code 1234.
  void RunBar(const std::function<void(ProfileMainDlg&)>& probe, int status = 0) {
    ProfileMainDlg dlg;
    bool probed = false;
    dlg.probe = [&](ProfileMainDlg& d) {
      probed = true;
      d.client->SetResult("GetStatus", status);
      ReceiverSelection& s = d.Connection().Selection();
      s.address = ::htonl(0x0A010203);
      s.deviceName8 = "Hall TV";
      s.loginCode8 = "1234";
      s.userName = L"alice";
      probe(d);
    };
    dlg.DoModal();
    EXPECT_TRUE(probed);
  }
  ProfileStore Store() const {
    return ProfileStore(data_.path() / "Beamora_Sender" / "profile.ini");
  }

  fs::path fixture_ = data_.path() / "wlan.txt";
  beamora::test::ScopedEnv wlan_{"BEAMORA_WLANJOIN_FIXTURE", fixture_.c_str()};
  const std::vector<ConnectionProfile> stored_ = {
      {L"Lobby", L"", L"10.0.0.7", L"bob"},
      {L"Cafe", L"Cafe-AP", L"10.0.0.8", L"", L"", L"cafe-key"}};
};

// Save Profile As on the PC switched to the receiver's network: the editor shows the
// connection, and what is saved (renamed here) goes after the stored profiles, with the
// network and its stored key and without the login code.
TEST_F(MainDlgProfilesX11Test, SaveProfileAsAppendsTheConnection) {
  ASSERT_TRUE(Store().Save(stored_));
  std::vector<std::wstring> fields;
  RunBar([&](ProfileMainDlg& d) {
    ASSERT_TRUE(d.settings());
    ASSERT_TRUE(d.settings()->WriteSetting(L"isKVZCFlag", L"1"));
    ASSERT_TRUE(d.settings()->WriteSetting(L"oldAPName", L"Home"));
    ASSERT_TRUE(d.settings()->WriteSetting(L"SelectAPName", L"Hall-AP"));
    d.Expect(DialogKind::kProfileEditor, [&](CKVCommonDlg& e) {
      for (int id : {1011, 1005}) fields.push_back(bui::GetWindowText(e.Item(id)));
      fields.push_back(ShownAddress(e));
      for (int id : {1010, 1004}) fields.push_back(bui::GetWindowText(e.Item(id)));
      bui::SetWindowText(e.Item(1011), L"Hall");
      e.DispatchCommand(10254);  // Save
    });
    EXPECT_TRUE(d.Menu().OnMenuCommand(kMenuSaveProfileAs));
    EXPECT_EQ(d.answered, std::vector<DialogKind>{DialogKind::kProfileEditor});
    EXPECT_TRUE(d.shown.empty());
  });
  EXPECT_EQ(fields,
            (std::vector<std::wstring>{L"Hall TV", L"Hall-AP", L"10.1.2.3", L"alice", L"1234"}));
  std::vector<ConnectionProfile> want = stored_;
  want.push_back({L"Hall", L"Hall-AP", L"10.1.2.3", L"alice", L"", L"hall-key-123"});
  EXPECT_EQ(Store().LoadAll(), want);
  EXPECT_EQ(ReadFileText(Store().File()).find("LoginCode"), std::string::npos);
}

// Closing the editor, or a Save with a blank name (told, the editor stays open with what was
// typed), leaves the file byte for byte; so does a bar that is not connected, which opens no
// editor at all.
TEST_F(MainDlgProfilesX11Test, CancelAndRefusedNamesWriteNothing) {
  ASSERT_TRUE(Store().Save(stored_));
  const std::string before = ReadFileText(Store().File());
  std::vector<std::wstring> messages;
  std::wstring kept;
  RunBar([&](ProfileMainDlg& d) {
    d.Expect(DialogKind::kProfileEditor,
             [](CKVCommonDlg& e) { e.DispatchCommand(10242); });  // close
    EXPECT_TRUE(d.Menu().OnMenuCommand(kMenuSaveProfileAs));

    d.Expect(DialogKind::kProfileEditor, [&](CKVCommonDlg& e) {
      bui::SetWindowText(e.Item(1011), L"   ");
      d.Expect(DialogKind::kMessage, [&](CKVCommonDlg& m) {
        messages.push_back(m.FindChild("MESSAGE_SUBTITLE_TEXT")->m_strCaption);
        m.DispatchCommand(10218);  // its OK
      });
      e.DispatchCommand(10254);
      kept = bui::GetWindowText(e.Item(1011));
      e.DispatchCommand(10242);
    });
    EXPECT_TRUE(d.Menu().OnMenuCommand(kMenuSaveProfileAs));
    EXPECT_EQ(d.answered,
              (std::vector<DialogKind>{DialogKind::kProfileEditor, DialogKind::kProfileEditor,
                                       DialogKind::kMessage}));
  });
  EXPECT_EQ(messages, std::vector<std::wstring>{L"Please enter a profile name."});
  EXPECT_EQ(kept, L"   ");
  EXPECT_EQ(ReadFileText(Store().File()), before);

  RunBar(
      [&](ProfileMainDlg& d) {
        EXPECT_FALSE(d.Menu().OnSaveProfileAs());
        EXPECT_TRUE(d.answered.empty());
      },
      QZSClient::kStatusDisconnected);
  EXPECT_EQ(ReadFileText(Store().File()), before);
}

// The manager lists the stored profiles; a removal and an addition through the nested editor
// reach the file only with OK, and a close after a removal keeps every profile.
TEST_F(MainDlgProfilesX11Test, ManagerWritesTheEditedListOnOk) {
  ASSERT_TRUE(Store().Save(stored_));
  std::vector<std::vector<std::wstring>> rows;
  RunBar([&](ProfileMainDlg& d) {
    d.Expect(DialogKind::kProfileList, [&](CKVCommonDlg& list) {
      rows.push_back(Rows(list));
      SelectRow(list, 0);
      list.DispatchCommand(10270);  // remove
      list.DispatchCommand(10242);  // close
    });
    EXPECT_TRUE(d.Menu().OnMenuCommand(kMenuManageProfile));

    d.Expect(DialogKind::kProfileList, [&](CKVCommonDlg& list) {
      rows.push_back(Rows(list));
      SelectRow(list, 0);
      list.DispatchCommand(10270);
      d.Expect(DialogKind::kProfileEditor, [](CKVCommonDlg& e) {
        bui::SetWindowText(e.Item(1011), L"Studio");
        bui::SendMessage(e.Item(1006), bui::IPM_SETADDRESS, 0, bui::MAKEIPADDRESS(10, 9, 8, 7));
        bui::SetWindowText(e.Item(1010), L"zed");
        e.DispatchCommand(10254);
      });
      list.DispatchCommand(10269);  // add
      rows.push_back(Rows(list));
      list.DispatchCommand(10248);  // OK
    });
    EXPECT_TRUE(d.Menu().OnMenuCommand(kMenuManageProfile));
    EXPECT_EQ(d.answered,
              (std::vector<DialogKind>{DialogKind::kProfileList, DialogKind::kProfileList,
                                       DialogKind::kProfileEditor}));
    EXPECT_TRUE(d.shown.empty());
  });
  EXPECT_EQ(rows, (std::vector<std::vector<std::wstring>>{
                      {L"Lobby", L"Cafe"}, {L"Lobby", L"Cafe"}, {L"Cafe", L"Studio"}}));
  EXPECT_EQ(Store().LoadAll(),
            (std::vector<ConnectionProfile>{stored_[1], {L"Studio", L"", L"10.9.8.7", L"zed"}}));
}

// A profile file that cannot be read is neither listed as empty nor replaced: both commands
// say so and open no dialog.
TEST_F(MainDlgProfilesX11Test, UnreadableFileIsToldAndKept) {
  fs::create_directories(Store().File());  // a folder where the file should be
  RunBar([&](ProfileMainDlg& d) {
    EXPECT_FALSE(d.Menu().OnSaveProfileAs());
    EXPECT_FALSE(d.Menu().OnManageProfile());
    EXPECT_TRUE(d.answered.empty());
    EXPECT_EQ(d.shown, (std::vector<std::string>{DialogLine(DialogKind::kWideMessage, 65292),
                                                 DialogLine(DialogKind::kWideMessage, 65292)}));
  });
  EXPECT_TRUE(fs::is_directory(Store().File()));
}

}  // namespace
}  // namespace beamora::sender

namespace beamora::sender {
namespace {

// The quick connect offers the first saved profile: its address and user name are in the
// fields and its Connect button is there, and Connect hands that profile back.
TEST_F(MainDlgProfilesX11Test, QuickConnectOffersTheFirstSavedProfile) {
  ASSERT_TRUE(Store().Save(stored_));
  std::vector<std::wstring> fields;
  bool connect_shown = false;
  int result = 0;
  ConnectionProfile chosen;
  RunBar([&](ProfileMainDlg& d) {
    d.Expect(DialogKind::kQuickConnect, [&](CKVCommonDlg& q) {
      fields = {bui::GetWindowText(q.Item(1005)), ShownAddress(q),
                bui::GetWindowText(q.Item(1010))};
      const auto* connect = q.FindChild("PROFILE_OK_BUTTON");
      connect_shown = connect && connect->m_bVisible;
      q.DispatchCommand(10254);
    });
    result = d.Connection().Dialogs().RunQuickConnectDialog(chosen);
  });
  EXPECT_EQ(fields, (std::vector<std::wstring>{L"<<Existing Network>>", L"10.0.0.7", L"bob"}));
  EXPECT_TRUE(connect_shown);
  EXPECT_EQ(result, bui::IDOK);
  EXPECT_EQ(chosen.ProfileName, L"Lobby");
  EXPECT_EQ(chosen.ServerIP, L"10.0.0.7");
  EXPECT_EQ(chosen.UserName, L"bob");
}

}  // namespace
}  // namespace beamora::sender
