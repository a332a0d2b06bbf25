#include "MainApp.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "CommandFile.h"
#include "beamora/base/SystemError.h"
#include "beamora/ui/Messages.h"
#include "beamora/ui/RemoteWindows.h"

namespace beamora::sender {

using beamora::ui::SC_RESTORE;
using beamora::ui::WM_CLOSE;
using beamora::ui::WM_COMMAND;
using beamora::ui::WM_SYSCOMMAND;

int RealStartupPlatform::SaveCommandFile(const std::vector<std::string>& args) {
  return beamora::sender::SaveCommandFile(args);
}

std::optional<StartupPlatform::Window> RealStartupPlatform::FindWindow(
    const std::wstring& class_name, const std::wstring& title) {
  return beamora::ui::RemoteWindows::Find(class_name, title);
}

bool RealStartupPlatform::Post(const Window& window, unsigned message, uintptr_t wParam,
                               intptr_t lParam) {
  return beamora::ui::RemoteWindows::Post(window, message, wParam, lParam);
}

void RealStartupPlatform::Hide(const Window&) {}

void RealStartupPlatform::Close(const Window& window) {
  beamora::ui::RemoteWindows::Post(window, WM_CLOSE, 0, 0);
}

void RealStartupPlatform::Sleep(unsigned ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int RealStartupPlatform::TakeMutex() { return mutex_.TryTake(kSenderMutexName); }

int RealStartupPlatform::MarkCommandWaiting() {
  std::string setAside;
  const int err = beamora::sender::MarkCommandWaiting(&setAside);
  if (!setAside.empty()) Tell("the command's waiting mark was in the way: " + setAside);
  return err;
}

void RealStartupPlatform::Tell(const std::string& line) {
  std::fprintf(stderr, "beamora-sender: %s\n", line.c_str());
}

bool RealStartupPlatform::TakeCommandWaitingMark() {
  return beamora::sender::TakeCommandWaitingMark(beamora::base::NamedMutexFile(kSenderMutexName));
}

bool CKVinMainApp::InitInstance(const std::vector<std::string>& args) {
  const StartKind kind = DecideStart(args);
  // The firewall is opened by the main window of the run that asked for this start.
  if (kind == StartKind::kFirewallOnly) return false;
  bool handed_over = false;
  if (kind == StartKind::kHandOver) {
    // The hand-over goes on all the same: the reader finds no action.
    if (const int err = platform_.SaveCommandFile(args))
      platform_.Tell("the command file could not be written (" +
                     beamora::base::SystemErrorLine(err) + ")");
    handed_over = true;
    if (const auto plivon = platform_.FindWindow(kPlivonClassName, kPlivonTitle)) {
      platform_.Hide(*plivon);
      for (int closes = 0; closes < kMostCommonCloses; ++closes) {
        const auto common = platform_.FindWindow(kPlivonClassName, kPlivonCommonTitle);
        if (common) platform_.Close(*common);
        platform_.Sleep(1000);
        if (!common) break;
      }
      platform_.Post(*plivon, WM_COMMAND, kReadCommandFile, 0);
      return false;
    }
  }
  if (platform_.TakeMutex() == beamora::base::kErrorAlreadyExists) {
    // The running window's title is translated: it is found by its class alone. It restores
    // itself only when it is minimised, and reads the command file this start wrote.
    auto running = platform_.FindWindow(kSenderClassName, L"");
    if (!running && handed_over) {
      // The sender is still starting: it reads a waiting command file once its window is up.
      // The window may have come up between the search and the mark; then whichever of the two
      // takes the mark away has the file read, and only once.
      if (const int err = platform_.MarkCommandWaiting(); err == 0) {
        running = platform_.FindWindow(kSenderClassName, L"");
        if (running && !platform_.TakeCommandWaitingMark()) handed_over = false;
      } else {
        // Unmarked, the command would never be read: the window is told once it is up.
        for (int look = 0; !running && look < kMostWindowLooks; ++look) {
          platform_.Sleep(kWindowLookMs);
          running = platform_.FindWindow(kSenderClassName, L"");
        }
        if (!running) {
          platform_.Tell(
              "the command was not handed over: the running sender's window did not "
              "come up, and its waiting mark could not be made (" +
              beamora::base::SystemErrorLine(err) + ")");
        }
      }
    }
    if (running) {
      platform_.Post(*running, WM_SYSCOMMAND, SC_RESTORE, 0);
      if (handed_over) platform_.Post(*running, WM_COMMAND, kReadCommandFile, 0);
    }
    return false;
  }
  // Nobody else was there to take the command: this start carries it out itself once its window
  // is up.
  platform_.RunMainWindow(handed_over);
  // Another sender that came up meanwhile reads any command file left pending.
  if (const auto other = platform_.FindWindow(kSenderClassName, L"")) {
    platform_.Post(*other, WM_COMMAND, kReadCommandFile, 0);
  }
  return false;
}

}  // namespace beamora::sender
