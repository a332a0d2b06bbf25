// The open-file dialog and the address opener against their real counterparts: a private
// session bus with a stand-in portal, stub zenity and xdg-open programs on PATH, and the
// desktop's own xdg-open on a private X display without a session bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "PrivateBus.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "XvfbServer.h"
#include "beamora/base/SystemError.h"
#include "beamora/dbus/Connection.h"
#include "beamora/desktop/FileChooser.h"
#include "beamora/desktop/OpenUrl.h"

namespace beamora::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using base::kErrorCancelled;

std::string Contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using beamora::test::ScopedEnv;

// A program on PATH that writes its arguments, one a line, to <dir>/args (whole, by rename:
// the marker that it ran), prints <dir>/answer when that exists and exits with <dir>/code.
class StubProgram {
 public:
  explicit StubProgram(const std::string& name) {
    const fs::path program = dir_.path() / name;
    const std::string d = dir_.path().string();
    std::ofstream(program) << "#!/bin/sh\n"
                           << "printf '%s\\n' \"$@\" > '" << d << "/args.tmp'\n"
                           << "[ -f '" << d << "/answer' ] && cat '" << d << "/answer'\n"
                           << "mv '" << d << "/args.tmp' '" << d << "/args'\n"
                           << "exit $(cat '" << d << "/code' 2>/dev/null || echo 0)\n";
    fs::permissions(program, fs::perms::owner_all);
  }
  const fs::path& dir() const { return dir_.path(); }
  void Answer(const std::string& text, int code) {
    std::ofstream(dir_.path() / "answer") << text;
    std::ofstream(dir_.path() / "code") << code;
    fs::remove(dir_.path() / "args");
  }
  std::string Args() const { return Contents(dir_.path() / "args"); }
  bool Ran() const { return fs::exists(dir_.path() / "args"); }

 private:
  test::TempDir dir_;
};

const FileRequest kMediaRequest{
    "Open", {{"Media files (all types)", {"*.*"}}, {"All Files (*.*)", {"*.*"}}}, "", "", {},
};

TEST(FileChooserTest, TheScriptedChooserGivesItsPathsThenCancels) {
  ScriptedFileChooser chooser({"/media/a.mp4", std::nullopt});
  std::string path = "old";
  EXPECT_EQ(chooser.ChooseOpenFile(kMediaRequest, &path), 0);
  EXPECT_EQ(path, "/media/a.mp4");
  EXPECT_EQ(chooser.ChooseOpenFile(kMediaRequest, &path), kErrorCancelled);
  EXPECT_EQ(path, "");
  EXPECT_EQ(chooser.ChooseOpenFile(kMediaRequest, &path), kErrorCancelled);
  ASSERT_EQ(chooser.requests().size(), 3u);
  EXPECT_EQ(chooser.requests()[0].title, "Open");
}

