#include "QHttpServer.h"

#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>

#include "Mediahost.h"
#include "beamora/base/SystemError.h"
#include "beamora/base/TickClock.h"
#include "beamora/net/SocketWait.h"

namespace mediahost {
namespace {

// Bounds of the lingering close after an answer that ends a connection the peer may still be
// writing to.
constexpr uint32_t kLingerMs = 2000;
constexpr size_t kLingerBytes = 256 * 1024;
// A refused newcomer's 503 page fits its empty send buffer; this only bounds a stuck peer.
constexpr uint32_t kRefuseSendTimeoutMs = 1000;
// A request that comes this long or longer after the connection's last answer finds it rested
// (QSocket::afterRest): a player pausing between ranges, not a client taking answers back to back.
constexpr uint64_t kRestMs = 10;
// A body longer than this after its first piece is a file read flat out, not a player's range:
// its socket's backlog is bounded even in a connection's first answer (see
// QHttpServer::kDefaultUnsentLowWater).
constexpr size_t kLongBody = 4u << 20;
// How often the accept loop looks at the clock when no connection arrives.
constexpr uint32_t kHousekeepingMs = 250;
// After a failed accept (no descriptor left, say) the listener stays readable; waiting a little
// before the next try keeps the loop from spinning.
constexpr uint32_t kAcceptRetryMs = 100;
// Empty lines a request may start with (QHttpRequest skips as many).
constexpr int kLeadingEmptyLines = 4;
// A head this large always holds a line over the limit or more headers than allowed, so the
// parser can answer it without waiting for more.
constexpr size_t kMaxHeadBytes =
    (QHttpRequest::kMaxHeaders + 2) * QHttpRequest::kLineBufferSize + 2 * kLeadingEmptyLines;

uint64_t nowMs() { return beamora::base::Clock().NowMs(); }

enum class Head { kIncomplete, kReady };

// Whether the unread bytes hold a whole request head, or enough to refuse it (a line longer
// than allowed, or more than any allowed head). *lineStart: where the first line not yet ended
// begins, carried between calls so that a head trickling in is not scanned again from the start.
Head headState(std::string_view bytes, size_t* lineStart) {
  size_t start = 0;
  for (int i = 0; i < kLeadingEmptyLines; ++i) {
    if (bytes.substr(start, 2) == "\r\n") {
      start += 2;
    } else if (bytes.substr(start, 1) == "\n") {
      start += 1;
    } else {
      break;
    }
  }
  size_t line = std::max(*lineStart, start);
  // A CR not followed by LF is refused by the parser at once; no need to wait for more.
  for (size_t cr = bytes.find('\r', line); cr != std::string_view::npos && cr + 1 < bytes.size();
       cr = bytes.find('\r', cr + 1)) {
    if (bytes[cr + 1] != '\n') return Head::kReady;
  }
  while (line < bytes.size()) {
    const void* lf = std::memchr(bytes.data() + line, '\n', bytes.size() - line);
    if (lf == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(lf) - bytes.data());
    // An empty line: the end of the head (or one empty line too many before it).
    if (at == line || (at == line + 1 && bytes[line] == '\r')) return Head::kReady;
    line = at + 1;
  }
  *lineStart = line;
  // The parser refuses a line this long without needing its end.
  if (bytes.size() - line > QHttpRequest::kMaxLineChars + 1 || bytes.size() >= kMaxHeadBytes) {
    return Head::kReady;
  }
  return Head::kIncomplete;
}

// Whether the filter answers the connection's peer. The connection's own address is asked for
// only when the filter restricts: an open server spends no system call on it per request.
bool admitted(const PeerFilter& filter, QSocket& socket) {
  if (!filter.restricted()) return true;
  beamora::net::SocketAddress local;
  const uint32_t own =
      socket.socket().LocalAddress(&local) == 0 ? local.address : beamora::net::kAnyAddress;
  return filter.admits(socket.address().address, own);
}

}  // namespace

// The worker running on this thread, for yieldPendingWork; null on other threads.
thread_local QHttpServer::Worker* QHttpServer::currentWorker = nullptr;

// One accepted connection. `state` and `since` are shared with the accept loop; everything else
// belongs to the worker that holds the connection (state kBusy) or to nobody while it is parked.
struct QHttpServer::Connection {
  enum State : int {
    kBusy,     // a worker holds it
    kIdle,     // parked, nothing of a request read
    kReading,  // parked with part of a request head read
    kLinger,   // parked after the answer, reading what the peer still sends before closing
    kDoomed,   // to be closed by the worker that gets its next event, or being closed
    kSending,  // parked with a body to send, until its socket has room
  };

