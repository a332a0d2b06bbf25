/*
 * Binds sockets to random ports of the stack's range and lists the local IPv4 addresses. A random
 * bind retries on a fresh socket up to the attempt limit, and the address list always ends with
 * the loopback address.
 */
#include "LocalPorts.h"

#include <mutex>
#include <random>

#include "beamora/net/LocalInterfaces.h"

namespace castlink {
namespace {

using beamora::net::Socket;
using beamora::net::SocketType;

uint16_t RandomPort() {
  // Every caller shares one generator, so draws are serialized; each result lies in 50000..64999.
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  std::lock_guard lock(mutex);
  return static_cast<uint16_t>(kRandomPortFirst + generator() % kRandomPortCount);
}

uint16_t BindRandom(SocketType type, Socket* out, uint32_t address) {
  for (int attempt = 0; attempt < kMaxRandomBindAttempts; ++attempt) {
    Socket socket = Socket::Create(type);
    // A socket that cannot even be created will not bind on a retry either, so the loop stops at
    // once.
    if (!socket.valid()) break;
    const uint16_t port = RandomPort();
    if (socket.Bind({address, port}) == 0) {
      *out = std::move(socket);
      return port;
    }
  }
  *out = Socket();
  return 0;
}

}  // namespace

uint16_t BindRandomUdpPort(Socket* out, uint32_t address) {
  return BindRandom(SocketType::kUdp, out, address);
}

uint16_t BindRandomTcpPort(uint16_t port, Socket* out, uint32_t address) {
  if (port == 0) return BindRandom(SocketType::kTcp, out, address);
  Socket socket = Socket::Create(SocketType::kTcp);
  if (!socket.valid() || socket.SetReuseAddress(true) != 0 || socket.Bind({address, port}) != 0) {
    *out = Socket();
    return 0;
  }
  *out = std::move(socket);
  return port;
}

int GetLocalIPv4Addresses(std::vector<uint32_t>* out) {
  out->clear();
  std::vector<beamora::net::LocalInterface> interfaces;
  if (beamora::net::GetLocalInterfaces(&interfaces) == 0) {
    for (const auto& interface : interfaces) out->push_back(interface.address);
  }
  // The loopback address is appended even when reading the interface list fails, so the count is
  // at least 1.
  out->push_back(beamora::net::kLoopbackAddress);
  return static_cast<int>(out->size());
}

}  // namespace castlink
