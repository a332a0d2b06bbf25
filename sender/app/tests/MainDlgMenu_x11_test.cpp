// The settings menu's commands on the bar over a recording client: what reaches the client and
// the settings file per command, the receiver's page handed to xdg-open, and the menu itself
// opened from the bar's menu button and an entry picked with xdotool.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "ChildProgram.h"
#include "MainDlg.h"
#include "RecordingClient.h"
#include "TestEnv.h"
#include "XServer.h"
#include "XvfbServer.h"
#include "beamora/ui/BackendX11.h"
#include "beamora/ui/Controls.h"
#include "beamora/ui/MessagePump.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/skin/Skin.h"

namespace beamora::sender {
namespace {

namespace bui = beamora::ui;
namespace fs = std::filesystem;

constexpr bui::UINT kProbe = bui::WM_APP + 94;

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The bar with a recording client and recorded dialogs; runs its probe once it is up, then ends.
class MenuMainDlg : public CKVinMainDlg {
 public:
  std::function<void(MenuMainDlg&)> probe;
  RecordingClient* client = nullptr;
  std::vector<std::string> shown;
  std::vector<std::pair<int, int>> tvOffsets;  // what the screen-expand dialog applies, in turn

  int QuickConnect() override { return 0; }
  using CKVinMainDlg::OnMenuCommand;