  std::unique_ptr<QSocket> socket;
  std::list<std::unique_ptr<Connection>>::iterator self;
  Shard* shard = nullptr;      // its wait set, for life
  bool away = false;           // out of its wait set while an answer waits for its peer
  bool queued = false;         // in its set's turns: its body goes on at its next turn
  bool watchingRoom = false;   // its set also reports it when its socket has room again
  bool keepAfterBody = false;  // whether the connection stays open once its body is done
  // Everything that had arrived has been received: the wait set reports the next bytes. Until
  // then the connection is not parked with an empty buffer.
  bool drained = false;
  // Its socket holds at most Limits::unsentLowWater beyond what the peer's window lets out.
  bool unsentBounded = false;
  std::string peer;
  int port = 0;
  std::atomic<int> requestSeqNo{0};
  uint64_t accepted = 0;
  size_t scanned = 0;        // see headState
  uint64_t headStart = 0;    // when the first byte of the request being read arrived
  uint64_t answered = 0;     // when the last answer was handed over whole; 0 none yet
  size_t lingerBytes = 0;    // read and dropped while lingering
  uint64_t lastIdleLog = 0;  // accept loop only
  std::atomic<int> state{kBusy};
  std::atomic<uint64_t> since{0};      // when the parked state began (kReading: the head's start)
  std::atomic<uint64_t> idleOrder{0};  // order in which connections turned idle
};

QHttpServer::QHttpServer(int port) : QHttpServer(port, Limits{}) {}

QHttpServer::QHttpServer(int port, const Limits& limits)
    : listener_(std::make_unique<QServerSocket>(port)), limits_(limits) {
  valid_ = listener_->valid() && stopWake_.valid() && limits_.maxWorkers > 0;
  for (int i = 0; valid_ && i < shardCount(); ++i) {
    auto shard = std::make_unique<Shard>();
    valid_ = shard->poller.valid() && shard->poller.SetStop(stopWake_) == 0;
    freeShards_.push_back(shard.get());
    shards_.push_back(std::move(shard));
  }
}

QHttpServer::~QHttpServer() {
  stop();
  joinWorkers();
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  connections_.clear();
}

void QHttpServer::joinWorkers() {
  std::list<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(workersMutex_);
    workers.swap(workers_);
  }
  for (Worker& w : workers) w.thread.join();
}

void QHttpServer::addService(std::string name, QHttpHandler handler) {
  services_.push_back({std::move(name), std::move(handler)});
}

const QHttpService* QHttpServer::findService(std::string_view segment) const {
  for (const QHttpService& service : services_) {
    if (service.name == segment) return &service;
  }
  return nullptr;
}

std::string_view QHttpServer::firstSegment(std::string_view url) {
  while (!url.empty() && url.front() == '/') url.remove_prefix(1);
  return url.substr(0, url.find('/'));
}

size_t QHttpServer::connectionCount() const {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  return connections_.size();
}

size_t QHttpServer::idleConnectionCount() const {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  size_t count = 0;
  for (const auto& c : connections_) count += c->state.load() == Connection::kIdle ? 1 : 0;
  return count;
}

size_t QHttpServer::workerCount() const {
  std::lock_guard<std::mutex> lock(workersMutex_);
  return workers_.size();
}

size_t QHttpServer::spareWorkerCount() const {
  std::lock_guard<std::mutex> lock(workersMutex_);
  return static_cast<size_t>(spareWorkers_);
}

