// The pieces of the client that need no receiver: the Windows version code, the receiver
// selection, pointer tracking, the touch detector and the client's own log.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "MessagePump.h"
#include "PointerTracker.h"
#include "QZSClient.h"
#include "ReceiverSelection.h"
#include "TestEnv.h"
#include "TouchDetect.h"
#include "WindowsVersionCode.h"
#include "beamora/base/Paths.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Window.h"

namespace {

using beamora::base::WindowsVersion;

// A text that fails to parse fails the test but still returns the default version, so the caller
// goes on.
WindowsVersion Version(const char* text) {
  WindowsVersion v;
  EXPECT_TRUE(beamora::base::ParseWindowsVersion(text, &v)) << text;
  return v;
}

// The channel's waits pump the window platform's messages once the SDK is loaded: a timer of the
// waiting thread runs from the channel layer's pump.
int g_timerRuns = 0;
// The timer kills itself on its first run, so each SetTimer adds exactly one to g_timerRuns.
void CountTimer(beamora::ui::HWND, beamora::ui::UINT, beamora::ui::UINT_PTR id,
                beamora::ui::DWORD) {
  beamora::ui::KillTimer(nullptr, id);
  ++g_timerRuns;
}

TEST(WindowPumpsTest, TheChannelsWaitsDispatchTheWindowThreadsMessages) {
  // The calling thread needs a message queue before a thread timer with no window can be set.
  beamora::ui::EnsureMessageQueue();
  ASSERT_NE(0u, beamora::ui::SetTimer(nullptr, 0, 0, &CountTimer));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_timerRuns == 0 && std::chrono::steady_clock::now() < deadline) {
    // The first timer must be dispatched by the timer-and-paint pump, the second by the full pump;
    // both loops share one ten-second deadline.
    PumpTimerAndPaintMessages();
  }
  EXPECT_EQ(1, g_timerRuns);
  ASSERT_NE(0u, beamora::ui::SetTimer(nullptr, 0, 0, &CountTimer));
  while (g_timerRuns == 1 && std::chrono::steady_clock::now() < deadline) PumpAllMessages();
  EXPECT_EQ(2, g_timerRuns);
}

