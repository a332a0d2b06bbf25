#pragma once
// The HTTP/1.1 server of Mediahost: a listening socket whose accept loop runs on the caller's
// thread (run), one thread per connection with keep-alive and pipelining, and named services
// that get the requests whose URL path starts with their name. Paths outside the services, and
// "/", are answered 404: there is no document root, the file system is never touched here.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "QHttpRequest.h"
#include "QHttpResponse.h"
#include "QServerSocket.h"

namespace mediahost {

class QHttpServer;

// A service handler answers one request and returns whether the connection may stay open.
// Runs on connection threads, many at once.
using QHttpHandler = std::function<bool(QHttpServer*, QHttpRequest*, QHttpResponse*)>;

struct QHttpService {
  std::string name;
  QHttpHandler handler;
  // The handler's result; false when there is none.
  bool serve(QHttpServer* server, QHttpRequest* request, QHttpResponse* response) const {
    return handler ? handler(server, request, response) : false;
  }
};

class QHttpServer {
 public:
  // An idle connection looks at the stop flag and logs a time-out line this often.
  static constexpr uint32_t kReadWaitMs = 3000;
  // A request that has begun must arrive whole within this time of each receive.
  static constexpr uint32_t kRequestReadTimeoutMs = 30000;
  // Connections served at once. At the cap a newcomer takes the place of the connection that
  // has been idle longest (waiting for its next request with nothing of it read): an idle
  // keep-alive connection costs its client one reconnect, a refused newcomer costs a failure.
  static constexpr int kDefaultMaxConnections = 128;
  // With every connection busy, a newcomer waits this long for one to end or turn idle, then is
  // answered 503 and closed. Busy connections mostly turn idle within one answer; a newcomer
  // left in the backlog with no answer at all would hang its client.
  static constexpr uint32_t kAdmitWaitMs = 2000;

  // Creates the listening socket on the port (0: the system picks one; see port()).
  explicit QHttpServer(int port, int maxConnections = kDefaultMaxConnections,
                       uint32_t admitWaitMs = kAdmitWaitMs);
  // Stops and joins every connection thread. run() must have returned (or never run).
  virtual ~QHttpServer();
  QHttpServer(const QHttpServer&) = delete;
  QHttpServer& operator=(const QHttpServer&) = delete;

  // The listening socket exists.
  bool valid() const { return valid_; }
  int port() const { return listener_->port(); }

  // Only before run().
  void addService(std::string name, QHttpHandler handler);
  // The first service whose name equals the segment exactly; null when none.
  const QHttpService* findService(std::string_view segment) const;
  // The first segment of a URL path: leading '/' skipped, up to the next '/'.
  static std::string_view firstSegment(std::string_view url);

  // The accept loop; returns after stop() once every connection thread has ended.
  void run();
  // Any thread: sets the stop flags and ends every wait of the accept loop and the connections
  // at once (connections in the middle of a transfer fail their next send or receive).
  void stop();
  bool isStopped() const { return stop_.load(); }
  bool runEnded() const { return runEnded_.load(); }
  // Connection threads that have not ended yet.
  size_t connectionCount() const;
  // Connections waiting for their next request with nothing of it read.
  size_t idleConnectionCount() const;

  // Answers one request read from the socket; true when the connection may stay open.
  virtual bool serve(QSocket* socket);

 private:
  // The fields other than socket and thread are under connectionsMutex_.
  struct Connection {
    std::unique_ptr<QSocket> socket;
    std::thread thread;
    bool finished = false;   // the socket is closed, the thread ends
    bool idle = false;       // waiting for the next request, nothing of it read
    bool evicted = false;    // closed while idle to admit a newcomer; the thread ends
    uint64_t idleSince = 0;  // order in which connections turned idle (smaller: longer idle)
  };

  // Gives the accepted socket a connection thread, making room at the cap (see kAdmitWaitMs).
  void admit(std::unique_ptr<QSocket> socket);
  // Under connectionsMutex_: connections that count against the cap.
  size_t liveCount() const;
  // Under connectionsMutex_: the connection idle longest; null when none is idle.
  Connection* oldestIdle() const;
  // Under connectionsMutex_: starts the thread of a new connection.
  void startConnection(std::unique_ptr<QSocket> socket);
  // Answers 503 to a connection that could not be admitted and closes it.
  void refuse(QSocket& socket);
  // Marks the connection idle (waiting for a request) or busy; false when it was evicted.
  bool setIdle(Connection* connection, bool idle);
  void connectionThreadProc(Connection* connection);
  // Joins the threads of finished connections (all connections when `all`).
  void reap(bool all);
  // After an error answer: stop sending and read what the peer still sends for a short while,
  // so the answer is not lost to a reset caused by unread input.
  void lingeringClose(QSocket* socket);

  std::unique_ptr<QServerSocket> listener_;
  const int maxConnections_;
  const uint32_t admitWaitMs_;
  bool valid_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> runEnded_{false};
  std::vector<QHttpService> services_;

  mutable std::mutex connectionsMutex_;
  std::list<std::unique_ptr<Connection>> connections_;
  uint64_t idleCounter_ = 0;
  // Notified when a connection turns idle or ends, and on stop.
  std::condition_variable_any connectionsChanged_;
};

}  // namespace mediahost
