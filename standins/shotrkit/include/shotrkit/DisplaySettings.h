#pragma once
// The capture library's display-setting calls. Each change can be undone: Backup* records the
// current value once and RestoreAllDispSetting puts every recorded value back. The values live
// in a DisplayBackend: the default one only keeps them in memory (what tests read); a backend
// that changes the real display (RandR) plugs in through SetDisplayBackend.

#include <memory>
#include <string>
#include <vector>

struct DisplayMode {
  int width = 1920;
  int height = 1080;
  int bits = 32;
};

class DisplayBackend {
 public:
  virtual ~DisplayBackend() = default;
  virtual DisplayMode CurrentMode() = 0;
  // Applies a mode; bits 0 keeps the current depth. 0 on success, else a failure code.
  virtual int ApplyMode(const DisplayMode& mode) = 0;
};

// Installs the backend for the display calls; nullptr restores the in-memory one.
void SetDisplayBackend(std::unique_ptr<DisplayBackend> backend);
// Every display call made so far, one line each ("SetUAC 0 0"), oldest first; for tests. The
// same lines are appended to the file SHOTRKIT_RECORD names, when it is set.
std::vector<std::string> DisplayCallLog();
void ClearDisplayState();

// The display's current size and depth (the primary screen's metrics and BITSPIXEL).
DisplayMode GetCurrentDisplayMode();
// The DirectX mode the capture library runs in; the client sets 1 when it is built.
int GetDXEMode();

void SetDXEMode(int mode);
void BackupComposition();
void SetComposition(int on);
int GetAccel();  // 5 is full acceleration
void BackupAccel();
void SetAccel(int level);
void SetDirectDraw(int on);
void BackupUAC();
void SetUAC(int consent, int secure_desktop);
// mode 0 changes the mode as given, 5 also with composition off; 0 on success.
int SetDisplayEx(int mode, int width, int height, int bits, int flags);
bool SetDisplay(int mode, int width, int height, int bits);
void RestoreAllDispSetting();
