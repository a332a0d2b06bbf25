// The receiver's media fetch on arbitrary replies of a media server: a loopback server answers
// each GET with the input's bytes and closes. The fetch gives no reply or a status from 100 to
// 599, and a body no longer than the server sent or its Content-Length allows.

#include <sys/socket.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "MediaFetcher.h"
#include "beamora/base/ParseInt.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/net/Socket.h"

namespace {

using beamora::net::Socket;

// The server: answers one connection with the current reply.
class ReplyServer {
 public:
  ReplyServer() {
    listener_ = Socket::Create(beamora::net::SocketType::kTcp);
    if (listener_.Bind({beamora::net::kLoopbackAddress, 0}) != 0 || listener_.Listen(8) != 0) {
      std::abort();
    }
    beamora::net::SocketAddress local;
    listener_.LocalAddress(&local);
    port_ = local.port;
    std::thread([this] { Run(); }).detach();  // lives as long as the fuzzing process
  }
  uint16_t port() const { return port_; }
  void SetReply(std::string reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = std::move(reply);
  }

 private:
  void Run() {
    for (;;) {
      Socket peer;
      if (listener_.Accept(&peer) != 0) continue;
      peer.SetReceiveTimeout(5000);
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const int n = peer.Receive(buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<size_t>(n));
      }
      std::string reply;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        reply = reply_;
      }
      for (size_t at = 0; at < reply.size();) {
        const int n = peer.Send(reply.data() + at, reply.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
    }
  }

  Socket listener_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::string reply_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ReplyServer* server = new ReplyServer();
  server->SetReply(std::string(reinterpret_cast<const char*>(data), size));
  beamora::sim::MediaAddress address;
  address.host = beamora::net::kLoopbackAddress;
  address.port = server->port();
  address.path = "/media/clip.ts";
  const beamora::sim::HttpReply reply = beamora::sim::MediaFetcher::Get(
      address, size > 0 && data[0] % 2 ? std::optional<uint64_t>(0) : std::nullopt);
  if (reply.status == 0) return 0;
  if (reply.status < 100 || reply.status > 599 || reply.body.size() > size) std::abort();
  if (auto it = reply.headers.find("content-length"); it != reply.headers.end()) {
    const std::optional<size_t> length = beamora::base::ParseInt<size_t>(it->second, 0, SIZE_MAX);
    if (!length || reply.body.size() > *length) std::abort();
  }
  return 0;
}
