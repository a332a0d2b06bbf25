#pragma once
// The HTTP/1.1 server of Mediahost: a listening socket whose accept loop runs on the caller's
// thread (run), keep-alive and pipelining, and named services that get the requests whose URL
// path starts with their name. Paths outside the services, and "/", are answered 404: there is
// no document root, the file system is never touched here.
//
// How connections wait: the connections are shared out between a few wait sets (epoll, one per
// usable core), each served by one worker at a time, and a connection stays in its set for its
// whole life. A set reports a connection when new bytes (or its peer's end) arrive, so a request
// costs no re-arming and its connection stays on one worker and core. A request head is read only
// from what has arrived, never by waiting, so a slow or silent peer costs a descriptor and a
// little memory but never a thread. Sends never block a set's worker either. A file body goes
// out a piece per turn (Limits::bodyPiece): what does not fit the socket at once waits for the
// connection's next turn, after the other connections the set has reported meanwhile, or, when
// the socket is full, for its set to report room again; no worker waits on it. Any other answer
// that finds its socket full takes its connection out of the set and hands the set, with
// whatever it has reported, to another worker (started when none is free) as soon as any other
// connection of the set needs serving, then waits for its peer alone and puts the connection back
// when done.
// The accept loop also keeps the clock: it ends heads that do not arrive whole in time and
// lingering closes that last too long, and at the connection cap it makes room or answers 503 at
// once.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "PeerFilter.h"
#include "QHttpRequest.h"
#include "QHttpResponse.h"
#include "QServerSocket.h"
#include "beamora/base/File.h"
#include "beamora/net/Poller.h"
#include "beamora/net/WakeUp.h"

namespace mediahost {

class QHttpServer;

// A service handler answers one request and returns whether the connection may stay open.
// Runs on worker threads, many at once.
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
  // An idle connection logs a time-out line this often (when the log is on).
  static constexpr uint32_t kReadWaitMs = 3000;
  // A request head must arrive whole within this time of its first byte, however steadily it
  // trickles in: a peer that sends a byte now and then would otherwise hold its slot for ever.
  static constexpr uint32_t kHeaderDeadlineMs = 10000;
  // Every send of every connection fails after blocking this long, so a peer that stops
  // reading frees its worker (the "streaming" service's time-out, set once per connection); a
  // body waiting for room that long without any of it leaving ends its connection too.
  static constexpr uint32_t kSendTimeoutMs = 5000;
  // A file body's piece per turn. Smaller pieces take turns more often (a system call and a
  // look at the wait set each); a whole body in one go lets one connection, whose body the
  // kernel paces out slowly, hold its set's other connections behind it. With 8 clients taking
  // 1 MiB ranges back to back, 256 KiB pieces kept the clients fed: 1.10x the throughput of
  // 1 MiB pieces (every one of 22 interleaved rounds ahead). A client reading one file alone
  // stayed within its rounds' spread (0.89-1.02x at the median). Players pausing between 1 MiB
  // ranges had a p99 of 0.92-0.97x nginx's in the same rounds, against 1.02-1.04x with 1 MiB
  // pieces, and no body paced out over 20 ms (the header leaving alone after a rest keeps their
  // windows small, see QHttpResponse::sendHeaderBefore).
  static constexpr size_t kDefaultBodyPiece = 256 * 1024;
  // What a connection's socket may hold beyond what its peer's window lets out, while its
  // client takes answers back to back or reads a long body. A socket that holds more sends the
  // rest when the peer's acknowledgements open the window, on the core that handles them, which
  // on the loopback is the client's own: a client reading a large file then spends its time
  // sending as well as receiving, and stays that slow. With the backlog this small the worker's
  // sends let out nearly every byte themselves. One client reading a 1 GiB file alone took
  // 1.1-1.5 GB/s in every round, where it had taken 0.8 or 1.1 GB/s by the luck of the round, as
  // nginx and lighttpd do; 8 clients taking 1 MiB ranges back to back went from 1.06x to 1.20x
  // lighttpd's throughput. A player's range after a rest, or a new connection's first short
  // range, keeps the system's backlog: it arrives into an open window and would only wait for
  // a worker's wake-up at every opening of it (paced players' p99 rose to 1.21x nginx's with
  // every answer bounded).
  static constexpr size_t kDefaultUnsentLowWater = 16 * 1024;
  // Connections open at once. Idle keep-alive connections cost no thread, so players and
  // renderers may keep many; at the cap a newcomer takes the place of the connection idle
  // longest (nothing of a request read and nothing waiting in its socket), or, when none is
  // idle, is answered 503 with Retry-After at once.
  static constexpr int kDefaultMaxConnections = 1024;
  // Worker threads at most. One per wait set starts with the accept loop; more start only when a
  // worker waiting for a slow peer to read (a transfer to a slow renderer, a growing file) hands
  // its set on and no worker is free to take it.
  static constexpr int kDefaultMaxWorkers = 128;

