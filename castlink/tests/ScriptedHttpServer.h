#pragma once
// An HTTP peer of the tests' own on 127.0.0.1 (port chosen by the system): it takes connections
// one after the other, reads each request (header and Content-Length body) and answers it with
// the next scripted reply, written as given, in pieces when asked. Everything it saw is recorded
// for the test to wait on.

#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "Waiter.h"
#include "beamora/net/Socket.h"
#include "beamora/net/WakeUp.h"

namespace castlink::test {

struct Reply {
  std::string bytes;
  bool close_after = false;  // close the connection once written (an answer that runs to the close)
  bool close_instead = false;  // close without writing anything
  size_t piece = 0;            // write in pieces of this size (0: at once)
};

struct ServerRecord {
  struct Request {
    int connection;      // 1 for the first accepted connection
    std::string text;    // header and body
    size_t early_bytes;  // bytes of a further request already there when the reply went out
  };
  std::vector<Request> requests;
  int accepted = 0;
  int peer_closes = 0;  // connections the client closed
};

class ScriptedHttpServer {
 public:
  ScriptedHttpServer();
  ~ScriptedHttpServer();
  ScriptedHttpServer(const ScriptedHttpServer&) = delete;
  ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

  beamora::net::SocketAddress address() const { return address_; }
  // Replies in order, one per request; without a script a request gets an empty 200.
  void Script(Reply reply);
  // While held, a read request waits before its reply is written.
  void Hold(bool on);
  Shared<ServerRecord>& record() { return record_; }

 private:
  void Run();
  // Waits for fd to be readable; false when the server stops.
  bool WaitReadable(int fd);
  bool Serve(beamora::net::Socket& connection, int number);
  Reply NextReply();

  beamora::net::Socket listener_;
  beamora::net::SocketAddress address_;
  beamora::net::WakeUp wake_;
  std::atomic<bool> stop_{false};
  Shared<std::deque<Reply>> script_;
  Shared<bool> held_;
  Shared<ServerRecord> record_;
  std::thread thread_;
};

}  // namespace castlink::test
