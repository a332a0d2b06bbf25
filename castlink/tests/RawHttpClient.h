#pragma once
// A blocking HTTP client of the tests' own for talking to the event server byte by byte.

#include <gtest/gtest.h>

#include <string>

#include "beamora/net/Socket.h"

namespace castlink::test {

class RawHttpClient {
 public:
  explicit RawHttpClient(uint16_t port) {
    socket_ = beamora::net::Socket::Create(beamora::net::SocketType::kTcp);
    socket_.SetReceiveTimeout(10000);
    connected_ = socket_.Connect({beamora::net::kLoopbackAddress, port}) == 0;
    EXPECT_TRUE(connected_);
  }
  bool Send(const std::string& text) {
    return socket_.Send(text.data(), text.size()) == static_cast<int>(text.size());
  }
  // Reads until the text holds `until` (or the peer closes); returns everything read so far.
  std::string ReadUntil(const std::string& until) {
    while (buffer_.find(until) == std::string::npos) {
      char chunk[4096];
      const int n = socket_.Receive(chunk, sizeof chunk);
      if (n <= 0) {
        closed_ = n == 0;
        break;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
    return buffer_;
  }
  // Takes what was read so far.
  std::string Take() {
    std::string out;
    out.swap(buffer_);
    return out;
  }
  // True once the peer has closed the connection (waits up to the receive time-out).
  bool WaitClosed() {
    for (;;) {
      char chunk[4096];
      const int n = socket_.Receive(chunk, sizeof chunk);
      if (n == 0) return true;
      if (n < 0) return false;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  beamora::net::Socket socket_;
  std::string buffer_;
  bool connected_ = false;
  bool closed_ = false;
};

}  // namespace castlink::test
