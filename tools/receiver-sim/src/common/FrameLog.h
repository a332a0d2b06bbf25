#pragma once
// Every frame the simulated receiver reads or writes, in order, for exact asserts. Thread-safe:
// the receiver's loop appends, tests read snapshots or wait for an entry.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "SimTypes.h"

namespace beamora::sim {

struct LoggedFrame {
  enum class Direction { kIn, kOut };
  enum class Kind {
    kFrame,   // prefix + code + payload
    kCustom,  // custom prefix + payload (no code byte)
    kStray,   // bytes that matched no prefix (in), or raw bytes written on demand (out)
    kClosed,  // the peer closed (in) or we closed / half-closed (out); code 1 marks a half-close
    kNote,    // what the receiver read inside a frame (a forwarded text), as the payload
  };
  Direction direction = Direction::kIn;
  Kind kind = Kind::kFrame;
  int connection = 0;  // the connection's id (1, 2, ... in accept order)
  uint8_t code = 0;
  Bytes payload;

  // One line such as "in  #1 frame 0x10 0102" for failure messages and the CLI; a note shows its
  // text ("in  #1 note 12;$REBOOT;"), bytes outside printable ASCII as \xHH.
  std::string Describe() const;
};

class FrameLog {
 public:
  void Add(LoggedFrame frame);
  std::vector<LoggedFrame> Snapshot() const;
  void Clear();

  // Waits until some entry satisfies match, up to timeout; true when one did.
  bool WaitFor(const std::function<bool(const LoggedFrame&)>& match, Millis timeout) const;
  // Shorthand: waits for a frame with that direction and code.
  bool WaitForFrame(LoggedFrame::Direction direction, uint8_t code, Millis timeout) const;
  // Waits until there are at least count frames with that direction and code.
  bool WaitForFrames(LoggedFrame::Direction direction, uint8_t code, int count,
                     Millis timeout) const;
  // Number of frames with that direction and code.
  int Count(LoggedFrame::Direction direction, uint8_t code) const;

  // Called (outside the log's lock, on the appending thread) for every new entry.
  void SetObserver(std::function<void(const LoggedFrame&)> observer);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<LoggedFrame> frames_;
  std::function<void(const LoggedFrame&)> observer_;
};

}  // namespace beamora::sim
