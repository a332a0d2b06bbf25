#pragma once
// The listening socket of the HTTP server: all interfaces, address reuse, the system's largest
// backlog, and an accept wait in 5 s rounds that another thread can stop at once.

#include <atomic>
#include <cstdint>
#include <memory>

#include "QSocket.h"
#include "beamora/net/WakeUp.h"

namespace mediahost {

class QServerSocket : public QSocket {
 public:
  // More than any system allows: listen() cuts it to the system's maximum (net.core.somaxconn),
  // so a burst of connections waits in the backlog instead of being dropped.
  static constexpr int kBacklog = 65535;
  static constexpr uint32_t kAcceptTimeoutMs = 5000;

  // Creates, binds (port 0: the system picks one, read back into port()) and listens. On any
  // failure valid() is false and lastError() tells the step (5, 12, 7 or 8).
  explicit QServerSocket(int port);

  int port() const { return port_; }

  // Waits for the next connection; null when stopped or when accept failed (error 6).
  std::unique_ptr<QSocket> accept();
  // Takes one connection that is already waiting, without waiting; null when none is (or
  // accept failed: error 6).
  std::unique_ptr<QSocket> acceptNow();
  // The wake-up handle that setStop() signals, for a caller that waits on the listener itself.
  beamora::net::WakeUp& wakeUp() { return wake_; }

  // Waits in rounds of the accept time-out until a connection comes (its socket into *out) or
  // the stop flag is set. -1 when stopped or failed, else 0.
  int acceptWait(beamora::net::Socket* out, beamora::net::SocketAddress* peer);

  // Any thread: sets the stop flag and ends a running accept wait.
  void setStop();
  bool stopped() const { return stop_.load(); }

 private:
  bool bindPort(int port);

  int port_ = 0;
  std::atomic<bool> stop_{false};
  uint32_t acceptTimeoutMs_ = kAcceptTimeoutMs;
  beamora::net::WakeUp wake_;
};

}  // namespace mediahost