TEST(FileChooserTest, FileUrisBecomeLocalPaths) {
  const struct {
    const char* uri;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///home/u/My%20Video%C3%A9.mp4", "/home/u/My Video\xc3\xa9.mp4"},
      {"file://localhost/tmp/a", "/tmp/a"},
      {"file://otherhost/tmp/a", std::nullopt},
      {"https://example.com/a", std::nullopt},
      {"file:///tmp/%2", std::nullopt},
      {"file:///tmp/%zz", std::nullopt},
      {"file:///tmp/a%00b", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PathFromFileUri(c.uri), c.path) << c.uri;
}

TEST(FileChooserTest, ZenityIsStartedWithArgumentsAndItsAnswerChecked) {
  beamora::test::Watchdog watchdog(30s, "zenity test");
  StubProgram zenity("zenity");
  ScopedEnv path("PATH", zenity.dir().string() + ":" + getenv("PATH"));
  ScopedEnv display("DISPLAY", ":77");
  test::TempDir media;
  const fs::path clip = media.path() / "clip $(x) 'a'.mp4";
  std::ofstream(clip) << "x";

  ZenityFileChooser chooser;
  FileRequest request = kMediaRequest;
  request.folder = media.path().string();
  int idles = 0;
  request.idle = [&] { ++idles; };
  std::string chosen;
  zenity.Answer(clip.string() + "\n", 0);
  ASSERT_EQ(chooser.ChooseOpenFile(request, &chosen), 0);
  EXPECT_EQ(chosen, clip.string());
  EXPECT_EQ(zenity.Args(), "--file-selection\n--title=Open\n--filename=" + media.path().string() +
                               "/\n--file-filter=Media files (all types) | *\n"
                               "--file-filter=All Files (*.*) | *\n");

  const struct {
    std::string answer;
    int code;
    int result;
  } cases[] = {
      {"", 1, kErrorCancelled},
      {(media.path() / "missing.mp4").string() + "\n", 0, base::kErrorFileNotFound},
      {clip.string() + "\n" + clip.string() + "\n", 0, base::kErrorInvalidParameter},
      {"", 255, base::kErrorGenFailure},
  };
  for (const auto& c : cases) {
    zenity.Answer(c.answer, c.code);
    chosen = "old";
    EXPECT_EQ(chooser.ChooseOpenFile(request, &chosen), c.result) << c.answer;
    EXPECT_EQ(chosen, "");
  }

  // An owner on X: zenity is attached to it; an owner named otherwise is left out.
  for (const auto& [parent, attach] :
       {std::pair<std::string, std::string>{"x11:1c00007", "--attach=0x1c00007\n"},
        {"wayland:abc", ""},
        {"x11:1c; rm", ""}}) {
    FileRequest owned = kMediaRequest;
    owned.parent = parent;
    zenity.Answer(clip.string() + "\n", 0);
    ASSERT_EQ(chooser.ChooseOpenFile(owned, &chosen), 0) << parent;
    EXPECT_EQ(zenity.Args(), "--file-selection\n--title=Open\n" + attach +
                                 "--file-filter=Media files (all types) | *\n"
                                 "--file-filter=All Files (*.*) | *\n")
        << parent;
  }

  // No display: zenity would fail like a cancel, so it is not started at all.
  unsetenv("DISPLAY");
  ScopedEnv no_wayland("WAYLAND_DISPLAY", "");
  zenity.Answer(clip.string() + "\n", 0);
  EXPECT_EQ(chooser.ChooseOpenFile(request, &chosen), base::kErrorNotSupported);
  EXPECT_FALSE(zenity.Ran());
}

// A stand-in for the desktop portal on the private bus: answers FileChooser.OpenFile with the
// request handle, then a Response signal with the next scripted answer.
class FakePortal {
 public:
  explicit FakePortal(std::vector<std::optional<std::string>> uris) : uris_(std::move(uris)) {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return started_; });
  }
  ~FakePortal() {
    stop_ = true;
    thread_.join();
  }
  int start_result() const { return start_result_; }
  std::vector<dbus::Message> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  void Run() {
    dbus::Connection bus;
    dbus::Slot slot;
    int r = dbus::Connection::OpenSession(&bus);
    if (r >= 0) {
      r = bus.Serve(
          "/org/freedesktop/portal/desktop", [&](dbus::MethodCall& call) { Handle(bus, call); },
          &slot);
    }
    if (r >= 0) r = bus.RequestName("org.freedesktop.portal.Desktop");
    if (r >= 0) r = dbus::Connection::OpenSession(&impostor_);
    {
      std::lock_guard lock(mutex_);
      start_result_ = r;
      started_ = true;
    }
    cv_.notify_all();
    while (r >= 0 && !stop_) bus.Process(20ms);
  }

  void Handle(dbus::Connection& bus, dbus::MethodCall& call) {
    const dbus::Message& m = call.message();
    if (m.member == "Get") {
      call.Reply({dbus::Value::Variant(dbus::Value::Uint32(3))});
      return;
    }
    if (m.member != "OpenFile" || m.args.size() != 3) return;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(m);
    }
    const dbus::Value* token = m.args[2].Find("handle_token");
    const std::string handle = "/org/freedesktop/portal/desktop/request/" +
                               dbus::PathElement(m.sender) + "/" + (token ? token->AsString() : "");
    call.Reply({dbus::Value::ObjectPath(handle)});
    // Another program on the bus answers first, in the portal's name: it must not be heard.
    impostor_.EmitSignal(
        handle, "org.freedesktop.portal.Request", "Response",
        {dbus::Value::Uint32(0),
         dbus::Value::Dict({{"uris", dbus::Value::Strings({"file:///etc/passwd"})}})});
    impostor_.Process(0ms);
    const std::optional<std::string> uri = next_ < uris_.size() ? uris_[next_++] : std::nullopt;
    if (uri) {
      bus.EmitSignal(
          handle, "org.freedesktop.portal.Request", "Response",
          {dbus::Value::Uint32(0), dbus::Value::Dict({{"uris", dbus::Value::Strings({*uri})}})});
    } else {
      bus.EmitSignal(handle, "org.freedesktop.portal.Request", "Response",
                     {dbus::Value::Uint32(1), dbus::Value::Dict({})});
    }
  }

  std::vector<std::optional<std::string>> uris_;
  dbus::Connection impostor_;
  size_t next_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool started_ = false;
  int start_result_ = 0;
  std::atomic<bool> stop_{false};
  std::vector<dbus::Message> calls_;
};