 protected:
  void StartStartupPicture() override {}
  std::unique_ptr<QZSClient> CreateClient() override {
    auto c = std::make_unique<RecordingClient>();
    client = c.get();
    return c;
  }
  int ShowDialogText(int kind, bui::UINT title, const std::wstring&) override {
    shown.push_back("dialog " + std::to_string(kind) + " " + std::to_string(title));
    return bui::IDOK;
  }
  bool RunTvExpandDialog(int& width, int& height) override {
    shown.push_back("tv " + std::to_string(width) + " " + std::to_string(height));
    if (tvOffsets.empty()) return false;
    std::tie(width, height) = tvOffsets.front();
    tvOffsets.erase(tvOffsets.begin());
    return true;
  }
  bool OnInitDialog() override {
    const bool r = CKVinMainDlg::OnInitDialog();
    bui::PostMessage(m_hWnd, kProbe, 0, 0);
    return r;
  }
  bui::LRESULT WindowProc(bui::UINT message, bui::WPARAM w, bui::LPARAM l) override {
    if (message == kProbe) {
      probe(*this);
      OnOK();
      return 0;
    }
    return CKVinMainDlg::WindowProc(message, w, l);
  }
};

// The client calls of interest, in order.
std::vector<std::string> Calls(RecordingClient& c) {
  std::vector<std::string> out;
  for (const std::string& line : c.Calls()) {
    const std::string name = line.substr(0, line.find(' '));
    for (const char* wanted : {"StartPlayImage", "StopPlayImage", "SetJpegQuality",
                               "SetImageCoding", "SetDeOverscanOffset", "SetCursorScale"}) {
      if (name == wanted) out.push_back(line);
    }
  }
  return out;
}

class MainDlgMenuX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (xvfb_.display().empty()) GTEST_SKIP() << xvfb_.error();
    backend_ = bui::X11Backend::Open(xvfb_.display().c_str());
    ASSERT_TRUE(backend_);
    bui::SetWindowBackend(backend_.get());
    bui::InitCommonControls();
    bui::skin::RegisterDefaultSkin();
    // An xdg-open that writes down the address it was given.
    const fs::path stub = bin_.path() / "xdg-open";
    std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_.string() << "'\n";
    fs::permissions(stub, fs::perms::owner_all);
  }
  void TearDown() override {
    if (backend_) {
      bui::SetWindowBackend(nullptr);
      backend_.reset();
    }
  }
  void Settle() {
    for (int i = 0; i < 5; ++i) {
      bui::PumpAllMessages();
      backend_->Flush();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void RunBar(const std::function<void(MenuMainDlg&)>& probe,
              const std::function<void(MenuMainDlg&)>& prepare = nullptr) {
    MenuMainDlg dlg;
    if (prepare) prepare(dlg);
    bool probed = false;
    dlg.probe = [&](MenuMainDlg& d) {
      probed = true;
      Settle();
      d.client->ClearCalls();
      probe(d);
    };
    dlg.DoModal();
    EXPECT_TRUE(probed);
  }
  std::string Setting(const std::string& key) {
    const std::string text = ReadFile(data_.path() / "Beamora_Sender" / "Beamora_Sender.ini");
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "(none)";
    const size_t start = at + key.size() + 2;
    return text.substr(start, text.find_first_of("\r\n", start) - start);
  }

  beamora::test::XvfbServer xvfb_;
  std::unique_ptr<bui::X11Backend> backend_;
  beamora::test::TempDir data_;
  beamora::test::ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().c_str()};
  beamora::test::TempDir runtime_;
  beamora::test::ScopedEnv runtime_env_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
  beamora::test::ScopedEnv firewall_{"PORTWARDEN_RECORD",
                                     (data_.path() / "portwarden.txt").c_str()};
  beamora::test::TempDir bin_;
  fs::path opened_ = bin_.path() / "opened.txt";
  beamora::test::ScopedEnv path_{"PATH", bin_.path().string() + ":" + std::getenv("PATH")};
};

TEST_F(MainDlgMenuX11Test, CommandsReachTheClientAndTheSettings) {
  struct Case {
    const char* name;
    unsigned id;
    int status;    // the client's GetStatus
    int position;  // its GetPlayPosition
    std::vector<std::pair<int, int>> tv;
    std::vector<std::string> calls;
    std::vector<std::string> shown;
    std::vector<std::pair<std::string, std::string>> settings;
  };
  const Case cases[] = {
      {"best while presenting at 3",
       2019,
       1,
       3,
       {},
       {"StopPlayImage", "SetJpegQuality 85", "StartPlayImage 3"},
       {"dialog 10 65292"},
       {{"JpegQuality", "85"}}},
      {"normal while idle",
       2018,
       0,
       0,
       {},
       {"StopPlayImage", "SetJpegQuality 65"},
       {},
       {{"JpegQuality", "65"}}},
      {"an encoding while idle only writes", 2049, 0, 0, {}, {}, {}, {{"EncodingMode", "1"}}},
      {"an encoding while presenting full screen restarts",
       2048,
       1,
       0x80,
       {},
       // The start takes the capture settings afresh.
       {"StopPlayImage", "SetImageCoding 4", "SetJpegQuality 65", "SetCursorScale 2",
        "StartPlayImage 128"},
       {},
       {{"EncodingMode", "0"}}},
      {"a TV offset forces JPEG",
       2027,
       1,
       2,
       {{12, 0}},
       {"StopPlayImage", "SetDeOverscanOffset 12 0", "SetImageCoding 4", "StartPlayImage 2"},
       {"tv 0 0", "tv 12 0"},
       {{"TVExpandWidth", "12"}, {"TVExpandHeight", "0"}}},
      {"cursor size 4", 2038, 0, 0, {}, {"SetCursorScale 4"}, {}, {{"CursorSize", "4"}}},
      {"cursor size 1", 2035, 0, 0, {}, {"SetCursorScale 1"}, {}, {{"CursorSize", "1"}}},
  };
  for (const Case& c : cases) {
    RunBar([&](MenuMainDlg& d) {
      d.client->SetResult("GetStatus", c.status);
      d.client->SetResult("GetPlayPosition", c.position);
      d.tvOffsets = c.tv;
      d.shown.clear();
      EXPECT_TRUE(d.OnMenuCommand(c.id)) << c.name;
      Settle();
      EXPECT_EQ(Calls(*d.client), c.calls) << c.name;
      EXPECT_EQ(d.shown, c.shown) << c.name;
    });
    for (const auto& [key, value] : c.settings) EXPECT_EQ(Setting(key), value) << c.name;
  }
}

TEST_F(MainDlgMenuX11Test, ReceiverPagesOpenThroughXdgOpen) {
  RunBar([&](MenuMainDlg& d) {
    d.Selection().address = ::htonl(0x0A010203);  // 10.1.2.3
    EXPECT_TRUE(d.OnMenuCommand(2055));
    EXPECT_TRUE(d.OnMenuCommand(2002));
  });
  EXPECT_TRUE(beamora::test::WaitFor(
      [&] {
        return ReadFile(opened_) == "http://10.1.2.3/remote\nhttp://10.1.2.3\n" ||
               ReadFile(opened_) == "http://10.1.2.3\nhttp://10.1.2.3/remote\n";
      },
      10000))
      << ReadFile(opened_);
}

// A person's way: the menu button opens the menu, the pointer opens "Remote Cursor Size" and
// picks "1x" in its sub-menu.
TEST_F(MainDlgMenuX11Test, MenuButtonOpensTheMenuAndAPickArrives) {
  RunBar([&](MenuMainDlg& d) {
    bui::RECT r;
    bui::GetWindowRect(d.m_hWnd, &r);
    const int x = r.left + 244, y = r.top + 15;  // where the menu opens
    auto at = [](int px, int py) {
      return std::vector<std::string>{std::to_string(px), std::to_string(py)};
    };
    std::thread person([&] {
      auto run = [](std::vector<std::string> argv) {
        int status = 0;
        beamora::test::RunProgram(argv, &status);
      };
      auto pointer = [&](int px, int py) {
        std::vector<std::string> argv{"xdotool", "mousemove"};
        for (const std::string& v : at(px, py)) argv.push_back(v);
        argv.insert(argv.end(), {"click", "1"});
        run(argv);
      };
      pointer(r.left + 230, r.top + 32);  // the menu button
      run({"xdotool", "search", "--sync", "--onlyvisible", "--class", "BitmapMenu"});
      pointer(x + 103, y + 65);  // "Remote Cursor Size" (not connected: the fourth entry)
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      pointer(x + 245, y + 65);  // "1x" beside it
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (d.client->CallsOf("SetCursorScale").empty() && std::chrono::steady_clock::now() < end)
      Settle();
    person.join();
    EXPECT_EQ(d.client->CallsOf("SetCursorScale"), std::vector<std::string>{"SetCursorScale 1"});
  });
  EXPECT_EQ(Setting("CursorSize"), "1");
}

}  // namespace
}  // namespace beamora::sender