void QHttpServer::run() {
  MDH_LOG("MDH: QHttpServer listening on %s:%d", listener_->localAddress().c_str(), port());
  if (valid_) {
    std::lock_guard<std::mutex> lock(workersMutex_);
    for (size_t i = 0; i < shards_.size(); ++i) startWorker();
  }
  uint64_t nextHousekeeping = nowMs() + kHousekeepingMs;
  while (!stop_.load()) {
    if (!valid_) {
      MDH_LOG("MDH ERROR: accepted a NULL QSOCKET!");
      break;
    }
    MDH_LOG("QHttpServer: waiting connect() from client...");
    beamora::net::SocketWaitEntry entry{listener_->socket().fd(), beamora::net::kWaitRead, 0};
    const uint64_t now = nowMs();
    const uint32_t wait =
        nextHousekeeping > now ? static_cast<uint32_t>(nextHousekeeping - now) : 0;
    beamora::net::WaitSockets({&entry, 1}, wait, &listener_->wakeUp());
    if (stop_.load()) {
      MDH_LOG("isShutdown() == true, will exit QHttpServer::run().\n");
      break;
    }
    // Everything the backlog holds is taken at once: a newcomer never waits for another.
    while (std::unique_ptr<QSocket> socket = listener_->acceptNow()) admit(std::move(socket));
    if (listener_->lastError() == QSocket::kErrAccept) {
      MDH_LOG("MDH ERROR: accepted a NULL QSOCKET!");
      beamora::net::WaitSockets({}, kAcceptRetryMs, &listener_->wakeUp());
    }
    if (nowMs() >= nextHousekeeping) {
      housekeeping();
      nextHousekeeping = nowMs() + kHousekeepingMs;
    }
  }
  MDH_LOG("MDH: exit QHttpServer::run()");
  stop();
  joinWorkers();
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    for (auto& c : connections_) c->socket->close();
    connections_.clear();
  }
  runEnded_ = true;
}

void QHttpServer::stop() {
  stop_ = true;
  listener_->setStop();
  stopWake_.Signal();
  {
    std::lock_guard<std::mutex> lock(workersMutex_);
    shardFreed_.notify_all();
  }
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  for (const auto& c : connections_) c->socket->shutdownBoth();
}

int QHttpServer::shardCount() const {
  if (limits_.waitSets > 0) return std::min(limits_.waitSets, std::max(limits_.maxWorkers, 1));
  // As many as the cores the process may run on: more would only take turns on them.
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  int count = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 2;
  if (count < 2) count = 2;
  return std::max(1, std::min(count, limits_.maxWorkers));
}

void QHttpServer::startWorker() {
  if (stop_.load() || static_cast<int>(workers_.size()) >= limits_.maxWorkers) return;
  Worker& worker = workers_.emplace_back();
  worker.server = this;
  try {
    worker.thread = std::thread(&QHttpServer::workerLoop, this, &worker);
    ++startingWorkers_;
  } catch (const std::system_error& e) {
    MDH_LOG("MDH ERROR: cannot start a worker thread (%s)", e.what());
    workers_.pop_back();
  }
}

void QHttpServer::workerLoop(Worker* self) {
  // Files go out with sendfile, which has no MSG_NOSIGNAL: blocked once here, not per call.
  beamora::net::BlockSigpipeOnThisThread();
  currentWorker = self;
  while (Shard* shard = takeShard(self)) {
    self->shard = shard;
    serveShard(self);
    if (self->shard != nullptr) break;  // stopping, or its set failed
  }
  currentWorker = nullptr;
}

QHttpServer::Shard* QHttpServer::takeShard(Worker* self) {
  std::unique_lock<std::mutex> lock(workersMutex_);
  if (!self->arrived) {
    self->arrived = true;
    --startingWorkers_;
  }
  ++spareWorkers_;
  shardFreed_.wait(lock, [this] { return stop_.load() || !freeShards_.empty(); });
  --spareWorkers_;
  if (stop_.load()) return nullptr;
  Shard* shard = freeShards_.back();
  freeShards_.pop_back();
  return shard;
}