TEST(FileChooserTest, ThePortalIsUsedWhenOneAnswers) {
  beamora::test::Watchdog watchdog(30s, "portal test");
  beamora::test::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  // Nobody serves the portal yet: zenity it is.
  EXPECT_FALSE(PortalFileChooser::Available(1000));
  EXPECT_NE(dynamic_cast<ZenityFileChooser*>(MakeDesktopFileChooser().get()), nullptr);

  test::TempDir media;
  const fs::path clip = media.path() / "my clip.mp4";
  std::ofstream(clip) << "x";
  FakePortal portal({"file://" + media.path().string() + "/my%20clip.mp4", std::nullopt,
                     "file://" + media.path().string() + "/gone.mp4"});
  ASSERT_EQ(portal.start_result(), 0);
  EXPECT_TRUE(PortalFileChooser::Available(5000));
  EXPECT_NE(dynamic_cast<PortalFileChooser*>(MakeDesktopFileChooser().get()), nullptr);

  PortalFileChooser chooser;
  FileRequest request = kMediaRequest;
  request.parent = "x11:1c00007";
  std::string chosen;
  ASSERT_EQ(chooser.ChooseOpenFile(request, &chosen), 0);
  EXPECT_EQ(chosen, clip.string());
  EXPECT_EQ(chooser.ChooseOpenFile(request, &chosen), kErrorCancelled);
  EXPECT_EQ(chosen, "");
  EXPECT_EQ(chooser.ChooseOpenFile(request, &chosen), base::kErrorFileNotFound);

  const std::vector<dbus::Message> calls = portal.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].args[0].AsString(), "x11:1c00007");
  EXPECT_EQ(calls[0].args[1].AsString(), "Open");
  const dbus::Value* filters = calls[0].args[2].Find("filters");
  ASSERT_NE(filters, nullptr);
  EXPECT_EQ(filters->signature(), "a(sa(us))");
  ASSERT_EQ(filters->items().size(), 2u);
  EXPECT_EQ(filters->items()[0].items()[0].AsString(), "Media files (all types)");
  EXPECT_EQ(filters->items()[0].items()[1].items()[0].items()[1].AsString(), "*");
  EXPECT_TRUE(calls[0].args[2].Find("modal")->AsBool());
  EXPECT_FALSE(calls[0].args[2].Find("multiple")->AsBool());
}

TEST(OpenUrlTest, XdgOpenGetsTheAddressAsOneArgument) {
  beamora::test::Watchdog watchdog(30s, "open url test");
  StubProgram opener("xdg-open");
  ScopedEnv path("PATH", opener.dir().string() + ":" + getenv("PATH"));
  const std::string url = "https://example.com/a b?x=$(touch pwned)&y=`id`;echo 'q' | cat";
  opener.Answer("", 0);
  ASSERT_EQ(OpenUrl(url), 0);
  // The stub's rename is the marker that it ran.
  while (!opener.Ran()) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(opener.Args(), url + "\n");
  EXPECT_FALSE(fs::exists("pwned"));

  for (const char* bad : {"", "--help", "https://a\nb", "https://a\tb"}) {
    EXPECT_EQ(OpenUrl(bad), base::kErrorInvalidParameter) << bad;
  }
  test::TempDir empty;
  ScopedEnv nothing("PATH", empty.path().string());
  EXPECT_EQ(OpenUrl("https://example.com/"), base::kErrorFileNotFound);
}

