#pragma once
// The watcher behind Panelwatch's exports: options, watch list and callback under one lock
// shared with the watcher thread, and the report rules of one watch cycle.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Panelwatch.h"

namespace panelwatch {

// What one cycle needs to know of the foreground window.
struct ForegroundWindow {
  bool full_screen = false;  // its rectangle equals its monitor's
  std::string class_name;
};

// Looks at the desktop from the watcher thread (made there, used only there).
class DesktopProbe {
 public:
  virtual ~DesktopProbe() = default;
  // nullopt when there is no foreground window or it is on no monitor.
  virtual std::optional<ForegroundWindow> Foreground() = 0;
};

// DirectDraw's answers to TestCooperativeLevel that change the exclusive-mode state.
inline constexpr long kDdOk = 0;
inline constexpr long kDdErrExclusiveModeAlreadySet = static_cast<long>(0x88760245u);

inline constexpr uint32_t kMinIntervalMs = 20;
inline constexpr uint32_t kMaxIntervalMs = 5000;
inline constexpr size_t kRecordBytes = 264;

class PanelWatcher {
 public:
  using ProbeFactory = std::function<std::unique_ptr<DesktopProbe>()>;
  using CooperativeLevel = std::function<long()>;

  PanelWatcher(ProbeFactory probe_factory, CooperativeLevel cooperative_level);
  // Releases (joins the watcher thread).
  ~PanelWatcher();
  PanelWatcher(const PanelWatcher&) = delete;
  PanelWatcher& operator=(const PanelWatcher&) = delete;

  // The exports' contracts (Panelwatch.h). Start returns once the watcher thread runs.
  int Start(MonitorCallback callback);
  int Stop(MonitorCallback callback);
  int SetOptions(int interval_ms, int mode);
  int AddWindowClass(const void* record);
  // Stops the watcher for good (a later Start registers but watches nothing).
  void Release();

  uint32_t interval_ms() const;
  int mode() const;
  // One watch cycle with this probe (the watcher thread's body; public for tests).
  void RunCycle(DesktopProbe& probe);

 private:
  struct Record {
    int32_t id;
    std::string class_name;
    bool reported = false;  // bit 31 of the stored id
  };
  void ThreadMain(std::promise<void>* started);

  ProbeFactory probe_factory_;
  CooperativeLevel cooperative_level_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  MonitorCallback callback_ = nullptr;
  uint32_t interval_ms_ = 100;
  int mode_ = 0;
  std::vector<Record> records_;
  int exclusive_state_ = 1;  // 1: no other program holds exclusive mode
  bool full_screen_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace panelwatch
