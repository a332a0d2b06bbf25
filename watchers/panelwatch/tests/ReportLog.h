/*
 * Keeps a process-wide log of (id, state) pairs behind one mutex. Collect appends to the log,
 * TakeReports removes and returns everything in it, and Count counts one pair. All three take the
 * lock, so the watcher thread and the test can use the log at the same time.
 */
#pragma once
// The host callback of the Panelwatch tests: it keeps every report, from whichever thread.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

namespace panelwatch::test {

using Report = std::pair<int32_t, int32_t>;

inline std::mutex& ReportMutex() {
  // These are function-local statics in inline functions, so every translation unit shares one
  // mutex and one log.
  static std::mutex mutex;
  return mutex;
}
inline std::vector<Report>& Reports() {
  static std::vector<Report> reports;
  return reports;
}

inline void Collect(int32_t id, int32_t state) {
  std::lock_guard lock(ReportMutex());
  Reports().emplace_back(id, state);
}

inline std::vector<Report> TakeReports() {
  std::lock_guard lock(ReportMutex());
  // The log is swapped out under the lock, so no report can arrive between reading it and clearing
  // it.
  return std::exchange(Reports(), {});
}

inline size_t Count(const Report& report) {
  std::lock_guard lock(ReportMutex());
  return static_cast<size_t>(std::count(Reports().begin(), Reports().end(), report));
}

}  // namespace panelwatch::test