void QHttpServer::serveShard(Worker* self) {
  Shard* shard = self->shard;
  while (!stop_.load()) {
    if (shard->next >= shard->count && shard->roundLeft == 0) {
      // Bodies waiting for their turn go on after whatever has arrived meanwhile, each once
      // per round, so that new requests are not held behind them nor they behind a stream of
      // new requests.
      shard->next = shard->count = 0;
      const bool turnsWait = !shard->turns.empty();
      const int n = shard->poller.Wait(shard->batch, turnsWait ? 0 : beamora::net::kWaitForever);
      if (n < 0 || (n == 0 && !turnsWait)) {
        MDH_LOG("MDH ERROR: waiting for connections failed (%d)", n);
        return;
      }
      shard->count = n;
      shard->roundLeft = shard->turns.size();
    }
    Connection* connection;
    if (shard->next < shard->count) {
      void* tag = shard->batch[shard->next++];
      if (tag == nullptr) return;  // the stop
      connection = static_cast<Connection*>(tag);
      if (connection->queued) {
        // Its turn comes anyway; what arrived for it is read once its body is done.
        connection->drained = false;
        continue;
      }
      self->current = connection;
      handle(connection);
    } else {
      --shard->roundLeft;
      connection = shard->turns.front();
      shard->turns.pop_front();
      connection->queued = false;
      self->current = connection;
      serveConnection(connection);
    }
    self->current = nullptr;
    if (self->shard != shard) return;  // handed on while serving
  }
}

bool QHttpServer::releaseShard(Worker* self) {
  Shard* shard = self->shard;
  std::lock_guard<std::mutex> lock(workersMutex_);
  // Every free set needs a worker of its own on the way to it. A spare worker is only on its way
  // until it wakes: two sets handed on before it woke would otherwise share it, and the one it
  // does not take would wait, its connections unanswered, until some worker's answer ends.
  if (static_cast<size_t>(spareWorkers_ + startingWorkers_) <= freeShards_.size()) {
    const size_t before = workers_.size();
    startWorker();
    if (workers_.size() == before) return false;  // none can take it: it waits behind this one
  }
  if (Connection* connection = self->current; connection != nullptr && !connection->away) {
    // While it is away nothing of its set may report it: another worker would serve it too.
    if (shard->poller.Remove(connection->socket->socket().fd()) != 0) return false;
    connection->away = true;
  }
  freeShards_.push_back(shard);
  self->shard = nullptr;
  shardFreed_.notify_one();
  return true;
}

void QHttpServer::yieldPendingWork() {
  Worker* self = currentWorker;
  if (self != nullptr && self->shard != nullptr) self->server->releaseShard(self);
}

int QHttpServer::waitToSend(int fd, uint32_t timeoutMs) {
  namespace net = beamora::net;
  const unsigned room = net::kWaitWrite | net::kWaitError | net::kWaitHangUp;
  uint32_t left = timeoutMs;
  Worker* self = currentWorker;
  if (self != nullptr && self->shard != nullptr) {
    Shard* shard = self->shard;
    // Its set stays with this worker for as long as nothing else of it needs serving (nothing
    // reported, no body waiting for its turn): most full sockets take more within a moment, and
    // a hand-over costs a thread switch.
    if (shard->next >= shard->count && shard->turns.empty()) {
      net::SocketWaitEntry entries[2] = {{fd, room, 0}, {shard->poller.fd(), net::kWaitRead, 0}};
      const uint64_t start = nowMs();
      const int n = net::WaitSockets(entries, timeoutMs);
      if (n <= 0 || entries[0].ready != 0) return n;
      const uint64_t spent = nowMs() - start;
      left = spent >= timeoutMs ? 0 : timeoutMs - static_cast<uint32_t>(spent);
    }
    self->server->releaseShard(self);
  }
  net::SocketWaitEntry entry{fd, room, 0};
  return net::WaitSockets({&entry, 1}, left);
}

void QHttpServer::handle(Connection* connection) {
  const int previous = claim(connection);
  connection->drained = false;
  if (previous == Connection::kDoomed) {
    finish(connection);
  } else if (previous == Connection::kLinger) {
    drainLinger(connection);
  } else {
    serveConnection(connection);
  }
}

