#pragma once
// A wake-up handle (eventfd) that a blocked socket wait watches besides its sockets, so another
// thread can end the wait at once (to stop a loop, or to make it look at newly posted work).

namespace beamora::net {

class WakeUp {
 public:
  // Creates the eventfd; valid() is false when the system refused one.
  WakeUp();
  ~WakeUp();
  WakeUp(const WakeUp&) = delete;
  WakeUp& operator=(const WakeUp&) = delete;

  bool valid() const { return fd_ >= 0; }
  // The descriptor to watch for reading; owned by this object.
  int fd() const { return fd_; }
  // Wakes the current or the next wait that watches this handle. Any thread; never blocks.
  // Several signals before a wait count as one.
  void Signal();
  // Clears a pending signal; true when there was one.
  bool Consume();

 private:
  int fd_;
};

}  // namespace beamora::net
