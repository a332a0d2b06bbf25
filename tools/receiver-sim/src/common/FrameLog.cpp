/*
 * Keeps an ordered, mutex-guarded record of every frame the simulated receiver reads or writes,
 * and lets test threads read it or block until an entry shows up. Add is the only writer: it
 * appends under mutex_, wakes every waiter on changed_, then hands the entry to the observer
 * outside the lock. The WaitFor family and Count re-check the vector under the same mutex, and a
 * wait whose match is already logged returns at once. Clear empties the log without waking anyone.
 */
#include "FrameLog.h"

#include <algorithm>
#include <cstdio>

namespace beamora::sim {

std::string LoggedFrame::Describe() const {
  // Notes are printed as text and never reach the kKinds table below, which has no entry for
  // kNote.
  if (kind == Kind::kNote) {
    std::string line = direction == Direction::kIn ? "in  #" : "out #";
    line += std::to_string(connection) + " note ";
    for (uint8_t b : payload) {
      // A backslash is escaped too, so a literal "\x41" in the text cannot be mistaken for the
      // byte 0x41.
      if (b >= 0x20 && b < 0x7F && b != '\\') {
        line += static_cast<char>(b);
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", b);
        line += hex;
      }
    }
    return line;
  }
  // Indexed by the Kind value, so this order must match the first four enumerators.
  static const char* const kKinds[] = {"frame", "custom", "stray", "closed"};
  char head[64];
  std::snprintf(head, sizeof head, "%s #%d %s 0x%02x ", direction == Direction::kIn ? "in " : "out",
                connection, kKinds[static_cast<int>(kind)], code);
  return head + HexOf(payload);
}

void FrameLog::Add(LoggedFrame frame) {
  // Copied under the lock so that a concurrent SetObserver cannot swap it mid-call. Calling it
  // after the lock is released lets the observer read or wait on this log without deadlocking.
  std::function<void(const LoggedFrame&)> observer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(frame);
    observer = observer_;
  }
  changed_.notify_all();
  if (observer) observer(frame);
}

std::vector<LoggedFrame> FrameLog::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

void FrameLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  frames_.clear();
}

bool FrameLog::WaitFor(const std::function<bool(const LoggedFrame&)>& match, Millis timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout,
                           [&] { return std::any_of(frames_.begin(), frames_.end(), match); });
}

bool FrameLog::WaitForFrame(LoggedFrame::Direction direction, uint8_t code, Millis timeout) const {
  return WaitFor(
      [&](const LoggedFrame& f) {
        return f.direction == direction && f.kind == LoggedFrame::Kind::kFrame && f.code == code;
      },
      timeout);
}

namespace {

// The caller must hold mutex_. Only kFrame entries count, so custom, stray, closed and note
// entries never match a code.
int CountLocked(const std::vector<LoggedFrame>& frames, LoggedFrame::Direction direction,
                uint8_t code) {
  return static_cast<int>(std::count_if(frames.begin(), frames.end(), [&](const LoggedFrame& f) {
    return f.direction == direction && f.kind == LoggedFrame::Kind::kFrame && f.code == code;
  }));
}

}  // namespace

bool FrameLog::WaitForFrames(LoggedFrame::Direction direction, uint8_t code, int count,
                             Millis timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout,
                           [&] { return CountLocked(frames_, direction, code) >= count; });
}

int FrameLog::Count(LoggedFrame::Direction direction, uint8_t code) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return CountLocked(frames_, direction, code);
}

void FrameLog::SetObserver(std::function<void(const LoggedFrame&)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  observer_ = std::move(observer);
}

}  // namespace beamora::sim
