#pragma once
// The real beamora-sender as a user runs it, beside one receiver-sim: the receiver (command port,
// image port, discovery) lives in a network namespace of the test's own, the sender in the other
// one of the pair, both on a private Xvfb. The sender's outside helpers record what they are
// asked: xdg-open and zenity are stand-ins on PATH, Fobwriter and the firmware-upgrade object
// write their records, the power hold meets a simulated logind on a private system bus. A case
// may give the sender a private sound server (pulse_), run it as a German user, or add receivers
// that only answer the discovery.
//
// The settings menu is worked the way a person does it: the bar's menu button opens it, and an
// entry is reached by a path of entry texts with the pointer or with the arrow keys. Where the
// rows are is worked out from the menu the window builds for the state the receiver gives it
// (BuildSettingsMenu over the same string table), and the popups are found on the screen; a
// check mark is read from the popup's pixels.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildProgram.h"
#include "DiscoveryResponder.h"
#include "MediaPlayer.h"
#include "NetnsPair.h"
#include "NetnsReceiver.h"
#include "PngWriter.h"
#include "PrivateBus.h"
#include "PulseServer.h"
#include "RootPicture.h"
#include "SettingsMenu.h"
#include "SimReceiverRecord.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "XorgDummy.h"
#include "XvfbServer.h"
#include "beamora/base/Text.h"
#include "beamora/dbus/Connection.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/net/Socket.h"
#include "beamora/ui/Menu.h"
#include "beamora/ui/skin/Skin.h"

namespace beamora::sender::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The receiver a case needs: its customer and mode words decide the menu bytes A to E.
struct ReceiverSetup {
  std::string vendor = "KORVA";
  std::string model = "SingleUser";
  std::optional<std::string> loginCode;  // unset: the receiver asks for the built-in code
  std::vector<uint8_t> codings{2, 4, 7};
  uint8_t menuBytes[5] = {};  // what the sender's model rules make of vendor and model
  // The receiver's Wi-Fi client side (its settings and whether it takes a configuration);
  // unset, its forward messages are echoed.
  std::optional<beamora::sim::ApClientOptions> apClient;
  // Record byte 64: '1' when the receiver takes the PC's remote input (the bar then offers its
  // streaming view).
  uint8_t remoteInput = 0;
  // The receiver plays media files the sender serves: it fetches them whole (player_) and asks
  // the sender's port back as a real one does.
  bool media = false;
};

inline ReceiverSetup PlainReceiver() { return {}; }
// "Remote Control" (byte D), no "TV Offset Compensation" (byte A).
inline ReceiverSetup RalvexReceiver() {
  ReceiverSetup r;
  r.vendor = "Ralvex";
  r.menuBytes[0] = r.menuBytes[3] = 1;
  return r;
}
// Projection source (B), advanced capture (C) and the screen encodings (E).
inline ReceiverSetup DorvanReceiver() {
  ReceiverSetup r;
  r.vendor = "Dorvan";
  r.model = "BMRSingleNoDLNA";
  r.menuBytes[1] = r.menuBytes[2] = r.menuBytes[4] = 1;
  return r;
}

// One top-level window on the screen.
struct ScreenWindow {
  std::string id;
  int x = 0, y = 0, width = 0, height = 0;
  std::string Title() const;
};

inline std::string Tool(const std::vector<std::string>& argv, int* status = nullptr) {
  int s = 0;
  std::string out = beamora::test::RunProgram(argv, &s);
  if (status) *status = s;
  return out;
}

inline std::string ScreenWindow::Title() const {
  std::string title = Tool({"xdotool", "getwindowname", id});
  if (!title.empty() && title.back() == '\n') title.pop_back();
  return title;
}

inline ScreenWindow Geometry(const std::string& id) {
  ScreenWindow w;
  w.id = id;
  const std::string out = Tool({"xdotool", "getwindowgeometry", "--shell", id});
  auto value = [&](const char* key) {
    const size_t at = out.find(std::string("\n") + key + "=");
    return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + std::strlen(key) + 2);
  };
  w.x = value("X");
  w.y = value("Y");
  w.width = value("WIDTH");
  w.height = value("HEIGHT");
  return w;
}

// The viewable windows whose class matches (a regular expression), oldest first.
inline std::vector<ScreenWindow> VisibleWindows(const std::string& classPattern) {
  std::vector<ScreenWindow> out;
  std::istringstream ids(Tool({"xdotool", "search", "--onlyvisible", "--class", classPattern}));
  for (std::string id; ids >> id;) out.push_back(Geometry(id));
  return out;
}