void QHttpServer::serveConnection(Connection* connection) {
  QSocket* socket = connection->socket.get();
  QLineReader& reader = socket->reader();
  while (!stop_.load()) {
    if (socket->pendingBody()) {
      if (!sendBodyTurn(connection)) return;
      if (!afterAnswer(connection, connection->keepAfterBody)) return;
      continue;
    }
    if (headState(reader.peek(), &connection->scanned) == Head::kIncomplete) {
      const bool empty = reader.buffered() == 0;
      const size_t room = reader.room();
      const int n = reader.fill();
      if (n > 0) {
        // Less than there was room for: the socket had no more.
        connection->drained = static_cast<size_t>(n) < room;
        if (empty) connection->headStart = nowMs();
        continue;
      }
      if (n == -beamora::base::kWsaEWouldBlock) {
        connection->drained = true;
        park(connection, reader.buffered() == 0 ? Connection::kIdle : Connection::kReading);
        return;
      }
      break;  // the peer closed, or the receive failed
    }
    ++connection->requestSeqNo;
    MDH_LOG("#########HTTP Request Begin for %s:%d,requestSeqNo=%d#########",
            connection->peer.c_str(), connection->port, connection->requestSeqNo.load());
    const bool paused =
        connection->answered != 0 && connection->headStart - connection->answered >= kRestMs;
    socket->setAfterRest(connection->answered == 0 || paused);
    boundUnsent(connection, !paused && connection->answered != 0);
    const bool keep = serve(socket);
    connection->scanned = 0;
    if (std::optional<QFileBody>& body = socket->pendingBody();
        body && !connection->away && !stop_.load()) {
      if (!paused && body->left() > static_cast<int64_t>(kLongBody)) boundUnsent(connection, true);
      // The rest of the body goes on at the connection's next turn, or once its socket has
      // room; a worker that has handed its set on sends it here and now instead.
      connection->keepAfterBody = keep;
      if (body->last() == QFileBody::Step::kFull) {
        waitForRoom(connection);
      } else {
        connection->queued = true;
        connection->shard->turns.push_back(connection);
      }
      return;
    }
    // A body still pending here goes out at the loop's top, on this worker.
    connection->keepAfterBody = keep;
    if (socket->pendingBody()) continue;
    if (!afterAnswer(connection, keep)) return;
  }
  finish(connection);
}

bool QHttpServer::sendBodyTurn(Connection* connection) {
  QSocket* socket = connection->socket.get();
  std::optional<QFileBody>& body = socket->pendingBody();
  bool done = false;
  if (connection->away) {
    done = body->sendRest(*socket, limits_.bodyPiece);
  } else {
    switch (body->sendPiece(socket->socket(), limits_.bodyPiece)) {
      case QFileBody::Step::kMore:
        connection->queued = true;
        connection->shard->turns.push_back(connection);
        return false;
      case QFileBody::Step::kFull:
        waitForRoom(connection);
        return false;
      case QFileBody::Step::kDone:
        done = true;
        break;
      case QFileBody::Step::kFailed:
        done = false;
        break;
    }
  }
  body.reset();
  if (connection->watchingRoom) {
    // Its own later waits for room (an answer sent whole) must not be reported to its set.
    connection->watchingRoom = false;
    connection->shard->poller.WatchRoom(socket->socket().fd(), connection, false);
  }
  if (!done) {
    finish(connection);
    return false;
  }
  return true;
}

void QHttpServer::waitForRoom(Connection* connection) {
  if (!connection->watchingRoom) {
    if (connection->shard->poller.WatchRoom(connection->socket->socket().fd(), connection, true) !=
        0) {
      finish(connection);
      return;
    }
    connection->watchingRoom = true;
  }
  park(connection, Connection::kSending);
}

bool QHttpServer::afterAnswer(Connection* connection, bool keep) {
  QSocket* socket = connection->socket.get();
  const uint64_t served = nowMs();
  connection->headStart = served;
  connection->answered = served;
  MDH_LOG("%s:%d: finished serving request#%d,keep_connection = %s,%s", connection->peer.c_str(),
          connection->port, connection->requestSeqNo.load(), keep ? "true" : "false",
          keep ? "continue to select-read." : "will close connection.");
  MDH_LOG("#########HTTP Request End for %s:%d,requestSeqNo=%d#########\n",
          connection->peer.c_str(), connection->port, connection->requestSeqNo.load());
  if (!keep) {
    if (socket->lingerOnClose() && !stop_.load()) {
      startLinger(connection);
    } else {
      finish(connection);
    }
    return false;
  }
  if (stop_.load()) {
    finish(connection);
    return false;
  }
  // A keep-alive client mostly waits for this answer before it sends again: when the socket
  // was seen empty, rather than a receive that would find nothing, the connection goes
  // straight back to waiting; its set reports whatever arrived since.
  if (socket->reader().buffered() == 0 && connection->drained) {
    park(connection, Connection::kIdle, served);
    return false;
  }
  return true;
}

void QHttpServer::park(Connection* connection, int state) { park(connection, state, nowMs()); }

