#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "TouchSinks.h"

namespace kvtouch {

EventWriterSink::~EventWriterSink() {
  Write(encoder_.LiftAll());
  if (device_) ioctl(fd_, UI_DEV_DESTROY);
  close(fd_);
}

bool EventWriterSink::Write(const std::vector<input_event>& events) {
  const char* data = reinterpret_cast<const char*>(events.data());
  size_t left = events.size() * sizeof(input_event);
  while (left > 0) {
    const ssize_t n = write(fd_, data, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

bool EventWriterSink::Report(uint8_t id, uint16_t x, uint16_t y, bool touching, bool* bad) {
  return Write(encoder_.Report(id, x, y, touching, bad)) && !*bad;
}

std::unique_ptr<TouchSink> MakeUinputSink(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  bool ok = ioctl(fd, UI_SET_EVBIT, EV_SYN) == 0 && ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 &&
            ioctl(fd, UI_SET_EVBIT, EV_ABS) == 0 && ioctl(fd, UI_SET_KEYBIT, BTN_TOUCH) == 0 &&
            ioctl(fd, UI_SET_PROPBIT, INPUT_PROP_DIRECT) == 0;
  const struct {
    uint16_t code;
    int32_t max;
  } axes[] = {{ABS_X, kAxisMax},
              {ABS_Y, kAxisMax},
              {ABS_MT_SLOT, kMaxContacts - 1},
              {ABS_MT_TRACKING_ID, 0xFFFF},
              {ABS_MT_POSITION_X, kAxisMax},
              {ABS_MT_POSITION_Y, kAxisMax}};
  for (const auto& a : axes) {
    if (!ok) break;
    uinput_abs_setup abs{};
    abs.code = a.code;
    abs.absinfo.maximum = a.max;
    ok = ioctl(fd, UI_SET_ABSBIT, a.code) == 0 && ioctl(fd, UI_ABS_SETUP, &abs) == 0;
  }
  if (ok) {
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    std::strncpy(setup.name, "Beamora remote touch", UINPUT_MAX_NAME_SIZE - 1);
    ok = ioctl(fd, UI_DEV_SETUP, &setup) == 0 && ioctl(fd, UI_DEV_CREATE) == 0;
  }
  if (!ok) {
    close(fd);
    return nullptr;
  }
  return std::make_unique<EventWriterSink>(fd, true);
}

}  // namespace kvtouch
