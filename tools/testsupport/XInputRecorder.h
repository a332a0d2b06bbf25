#pragma once
// A test X client that records the input reaching it: one window covering the whole screen,
// holding the input focus, on a connection of its own. Key events carry the keysym the key had
// when the event was read (the client follows keyboard mapping changes), so typed characters can
// be checked. Tests wait for the events they expect (Wait), never for a fixed time.
#include <string>
#include <vector>

struct _XDisplay;

namespace beamora::test {

struct RecordedInput {
  enum class Kind { kKeyPress, kKeyRelease, kButtonPress, kButtonRelease, kMotion };
  Kind kind;
  unsigned int detail = 0;   // keycode or button
  unsigned long keysym = 0;  // for keys: level 0 of the keycode
  int x = 0, y = 0;          // root position
  bool operator==(const RecordedInput&) const = default;
};
std::string Describe(const RecordedInput& input);

class XInputRecorder {
 public:
  // On DISPLAY; ok() is false when it cannot be opened or the window does not show.
  XInputRecorder();
  ~XInputRecorder();
  XInputRecorder(const XInputRecorder&) = delete;
  XInputRecorder& operator=(const XInputRecorder&) = delete;
  bool ok() const { return window_ != 0; }

  // Reads events until count of them (of the kinds wanted; empty: any) arrived or timeout_ms
  // passed, and returns at most count of those, oldest first. Events of other kinds read so far
  // are dropped; matching ones past count stay for the next wait.
  std::vector<RecordedInput> Wait(size_t count, const std::vector<RecordedInput::Kind>& wanted = {},
                                  int timeout_ms = 5000);
  // Drops whatever arrived so far.
  void Clear();

 private:
  // Waits up to timeout_ms for events on the connection (0: just looks), then records them all.
  void Pump(int timeout_ms);

  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
  std::vector<RecordedInput> events_;
};

}  // namespace beamora::test