void QHttpServer::park(Connection* connection, int state, uint64_t now) {
  if (state == Connection::kIdle) {
    connection->socket->reader().release();
    connection->idleOrder = ++idleCounter_;
    connection->since = now;
  } else {
    connection->since = state == Connection::kReading ? connection->headStart : now;
  }
  // From here the accept loop may doom the connection, and once it is back in its set another
  // worker may own it.
  connection->state = state;
  if (connection->away) {
    connection->away = false;
    if (connection->shard->poller.Add(connection->socket->socket().fd(), connection) != 0) {
      if (claim(connection) != Connection::kBusy) finish(connection);
    }
  }
}

void QHttpServer::boundUnsent(Connection* connection, bool bounded) {
  if (limits_.unsentLowWater == 0 || connection->unsentBounded == bounded) return;
  // A system without the option sends as before, only with a longer backlog.
  connection->socket->socket().SetUnsentLowWater(bounded ? static_cast<int>(limits_.unsentLowWater)
                                                         : 0);
  connection->unsentBounded = bounded;
}

void QHttpServer::startLinger(Connection* connection) {
  connection->socket->socket().Shutdown(beamora::net::ShutdownHow::kSend);
  connection->lingerBytes = connection->socket->reader().buffered();
  char scratch[4096];
  while (connection->socket->reader().take(scratch, sizeof scratch) > 0) {
  }
  drainLinger(connection);
}

void QHttpServer::drainLinger(Connection* connection) {
  char scratch[16384];
  beamora::net::Socket& socket = connection->socket->socket();
  while (connection->lingerBytes < kLingerBytes && !stop_.load()) {
    const int n = socket.Receive(scratch, sizeof scratch, MSG_DONTWAIT);
    if (n > 0) {
      connection->lingerBytes += static_cast<size_t>(n);
      continue;
    }
    if (n == -beamora::base::kWsaEWouldBlock) {
      park(connection, Connection::kLinger);
      return;
    }
    break;  // the peer closed or reset: nothing more can come
  }
  finish(connection);
}

int QHttpServer::claim(Connection* connection) {
  int previous = connection->state.load();
  // A doomed connection stays doomed: the accept loop counts it as gone already, and counting it
  // as open again while it closes would have the loop close another, still wanted, to admit a
  // newcomer.
  while (previous != Connection::kDoomed &&
         !connection->state.compare_exchange_weak(previous, Connection::kBusy)) {
  }
  return previous;
}

void QHttpServer::finish(Connection* connection) {
  // Whatever ends it, a closing connection no longer takes a place under the cap.
  connection->state = Connection::kDoomed;
  MDH_LOG("###TCP Connection End for %s:%d###\n\n", connection->peer.c_str(), connection->port);
  // Taken out of its wait set before the close: a close drops the entry only with the socket's
  // last descriptor, and a child the process starts holds copies of every descriptor until its
  // exec. The entry would outlive the connection, and the peer's next bytes or end would report
  // the freed connection to a worker.
  if (!connection->away) connection->shard->poller.Remove(connection->socket->socket().fd());
  std::unique_ptr<Connection> gone;
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  connection->socket->close();
  gone = std::move(*connection->self);
  connections_.erase(connection->self);
}

QHttpServer::Connection* QHttpServer::addConnection(std::unique_ptr<QSocket> socket, int state,
                                                    size_t lingerBytes) {
  auto connection = std::make_unique<Connection>();
  connection->peer = socket->peerAddress();
  connection->port = socket->peerPort();
  connection->socket = std::move(socket);
  connection->socket->reader().setLimit(kMaxHeadBytes);
  connection->state = state;
  connection->lingerBytes = lingerBytes;
  connection->since = nowMs();
  connection->idleOrder = ++idleCounter_;
  connection->accepted = nowMs();
  Connection* raw = connection.get();
  raw->shard = shards_[nextShard_++ % shards_.size()].get();
  connections_.push_back(std::move(connection));
  raw->self = std::prev(connections_.end());
  if (const int error = raw->shard->poller.Add(raw->socket->socket().fd(), raw); error != 0) {
    MDH_LOG("MDH ERROR: cannot watch the connection of %s:%d (error %d)", raw->peer.c_str(),
            raw->port, error);
    connections_.pop_back();
    return nullptr;
  }
  return raw;
}

