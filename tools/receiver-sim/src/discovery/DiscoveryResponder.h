#pragma once
// The receiver's discovery side: listens on the discovery UDP ports and answers every "QZPS"
// probe with its record, sent to the probe's source. The reply may be sent from another local
// address than the one the probe reached (several receivers in one network namespace, or one
// that answers from outside the sender's subnet), and may be any bytes (a broken receiver).
//
// One loop thread owns the sockets; the public calls may come from any thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "SimTypes.h"
#include "beamora/net/Socket.h"
#include "beamora/net/WakeUp.h"

namespace beamora::sim {

struct DiscoveryResponderOptions {
  uint32_t listen_address = 0;  // host order; 0 = any (broadcasts reach only such sockets)
  std::vector<uint16_t> ports{1047, 1048, 1049};
  // Source address of the replies (host order); nullopt answers from the listening socket.
  std::optional<uint32_t> reply_from;
  Bytes reply;  // usually SimReceiverRecord::ToBytes()
  Millis reply_delay{0};
};

class DiscoveryResponder {
 public:
  explicit DiscoveryResponder(DiscoveryResponderOptions options);
  ~DiscoveryResponder();
  DiscoveryResponder(const DiscoveryResponder&) = delete;
  DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

  // Binds every port (shared with other responders: SO_REUSEADDR) and starts the loop. 0 or
  // the negated Winsock number of the first failure.
  int Start();
  void Stop();

  // Probes heard per port, and in all.
  std::map<uint16_t, int> ProbesPerPort() const;
  int Probes() const;
  bool WaitForProbes(int count, Millis timeout) const;

 private:
  void Loop();

  const DiscoveryResponderOptions options_;
  std::vector<net::Socket> sockets_;
  std::vector<uint16_t> ports_;
  net::Socket reply_socket_;
  mutable std::mutex mutex_;
  mutable std::condition_variable probed_cv_;
  std::map<uint16_t, int> probes_;
  int total_ = 0;
  net::WakeUp wake_;
  std::atomic<bool> stop_{false};
  std::thread loop_;
};

}  // namespace beamora::sim