TEST(WindowsVersionCodeTest, Table) {
  struct Case {
    const char* version;
    int code;
  };
  const Case cases[] = {
      {"6.0", 13},
      {"6.1", 14},
      {"6.2", 15},
      {"6.3", 0},
      {"5.0", 6},
      {"5.1.2600", 0},
      {"5.1.2600 SP1", 10},
      {"5.1.2600 SP2", 12},
      {"5.1.2600 SP3", 12},
      {"5.2.3790", 7},
      {"5.2.3790 SP2 server r2", 7},
      {"5.3", 8},
      {"5.4", 0},
      {"10.0", 5},
      {"4.0", 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WindowsVersionCode(Version(c.version)), c.code) << c.version;

  // With platform 1 and major 4, minors 0, 10 and 90 give 2, 3 and 4, and any other minor, such as
  // 50, gives 0.
  WindowsVersion win9x;
  win9x.platform_id = 1;
  win9x.major = 4;
  for (auto [minor, code] : {std::pair{0u, 2}, {10u, 3}, {90u, 4}, {50u, 0}}) {
    win9x.minor = minor;
    EXPECT_EQ(WindowsVersionCode(win9x), code) << minor;
  }
  WindowsVersion win32s;
  win32s.platform_id = 0;
  EXPECT_EQ(WindowsVersionCode(win32s), 1);
  WindowsVersion other;
  other.platform_id = 3;
  EXPECT_EQ(WindowsVersionCode(other), 0);
}

TEST(WindowsVersionCodeTest, FollowsReportedVersion) {
  // The variable overrides the reported version; once it is unset the test environment's own
  // version gives 15, the 6.2 code.
  setenv("BEAMORA_WINDOWS_VERSION", "6.1", 1);
  EXPECT_EQ(GetWindowsVersionCode(), 14);
  unsetenv("BEAMORA_WINDOWS_VERSION");
  EXPECT_EQ(GetWindowsVersionCode(), 15);
}

ReceiverRecord RecordWith(size_t offset, std::string_view bytes) {
  ReceiverRecord r;
  std::memcpy(r.bytes.data() + offset, bytes.data(), bytes.size());
  return r;
}

TEST(ReceiverSelectionTest, CopiesAddressTextsAndBuiltInFlag) {
  // Layout as this test uses it: IPv4 bytes at 4, UTF-8 name at 16, customer text at 56, built-in
  // flag at 97, model text at 98.
  ReceiverRecord r = RecordWith(16, "Meeting room \xC3\xA9");
  std::memcpy(r.bytes.data() + 56, "ACME", 4);
  std::memcpy(r.bytes.data() + 98, "SingleUser", 10);
  const uint8_t ip[4] = {192, 168, 1, 20};
  std::memcpy(r.bytes.data() + 4, ip, 4);
  r.bytes[97] = 1;
  ReceiverSelection s;
  s.loginCode = L"1234";
  s.userName = L"keep";
  // With the built-in flag at 1 the login code is cleared while the user name is kept; with the
  // flag at 0 the login code stays.
  EXPECT_TRUE(SelectReceiverEntry(r, s));
  EXPECT_EQ(std::memcmp(&s.address, ip, 4), 0);
  EXPECT_EQ(s.deviceName, L"Meeting room \u00E9");
  EXPECT_EQ(s.deviceNameCopy, s.deviceName);
  EXPECT_EQ(s.networkName, s.deviceName);
  EXPECT_EQ(s.deviceName8, "Meeting room \xC3\xA9");
  EXPECT_EQ(s.customerText, L"ACME");
  EXPECT_EQ(s.modelText, L"SingleUser");
  EXPECT_EQ(s.builtInCode, 1);
  EXPECT_TRUE(s.loginCode.empty());
  EXPECT_EQ(s.userName, L"keep");

  r.bytes[97] = 0;
  s.loginCode = L"1234";
  EXPECT_TRUE(SelectReceiverEntry(r, s));
  EXPECT_EQ(s.builtInCode, 0);
  EXPECT_EQ(s.loginCode, L"1234");
}

TEST(ReceiverSelectionTest, LoginClearsTheReceiverFlagsAndReadsRemoteInputFromByte64) {
  struct Case {
    uint8_t byte64;
    uint8_t remoteInput;
  } cases[] = {{'1', 1}, {'0', 0}, {0, 0}, {1, 0}};
  for (const Case& c : cases) {
    ReceiverRecord r;
    r.bytes[64] = c.byte64;
    const std::string name = "Sala \xC3\xA9";
    std::copy(name.begin(), name.end(), r.bytes.begin() + 16);
    ReceiverSelection s;
    // Starting from the opposite value shows the call really writes remoteInput.
    s.remoteInput = 1 - c.remoteInput;
    s.receiverFlag1 = 1;
    s.receiverFlag2 = 1;
    s.networkName = L"the receiver before";
    ApplyReceiverLoginFlags(r, s);
    EXPECT_EQ(s.remoteInput, c.remoteInput) << int(c.byte64);
    EXPECT_EQ(s.receiverFlag1, 0);
    EXPECT_EQ(s.receiverFlag2, 0);
    // The receiver's own access point is named as the receiver.
    EXPECT_EQ(s.networkName, L"Sala \u00e9");
  }
}

TEST(ReceiverSelectionTest, TextsStayInTheirFieldsAndBrokenUtf8IsReported) {
  // Every byte of name, customer and mode word set, no terminator anywhere.
  ReceiverRecord r;
  // With no terminator anywhere, each text stops at its field width: 40 characters from 16, 22
  // from 56 and 30 from 98.
  std::fill(r.bytes.begin() + 16, r.bytes.end(), 'x');
  r.bytes[97] = 0;  // (inside no text field)
  ReceiverSelection s;
  EXPECT_TRUE(SelectReceiverEntry(r, s));
  EXPECT_EQ(s.deviceName, std::wstring(40, L'x'));
  EXPECT_EQ(s.customerText, std::wstring(22, L'x'));
  EXPECT_EQ(s.modelText, std::wstring(30, L'x'));

  // A cut two-byte sequence at the field's end and a stray continuation byte.
  ReceiverRecord broken = RecordWith(16, "ab\x80");
  // A lead byte at 55, the name field's last byte, cannot borrow its continuation from 56, so the
  // stray 0xA9 opens the customer text as U+FFFD; the call returns false but still fills both
  // texts.
  broken.bytes[55] = 0xC3;  // last byte of the name field: its partner would be in the next field
  broken.bytes[56] = 0xA9;
  ReceiverSelection t;
  EXPECT_FALSE(SelectReceiverEntry(broken, t));
  EXPECT_EQ(t.deviceName.substr(0, 3), L"ab\uFFFD");
  EXPECT_EQ(t.customerText, L"\uFFFD");
}

TEST(ReceiverSelectionTest, ForgettingTheLoginKeepsTheReceiver) {
  ReceiverSelection s;
  s.address = 0x0100007f;
  s.deviceName = L"Hall";
  s.deviceName8 = "Hall";
  s.userName = L"ann";
  s.userName8 = "ann";
  s.loginCode = L"1234";
  s.loginCode8 = "1234";
  s.networkName = L"Hall";
  // Clears device name, user name and login code in both wide and UTF-8 forms, but keeps the
  // address and network name.
  ForgetLogin(s);
  EXPECT_TRUE(s.deviceName.empty() && s.deviceName8.empty());
  EXPECT_TRUE(s.userName.empty() && s.userName8.empty());
  EXPECT_TRUE(s.loginCode.empty() && s.loginCode8.empty());
  EXPECT_EQ(s.address, 0x0100007fu);
  EXPECT_EQ(s.networkName, L"Hall");
}

TEST(PointerTrackerTest, PairsAxes) {
  auto axis = [](uint16_t code, int32_t value) {
    InputEventRecord r;
    r.type = 3;
    r.code = code;
    r.value = value;
    return r;
  };
  struct Step {
    uint16_t code;
    int32_t value;
    bool reports;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"X Y Y X", {{0, 10, false}, {1, 20, true}, {1, 21, false}, {0, 11, true}}},
      {"X X X", {{0, 1, false}, {0, 2, true}, {0, 3, true}}},
      {"Y X", {{1, 5, false}, {0, 6, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PointerTracker t;
    for (const Step& s : c.steps) {
      // Each step says whether that record yields a position; any reported position must equal the
      // tracker's current x and y.
      auto pos = t.OnInput(axis(s.code, s.value));
      EXPECT_EQ(pos.has_value(), s.reports);
      if (pos) {
        EXPECT_EQ(pos->x, t.x());
        EXPECT_EQ(pos->y, t.y());
      }
    }
  }
  // Other records change nothing: type other than 3, or type 3 with a code above 1.
  PointerTracker t;
  // x is set to 7 so the records that follow can be shown not to disturb it before Y pairs with
  // it.
  t.OnInput(axis(0, 7));
  InputEventRecord key;
  key.type = 1;
  key.code = 0;
  key.value = 99;
  EXPECT_FALSE(t.OnInput(key));
  EXPECT_FALSE(t.OnInput(axis(2, 99)));
  EXPECT_EQ(t.x(), 7);
  auto pos = t.OnInput(axis(1, 8));
  ASSERT_TRUE(pos);
  EXPECT_EQ(pos->x, 7);
  EXPECT_EQ(pos->y, 8);
}

TEST(PointerTrackerTest, RecordLayout) {
  // Type is a little-endian 16-bit value at 8, code at 10, and value at 12, so bytes 0x34, 0x12
  // read as 0x1234; 19 bytes parse, 15 bytes are rejected.
  std::vector<uint8_t> payload(19, 0);
  payload[8] = 3;   // type, little-endian
  payload[10] = 1;  // code Y
  payload[12] = 0x34;
  payload[13] = 0x12;
  auto r = InputEventRecord::FromPayload(payload);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->type, 3);
  EXPECT_EQ(r->code, 1);
  EXPECT_EQ(r->value, 0x1234);
  EXPECT_FALSE(InputEventRecord::FromPayload(std::vector<uint8_t>(15, 0)));
}

TEST(TouchDetectTest, WindowOnlyFromWindows8) {
  setenv("BEAMORA_WINDOWS_VERSION", "6.1", 1);
  // On 6.1 the detector initialises but creates no window.
  EXPECT_TRUE(InitTouchDetect());
  EXPECT_EQ(TouchDetectWindow(), nullptr);
  ExitTouchDetect();
  unsetenv("BEAMORA_WINDOWS_VERSION");  // 6.2
  EXPECT_TRUE(InitTouchDetect());
  beamora::ui::HWND hwnd = TouchDetectWindow();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_TRUE(beamora::ui::IsWindow(hwnd));
  EXPECT_FALSE(beamora::ui::IsWindowVisible(hwnd));
  EXPECT_EQ(beamora::ui::GetClassName(hwnd), L"CTouchDetect");
  // A second init keeps the existing hidden CTouchDetect window rather than creating another; exit
  // destroys it and clears the handle.
  EXPECT_TRUE(InitTouchDetect());
  EXPECT_EQ(TouchDetectWindow(), hwnd);
  ExitTouchDetect();
  EXPECT_FALSE(beamora::ui::IsWindow(hwnd));
  EXPECT_EQ(TouchDetectWindow(), nullptr);
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes at at + 1, so overlapping matches are counted too.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(QZSClientTest, NewClientIsDisconnectedWithDefaults) {
  QZSClient client;
  // A new client reports status 200 and a colour depth of 16; calls needing a session return
  // -6528306 and leave their outputs untouched, as w staying -1 shows.
  EXPECT_EQ(client.GetStatus(), 200);
  EXPECT_FALSE(client.IsBusy());
  EXPECT_EQ(client.GetColorDepth(), 16);
  EXPECT_FALSE(client.IsJpegSupported());
  EXPECT_FALSE(client.IsEnlargeSupported());
  int w = -1, h = -1;
  EXPECT_EQ(client.GetDeviceResolution(w, h), -6528306);
  EXPECT_EQ(w, -1);
  // Operations that need a session say so.
  char buffer[4];
  EXPECT_EQ(client.GetValue("k", buffer, 4), -6528306);
  EXPECT_EQ(client.GetSenderCount(), -6528306);
  // Logging out while disconnected keeps status 200.
  client.Logout();
  EXPECT_EQ(client.GetStatus(), 200);
}

TEST(QZSClientTest, SetLogWritesOneBanner) {
  beamora::test::TempDir dir;
  const std::string path = (dir.path() / "sdk.log").string();
  {
    QZSClient client;
    EXPECT_EQ(client.SetLog(path.c_str(), LogLevel::kDebug, false), 0);
    // Opening the same log a second time must not write a second banner.
    EXPECT_EQ(client.SetLog(path.c_str(), LogLevel::kDebug, false), 0);
    EXPECT_EQ(client.GetErrorCode(), 0);
  }
  // The file is read once the client's scope has ended, so the end line is expected by then.
  const std::string log = ReadFile(path);
  EXPECT_EQ(Count(log, "======== Begin QZSClient Log ========"), 1u) << log;
  EXPECT_EQ(Count(log, "QZS Client SDK Version: 130530"), 1u);
  // The banner's version line matches the 6.2.9200 the test environment reports.
  EXPECT_EQ(Count(log, "Windows version: 6.2.9200 2 "), 1u);
  EXPECT_EQ(Count(log, "======== End QZSClient Log ========"), 1u);
}

TEST(QZSClientTest, SetLogInMissingFolderNamesThePath) {
  beamora::test::TempDir dir;
  const std::string path = (dir.path() / "missing" / "sdk.log").string();
  QZSClient client;
  // A missing folder gives -6528322 both as the return value and as the stored error code, and the
  // error text contains the path.
  EXPECT_EQ(client.SetLog(path.c_str(), LogLevel::kDebug, false), -6528322);
  EXPECT_EQ(client.GetErrorCode(), -6528322);
  const std::wstring text = client.GetErrorText();
  EXPECT_NE(text.find(std::wstring(path.begin(), path.end())), std::wstring::npos);
  // A later good path still opens.
  const std::string good = (dir.path() / "sdk.log").string();
  EXPECT_EQ(client.SetLog(good.c_str(), LogLevel::kInfo, true), 0);
}

TEST(QZSClientTest, RelativeLogPathsComeFromTheProgramFolderNeverTheCurrentOne) {
  // The current folder holds the trigger file and would take a relative log: neither is used.
  beamora::test::TempDir current;
  // A trigger file in the current folder must not make a new client open a log there; its size
  // stays 0.
  std::ofstream(current.path() / QZSClient::kDefaultLogFile) << "";
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(current.path());
  // The process id keeps this run's folder apart from other runs in the shared program folder.
  const std::string unique = "qzsclient-log-" + std::to_string(::getpid());
  const std::filesystem::path programSide =
      std::filesystem::path(beamora::base::ProgramFolder()) / unique;
  std::filesystem::create_directory(programSide);
  {
    QZSClient client;  // no log opened by itself: the trigger file is not in the program folder
    // The relative path is resolved against the program folder, so the log lands in programSide
    // and nothing named unique appears under the current folder.
    EXPECT_EQ(client.SetLog((unique + "/client.log").c_str(), LogLevel::kInfo, false), 0);
  }
  // The current folder is restored before the checks so the test leaves it as it found it.
  std::filesystem::current_path(before);
  EXPECT_EQ(std::filesystem::file_size(current.path() / QZSClient::kDefaultLogFile), 0u);
  EXPECT_FALSE(std::filesystem::exists(current.path() / unique));
  EXPECT_NE(ReadFile((programSide / "client.log").string()).find("Begin QZSClient Log"),
            std::string::npos);
  std::filesystem::remove_all(programSide);
}

}  // namespace