bool QHttpServer::doom(Connection* connection, int expected) {
  if (!connection->state.compare_exchange_strong(expected, Connection::kDoomed)) return false;
  // The shutdown makes its wait set report it at once; the worker that takes it closes it.
  connection->socket->shutdownBoth();
  return true;
}

QHttpServer::Connection* QHttpServer::evictable() const {
  Connection* best = nullptr;
  const uint64_t now = nowMs();
  for (const auto& c : connections_) {
    const int state = c->state.load();
    if (state == Connection::kLinger) return c.get();
    if (c->requestSeqNo.load() == 0 && now - c->accepted < limits_.newConnectionGraceMs) continue;
    if (state == Connection::kIdle &&
        (best == nullptr || c->idleOrder.load() < best->idleOrder.load())) {
      // A request that has arrived but is not read yet makes a connection busy, not idle.
      if (c->socket->socket().BytesAvailable() == 0) {
        best = c.get();
      }
    }
  }
  return best;
}

void QHttpServer::admit(std::unique_ptr<QSocket> socket) {
  MDH_LOG("###TCP Connection Begin for %s:%d###", socket->peerAddress().c_str(),
          socket->peerPort());
  // Options are set once per connection, not per request.
  const int noDelay = socket->socket().SetNoDelay(true);
  MDH_LOG("set tcp_nodelay: %d\n", noDelay);
  MDH_LOG("MDH running at Multi-Thread mode");
  socket->setNonBlockingReads(true);
  socket->setBodyPiece(limits_.bodyPiece);
  if (!socket->setNonBlockingSends(limits_.sendTimeoutMs, &QHttpServer::waitToSend)) {
    MDH_LOG("MDH ERROR: cannot make the connection of %s:%d non-blocking",
            socket->peerAddress().c_str(), socket->peerPort());
    return;
  }

  std::unique_lock<std::mutex> lock(connectionsMutex_);
  if (stop_.load()) return;
  const size_t cap = static_cast<size_t>(limits_.maxConnections);
  if (connections_.size() >= cap) {
    size_t live = 0;
    for (const auto& c : connections_) live += c->state.load() == Connection::kDoomed ? 0 : 1;
    while (live >= cap) {
      Connection* victim = evictable();
      if (victim == nullptr) {
        MDH_LOG("MDH ERROR: %d connections open and busy, answering 503 to %s:%d",
                limits_.maxConnections, socket->peerAddress().c_str(), socket->peerPort());
        lock.unlock();
        refuse(std::move(socket));
        return;
      }
      const int state = victim->state.load();
      if (state != Connection::kIdle && state != Connection::kLinger) continue;
      if (!doom(victim, state)) continue;  // a worker took it meanwhile; look again
      MDH_LOG("MDH: %d connections open, closing the idle one of %s:%d to admit %s:%d",
              limits_.maxConnections, victim->peer.c_str(), victim->port,
              socket->peerAddress().c_str(), socket->peerPort());
      --live;
    }
  }
  addConnection(std::move(socket), Connection::kIdle);
}

void QHttpServer::refuse(std::unique_ptr<QSocket> socket) {
  // What the client already sent is read first: a close with unread input resets the
  // connection, and the reset could overtake the answer.
  char scratch[4096];
  size_t drained = 0;
  int n;
  while (drained < kLingerBytes &&
         (n = socket->socket().Receive(scratch, sizeof scratch, MSG_DONTWAIT)) > 0) {
    drained += static_cast<size_t>(n);
  }
  socket->setSendTimeoutMs(kRefuseSendTimeoutMs);
  {
    QHttpResponse response(*socket);
    response.setConnectionClose(true);
    response.addHeader("Retry-After", "1");
    if (!response.sendErrorPage(503)) return;
  }
  socket->socket().Shutdown(beamora::net::ShutdownHow::kSend);
  // The refused stay a while to read what the client still sends, within a bound of their own
  // so that a flood of them cannot pile up descriptors.
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  if (stop_.load() || connections_.size() >= 2 * static_cast<size_t>(limits_.maxConnections)) {
    return;
  }
  // Once in its wait set a worker may take it at once: its drained count goes in with it.
  addConnection(std::move(socket), Connection::kLinger, drained);
}

