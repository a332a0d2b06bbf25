/*
 * Keeps one process-wide display state: a backend that reads and changes the screen mode, and
 * integer settings (DXE mode, composition, acceleration, direct draw, the UAC pair) that live only
 * in memory. Each setter appends its call to an in-memory log, and also to the file
 * SHOTRKIT_RECORD names. Backup calls, and the first mode change, save a value only while none is
 * saved. RestoreAllDispSetting puts the saved values back and forgets them, so the next backup
 * saves afresh. Every entry point holds the state's mutex for its whole body.
 */
#include "shotrkit/DisplaySettings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "shotrkit/DisplayX11.h"
#include "shotrkit/ShotrWayland.h"

namespace {

// Backend with no real display: it stores the last accepted mode. A width or height outside
// 1..16384 fails and leaves the stored mode as it was.
class MemoryDisplay : public DisplayBackend {
 public:
  DisplayMode CurrentMode() override { return mode_; }
  int ApplyMode(const DisplayMode& mode) override {
    if (mode.width <= 0 || mode.height <= 0 || mode.width > 16384 || mode.height > 16384)
      return -2;  // the platform's DISP_CHANGE_BADMODE
    mode_.width = mode.width;
    mode_.height = mode.height;
    // Bits of 0 keep the stored depth: ApplyMode({800, 600, 0}) after a 32-bit mode leaves bits at
    // 32.
    if (mode.bits != 0) mode_.bits = mode.bits;
    return 0;
  }

 private:
  DisplayMode mode_;
};

// The real display of the source capture would take (the Wayland compositor's, or RandR),
// else memory.
std::unique_ptr<DisplayBackend> DefaultBackend() {
  const char* env = std::getenv("BEAMORA_SHOTR_SOURCE");
  const std::string_view choice = env != nullptr ? env : "";
  // "x11" skips the Wayland backend and "wayland" skips RandR. Each maker may return null, so an
  // unset variable tries Wayland, then RandR, then memory.
  if (choice != "synthetic" && choice != "x11") {
    if (auto wayland = MakeWaylandDisplayBackend()) return wayland;
  }
  if (choice != "synthetic" && choice != "wayland") {
    if (auto randr = MakeRandrDisplayBackend()) return randr;
  }
  return std::make_unique<MemoryDisplay>();
}

struct State {
  std::mutex mutex;
  // Built when S() first runs, so the environment is read at the first call of any entry point.
  std::unique_ptr<DisplayBackend> backend = DefaultBackend();
  std::vector<std::string> log;
  int dxe_mode = 0;
  int composition = 1;
  int accel = 5;
  int direct_draw = 1;
  std::pair<int, int> uac{1, 1};
  // Each saved_ value is set only while empty, so repeated backups keep the oldest value until a
  // restore.
  std::optional<int> saved_composition;
  std::optional<int> saved_accel;
  std::optional<std::pair<int, int>> saved_uac;
  std::optional<DisplayMode> saved_mode;
};

State& S() {
  static State s;
  return s;
}

// Each call also goes to SHOTRKIT_RECORD when it names a file, so that a test sees what a
// running program asked of the display. One write per call: lines of several processes never
// mix.
void Record(const std::string& line) {
  const char* file = std::getenv("SHOTRKIT_RECORD");
  if (file == nullptr || *file == '\0') return;
  // The file is opened and closed for every line, so it may be replaced between calls. A failed
  // open or write drops the line without an error.
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  ::close(fd);
}

// Callers already hold s.mutex, so the log's order is the order in which calls took the lock.
void Log(State& s, std::string line) {
  Record(line);
  s.log.push_back(std::move(line));
}

}  // namespace

void SetDisplayBackend(std::unique_ptr<DisplayBackend> backend) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  // A null argument installs a memory backend, so s.backend is never null where later calls
  // dereference it.
  s.backend = backend ? std::move(backend) : std::make_unique<MemoryDisplay>();
}

std::vector<std::string> DisplayCallLog() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.log;
}

void ClearDisplayState() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.log.clear();
  // A real backend is dropped too; SetDisplayBackend must be called again to use one after a
  // clear.
  s.backend = std::make_unique<MemoryDisplay>();
  s.dxe_mode = 0;
  s.composition = 1;
  s.accel = 5;
  s.direct_draw = 1;
  s.uac = {1, 1};
  s.saved_composition.reset();
  s.saved_accel.reset();
  s.saved_uac.reset();
  s.saved_mode.reset();
}

DisplayMode GetCurrentDisplayMode() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.backend->CurrentMode();
}

int GetDXEMode() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.dxe_mode;
}

void SetDXEMode(int mode) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.dxe_mode = mode;
  Log(s, "SetDXEMode " + std::to_string(mode));
}

void BackupComposition() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.saved_composition) s.saved_composition = s.composition;
  Log(s, "BackupComposition");
}

void SetComposition(int on) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.composition = on;
  Log(s, "SetComposition " + std::to_string(on));
}

int GetAccel() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.accel;
}

void BackupAccel() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.saved_accel) s.saved_accel = s.accel;
  Log(s, "BackupAccel");
}

void SetAccel(int level) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.accel = level;
  Log(s, "SetAccel " + std::to_string(level));
}

void SetDirectDraw(int on) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.direct_draw = on;
  Log(s, "SetDirectDraw " + std::to_string(on));
}

void BackupUAC() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.saved_uac) s.saved_uac = s.uac;
  Log(s, "BackupUAC");
}

void SetUAC(int consent, int secure_desktop) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.uac = {consent, secure_desktop};
  Log(s, "SetUAC " + std::to_string(consent) + " " + std::to_string(secure_desktop));
}

int SetDisplayEx(int mode, int width, int height, int bits, int flags) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Logged before the mode check, so rejected calls appear in the log as well.
  Log(s, "SetDisplayEx " + std::to_string(mode) + " " + std::to_string(width) + " " +
             std::to_string(height) + " " + std::to_string(bits) + " " + std::to_string(flags));
  // The mode is saved only on the first change, and before ApplyMode runs, so it stays saved even
  // when that change fails.
  if (mode != 0 && mode != 5) return -5;  // the platform's DISP_CHANGE_BADPARAM
  if (!s.saved_mode) s.saved_mode = s.backend->CurrentMode();
  // Composition is turned off without a backup; only a BackupComposition call made beforehand lets
  // RestoreAllDispSetting bring it back.
  if (mode == 5) s.composition = 0;
  return s.backend->ApplyMode({width, height, bits});
}

// Like SetDisplayEx, but any mode number is accepted and the result is only whether ApplyMode
// returned 0.
bool SetDisplay(int mode, int width, int height, int bits) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  Log(s, "SetDisplay " + std::to_string(mode) + " " + std::to_string(width) + " " +
             std::to_string(height) + " " + std::to_string(bits));
  if (!s.saved_mode) s.saved_mode = s.backend->CurrentMode();
  if (mode == 5) s.composition = 0;
  return s.backend->ApplyMode({width, height, bits}) == 0;
}

void RestoreAllDispSetting() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mutex);
  Log(s, "RestoreAllDispSetting");
  // ApplyMode's result is not checked. Direct draw and DXE mode have no backup and keep their last
  // values.
  if (s.saved_mode) s.backend->ApplyMode(*s.saved_mode);
  if (s.saved_composition) s.composition = *s.saved_composition;
  if (s.saved_accel) s.accel = *s.saved_accel;
  if (s.saved_uac) s.uac = *s.saved_uac;
  s.saved_mode.reset();
  s.saved_composition.reset();
  s.saved_accel.reset();
  s.saved_uac.reset();
}
