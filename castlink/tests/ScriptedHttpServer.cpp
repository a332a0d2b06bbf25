/*
 * Runs a one-thread HTTP server on loopback for tests. The constructor binds port 0, listens,
 * reads back the chosen address and starts Run, which accepts one connection at a time and hands
 * it to Serve. Serve frames each request by its blank line and Content-Length, records it, waits
 * while held, notes any pipelined bytes, then writes the next scripted reply. The script, the hold
 * flag and the record are Shared values that test threads and the server thread both touch. The
 * destructor sets stop_, clears the hold and signals wake_ before joining.
 */
#include "ScriptedHttpServer.h"

#include <sys/socket.h>

#include "UpnpNumbers.h"
#include "UpnpText.h"
#include "beamora/net/SocketWait.h"

namespace castlink::test {

using beamora::net::Socket;
using beamora::net::SocketType;

ScriptedHttpServer::ScriptedHttpServer() {
  listener_ = Socket::Create(SocketType::kTcp);
  // Port 0 lets the system choose; LocalAddress then reads the real port into address_, which is
  // what address() hands to clients.
  EXPECT_EQ(listener_.Bind({beamora::net::kLoopbackAddress, 0}), 0);
  EXPECT_EQ(listener_.Listen(8), 0);
  EXPECT_EQ(listener_.LocalAddress(&address_), 0);
  thread_ = std::thread([this] { Run(); });
}

ScriptedHttpServer::~ScriptedHttpServer() {
  // stop_ must be set before the hold is cleared and wake_ is signalled, so that every wait the
  // thread is blocked in finds stop_ true and the thread ends in time for join.
  stop_ = true;
  Hold(false);
  wake_.Signal();
  thread_.join();
}

void ScriptedHttpServer::Script(Reply reply) {
  script_.Update([&](std::deque<Reply>& script) { script.push_back(std::move(reply)); });
}

void ScriptedHttpServer::Hold(bool on) {
  held_.Update([&](bool& held) { held = on; });
}

Reply ScriptedHttpServer::NextReply() {
  // With nothing scripted, each request gets this empty 200.
  Reply reply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"};
  script_.Update([&](std::deque<Reply>& script) {
    if (script.empty()) return;
    reply = std::move(script.front());
    script.pop_front();
  });
  return reply;
}

bool ScriptedHttpServer::WaitReadable(int fd) {
  // A wake-up, or a wait that returns without a ready socket, loops back to check stop_. Only an
  // actual readable socket returns true.
  while (!stop_) {
    beamora::net::SocketWaitEntry entry{fd, beamora::net::kWaitRead};
    const int ready = beamora::net::WaitSockets({&entry, 1}, beamora::net::kWaitForever, &wake_);
    if (ready > 0) return true;
  }
  return false;
}

void ScriptedHttpServer::Run() {
  int number = 0;
  // Connections are served strictly one after another: the next Accept happens only once Serve
  // returns.
  while (WaitReadable(listener_.fd())) {
    Socket connection;
    if (listener_.Accept(&connection) != 0) continue;
    ++number;
    record_.Update([](ServerRecord& r) { ++r.accepted; });
    // Only Serve's true result, meaning the client closed, counts as a peer close.
    if (Serve(connection, number)) {
      record_.Update([](ServerRecord& r) { ++r.peer_closes; });
    }
  }
}

// Serves requests until the peer closes (true) or the server closes the connection (false).
bool ScriptedHttpServer::Serve(Socket& connection, int number) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    size_t header_end;
    // Bytes left over from a pipelined request are already in buffer, so the next header may be
    // complete without a new Receive.
    while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      if (!WaitReadable(connection.fd())) return false;
      const int n = connection.Receive(chunk, sizeof chunk);
      // Zero or a negative count is taken as the peer closing.
      if (n <= 0) return true;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    size_t length = 0;
    // Header names match without regard to case. A value that does not parse is skipped, so the
    // body length stays 0. If several lines parse, the last one wins.
    for (std::string_view line :
         ParseString(std::string_view(buffer).substr(0, header_end), "\r\n")) {
      const size_t colon = line.find(':');
      uint64_t value = 0;
      if (colon != std::string_view::npos &&
          EqualsNoCase(line.substr(0, colon), "Content-Length") &&
          ParseUnsignedInt(TrimString(line.substr(colon + 1)), &value) == 0) {
        length = value;
      }
    }
    // The 4 counts the CRLFCRLF itself. For example, header_end 100 and Content-Length 20 give 124
    // bytes for this request.
    const size_t total = header_end + 4 + length;
    while (buffer.size() < total) {
      if (!WaitReadable(connection.fd())) return false;
      const int n = connection.Receive(chunk, sizeof chunk);
      if (n <= 0) return true;
      buffer.append(chunk, static_cast<size_t>(n));
    }
    std::string text = buffer.substr(0, total);
    // Bytes past total stay in buffer as the start of the next request.
    buffer.erase(0, total);
    record_.Update([&](ServerRecord& r) { r.requests.push_back({number, text, 0}); });
    // The hold is bounded at 20 seconds, after which the reply goes out anyway.
    held_.WaitFor([this](const bool& held) { return !held || stop_; }, std::chrono::seconds(20));
    // What else the client has sent by now (a pipelined request would be here).
    const int early = connection.Receive(chunk, sizeof chunk, MSG_PEEK | MSG_DONTWAIT);
    const size_t early_bytes = buffer.size() + (early > 0 ? static_cast<size_t>(early) : 0);
    record_.Update([&](ServerRecord& r) { r.requests.back().early_bytes = early_bytes; });
    Reply reply = NextReply();
    // The request is already recorded, but nothing is written, and the connection ends.
    if (reply.close_instead) return false;
    // A piece of 0 means a single write. For example, 10 bytes with piece 4 go out as 4, 4 and 2.
    const size_t piece = reply.piece ? reply.piece : reply.bytes.size();
    for (size_t at = 0; at < reply.bytes.size(); at += piece) {
      const std::string_view part = std::string_view(reply.bytes).substr(at, piece);
      // A short or failed send ends the connection.
      if (connection.Send(part.data(), part.size()) != static_cast<int>(part.size())) return false;
    }
    if (reply.close_after) return false;
  }
}

}  // namespace castlink::test