  // A new connection is not taken for idle until this long after it was accepted: its request
  // may be on its way, and closing it then would leave its client without an answer.
  static constexpr uint32_t kNewConnectionGraceMs = 1000;

  struct Limits {
    int maxConnections = kDefaultMaxConnections;
    uint32_t newConnectionGraceMs = kNewConnectionGraceMs;
    uint32_t headerDeadlineMs = kHeaderDeadlineMs;
    uint32_t sendTimeoutMs = kSendTimeoutMs;
    int maxWorkers = kDefaultMaxWorkers;
    // Wait sets the connections are shared out between; 0: one per usable core.
    int waitSets = 0;
    // A file body's piece per turn; 0: a body goes out whole before its worker moves on.
    size_t bodyPiece = kDefaultBodyPiece;
    // See kDefaultUnsentLowWater; 0: the system's backlog for every answer.
    size_t unsentLowWater = kDefaultUnsentLowWater;
  };

  // Creates the listening socket on the port (0: the system picks one; see port()).
  explicit QHttpServer(int port);
  QHttpServer(int port, const Limits& limits);
  // Stops; joins every worker and closes every connection. run() must have returned (or never
  // run).
  virtual ~QHttpServer();
  QHttpServer(const QHttpServer&) = delete;
  QHttpServer& operator=(const QHttpServer&) = delete;

  // The listening socket exists.
  bool valid() const { return valid_; }
  int port() const { return listener_->port(); }

  // Only before run().
  void addService(std::string name, QHttpHandler handler);
  // Only before run(). Requests of peers the filter does not admit are answered 403 and their
  // connection closes. Borrowed: it must outlive the server. Null (the default): every peer.
  void setPeerFilter(const PeerFilter* filter) { peerFilter_ = filter; }
  // The first service whose name equals the segment exactly; null when none.
  const QHttpService* findService(std::string_view segment) const;
  // The first segment of a URL path: leading '/' skipped, up to the next '/'.
  static std::string_view firstSegment(std::string_view url);

  // The accept loop; returns after stop() once every worker has ended.
  void run();
  // Any thread: sets the stop flags and ends every wait of the accept loop and the workers at
  // once (connections in the middle of a transfer fail their next send).
  void stop();
  bool isStopped() const { return stop_.load(); }
  bool runEnded() const { return runEnded_.load(); }
  // Connections open (lingering ones included).
  size_t connectionCount() const;
  // Connections waiting for their next request with nothing of it read.
  size_t idleConnectionCount() const;
  // Worker threads started so far.
  size_t workerCount() const;
  // Workers waiting for a wait set to serve.
  size_t spareWorkerCount() const;
  // Wait sets the connections are shared out between.
  size_t waitSetCount() const { return shards_.size(); }

  // Answers one request whose head has arrived; true when the connection may stay open.
  virtual bool serve(QSocket* socket);

  // Called by a service on a worker before an answer that may take long for reasons other than
  // a full socket (a growing file, generated content): the worker hands its wait set to another
  // worker and goes on with this connection alone. Does nothing on other threads.
  static void yieldPendingWork();

 private:
  // Events one worker takes from its wait set at once.
  static constexpr int kBatch = 32;

  struct Connection;
  // A wait set and what its last wait reported; served by one worker at a time, which owns the
  // reported connections still to serve ([next, count) of batch) and those waiting for their
  // body's next turn (turns; the first roundLeft of them before the set is looked at again).
  struct Shard {
    beamora::net::Poller poller{beamora::net::Poller::Mode::kEdge};
    void* batch[kBatch];
    int next = 0;
    int count = 0;
    std::deque<Connection*> turns;
    size_t roundLeft = 0;
  };
  struct Worker {
    QHttpServer* server = nullptr;
    std::thread thread;
    Shard* shard = nullptr;         // the wait set it serves; null while it has none
    Connection* current = nullptr;  // the connection it is serving
    bool arrived = false;           // under workersMutex_: it has asked for a set once
  };
  static thread_local Worker* currentWorker;

