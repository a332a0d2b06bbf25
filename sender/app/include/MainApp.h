#pragma once
// The sender program's application object. InitInstance decides whether this process becomes
// the running sender, hands its command line to a program that is already running, or does
// nothing; the whole life of the program is the main window's modal loop run from here.
//
// Everything it touches outside the process goes through StartupPlatform, so the decisions can
// be driven by a recording double; the program's platform is RealStartupPlatform with
// RunMainWindow loading the main window's code.
//
// The start-up decisions link only the base platform and the registry's asking half: a second
// start that hands over and exits never loads the toolkit, the codecs or the client SDK.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "beamora/base/NamedMutex.h"
#include "beamora/ui/WindowRegistry.h"

namespace beamora::sender {

inline constexpr wchar_t kSenderClassName[] = L"Beamora Sender";
inline constexpr char kSenderMutexName[] = "Beamora Sender";
inline constexpr wchar_t kPlivonClassName[] = L"Plivon";
inline constexpr wchar_t kPlivonTitle[] = L"Plivon";
inline constexpr wchar_t kPlivonCommonTitle[] = L"Plivon_common";
// WM_COMMAND wParam that makes a running main window read the command file.
inline constexpr unsigned kReadCommandFile = 10291;

class StartupPlatform {
 public:
  using Window = beamora::ui::RemoteWindow;
  virtual ~StartupPlatform() = default;

  // Writes the command file; 0 or a Win32 number.
  virtual int SaveCommandFile(const std::vector<std::string>& args) = 0;
  virtual std::optional<Window> FindWindow(const std::wstring& class_name,
                                           const std::wstring& title) = 0;
  virtual bool Post(const Window& window, unsigned message, uintptr_t wParam, intptr_t lParam) = 0;
  virtual void Hide(const Window& window) = 0;
  virtual void Close(const Window& window) = 0;
  virtual void Sleep(unsigned ms) = 0;
  // Takes the single-instance mutex: 0, kErrorAlreadyExists, or another Win32 number.
  virtual int TakeMutex() = 0;
  // Marks the command file as waiting for the sender that holds the mutex (MarkCommandWaiting):
  // 0, or a Win32 number when no mark could be made.
  virtual int MarkCommandWaiting() = 0;
  // Takes the mark away again; true when it was still there, made for the holder.
  virtual bool TakeCommandWaitingMark() = 0;
  // Runs the main window until it is gone; readCommandFile: the window reads the command file
  // (this start's own) once it is up.
  virtual void RunMainWindow(bool readCommandFile) = 0;
  // Says why this start's command was not handed over, where the person who started it looks.
  virtual void Tell(const std::string& line) = 0;
};

// Finds windows of other processes through the cross-process window registry and holds the
// mutex for the life of the object. A window of another process can be asked to close and be
// posted to; it cannot be hidden from here, so Hide does nothing to another process's window.
// RunMainWindow is the program's: RunSenderMainWindow, with the process-wide objects around it.
class RealStartupPlatform : public StartupPlatform {
 public:
  int SaveCommandFile(const std::vector<std::string>& args) override;
  std::optional<Window> FindWindow(const std::wstring& class_name,
                                   const std::wstring& title) override;
  bool Post(const Window& window, unsigned message, uintptr_t wParam, intptr_t lParam) override;
  void Hide(const Window& window) override;
  void Close(const Window& window) override;
  void Sleep(unsigned ms) override;
  int TakeMutex() override;
  // Also says on standard error what stood in the mark's way and was set aside.
  int MarkCommandWaiting() override;
  bool TakeCommandWaitingMark() override;
  void Tell(const std::string& line) override;

 private:
  beamora::base::NamedMutex mutex_;
};

// Opens the X display, runs the main window until it is gone and withdraws this process's
// windows from the registry (in the main window's part of the program). False, said on standard
// error, when no X display can be opened: nothing was changed then. readCommandFile: the window
// reads the command file once it is up.
bool RunSenderMainWindow(bool readCommandFile);

class CKVinMainApp {
 public:
  // "Plivon_common" windows closed at most this many times: a window that never goes would
  // otherwise keep the start-up waiting for ever.
  static constexpr int kMostCommonCloses = 64;
  // A start whose command could not be marked as waiting tells the sender's window itself once
  // that is up, looking this often for this long.
  static constexpr unsigned kWindowLookMs = 100;
  static constexpr int kMostWindowLooks = 300;

  explicit CKVinMainApp(StartupPlatform& platform) : platform_(platform) {}

  // args: argv without the program path. Always false, as the framework expects: the process
  // ends once it returns.
  bool InitInstance(const std::vector<std::string>& args);

 private:
  StartupPlatform& platform_;
};

}  // namespace beamora::sender