// Whether a browser came: xdg-open's own end tells, when it ends within the wait. One that ends
// well, or still runs at the end of the wait (it waits for the browser it started), opened the
// address; one that fails (no browser) did not; a missing xdg-open cannot.
TEST(OpenUrlTest, TheCheckedOpenTellsAnOpenerThatFoundNoBrowser) {
  beamora::test::Watchdog watchdog(30s, "checked open test");
  StubProgram opener("xdg-open");
  ScopedEnv path("PATH", opener.dir().string() + ":" + getenv("PATH"));
  int idles = 0;
  const auto idle = [&idles] { ++idles; };
  opener.Answer("", 0);
  EXPECT_EQ(OpenUrlChecked("http://10.0.0.2/remote", 10000, idle), 0);
  EXPECT_EQ(opener.Args(), "http://10.0.0.2/remote\n");
  // xdg-open's own status when no method (no browser) is found.
  opener.Answer("", 3);
  EXPECT_EQ(OpenUrlChecked("http://10.0.0.2/remote", 10000, idle), base::kErrorNoAssociation);
  EXPECT_TRUE(opener.Ran());

  // Still running when the wait is over: taken as opened, and the wait is kept short.
  test::TempDir slow;
  std::ofstream(slow.path() / "xdg-open") << "#!/bin/sh\nexec sleep 2\n";
  fs::permissions(slow.path() / "xdg-open", fs::perms::owner_all);
  {
    ScopedEnv slowPath("PATH", slow.path().string() + ":" + getenv("PATH"));
    idles = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenUrlChecked("http://10.0.0.2/", 300, idle), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_GT(idles, 0) << "the caller's idle ran while waiting";
  }

  test::TempDir empty;
  ScopedEnv nothing("PATH", empty.path().string());
  EXPECT_EQ(OpenUrlChecked("https://example.com/", 1000, idle), base::kErrorFileNotFound);
  EXPECT_EQ(OpenUrlChecked("--help", 1000, idle), base::kErrorInvalidParameter);
}

// The processes that carry entry (NAME=value) in their environment, as "pid name" lines: what a
// test started, whatever became of its parent.
std::vector<std::string> ProcessesWith(const std::string& entry) {
  std::vector<std::string> found;
  for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string environ = Contents(e.path() / "environ");
    size_t at = 0;
    for (size_t end; (end = environ.find('\0', at)) != std::string::npos; at = end + 1) {
      if (environ.compare(at, end - at, entry) != 0) continue;
      std::string name = Contents(e.path() / "comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      found.push_back(pid + " " + name);
      break;
    }
  }
  return found;
}

// The desktop's own xdg-open on a display whose session has no bus: it asks the bus which
// desktop runs (dbus-send), and libdbus would start a bus of its own for that (dbus-launch, with
// a dbus-daemon behind it) that outlives xdg-open and the sender, a pair at each open. The
// browser is the one program meant to stay.
TEST(OpenUrlTest, WithoutASessionBusNothingButTheBrowserOutlivesTheOpener) {
  beamora::test::Watchdog watchdog(60s, "open url without a bus test");
  if (!fs::exists("/usr/bin/xdg-open")) GTEST_SKIP() << "xdg-open (xdg-utils) is not installed";
  beamora::test::XvfbServer xvfb("640x480x24");
  if (!xvfb.ok()) GTEST_SKIP() << xvfb.error();
  test::TempDir home, runtime;
  ScopedEnv homeEnv("HOME", home.path().string());
  // No bus in the runtime folder either, and no desktop named: xdg-open's generic path.
  ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path().string());
  ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv noDesktop("XDG_CURRENT_DESKTOP", nullptr);
  ScopedEnv noSession("DESKTOP_SESSION", nullptr);
  ScopedEnv noKde("KDE_FULL_SESSION", nullptr);
  ScopedEnv noGnome("GNOME_DESKTOP_SESSION_ID", nullptr);
  // Every process this open starts inherits the mark.
  const std::string mark = "BEAMORA_OPEN_URL_TEST=" + std::to_string(getpid());
  ScopedEnv markEnv("BEAMORA_OPEN_URL_TEST", std::to_string(getpid()));
  StubProgram browser("browser");
  browser.Answer("", 0);
  ScopedEnv browserEnv("BROWSER", (browser.dir() / "browser").string());

  const auto start = std::chrono::steady_clock::now();
  constexpr uint32_t kWaitMs = 20000;
  ASSERT_EQ(OpenUrlChecked("http://10.0.0.2/remote", kWaitMs, nullptr), 0);
  // The marker: xdg-open has ended (well within the wait), after the browser it started.
  ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kWaitMs))
      << "xdg-open did not end";
  EXPECT_EQ(browser.Args(), "http://10.0.0.2/remote\n");
  const std::vector<std::string> left = ProcessesWith(mark);
  std::string names;
  for (const std::string& p : left) {
    names += p + "\n";
    kill(std::stoi(p), SIGTERM);  // what this test started, ended by its number
  }
  EXPECT_TRUE(left.empty()) << "outlived the opener:\n" << names;
}

}  // namespace
}  // namespace beamora::desktop
