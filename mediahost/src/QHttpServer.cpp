#include "QHttpServer.h"

#include <sys/socket.h>

#include <system_error>

#include "Mediahost.h"
#include "beamora/base/TickClock.h"

namespace mediahost {
namespace {

// Bounds of the lingering close after an error answer.
constexpr uint32_t kLingerMs = 2000;
constexpr size_t kLingerBytes = 256 * 1024;
// A refused newcomer's 503 page fits its empty send buffer; this only bounds a stuck peer.
constexpr uint32_t kRefuseSendTimeoutMs = 1000;

}  // namespace

QHttpServer::QHttpServer(int port, int maxConnections, uint32_t admitWaitMs)
    : listener_(std::make_unique<QServerSocket>(port)),
      maxConnections_(maxConnections),
      admitWaitMs_(admitWaitMs) {
  valid_ = listener_->valid();
}

QHttpServer::~QHttpServer() {
  stop();
  reap(true);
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
  size_t count = 0;
  for (const auto& c : connections_) count += c->finished ? 0 : 1;
  return count;
}

size_t QHttpServer::idleConnectionCount() const {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  size_t count = 0;
  for (const auto& c : connections_) count += c->idle ? 1 : 0;
  return count;
}

void QHttpServer::run() {
  MDH_LOG("MDH: QHttpServer listening on %s:%d", listener_->localAddress().c_str(), port());
  while (!stop_.load()) {
    MDH_LOG("QHttpServer: waiting connect() from client...");
    std::unique_ptr<QSocket> socket = valid_ ? listener_->accept() : nullptr;
    reap(false);
    if (!socket) {
      if (stop_.load()) {
        MDH_LOG("isShutdown() == true, will exit QHttpServer::run().\n");
      } else {
        MDH_LOG("MDH ERROR: accepted a NULL QSOCKET!");
        if (!valid_) break;
      }
      continue;
    }
    MDH_LOG("###TCP Connection Begin for %s:%d###", socket->peerAddress().c_str(),
            socket->peerPort());
    MDH_LOG("set tcp_nodelay: %d\n", socket->socket().SetNoDelay(true));
    MDH_LOG("MDH running at Multi-Thread mode");
    admit(std::move(socket));
  }
  MDH_LOG("MDH: exit QHttpServer::run()");
  stop();
  reap(true);
  runEnded_ = true;
}

void QHttpServer::stop() {
  stop_ = true;
  listener_->setStop();
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  for (const auto& c : connections_) {
    if (!c->finished) c->socket->shutdownBoth();
  }
  connectionsChanged_.notify_all();
}

size_t QHttpServer::liveCount() const {
  size_t count = 0;
  for (const auto& c : connections_) count += c->finished || c->evicted ? 0 : 1;
  return count;
}

QHttpServer::Connection* QHttpServer::oldestIdle() const {
  Connection* oldest = nullptr;
  for (const auto& c : connections_) {
    if (c->idle && !c->finished && (oldest == nullptr || c->idleSince < oldest->idleSince)) {
      oldest = c.get();
    }
  }
  return oldest;
}

void QHttpServer::admit(std::unique_ptr<QSocket> socket) {
  const size_t cap = static_cast<size_t>(maxConnections_);
  beamora::base::TickClock& clock = beamora::base::Clock();
  std::unique_lock<std::mutex> lock(connectionsMutex_);
  clock.WaitUntil(connectionsChanged_, lock, clock.NowMs() + admitWaitMs_,
                  [&] { return stop_.load() || liveCount() < cap || oldestIdle() != nullptr; });
  if (stop_.load()) return;  // stop() has already ended the others; this one just closes
  if (liveCount() >= cap) {
    Connection* idle = oldestIdle();
    if (idle == nullptr) {
      MDH_LOG("MDH ERROR: %d connections open and busy, answering 503 to %s:%d", maxConnections_,
              socket->peerAddress().c_str(), socket->peerPort());
      lock.unlock();
      refuse(*socket);
      return;
    }
    MDH_LOG("MDH: %d connections open, closing the idle one of %s:%d to admit %s:%d",
            maxConnections_, idle->socket->peerAddress().c_str(), idle->socket->peerPort(),
            socket->peerAddress().c_str(), socket->peerPort());
    // Its thread sees the end of its wait, finds the flag and closes the connection; the client
    // reads a plain end of stream (nothing of a request was read, so nothing is cut short).
    idle->evicted = true;
    idle->idle = false;
    idle->socket->shutdownBoth();
  }
  startConnection(std::move(socket));
}

void QHttpServer::startConnection(std::unique_ptr<QSocket> socket) {
  auto connection = std::make_unique<Connection>();
  connection->socket = std::move(socket);
  Connection* raw = connection.get();
  try {
    raw->thread = std::thread(&QHttpServer::connectionThreadProc, this, raw);
  } catch (const std::system_error& e) {
    MDH_LOG("MDH ERROR: cannot start a thread for %s:%d (%s), closing the connection",
            raw->socket->peerAddress().c_str(), raw->socket->peerPort(), e.what());
    return;
  }
  connections_.push_back(std::move(connection));
}

void QHttpServer::reap(bool all) {
  std::list<std::unique_ptr<Connection>> done;
  {
    std::lock_guard<std::mutex> lock(connectionsMutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      if (all || (*it)->finished) {
        done.push_back(std::move(*it));
        it = connections_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : done) {
    if (c->thread.joinable()) c->thread.join();
  }
}

void QHttpServer::refuse(QSocket& socket) {
  // What the client already sent is read first: a close with unread input resets the
  // connection, and the reset could overtake the answer.
  char scratch[4096];
  size_t drained = 0;
  int n;
  while (drained < kLingerBytes &&
         (n = socket.socket().Receive(scratch, sizeof scratch, MSG_DONTWAIT)) > 0) {
    drained += static_cast<size_t>(n);
  }
  socket.socket().SetSendTimeout(kRefuseSendTimeoutMs);
  QHttpResponse response(socket);
  response.setConnectionClose(true);
  response.addHeader("Retry-After", "1");
  response.sendErrorPage(503);
  socket.socket().Shutdown(beamora::net::ShutdownHow::kSend);
}

bool QHttpServer::setIdle(Connection* connection, bool idle) {
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  if (connection->evicted) return false;
  if (idle && !connection->idle) {
    connection->idleSince = ++idleCounter_;
    connectionsChanged_.notify_all();
  }
  connection->idle = idle;
  return true;
}

void QHttpServer::connectionThreadProc(Connection* connection) {
  QSocket* socket = connection->socket.get();
  const std::string peer = socket->peerAddress();
  const int port = socket->peerPort();
  socket->socket().SetReceiveTimeout(kRequestReadTimeoutMs);
  int requestSeqNo = 0;
  while (!stop_.load()) {
    if (socket->reader().buffered() == 0) {
      if (!setIdle(connection, true)) break;
      const int ready = socket->waitReadable(kReadWaitMs);
      if (stop_.load()) break;
      if (ready == 0) {
        MDH_LOG("%s:%d: timeout on select-reading,tv_sec=%d,tv_usec=%d,continue to select-read.",
                peer.c_str(), port, static_cast<int>(kReadWaitMs / 1000),
                static_cast<int>(kReadWaitMs % 1000 * 1000));
        continue;
      }
      // From here the connection is busy; an eviction that came first wins.
      if (!setIdle(connection, false)) break;
      if (ready < 0) {
        MDH_LOG("%s:%d: error on select-reading,will close connection.", peer.c_str(), port);
        break;
      }
      if (socket->reader().fill() <= 0) break;  // the peer closed (or the server stopped)
    }
    ++requestSeqNo;
    MDH_LOG("#########HTTP Request Begin for %s:%d,requestSeqNo=%d#########", peer.c_str(), port,
            requestSeqNo);
    const bool keep = serve(socket);
    MDH_LOG("%s:%d: finished serving request#%d,keep_connection = %s,%s", peer.c_str(), port,
            requestSeqNo, keep ? "true" : "false",
            keep ? "continue to select-read." : "will close connection.");
    MDH_LOG("#########HTTP Request End for %s:%d,requestSeqNo=%d#########\n", peer.c_str(), port,
            requestSeqNo);
    if (!keep) break;
  }
  MDH_LOG("###TCP Connection End for %s:%d###\n\n", peer.c_str(), port);
  std::lock_guard<std::mutex> lock(connectionsMutex_);
  socket->close();
  connection->finished = true;
  connection->idle = false;
  connectionsChanged_.notify_all();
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
      if (response.sendErrorPage(code)) lingeringClose(socket);
    }
    return false;
  }

  QHttpResponse response(*socket);
  response.setHeadOnly(request.method() == QHttpRequest::kMethodHead);
  response.setConnectionClose(request.isConnectionClose() || request.hasBody());
  if (request.method() == QHttpRequest::kMethodOther) {
    MDH_LOG("MDH: method not implemented: %s", request.line().c_str());
    response.setConnectionClose(true);
    if (response.sendErrorPage(501)) lingeringClose(socket);
    return false;
  }

  bool result;
  const std::string_view segment = firstSegment(request.url());
  const QHttpService* service = segment.empty() ? nullptr : findService(segment);
  if (service != nullptr) {
    result = service->serve(this, &request, &response);
  } else {
    MDH_LOG("MDH: no service for %s, answering 404", request.url().c_str());
    result = response.sendNotFound();
  }
  // A body nobody read would be taken for the next request.
  if (result && (request.isConnectionClose() || request.hasBody())) result = false;
  return result;
}

void QHttpServer::lingeringClose(QSocket* socket) {
  socket->socket().Shutdown(beamora::net::ShutdownHow::kSend);
  const uint64_t deadline = beamora::base::Clock().NowMs() + kLingerMs;
  char scratch[4096];
  size_t drained = socket->reader().take(scratch, sizeof scratch);
  while (drained < kLingerBytes && !stop_.load()) {
    const uint64_t now = beamora::base::Clock().NowMs();
    if (now >= deadline) break;
    if (socket->waitReadable(static_cast<uint32_t>(deadline - now)) <= 0) break;
    const int n = socket->socket().Receive(scratch, sizeof scratch);
    if (n <= 0) break;
    drained += static_cast<size_t>(n);
  }
}

}  // namespace mediahost
