#pragma once
// Loopback helpers of the Mediahost tests: a raw TCP client that reads HTTP answers, a server
// running on its own thread, and the log read back from a file.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "Mediahost.h"
#include "QHttpServer.h"
#include "beamora/net/Socket.h"
#include "beamora/net/SocketWait.h"

namespace mediahost::test {

namespace net = beamora::net;

struct HttpAnswer {
  int status = 0;
  std::string statusLine;
  std::multimap<std::string, std::string> headers;  // names as sent
  std::string body;
  size_t count(const std::string& name) const { return headers.count(name); }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// A raw client on 127.0.0.1 with a 10 s receive time-out.
class RawClient {
 public:
  explicit RawClient(int port) {
    socket_ = net::Socket::Create(net::SocketType::kTcp);
    socket_.SetReceiveTimeout(10000);
    connected_ = socket_.Connect({net::kLoopbackAddress, static_cast<uint16_t>(port)}) == 0;
  }
  bool connected() const { return connected_; }
  int localPort() const {
    net::SocketAddress local;
    socket_.LocalAddress(&local);
    return local.port;
  }
  net::Socket& socket() { return socket_; }

  bool send(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      const int n = socket_.Send(data.data() + done, data.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads one answer (header, then Content-Length bytes; for HEAD only the header).
  std::optional<HttpAnswer> read(bool head = false) {
    size_t end;
    while ((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (!more()) return std::nullopt;
    }
    HttpAnswer answer;
    std::istringstream lines(buffer_.substr(0, end));
    std::string line;
    std::getline(lines, line);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    answer.statusLine = line;
    if (line.size() >= 12) answer.status = std::stoi(line.substr(9, 3));
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      answer.headers.emplace(line.substr(0, colon), line.substr(colon + 2));
    }
    buffer_.erase(0, end + 4);
    size_t length = 0;
    if (answer.count("Content-Length")) length = std::stoul(answer.header("Content-Length"));
    if (head) length = 0;
    while (buffer_.size() < length) {
      if (!more()) return std::nullopt;
    }
    answer.body = buffer_.substr(0, length);
    buffer_.erase(0, length);
    return answer;
  }

  // True when the server closed the connection (end of stream or reset) with nothing more sent.
  bool closedByPeer() {
    char c;
    const int n = socket_.Receive(&c, 1);
    return n == 0 || n == -10054;
  }

  std::string& pending() { return buffer_; }
  // Reads at most this much per receive (a reader in small bursts); at most 65536.
  void setReadBurst(size_t bytes) { burst_ = bytes; }

 private:
  bool more() {
    char chunk[65536];
    const int n = socket_.Receive(chunk, std::min(sizeof chunk, burst_));
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  net::Socket socket_;
  bool connected_ = false;
  size_t burst_ = 65536;
  std::string buffer_;
};

// A connected loopback pair: the server side as an accepted QSocket, the client as a RawClient.
class LoopbackPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(listener_.valid());
    client_ = std::make_unique<RawClient>(listener_.port());
    ASSERT_TRUE(client_->connected());
    socket_ = listener_.accept();
    ASSERT_TRUE(socket_);
  }

  QServerSocket listener_{0};
  std::unique_ptr<RawClient> client_;
  std::unique_ptr<QSocket> socket_;
};

// A QHttpServer on a free loopback port whose accept loop runs on its own thread.
class RunningServer {
 public:
  explicit RunningServer(const QHttpServer::Limits& limits = QHttpServer::Limits())
      : server_(std::make_unique<QHttpServer>(0, limits)) {}
  ~RunningServer() { stopAndJoin(); }

  QHttpServer& server() { return *server_; }
  int port() const { return server_->port(); }
  void start() {
    thread_ = std::thread([this] { server_->run(); });
  }
  // Stops the server and waits for run() to return; the time it took.
  std::chrono::milliseconds stopAndJoin() {
    const auto begin = std::chrono::steady_clock::now();
    if (thread_.joinable()) {
      server_->stop();
      thread_.join();
    }
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 begin);
  }

 private:
  std::unique_ptr<QHttpServer> server_;
  std::thread thread_;
};

// Two services for server tests: "echo" answers the URL as text; "big" sends 64 MiB behind its
// header.
inline void addTestServices(QHttpServer& server) {
  server.addService("echo", [](QHttpServer*, QHttpRequest* request, QHttpResponse* response) {
    return response->sendBuffer(request->url().data(), request->url().size(), "plain");
  });
  server.addService("big", [](QHttpServer*, QHttpRequest*, QHttpResponse* response) {
    const std::string piece(1 << 20, 'b');
    response->setContentLen(64 * static_cast<int64_t>(piece.size()));
    if (!response->sendHeader()) return false;
    for (int i = 0; i < 64; ++i) {
      if (!response->socket().sendOut(piece)) return false;
    }
    return true;
  });
}

inline std::string readFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// True when text starts with a log time "HH:MM:SS.mmm " followed by rest.
inline bool isLogLine(std::string_view text, std::string_view rest) {
  if (text.size() < 13) return false;
  for (size_t i = 0; i < 12; ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    const char sep = i == 2 || i == 5 ? ':' : i == 8 ? '.' : 0;
    if (sep ? text[i] != sep : !digit) return false;
  }
  return text[12] == ' ' && text.substr(13) == rest;
}

// Waits up to limit for pred to hold, looking every 10 ms.
template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace mediahost::test
