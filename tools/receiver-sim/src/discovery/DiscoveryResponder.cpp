/*
 * Answers discovery probes on UDP: Start binds one socket per configured port (plus an optional
 * reply socket), then a loop thread waits on all of them. Every datagram that is exactly "QZPS" is
 * counted per port and in total under mutex_, waiters on probed_cv_ are woken, and the configured
 * reply bytes go back to the probe's source. Stop raises stop_, signals wake_ so the wait returns
 * early, joins the thread and only then closes the sockets the thread was using.
 */
#include "DiscoveryResponder.h"

#include <cstring>

#include "beamora/net/SocketWait.h"

namespace beamora::sim {

namespace {
constexpr uint32_t kPassMs = 200;  // bounds how late a missed wake-up is noticed
}

DiscoveryResponder::DiscoveryResponder(DiscoveryResponderOptions options)
    : options_(std::move(options)) {}

DiscoveryResponder::~DiscoveryResponder() { Stop(); }

int DiscoveryResponder::Start() {
  int error = 0;
  for (uint16_t port : options_.ports) {
    net::Socket s = net::Socket::Create(net::SocketType::kUdp, &error);
    if (!s.valid()) return error;
    s.SetReuseAddress(true);
    s.SetBroadcast(true);
    if ((error = s.Bind({options_.listen_address, port})) < 0) return error;
    sockets_.push_back(std::move(s));
    ports_.push_back(port);
  }
  if (options_.reply_from) {
    reply_socket_ = net::Socket::Create(net::SocketType::kUdp, &error);
    if (!reply_socket_.valid()) return error;
    // Port 0 lets the system pick a free port, so only the source address is fixed.
    if ((error = reply_socket_.Bind({*options_.reply_from, 0})) < 0) return error;
  }
  // Reset before the thread starts so a responder that was stopped can be started again.
  stop_ = false;
  loop_ = std::thread([this] { Loop(); });
  return 0;
}

void DiscoveryResponder::Stop() {
  // Returns when no loop is running, which lets the destructor call it after an explicit Stop or a
  // failed Start.
  if (!loop_.joinable()) return;
  stop_ = true;
  wake_.Signal();
  loop_.join();
  sockets_.clear();
  reply_socket_.Close();
}

std::map<uint16_t, int> DiscoveryResponder::ProbesPerPort() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return probes_;
}

int DiscoveryResponder::Probes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_;
}

bool DiscoveryResponder::WaitForProbes(int count, Millis timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return probed_cv_.wait_for(lock, timeout, [&] { return total_ >= count; });
}

void DiscoveryResponder::Loop() {
  std::vector<net::SocketWaitEntry> entries(sockets_.size());
  while (!stop_) {
    // Rebuilt each pass because WaitSockets reports through the ready fields of the same entries.
    for (size_t i = 0; i < sockets_.size(); ++i) entries[i] = {sockets_[i].fd(), net::kWaitRead, 0};
    // A timeout, a wake-up or an error all lead back to the stop_ check.
    if (net::WaitSockets(entries, kPassMs, &wake_) <= 0) continue;
    for (size_t i = 0; i < sockets_.size(); ++i) {
      if (entries[i].ready == 0) continue;
      uint8_t buffer[512];
      net::SocketAddress from;
      int n = sockets_[i].ReceiveFrom(buffer, sizeof buffer, &from);
      if (n != 4 || std::memcmp(buffer, "QZPS", 4) != 0) continue;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++probes_[ports_[i]];
        ++total_;
      }
      // The counters are raised before the reply is sent, so WaitForProbes can return while the
      // answer is still on its way.
      probed_cv_.notify_all();
      // Sleeps on the loop thread itself, so probes on every other port also wait out the delay.
      if (options_.reply_delay.count() > 0) std::this_thread::sleep_for(options_.reply_delay);
      net::Socket& out = reply_socket_.valid() ? reply_socket_ : sockets_[i];
      out.SendTo(options_.reply.data(), options_.reply.size(), from);
    }
  }
}

}  // namespace beamora::sim
