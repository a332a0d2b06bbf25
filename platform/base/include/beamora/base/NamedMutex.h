#pragma once
// A per-user named mutex that lives exactly as long as the process (or holder) that took it: an
// flock'd file under the runtime folder (RuntimeFolder()/beamora/mutex). The kernel drops the
// lock when the holding process ends however it ends (kill -9 too), so a crashed run never
// blocks the next one. The descriptor is closed on exec, so programs started while the mutex is
// held never keep it. Names are compared exactly (case counts), as the system's are. The lock
// file's modification time is when its current holder took it, so a file made for that holder
// can be told from one left over from an earlier holder.

#include <string>
#include <string_view>

namespace beamora::base {

// The lock file that stands for name (every byte outside [A-Za-z0-9._-] percent-encoded, so
// any name is one file name). Empty when there is no runtime folder.
std::string NamedMutexFile(std::string_view name);

// Move-only; releases the mutex when it goes.
class NamedMutex {
 public:
  NamedMutex() = default;
  ~NamedMutex();
  NamedMutex(NamedMutex&& other) noexcept;
  NamedMutex& operator=(NamedMutex&& other) noexcept;
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Takes the mutex without waiting. 0 when this holder owns it now; kErrorAlreadyExists when
  // another holder (in this or another process) has it; another Win32 number when the lock file
  // cannot be made (no runtime folder: kErrorPathNotFound). An empty name is refused.
  int TryTake(std::string_view name);
  bool owned() const { return fd_ >= 0; }
  void Release();

 private:
  int fd_ = -1;
};

}  // namespace beamora::base