inline bool WaitUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = 15000ms) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The screen as xwd dumps it, as B,G,R,A pixels (a true-colour display of 32 bits a pixel).
struct RootShot {
  int width = 0, height = 0;
  std::vector<uint8_t> bgra;
  uint32_t Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return 0;
    const size_t at = (static_cast<size_t>(y) * width + x) * 4;
    return bgra[at] | bgra[at + 1] << 8 | bgra[at + 2] << 16;
  }
};

inline RootShot TakeRootShot() {
  RootShot shot;
  const std::string xwd = Tool({"xwd", "-root", "-silent"});
  auto field = [&](int n) -> uint32_t {
    const size_t at = static_cast<size_t>(n) * 4;
    if (xwd.size() < at + 4) return 0;
    return static_cast<uint32_t>(static_cast<uint8_t>(xwd[at])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(xwd[at + 1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(xwd[at + 2])) << 8 |
           static_cast<uint8_t>(xwd[at + 3]);
  };
  const uint32_t headerSize = field(0), width = field(4), height = field(5), byteOrder = field(7),
                 bitsPerPixel = field(11), bytesPerLine = field(12), colours = field(19);
  const size_t start = headerSize + static_cast<size_t>(colours) * 12;
  if (bitsPerPixel != 32 || xwd.size() < start + static_cast<size_t>(bytesPerLine) * height)
    return shot;
  shot.width = static_cast<int>(width);
  shot.height = static_cast<int>(height);
  shot.bgra.resize(static_cast<size_t>(width) * height * 4);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* p =
          reinterpret_cast<const uint8_t*>(xwd.data()) + start + y * bytesPerLine + x * 4;
      const uint32_t v =
          byteOrder == 0 ? (p[0] | p[1] << 8 | p[2] << 16) : (p[3] | p[2] << 8 | p[1] << 16);
      uint8_t* out = &shot.bgra[(static_cast<size_t>(y) * width + x) * 4];
      out[0] = v & 0xFF;
      out[1] = (v >> 8) & 0xFF;
      out[2] = (v >> 16) & 0xFF;
      out[3] = 0xFF;
    }
  return shot;
}

class RunningSenderFixture : public ::testing::Test {
 protected:
  static constexpr int kWidth = 1280, kHeight = 1024;
  static constexpr int kRow = 24, kSeparatorRow = 8;
  static constexpr int kSideBar = 20;  // the main popup's gradient bar; sub-menus have none
  // The display with a virtual output (Xorg's dummy driver; Xvfb has none): its one display.
  static constexpr int kDummyWidth = 1024, kDummyHeight = 768;

  // Before SetUp: the sender runs on an X server with a virtual output, where the extended
  // screen can be attached (root only, as the namespaces are; the case is skipped without the
  // dummy driver). The receiver's screen then has the display's size.
  void UseVirtualOutputDisplay() { virtualOutput_ = true; }

  void SetUp() override {
    BEAMORA_REQUIRE_NETNS();
    beamora::ui::skin::RegisterDefaultSkin();  // the string table the menu's texts come from
    if (virtualOutput_) {
      dummy_ = std::make_unique<beamora::test::XorgDummy>(kDummyWidth, kDummyHeight);
      if (!dummy_->ok()) GTEST_SKIP() << "Xorg with the dummy driver did not start";
      dummyDisplay_.emplace("DISPLAY", dummy_->display());
      screenWidth_ = kDummyWidth;
      screenHeight_ = kDummyHeight;
    } else {
      xvfb_ = std::make_unique<beamora::test::XvfbServer>(std::to_string(kWidth) + "x" +
                                                          std::to_string(kHeight) + "x24");
      if (!xvfb_->ok()) GTEST_SKIP() << xvfb_->error();
    }
    int width = 0, height = 0;
    std::string why;
    ASSERT_TRUE(beamora::test::PaintRootPicture(&width, &height, &why)) << why;
    ASSERT_EQ(width, screenWidth_);
    ASSERT_EQ(height, screenHeight_);
    net_ = std::make_unique<beamora::test::NetnsPair>();
    ASSERT_TRUE(net_->ok()) << net_->error();
    // Stand-ins that write down what they were asked.
    WriteStub("xdg-open",
              "printf '%s\\n' \"$1\" >> '" + (bin_.path() / "opened.txt").string() + "'\n");
    WriteStub("zenity", "cat '" + (bin_.path() / "zenity-answer.txt").string() + "'\n");
    fs::create_directories(desktop_.path());
    // logind as python3-dbusmock simulates it, on the private system bus.
    logind_ = std::make_unique<beamora::test::ChildProgram>(std::vector<std::string>{
        "/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "logind"});
    ASSERT_TRUE(WaitUntil([] { return Inhibitors().has_value(); }, 20000ms))
        << "the logind simulation did not start";
  }

  void TearDown() override {
    StopSender();
    if (net_) net_->RunIn(beamora::test::NetnsSide::kB, [&] { player_.Stop(); });
    receiverSim_.Stop();
    answers_.clear();
    logind_.reset();
    net_.reset();
    xvfb_.reset();
    dummyDisplay_.reset();
    dummy_.reset();
  }

  void WriteStub(const std::string& name, const std::string& body) {
    const fs::path stub = bin_.path() / name;
    std::ofstream(stub) << "#!/bin/sh\n" << body;
    fs::permissions(stub, fs::perms::owner_all);
  }

  // --- the receiver ---
  void StartReceiver(const ReceiverSetup& setup) {
    receiver_ = setup;
    beamora::sim::CommandReceiverOptions o =
        beamora::test::NetnsReceiver::Options(*net_, screenWidth_, screenHeight_);
    o.record.vendor = setup.vendor;
    o.record.model = setup.model;
    o.record.built_in_code = setup.loginCode ? 0 : 1;
    if (setup.loginCode) o.login_code = *setup.loginCode;
    o.caps.codings = setup.codings;
    o.ap_client = setup.apClient;
    o.record.remote_input = setup.remoteInput;
    if (setup.media) {
      net_->RunIn(beamora::test::NetnsSide::kA, [&] { o.record.media_port = FreePort(); });
      o.caps.flags1 = 0x0E;  // media progress and duration may be asked; frame buffers taken
      o.video_duration = 2000;
      const std::string sender = net_->address(beamora::test::NetnsSide::kA);
      o.test_port = [sender](uint16_t port) -> uint8_t {
        beamora::net::Socket s = beamora::net::Socket::Create(beamora::net::SocketType::kTcp);
        return s.Connect({*beamora::net::Ipv4FromText(sender), port}) == 0 ? 1 : 0;
      };
      o.on_media_request = [this](uint8_t code, const beamora::sim::Bytes& payload) {
        player_.OnRequest(code, payload);
      };
    }
    std::string why;
    ASSERT_TRUE(receiverSim_.Start(*net_, o, &why)) << why;
    sim_ = &receiverSim_.command();
    image_ = &receiverSim_.image();
  }

  // A free TCP port of the namespace the caller is in.
  static uint16_t FreePort() {
    beamora::net::Socket s = beamora::net::Socket::Create(beamora::net::SocketType::kTcp);
    s.Bind({beamora::net::kLoopbackAddress, 0});
    beamora::net::SocketAddress local;
    s.LocalAddress(&local);
    return local.port;
  }

  void StopReceiver() {
    if (net_) net_->RunIn(beamora::test::NetnsSide::kB, [&] { player_.Stop(); });
    receiverSim_.Stop();
    sim_ = nullptr;
    image_ = nullptr;
  }

  // A receiver that only answers the discovery, with name, from address on side B (the
  // discovery keeps one answer per sender address, so each has an address of its own).
  beamora::sim::DiscoveryResponder& AnswerDiscovery(const std::string& name,
                                                    const std::string& address) {
    if (address != net_->address(beamora::test::NetnsSide::kB)) {
      std::string why;
      EXPECT_TRUE(net_->IpIn(beamora::test::NetnsSide::kB,
                             {"addr", "add", address + "/24", "dev", "veth-b"}, &why))
          << why;
    }
    beamora::sim::SimReceiverRecord record;
    record.address = *beamora::net::Ipv4FromText(address);
    record.name = name;
    beamora::sim::DiscoveryResponderOptions o;
    o.reply_from = record.address;
    o.reply = record.ToBytes();
    auto answer = std::make_unique<beamora::sim::DiscoveryResponder>(o);
    int started = -1;
    net_->RunIn(beamora::test::NetnsSide::kB, [&] { started = answer->Start(); });
    EXPECT_EQ(started, 0);
    answers_.push_back(std::move(answer));
    return *answers_.back();
  }

  // How many requests of code the receiver got so far.
  size_t Requests(uint8_t code) const { return receiverSim_.Requests(code); }

  // The coding byte of the image records that arrive after `after` records were seen.
  std::optional<int> NextCoding(size_t after, std::chrono::milliseconds limit = 30000ms) {
    std::optional<int> coding;
    WaitUntil(
        [&] {
          const auto records = image_->Records();
          if (records.size() <= after) return false;
          coding = records.back().format & 7;
          return true;
        },
        limit);
    return coding;
  }

  // --- the sender ---
  // Starts the sender in the environment the test holds now. It enters its namespace itself,
  // so that it is started from this thread and ends with the test process however that ends.
  void LaunchSender() {
    std::vector<std::string> argv =
        beamora::test::NetnsPair::CommandIn(net_->name(beamora::test::NetnsSide::kA));
    argv.push_back((beamora::test::BinaryDir() / "bin" / "beamora-sender").string());
    sender_ = std::make_unique<beamora::test::ChildProgram>(argv);
    ASSERT_TRUE(sender_->started());
  }

  // Starts the sender and waits for its bar.
  void StartSender() {
    LaunchSender();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WaitUntil([&] { return Bar().has_value(); }, 60000ms)) << "no bar";
  }

  bool SenderRuns() const { return sender_ && !sender_->WaitExit(0ms).has_value(); }

  // beamora-sender with args beside the running one, on the sender's side of the link: it hands
  // its command over and ends (or, when it came first, is the running sender).
  std::unique_ptr<beamora::test::ChildProgram> StartBeside(const std::vector<std::string>& args) {
    std::vector<std::string> argv{(beamora::test::BinaryDir() / "bin" / "beamora-sender").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::unique_ptr<beamora::test::ChildProgram> program;
    net_->RunIn(beamora::test::NetnsSide::kA,
                [&] { program = std::make_unique<beamora::test::ChildProgram>(argv); });
    return program;
  }

  // The sender runs as a German user: the locale the build generates (no locale of the machine
  // is needed) and the tests' German catalogue. Skips the case without that locale.
  void UseGermanLocale() {
    const fs::path locale = beamora::test::BinaryDir() / "tests" / "locale";
    if (!fs::exists(locale / "de_DE.UTF-8" / "LC_CTYPE"))
      GTEST_SKIP() << "the build made no German locale (localedef or its sources missing)";
    german_.emplace("LANG", "de_DE.UTF-8");
    localePath_.emplace("LOCPATH", locale.string());
    catalogue_.emplace("BEAMORA_CATALOGUE_FOLDER",
                       (beamora::test::BinaryDir() / "tests" / "catalogue").string());
  }

  // Starts the sender and waits until it presents: a saved profile is taken in the quick
  // connect dialog, the receiver's own code is typed into the login dialog. atLogin runs while
  // that dialog waits, after the program's start-up and before its first login.
  void StartSenderAndPresent(const std::function<void()>& atLogin = nullptr) {
    const size_t records = image_->Records().size();
    const bool profile = fs::exists(data_.path() / "Beamora_Sender" / "profile.ini");
    StartSender();
    if (HasFatalFailure()) return;
    if (profile) {
      ASSERT_TRUE(WaitUntil([&] { return WindowOfSize(350, 199).has_value(); }, 60000ms))
          << "no quick connect dialog";
      if (atLogin) atLogin();
      Tool({"xdotool", "key", "Return"});
    } else if (receiver_.loginCode) {
      ASSERT_TRUE(WaitUntil([&] { return WindowOfSize(350, 199).has_value(); }, 60000ms))
          << "no login dialog";
      if (atLogin) atLogin();
      // The address field has the focus: the code is two fields further.
      Tool({"xdotool", "key", "Tab", "Tab"});
      Tool({"xdotool", "type", "--delay", "20", *receiver_.loginCode});
      Tool({"xdotool", "key", "Return"});
    }
    ASSERT_TRUE(image_->WaitForRecords(static_cast<int>(records) + 1, 60000ms))
        << "the sender does not present";
  }

  // Ends the sender through its menu's Exit (the child's holder kills what is left).
  void StopSender() {
    if (!sender_) return;
    if (!sender_->WaitExit(0ms) && Bar()) {
      OpenMenu();
      PickByMouse({"Exit"});
      ConfirmExit();
    }
    sender_.reset();
  }

  // Confirms the question a presenting sender asks before it leaves the receiver (OK of the
  // 453 x 148 warning); how the process ended, nullopt while it runs.
  std::optional<beamora::base::ExitStatus> ConfirmExit() {
    std::optional<ScreenWindow> question;
    WaitUntil([&] { return (question = WindowOfSize(453, 148)).has_value(); }, 10000ms);
    if (question) Click(question->x + 178, question->y + 125);
    return sender_->WaitExit(30000ms);
  }

  // The sender's bar, once it is viewable (found by its class: the start-up picture has the
  // same title).
  std::optional<ScreenWindow> Bar() const {
    for (const ScreenWindow& w : VisibleWindows("^Beamora Sender$"))
      if (w.width == 238 && w.height == 64) return w;
    return std::nullopt;
  }

  // A viewable window of the sender's of this size (its dialogs have no frame here).
  std::optional<ScreenWindow> WindowOfSize(int width, int height) const {
    for (const ScreenWindow& w : VisibleWindows("."))
      if (w.width == width && w.height == height) return w;
    return std::nullopt;
  }
  std::optional<ScreenWindow> WaitWindowOfSize(int width, int height,
                                               std::chrono::milliseconds limit = 60000ms) const {
    std::optional<ScreenWindow> shown;
    WaitUntil([&] { return (shown = WindowOfSize(width, height)).has_value(); }, limit);
    return shown;
  }
  // Whether the window is no longer viewable (closed or hidden) within limit.
  static bool WaitWindowGone(const ScreenWindow& window,
                             std::chrono::milliseconds limit = 20000ms) {
    return WaitUntil(
        [&] {
          for (const ScreenWindow& w : VisibleWindows("."))
            if (w.id == window.id) return false;
          return true;
        },
        limit);
  }

  std::string Setting(const std::string& key) const {
    const std::string text =
        beamora::test::ReadFileText(data_.path() / "Beamora_Sender" / "Beamora_Sender.ini");
    const size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "(none)";
    const size_t start = at + key.size() + 2;
    return text.substr(start, text.find_first_of("\r\n", start) - start);
  }
  bool WaitSetting(const std::string& key, const std::string& value) const {
    return WaitUntil([&] { return Setting(key) == value; });
  }

  fs::path SenderFolder() const { return data_.path() / "Beamora_Sender"; }

  // The program's own settings template with the logs switched on (the client's log beside it).
  void SwitchLoggingOn() {
    fs::create_directories(SenderFolder());
    fs::permissions(SenderFolder(), fs::perms::owner_all);
    std::string settings =
        beamora::test::ReadFileText(beamora::test::BinaryDir() / "bin" / "Beamora_Sender.ini");
    const std::string empty = "LogFile=\n";
    ASSERT_NE(settings.find(empty), std::string::npos);
    settings.replace(settings.find(empty), empty.size(),
                     "LogFile=" + (data_.path() / "client.log").string() + "\n");
    std::ofstream(SenderFolder() / "Beamora_Sender.ini") << settings;
  }

  // How many presentation starts the client has completed (with the logs on). Its last step
  // decides where the sound goes, and its log says so each time: only a start the receiver
  // reports after that routes the sound, and only after it is the client idle again, ready
  // for the next command that stops and starts the presentation.
  size_t SoundStarts() const { return Occurrences(data_.path() / "client.log", "Sound mode "); }
  // How often marker stands in the log so far.
  static size_t Occurrences(const fs::path& log, const std::string& marker) {
    const std::string text = beamora::test::ReadFileText(log);
    size_t count = 0;
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1))
      ++count;
    return count;
  }
  bool WaitForSoundStart(size_t before = 0) const {
    return WaitUntil([&] { return SoundStarts() > before; }, 30000ms);
  }

  // The sender reports Windows 7 (GetWindowsVersionCode 14): composition can be switched, and
  // Advanced Screen Capture is offered (on a receiver whose model has it). Before the start.
  void UseWindows7() {
    windowsVersion_.emplace("BEAMORA_WINDOWS_VERSION", "6.1");
    osCode_ = 14;
  }

  // --- What the running program drew and asked ---
  // A text one of the sender's windows drew (its drawn-text record): the class and title of the
  // top-level window that drew it, and the text.
  struct DrawnText {
    std::string windowClass, title, text;
  };
  std::vector<DrawnText> DrawnTexts() const {
    std::vector<DrawnText> texts;
    std::istringstream lines(beamora::test::ReadFileText(data_.path() / "drawn.txt"));
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields(1);
      for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\t') {
          fields.emplace_back();
        } else if (line[i] == '\\' && i + 1 < line.size()) {
          const char c = line[++i];
          fields.back() += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
        } else {
          fields.back() += line[i];
        }
      }
      if (fields.size() == 3) texts.push_back({fields[0], fields[1], fields[2]});
    }
    return texts;
  }
  // Waits until a text drawn after the first `after` ones holds match; the text, or nullopt.
  std::optional<DrawnText> WaitDrawn(size_t after,
                                     const std::function<bool(const DrawnText&)>& match,
                                     std::chrono::milliseconds limit = 15000ms) const {
    std::optional<DrawnText> found;
    WaitUntil(
        [&] {
          const std::vector<DrawnText> texts = DrawnTexts();
          for (size_t i = after; i < texts.size(); ++i)
            if (match(texts[i])) return (found = texts[i]).has_value();
          return false;
        },
        limit);
    return found;
  }
  // Every text drawn after the first `after`, one a line, for a failure's message.
  std::string DrawnSince(size_t after) const {
    std::string out;
    const std::vector<DrawnText> texts = DrawnTexts();
    for (size_t i = after; i < texts.size(); ++i)
      out += "\n  " + texts[i].windowClass + " | " + texts[i].text;
    return out.empty() ? " nothing" : out;
  }

  // The capture library's display calls so far ("SetAccel 0"), oldest first.
  std::vector<std::string> DisplayCalls() const {
    std::vector<std::string> calls;
    std::istringstream lines(beamora::test::ReadFileText(data_.path() / "display.txt"));
    for (std::string line; std::getline(lines, line);) calls.push_back(line);
    return calls;
  }

  // The client's log so far (with the logs on), in bytes.
  size_t ClientLogSize() const {
    return beamora::test::ReadFileText(data_.path() / "client.log").size();
  }
  // The messages of the client's log that start with text (from byte `from` on), each with
  // its source place ("SetJpegQuality 85 [QZSClientSettings.cpp:104]").
  std::vector<std::string> ClientLogLines(const std::string& text, size_t from = 0) const {
    std::vector<std::string> found;
    const std::string log = beamora::test::ReadFileText(data_.path() / "client.log");
    std::istringstream lines(from < log.size() ? log.substr(from) : std::string());
    for (std::string line; std::getline(lines, line);) {
      const size_t bar = line.find("| ");
      if (bar != std::string::npos && line.compare(bar + 2, text.size(), text) == 0)
        found.push_back(line.substr(bar + 2));
    }
    return found;
  }

  // The inhibitors the simulated logind holds; nullopt without an answer.
  static std::optional<std::vector<std::string>> Inhibitors() {
    beamora::dbus::Connection bus;
    if (beamora::dbus::Connection::OpenSystem(&bus) < 0) return std::nullopt;
    std::vector<beamora::dbus::Value> reply;
    if (bus.Call("org.freedesktop.login1", "/org/freedesktop/login1",
                 "org.freedesktop.login1.Manager", "ListInhibitors", {}, &reply) != 0)
      return std::nullopt;
    std::vector<std::string> what;
    if (!reply.empty())
      for (const beamora::dbus::Value& i : reply[0].items())
        what.push_back(i.items()[0].AsString());
    return what;
  }

  // --- the menu ---
  // The menu the window builds for the state the receiver gives it while presenting.
  SettingsMenuState PresentingState() const {
    SettingsMenuState s;
    s.clientState = 1;
    for (int i = 0; i < 5; ++i) s.menuBytes[i] = receiver_.menuBytes[i];
    s.osCode = osCode_;
    s.h264Supported = true;
    s.loginCodeToShow = receiver_.loginCode.has_value();
    return s;
  }

  // A row of a popup: its index, its top within the popup, whether keys can reach it.
  struct Row {
    int index = -1;
    int top = 0;
    beamora::ui::HMENU sub = nullptr;
    int keyDowns = 0;  // presses of Down that make it the hot row
  };
  // `text` in menu; keyDowns counts from no hot row (the main popup) or from the first row
  // hot (a sub-menu opened by keys).
  static Row FindRow(beamora::ui::HMENU menu, const std::string& text, bool firstHot) {
    namespace bui = beamora::ui;
    Row row;
    int top = 0, usable = 0;
    for (int i = 0; i < bui::GetMenuItemCount(menu); ++i) {
      bui::MENUITEMINFO info;
      info.fMask = bui::MIIM_ID | bui::MIIM_TYPE | bui::MIIM_STATE | bui::MIIM_SUBMENU;
      EXPECT_TRUE(bui::GetMenuItemInfo(menu, static_cast<bui::UINT>(i), true, &info));
      const bool separator = (info.fType & bui::MFT_SEPARATOR) != 0;
      const bool grayed = (info.fState & bui::MF_GRAYED) != 0;
      if (!separator && !grayed && !(firstHot && i == 0)) ++usable;
      if (!separator && beamora::base::WideToUtf8(info.dwTypeData) == text) {
        row.index = i;
        row.top = top;
        row.sub = info.hSubMenu;
        row.keyDowns = usable;
        return row;
      }
      top += separator ? kSeparatorRow : kRow;
    }
    ADD_FAILURE() << "no entry \"" << text << "\" in the menu";
    return row;
  }

  // Opens the menu from the bar's menu button; the popup on the screen.
  ScreenWindow OpenMenu() {
    EXPECT_TRUE(WaitUntil([] { return VisibleWindows("BitmapMenu").empty(); }))
        << "a menu is still open";
    // A look at the screen can miss the bar while another window goes away under xdotool.
    std::optional<ScreenWindow> bar;
    EXPECT_TRUE(WaitUntil([&] { return (bar = Bar()).has_value(); })) << "no bar";
    if (!bar) return {};
    // While a presentation start runs the button opens nothing: a person clicks again.
    std::vector<ScreenWindow> menus;
    for (int tries = 0; tries < 15 && menus.empty(); ++tries) {
      Click(bar->x + 230, bar->y + 32);
      WaitUntil([&] { return !(menus = VisibleWindows("BitmapMenu")).empty(); }, 2000ms);
    }
    EXPECT_FALSE(menus.empty()) << "the menu did not open";
    return menus.empty() ? ScreenWindow{} : menus.front();
  }

  // The popup that opened beside the ones in `open`.
  static ScreenWindow NewPopup(const std::vector<ScreenWindow>& open) {
    ScreenWindow found;
    WaitUntil([&] {
      for (const ScreenWindow& w : VisibleWindows("BitmapMenu")) {
        bool known = false;
        for (const ScreenWindow& o : open) known = known || o.id == w.id;
        if (!known) {
          found = w;
          return true;
        }
      }
      return false;
    });
    EXPECT_FALSE(found.id.empty()) << "no sub-menu opened";
    return found;
  }

  static void Click(int x, int y) {
    Tool({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "click", "1"});
  }

  // Follows path through the open menu with the pointer: each sub-menu's row opens it, the last
  // row is picked. Returns the popups seen, outermost first.
  std::vector<ScreenWindow> PickByMouse(const std::vector<std::string>& path,
                                        const SettingsMenuState* state = nullptr) {
    const SettingsMenuState s = state ? *state : PresentingState();
    beamora::ui::HMENU menu = BuildSettingsMenu(s);
    std::vector<ScreenWindow> popups = VisibleWindows("BitmapMenu");
    beamora::ui::HMENU level = menu;
    for (size_t i = 0; i < path.size() && !popups.empty(); ++i) {
      const ScreenWindow& popup = popups.back();
      const Row row = FindRow(level, path[i], false);
      if (row.index < 0) break;
      const int side = i == 0 ? kSideBar : 0;
      Click(popup.x + side + 40, popup.y + row.top + kRow / 2);
      if (i + 1 < path.size()) {
        popups.push_back(NewPopup(popups));
        level = row.sub;
      }
    }
    beamora::ui::DestroyMenu(menu);
    return popups;
  }

  // The same with the keys: Down to the row, Right into a sub-menu, Return on the last row.
  void PickByKeys(const std::vector<std::string>& path, const SettingsMenuState* state = nullptr) {
    const SettingsMenuState s = state ? *state : PresentingState();
    beamora::ui::HMENU menu = BuildSettingsMenu(s);
    beamora::ui::HMENU level = menu;
    for (size_t i = 0; i < path.size(); ++i) {
      const Row row = FindRow(level, path[i], i > 0);
      if (row.index < 0) break;
      std::vector<std::string> argv{"xdotool", "key", "--delay", "60"};
      for (int k = 0; k < row.keyDowns; ++k) argv.push_back("Down");
      argv.push_back(i + 1 < path.size() ? "Right" : "Return");
      const std::vector<ScreenWindow> before = VisibleWindows("BitmapMenu");
      Tool(argv);
      if (i + 1 < path.size()) {
        NewPopup(before);
        level = row.sub;
      }
    }
    beamora::ui::DestroyMenu(menu);
  }

  // Whether the row of text in popup shows a check mark: dark pixels in its check area, left
  // of the text, once the row's text is drawn.
  bool RowChecked(const ScreenWindow& popup, beamora::ui::HMENU level, const std::string& text,
                  bool sideBar) const {
    const Row row = FindRow(level, text, false);
    const int left = popup.x + (sideBar ? kSideBar : 0), top = popup.y + row.top;
    auto dark = [](const RootShot& shot, int x0, int y0, int w, int h) {
      int n = 0;
      for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
          const uint32_t p = shot.Pixel(x, y);
          if (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF) < 3 * 96) ++n;
        }
      return n;
    };
    RootShot shot;
    WaitUntil([&] {
      shot = TakeRootShot();
      return dark(shot, left + kRow + 2, top + 4, 40, kRow - 8) > 0;
    });
    return dark(shot, left + 2, top + 3, kRow - 6, kRow - 6) >= 4;
  }

  // Closes the open popups with Escape until none is left.
  static void CloseMenus() {
    for (int i = 0; i < 4 && !VisibleWindows("BitmapMenu").empty(); ++i) {
      Tool({"xdotool", "key", "Escape"});
      WaitUntil([] { return VisibleWindows("BitmapMenu").empty(); }, 1000ms);
    }
  }

  // The screen as a PNG file in the build tree, to look at.
  static void Screenshot(const std::string& name) {
    const RootShot shot = TakeRootShot();
    const fs::path out = beamora::test::BinaryDir() / "sender" / "app" / (name + ".png");
    std::string error;
    EXPECT_TRUE(
        beamora::sim::WritePngFile(out.string(), shot.width, shot.height, shot.bgra, &error))
        << error;
  }

  beamora::test::Watchdog watchdog_{400s, "running sender test"};
  beamora::test::TempDir data_;
  beamora::test::ScopedEnv dataHome_{"XDG_DATA_HOME", data_.path().string()};
  beamora::test::TempDir runtime_;
  bool private_ = (fs::permissions(runtime_.path(), fs::perms::owner_all), true);
  beamora::test::ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.path().string()};
  beamora::test::ScopedEnv firewall_{"PORTWARDEN_RECORD",
                                     (data_.path() / "portwarden.txt").string()};
  beamora::test::ScopedEnv lang_{"LANG", "C"};
  beamora::test::ScopedEnv language_{"LANGUAGE", nullptr};
  beamora::test::ScopedEnv lcAll_{"LC_ALL", nullptr};
  beamora::test::ScopedEnv lcMessages_{"LC_MESSAGES", nullptr};
  std::optional<beamora::test::ScopedEnv> german_, localePath_, catalogue_;
  beamora::test::TempDir bin_;
  beamora::test::ScopedEnv path_{"PATH", bin_.path().string() + ":" + std::getenv("PATH")};
  beamora::test::TempDir desktop_;
  beamora::test::ScopedEnv desktopDir_{"XDG_DESKTOP_DIR", desktop_.path().string()};
  beamora::test::ScopedEnv fobwriter_{"FOBWRITER_RECORD",
                                      (data_.path() / "fobwriter.txt").string()};
  beamora::test::ScopedEnv firmware_{"FWUPGRADE_LOG", (data_.path() / "fwupgrade.log").string()};
  // What the sender's windows draw as text, and what it asks of the display.
  beamora::test::ScopedEnv drawnText_{"BEAMORA_DRAWN_TEXT", (data_.path() / "drawn.txt").string()};
  beamora::test::ScopedEnv displayCalls_{"SHOTRKIT_RECORD",
                                         (data_.path() / "display.txt").string()};
  // A PC whose Wi-Fi is managed and sees no network (the Wi-Fi library's fixture names no file):
  // the start-up search's switch joins nothing and Auto Wi-Fi stays as the user set it. (Wi-Fi
  // that nothing manages would turn it off at the first search.)
  beamora::test::ScopedEnv wifi_{"BEAMORA_WLANJOIN_FIXTURE",
                                 (data_.path() / "no-networks.txt").string()};
  // An update server nobody answers: the check ends in its warning.
  beamora::test::ScopedEnv update_{"BEAMORA_UPDATE_SERVER", "http://127.0.0.1:9/"};
  // The system bus first: each private bus names itself the session bus while it lives.
  beamora::test::PrivateBus system_;
  beamora::test::ScopedEnv systemBus_{"DBUS_SYSTEM_BUS_ADDRESS", system_.address()};
  beamora::test::PrivateBus session_;
  std::unique_ptr<beamora::test::ChildProgram> logind_;
  // The user's sound, for the cases that start it (BEAMORA_REQUIRE_PULSE, UseFromThisProcess).
  beamora::test::PulseServer pulse_;
  std::unique_ptr<beamora::test::XvfbServer> xvfb_;
  bool virtualOutput_ = false;
  std::unique_ptr<beamora::test::XorgDummy> dummy_;
  std::optional<beamora::test::ScopedEnv> dummyDisplay_;
  int screenWidth_ = kWidth, screenHeight_ = kHeight;
  // The system version the sender reports (GetWindowsVersionCode): Windows 8 unless a case
  // gives the program another (UseWindows7).
  int osCode_ = 15;
  std::optional<beamora::test::ScopedEnv> windowsVersion_;
  std::unique_ptr<beamora::test::NetnsPair> net_;
  ReceiverSetup receiver_;
  beamora::test::NetnsReceiver receiverSim_;
  beamora::sim::CommandReceiver* sim_ = nullptr;  // receiverSim_'s parts once it started
  // The media files a receiver with ReceiverSetup::media fetched; its events go out through
  // the command port.
  beamora::sim::MediaPlayer player_{[this](uint8_t code, beamora::sim::Bytes payload) {
    if (sim_) sim_->SendEvent(code, std::move(payload));
  }};
  beamora::sim::ImageChannel* image_ = nullptr;
  std::vector<std::unique_ptr<beamora::sim::DiscoveryResponder>> answers_;
  std::unique_ptr<beamora::test::ChildProgram> sender_;
};

}  // namespace beamora::sender::test
