// The command channel's frame engine as a receiver drives it: the first input byte picks a
// request the client waits on (or none), the rest is everything the receiver sends, then it
// closes. The network thread's prefix search, the answer and event readers, the event handlers
// and the capability and record parsers all run on it. Nothing may read or write out of bounds,
// hang, or allocate what a size field announces before it is bounded.

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "CmdClient.h"
#include "DeviceCapRecord.h"
#include "ReceiverRecord.h"

namespace {

// Requests whose answers have readers of their own.
void Ask(CmdClient& client, uint8_t which) {
  switch (which % 8) {
    case 0: {
      DeviceCapRecord caps;
      client.GetDeviceCap(caps);
      break;
    }
    case 1: {
      ReceiverRecord record;
      client.ConnectToDeviceThruIP(record);
      break;
    }
    case 2: {
      std::array<uint8_t, 32> value{};
      client.GetValue({'k', 'e', 'y'}, value, 2);
      break;
    }
    case 3: {
      CmdClient::Bytes reply;
      client.ForwardMessage(7, {1, 2, 3}, &reply, false);
      break;
    }
    case 4:
      client.GetVideoPos();
      break;
    case 5: {
      std::array<uint8_t, 4> key{};
      client.GetKey(key);
      break;
    }
    case 6: {
      std::array<uint8_t, 2> status{};
      client.GetDeviceStatus(status);
      break;
    }
    default:
      break;  // events only
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  const int big = 1 << 22;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  {
    CmdClient client;
    if (client.InitSocket(beamora::net::Socket(fds[0]), false) != 0) {
      close(fds[1]);
      return 0;
    }
    const uint8_t which = data[0];
    std::thread asker([&] { Ask(client, which); });
    // The request is on the wire (its answer code is pending) before the receiver speaks.
    if (which % 8 != 7) {
      uint8_t sent[64];
      while (recv(fds[1], sent, sizeof sent, 0) < 0 && errno == EINTR) {
      }
    }
    size_t done = 1;
    while (done < size) {
      const ssize_t n = send(fds[1], data + done, size - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    shutdown(fds[1], SHUT_WR);
    asker.join();
    // The peer's close ends the channel; the client then closes it itself.
    while (client.IsConnected()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  close(fds[1]);
  return 0;
}