  // Gives an accepted socket its connection, making room at the cap (see kDefaultMaxConnections).
  void admit(std::unique_ptr<QSocket> socket);
  // Under connectionsMutex_: a connection that may be closed to make room (lingering, or idle
  // with nothing waiting in its socket), longest idle first; null when none.
  Connection* evictable() const;
  // Answers 503 to a connection that could not be admitted, then lets it linger.
  void refuse(std::unique_ptr<QSocket> socket);
  // Under connectionsMutex_: a new entry in the given state, added to the next wait set in turn.
  // lingerBytes: what a refused connection has already drained (set before a worker can see it).
  Connection* addConnection(std::unique_ptr<QSocket> socket, int state, size_t lingerBytes = 0);
  // The accept loop's clock: head deadlines, lingering ends, idle log lines.
  void housekeeping();
  // Closes a parked connection from another thread: its next event finds it doomed.
  static bool doom(Connection* connection, int expected);
  // A worker takes a parked connection it was given; returns the state it was parked in.
  static int claim(Connection* connection);

  // Wait sets, and the workers that start with the accept loop.
  int shardCount() const;
  // Under workersMutex_.
  void startWorker();
  void joinWorkers();
  void workerLoop(Worker* self);
  // Waits until a wait set is free to serve; null once stopping.
  Shard* takeShard(Worker* self);
  // Serves the worker's wait set until it is handed on (or the server stops).
  void serveShard(Worker* self);
  // Gives the worker's wait set to another worker; its current connection leaves the set until
  // parked again. False when no worker can take it (the cap is reached).
  bool releaseShard(Worker* self);
  // QSocket's wait for room to send on a worker (see the class comment).
  static int waitToSend(int fd, uint32_t timeoutMs);
  // A worker's turn with a connection its wait set reported.
  void handle(Connection* connection);
  void serveConnection(Connection* connection);
  // The connection's pending body: a piece, then its next turn; or the rest at once on a worker
  // that no longer serves its set. False when the connection is handed on (its next turn, or
  // parked until its socket has room) or gone; true when the body is done and the answer ends.
  bool sendBodyTurn(Connection* connection);
  // After an answer has gone whole: closes, lingers, or waits for the next request. True when
  // the next request is to be read now.
  bool afterAnswer(Connection* connection, bool keep);
  // Parks the connection until its set reports room in its socket.
  void waitForRoom(Connection* connection);
  void drainLinger(Connection* connection);
  // Bounds the connection's unsent backlog, or gives it back the system's
  // (kDefaultUnsentLowWater).
  void boundUnsent(Connection* connection, bool bounded);
  // Hands the connection back to its wait set in the given state; the caller must not touch it
  // afterwards.
  void park(Connection* connection, int state);
  void park(Connection* connection, int state, uint64_t now);
  void startLinger(Connection* connection);
  void finish(Connection* connection);

  std::unique_ptr<QServerSocket> listener_;
  const Limits limits_;
  bool valid_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<bool> runEnded_{false};
  std::vector<QHttpService> services_;
  const PeerFilter* peerFilter_ = nullptr;

  std::vector<std::unique_ptr<Shard>> shards_;
  size_t nextShard_ = 0;  // accept loop only: where the next connection goes
  // The wait sets' stop: once signalled, every worker's wait returns.
  beamora::net::WakeUp stopWake_;

  mutable std::mutex connectionsMutex_;
  std::list<std::unique_ptr<Connection>> connections_;
  std::atomic<uint64_t> idleCounter_{0};

  mutable std::mutex workersMutex_;
  std::list<Worker> workers_;
  std::vector<Shard*> freeShards_;  // wait sets no worker serves
  int spareWorkers_ = 0;            // workers waiting for a free wait set
  int startingWorkers_ = 0;         // workers started that have not asked for a set yet
  std::condition_variable shardFreed_;
};

}  // namespace mediahost
