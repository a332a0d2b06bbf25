// Cross-process window messages against a second program (ui-registry-peer) over the per-user
// socket folder, each test in a runtime folder of its own.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "ChildProgram.h"
#include "TestEnv.h"
#include "UiTestSupport.h"
#include "Watchdog.h"
#include "beamora/base/SystemError.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/RegisteredMessages.h"
#include "beamora/ui/Window.h"
#include "beamora/ui/WindowRegistry.h"

namespace ui = beamora::ui;
using beamora::test::ChildProgram;

namespace {

class WindowRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    ASSERT_EQ(ui::WindowRegistry::Publish(), 0);
  }
  void TearDown() override { ui::WindowRegistry::Withdraw(); }

  std::unique_ptr<ChildProgram> StartPeer(const std::string& cls, const std::string& title) {
    auto peer = std::make_unique<ChildProgram>(std::vector<std::string>{
        (beamora::test::BinaryDir() / "bin" / "ui-registry-peer").string(), cls, title});
    EXPECT_TRUE(peer->started());
    EXPECT_TRUE(peer->WaitLine("ready "));
    return peer;
  }

  std::string Folder() const { return runtime_.path().string() + "/beamora-windows"; }

  // A socket file at path that nobody listens on any more (its process died).
  static void LeaveDeadSocket(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }

  beamora::test::TempDir runtime_;
  beamora::test::Watchdog watchdog_{std::chrono::seconds(30), "WindowRegistryTest"};
};

TEST_F(WindowRegistryTest, SecondProcessFindsAndPostsToAWindowOfTheFirst) {
  auto peer = StartPeer("PeerClass", "Peer One");
  std::optional<ui::RemoteWindow> found = ui::WindowRegistry::FindWindow(L"peerclass", L"");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pid, peer->pid());
  EXPECT_TRUE(ui::WindowRegistry::FindWindow(L"", L"Peer One"));
  EXPECT_FALSE(ui::WindowRegistry::FindWindow(L"PeerClass", L"Someone else"));

  EXPECT_TRUE(ui::WindowRegistry::PostMessage(*found, ui::WM_USER + 5, 7, -3));
  EXPECT_EQ(peer->WaitLine("message "), "1029 7 -3");
  // A registered message arrives by its name, whatever number the peer gave it.
  for (int i = 0; i < 3; ++i) ui::RegisterWindowMessage(L"Filler" + std::to_wstring(i));
  const ui::UINT hello = ui::RegisterWindowMessage(L"Hello");
  EXPECT_TRUE(ui::WindowRegistry::PostMessage(*found, hello, 1, 2));
  EXPECT_EQ(peer->WaitLine("message "), "Hello 1 2");

  // A handle the peer does not have is refused.
  ui::RemoteWindow wrong = *found;
  wrong.handle += 1;
  EXPECT_FALSE(ui::WindowRegistry::PostMessage(wrong, ui::WM_USER, 0, 0));
}

TEST_F(WindowRegistryTest, BroadcastReachesWindowsOfTwoProcessesAndThisOne) {
  auto first = StartPeer("PeerA", "A");
  auto second = StartPeer("PeerB", "B");
  ui::test::TestWindow local(L"local");
  const ui::UINT stop = ui::RegisterWindowMessage(L"StopTvlink");
  EXPECT_EQ(ui::WindowRegistry::BroadcastMessage(stop, 0, 0), 3);
  EXPECT_EQ(first->WaitLine("message "), "StopTvlink 0 0");
  EXPECT_EQ(second->WaitLine("message "), "StopTvlink 0 0");
  ui::MSG msg;
  ASSERT_TRUE(ui::PeekMessage(&msg, local.hwnd, stop, stop, ui::PM_REMOVE));
  EXPECT_EQ(msg.wParam, 0u);
}

TEST_F(WindowRegistryTest, FindsWindowsOfThisProcessFirst) {
  ui::test::TestWindow local(L"mine");
  std::optional<ui::RemoteWindow> found = ui::WindowRegistry::FindWindow(L"", L"mine");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pid, ::getpid());
  EXPECT_TRUE(ui::WindowRegistry::PostMessage(*found, ui::WM_USER + 1, 0, 0));
  ui::MSG msg;
  EXPECT_TRUE(ui::PeekMessage(&msg, local.hwnd, ui::WM_USER + 1, ui::WM_USER + 1, ui::PM_REMOVE));
}

TEST_F(WindowRegistryTest, StaleSocketOfADeadProcessIsRemovedNotTrusted) {
  const std::string stale = Folder() + "/999999";
  LeaveDeadSocket(stale);
  ASSERT_TRUE(std::filesystem::exists(stale));
  EXPECT_FALSE(ui::WindowRegistry::FindWindow(L"Nobody", L""));
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_EQ(ui::WindowRegistry::BroadcastMessage(ui::WM_USER, 0, 0), 1);
}

