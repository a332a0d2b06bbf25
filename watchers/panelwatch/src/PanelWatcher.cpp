#include "PanelWatcher.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "beamora/base/File.h"

namespace panelwatch {
namespace {

// Copies size bytes from address when all of them are readable in this process; a bad pointer
// from the host must give its error code, not end the host. The kernel reads the bytes for a
// pipe write and answers EFAULT instead of faulting (size stays below the pipe's capacity).
bool CopyIfReadable(const void* address, void* out, size_t size) {
  beamora::base::UniqueFd read_end, write_end;
  if (!beamora::base::CreatePipe(&read_end, &write_end)) return false;
  return write(write_end.get(), address, size) == static_cast<ssize_t>(size) &&
         read(read_end.get(), out, size) == static_cast<ssize_t>(size);
}

}  // namespace

PanelWatcher::PanelWatcher(ProbeFactory probe_factory, CooperativeLevel cooperative_level)
    : probe_factory_(std::move(probe_factory)), cooperative_level_(std::move(cooperative_level)) {}

PanelWatcher::~PanelWatcher() { Release(); }

int PanelWatcher::Start(MonitorCallback callback) {
  std::unique_lock lock(mutex_);
  if (callback_) return 0;
  callback_ = callback;
  // One watcher serves every registration: a second thread would report everything twice.
  if (thread_.joinable()) return 0;
  std::promise<void> started;
  std::future<void> running = started.get_future();
  thread_ = std::thread(&PanelWatcher::ThreadMain, this, &started);
  lock.unlock();
  running.wait();
  return 0;
}

int PanelWatcher::Stop(MonitorCallback callback) {
  std::lock_guard lock(mutex_);
  if (callback != callback_) return -1;
  callback_ = nullptr;
  return 0;
}

int PanelWatcher::SetOptions(int interval_ms, int mode) {
  std::lock_guard lock(mutex_);
  interval_ms_ = static_cast<uint32_t>(std::clamp<int>(
      interval_ms, static_cast<int>(kMinIntervalMs), static_cast<int>(kMaxIntervalMs)));
  mode_ = mode;
  return 0;
}

int PanelWatcher::AddWindowClass(const void* record) {
  std::lock_guard lock(mutex_);
  if (mode_ == 0) return -1;
  unsigned char bytes[kRecordBytes];
  if (!record || !CopyIfReadable(record, bytes, sizeof bytes)) return -2;
  int32_t id;
  memcpy(&id, bytes, sizeof id);
  if (id < 1) return -3;
  const char* name = reinterpret_cast<const char*>(bytes + sizeof id);
  records_.push_back({id, std::string(name, strnlen(name, kRecordBytes - sizeof id)), false});
  return 0;
}

void PanelWatcher::Release() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

uint32_t PanelWatcher::interval_ms() const {
  std::lock_guard lock(mutex_);
  return interval_ms_;
}

int PanelWatcher::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

void PanelWatcher::ThreadMain(std::promise<void>* started) {
  std::unique_ptr<DesktopProbe> probe = probe_factory_();
  started->set_value();
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (wake_.wait_for(lock, std::chrono::milliseconds(interval_ms_), [&] { return stop_; })) break;
    if (!callback_ || !probe) continue;
    lock.unlock();
    RunCycle(*probe);
    lock.lock();
  }
}

void PanelWatcher::RunCycle(DesktopProbe& probe) {
  std::vector<std::pair<int32_t, int32_t>> reports;
  const long level = cooperative_level_ ? cooperative_level_() : kDdOk;
  bool check_full_screen = false;
  int mode = 0;
  {
    std::lock_guard lock(mutex_);
    if (level == kDdOk && exclusive_state_ == 0) {
      exclusive_state_ = 1;
      reports.emplace_back(0, 0);
    } else if (level == kDdErrExclusiveModeAlreadySet && exclusive_state_ == 1) {
      exclusive_state_ = 0;
      reports.emplace_back(0, 1);
    } else {
      check_full_screen = true;
      mode = mode_;
    }
  }
  // The desktop is asked without the lock: X round trips must not hold up the host's calls.
  const std::optional<ForegroundWindow> foreground =
      check_full_screen ? probe.Foreground() : std::nullopt;
  MonitorCallback callback;
  {
    std::lock_guard lock(mutex_);
    if (foreground && mode == 0) {
      if (foreground->full_screen) {
        full_screen_ = true;
        reports.emplace_back(1, 1);
      } else if (full_screen_) {
        full_screen_ = false;
        reports.emplace_back(1, 0);
      }
    } else if (foreground) {
      for (Record& record : records_) {
        if (foreground->full_screen && !record.reported &&
            strcasecmp(record.class_name.c_str(), foreground->class_name.c_str()) == 0) {
          record.reported = true;
          reports.emplace_back(record.id, 1);
        } else if (!foreground->full_screen && record.reported) {
          record.reported = false;
          reports.emplace_back(record.id, 0);
        }
      }
    }
    callback = callback_;
  }
  // Called without the lock, so the host may call the exports from inside its callback.
  for (const auto& [id, state] : reports) {
    if (callback) callback(id, state);
  }
}

}  // namespace panelwatch