void QHttpServer::housekeeping() {
  const uint64_t now = nowMs();
  const bool logging = Mediahost::logger().enabled(kLogInfo);
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  for (const auto& c : connections_) {
    const int state = c->state.load();
    const uint64_t since = c->since.load();
    const uint64_t age = now > since ? now - since : 0;
    if (state == Connection::kReading && age >= limits_.headerDeadlineMs) {
      if (doom(c.get(), state)) {
        MDH_LOG("MDH: %s:%d: request head not complete within %u ms, closing the connection",
                c->peer.c_str(), c->port, limits_.headerDeadlineMs);
      }
    } else if (state == Connection::kLinger && age >= kLingerMs) {
      doom(c.get(), state);
    } else if (state == Connection::kSending && age >= limits_.sendTimeoutMs) {
      if (doom(c.get(), state)) {
        MDH_LOG("MDH: %s:%d: no room to send for %u ms, closing the connection", c->peer.c_str(),
                c->port, limits_.sendTimeoutMs);
      }
    } else if (state == Connection::kIdle && logging) {
      if (c->lastIdleLog < since) c->lastIdleLog = since;
      if (now - c->lastIdleLog >= kReadWaitMs) {
        c->lastIdleLog = now;
        MDH_LOG("%s:%d: timeout on select-reading,tv_sec=%d,tv_usec=%d,continue to select-read.",
                c->peer.c_str(), c->port, static_cast<int>(kReadWaitMs / 1000),
                static_cast<int>(kReadWaitMs % 1000 * 1000));
      }
    }
  }
}

bool QHttpServer::serve(QSocket* socket) {
  QHttpRequest request;
  const QHttpRequest::Status status = request.read(socket->reader());
  if (status != QHttpRequest::Status::kValid) {
    MDH_LOG("not a valid http request, return.");
    MDH_LOG("request data: %s", request.line().c_str());
    int code = 0;
    switch (status) {
      case QHttpRequest::Status::kBadRequest:
      case QHttpRequest::Status::kHeaderTooLarge:
        code = 400;
        break;
      case QHttpRequest::Status::kUriTooLong:
        code = 414;
        break;
      default:
        break;  // the peer is gone: nobody to answer
    }
    if (code != 0) {
      QHttpResponse response(*socket);
      response.setConnectionClose(true);
      if (response.sendErrorPage(code)) socket->setLingerOnClose(true);
    }
    return false;
  }

  QHttpResponse response(*socket);
  response.setHeadOnly(request.method() == QHttpRequest::kMethodHead);
  if (peerFilter_ != nullptr && !admitted(*peerFilter_, *socket)) {
    // Asked again for every request: a peer may be named, or dropped, while it stays connected.
    MDH_LOG("MDH: %s:%d is not a peer this server serves, answering 403",
            socket->peerAddress().c_str(), socket->peerPort());
    response.setConnectionClose(true);
    if (response.sendErrorPage(403)) socket->setLingerOnClose(true);
    return false;
  }
  response.setConnectionClose(request.isConnectionClose() || request.hasBody());
  if (request.method() == QHttpRequest::kMethodOther) {
    MDH_LOG("MDH: method not implemented: %s", request.line().c_str());
    response.setConnectionClose(true);
    if (response.sendErrorPage(501)) socket->setLingerOnClose(true);
    return false;
  }

  bool result;
  const std::string_view segment = firstSegment(request.url());
  const QHttpService* service = segment.empty() ? nullptr : findService(segment);
  if (service != nullptr) {
    // A handler calls the caller's content providers, which may throw; that must end only this
    // connection, never the worker (and with it the process).
    try {
      result = service->serve(this, &request, &response);
    } catch (const std::exception& e) {
      MDH_LOG("MDH ERROR! the service for %s failed: %s", request.url().c_str(), e.what());
      return false;
    } catch (...) {
      MDH_LOG("MDH ERROR! the service for %s failed", request.url().c_str());
      return false;
    }
  } else {
    MDH_LOG("MDH: no service for %s, answering 404", request.url().c_str());
    result = response.sendNotFound();
  }
  // A body nobody read would be taken for the next request; it is read and dropped while the
  // connection lingers instead.
  if (request.hasBody()) socket->setLingerOnClose(true);
  if (result && (request.isConnectionClose() || request.hasBody())) result = false;
  return result;
}

}  // namespace mediahost