TEST_F(WindowRegistryTest, AnotherUsersSocketIsNeverUsed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a socket to another user";
  auto peer = StartPeer("Victim", "");
  // The peer's socket now belongs to someone else: it must be neither asked nor removed.
  const std::string path = Folder() + "/" + std::to_string(peer->pid());
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  EXPECT_FALSE(ui::WindowRegistry::FindWindow(L"Victim", L""));
  EXPECT_EQ(ui::WindowRegistry::BroadcastMessage(ui::WM_USER + 9, 0, 0), 1);
  EXPECT_FALSE(ui::WindowRegistry::PostMessage({peer->pid(), 1}, ui::WM_USER + 9, 0, 0));
  EXPECT_TRUE(std::filesystem::exists(path));
  // Given back, the socket works again, and the first message the peer saw is this marker.
  ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
  std::optional<ui::RemoteWindow> found = ui::WindowRegistry::FindWindow(L"Victim", L"");
  ASSERT_TRUE(found);
  EXPECT_TRUE(ui::WindowRegistry::PostMessage(*found, ui::WM_USER + 10, 0, 0));
  EXPECT_EQ(peer->WaitLine("message "), "1034 0 0");
}

// Serves this thread's queue until window has received message.
void PumpUntil(const ui::test::TestWindow& window, ui::UINT message) {
  ui::MSG msg;
  while (window.Count(message) == 0) {
    while (ui::PeekMessage(&msg, nullptr, 0, 0, ui::PM_REMOVE)) ui::DispatchMessage(&msg);
    if (window.Count(message) == 0) ui::WaitMessage();
  }
}

std::vector<std::string> PostFromPeer(const std::string& title) {
  ChildProgram peer(
      {(beamora::test::BinaryDir() / "bin" / "ui-registry-peer").string(), "--post", title});
  std::vector<std::string> lines;
  for (int i = 0; i < 3; ++i) lines.push_back(peer.WaitLine("posted ").value_or("none"));
  return lines;
}

// Another program posts messages whose lParam is a pointer of its own: the title arrives as
// text, WM_GETTEXT is refused, and neither is read or written through the peer's address here.
TEST_F(WindowRegistryTest, TextCrossesAsTextAndPointerMessagesAreRefused) {
  ui::test::TestWindow local(L"Receiver");
  std::atomic<pid_t> sender{0};
  ui::WindowRegistry::SetSenderFilter(local.hwnd, [&](pid_t pid, ui::UINT, ui::WPARAM, ui::LPARAM) {
    sender = pid;
    return true;
  });
  std::vector<std::string> lines;
  std::thread peer([&] { lines = PostFromPeer("Receiver"); });
  PumpUntil(local, ui::WM_USER + 3);
  peer.join();
  EXPECT_EQ(lines, (std::vector<std::string>{"gettext 0", "settext 1", "user 1"}));
  EXPECT_EQ(ui::GetWindowText(local.hwnd), L"Set by the peer \u00e9");
  EXPECT_EQ(local.Count(ui::WM_GETTEXT), 0);
  EXPECT_NE(sender.load(), 0);
  EXPECT_NE(sender.load(), ::getpid());
}

TEST_F(WindowRegistryTest, SenderFilterRefusesByProcess) {
  ui::test::TestWindow local(L"Guarded");
  ui::WindowRegistry::SetSenderFilter(
      local.hwnd, [](pid_t pid, ui::UINT, ui::WPARAM, ui::LPARAM) { return pid == ::getpid(); });
  // The peer prints its last line after this process answered, so anything let through would
  // already be queued.
  EXPECT_EQ(PostFromPeer("Guarded"),
            (std::vector<std::string>{"gettext 0", "settext 0", "user 0"}));
  ui::MSG msg;
  while (ui::PeekMessage(&msg, nullptr, 0, 0, ui::PM_REMOVE)) ui::DispatchMessage(&msg);
  EXPECT_EQ(local.Count(ui::WM_USER + 3), 0);
  EXPECT_EQ(ui::GetWindowText(local.hwnd), L"Guarded");
  // Removed, the filter no longer stands in the way.
  ui::WindowRegistry::SetSenderFilter(local.hwnd, nullptr);
  std::thread peer([] { PostFromPeer("Guarded"); });
  PumpUntil(local, ui::WM_USER + 3);
  peer.join();
}

TEST_F(WindowRegistryTest, FolderOpenToOthersIsRefused) {
  ui::WindowRegistry::Withdraw();
  ASSERT_EQ(::chmod(Folder().c_str(), 0755), 0);
  EXPECT_EQ(ui::WindowRegistry::Publish(), beamora::base::kErrorAccessDenied);
  EXPECT_TRUE(ui::WindowRegistry::Folder().empty());
  ASSERT_EQ(::chmod(Folder().c_str(), 0700), 0);
}

}  // namespace
