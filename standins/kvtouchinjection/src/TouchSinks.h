#pragma once
// Where the touch contacts go: a uinput multi-touch device, or the X pointer (the primary
// contact only) when uinput cannot be written.

#include <memory>
#include <string>

#include "TouchEventEncoder.h"

namespace kvtouch {

class TouchSink {
 public:
  virtual ~TouchSink() = default;
  // false when the contact could not be carried out.
  virtual bool Report(uint8_t id, uint16_t x, uint16_t y, bool touching, bool* bad) = 0;
};

// Writes the encoder's events to fd (a uinput device, or any file for tests). fd is owned and
// closed; with device set it is destroyed as a uinput device first.
class EventWriterSink : public TouchSink {
 public:
  EventWriterSink(int fd, bool device) : fd_(fd), device_(device) {}
  ~EventWriterSink() override;
  bool Report(uint8_t id, uint16_t x, uint16_t y, bool touching, bool* bad) override;

 private:
  bool Write(const std::vector<input_event>& events);
  TouchEventEncoder encoder_;
  int fd_;
  bool device_;
};

// A uinput touch screen at path ("/dev/uinput"); null when it cannot be opened or created.
std::unique_ptr<TouchSink> MakeUinputSink(const std::string& path);
// The primary contact as XTest pointer events on monitor index (capture order; -1: the whole
// screen) of DISPLAY; null without a display.
std::unique_ptr<TouchSink> MakeXTestSink(int monitor);

}  // namespace kvtouch
