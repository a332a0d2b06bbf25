/*
 * Runs HTTP requests on the chain thread: calls from any thread become Commands in a mutex-guarded
 * inbox, which PreSelect drains before it hands free pool sockets to connections queued in
 * waiting_. Each server has one WebClientConnection in connections_ holding a request queue whose
 * first entry alone is on the wire; socket callbacks find it through socket_owner_ by socket
 * index. The connection parses the answer and calls WebClientFinishResponse, which sends the next
 * request, closes the socket or starts the idle timer.
 */
#include "WebClient.h"

#include <algorithm>

#include "AsyncSocket.h"
#include "Chain.h"
#include "LifeTime.h"

namespace castlink {

using beamora::net::SocketAddress;

WebClient* WebClient::CreateWebClient(Chain& chain, size_t max_body) {
  // The client comes before its sockets on the chain, so a connect it starts in its PreSelect
  // is watched in the same round.
  auto* client = chain.AddToChain(std::make_unique<WebClient>(chain, max_body));
  // Each socket's callbacks carry its pool index, so events reach whichever connection
  // socket_owner_ names for that index at that moment.
  for (int i = 0; i < kSockets; ++i) {
    AsyncSocket::Callbacks callbacks;
    callbacks.OnConnect = [client, i](AsyncSocket&, int result) {
      client->WebClientOnConnect(i, result);
    };
    callbacks.OnData = [client, i](AsyncSocket&, std::string_view data, bool* pause) {
      return client->WebClientOnData(i, data, pause);
    };
    callbacks.OnDisconnect = [client, i](AsyncSocket&) { client->WebClientOnDisconnect(i); };
    client->sockets_[i] =
        AsyncSocket::CreateAsyncSocket(chain, std::move(callbacks), kSocketBufferSize);
  }
  return client;
}

WebClient::WebClient(Chain& chain, size_t max_body) : chain_(chain), max_body_(max_body) {}

WebClient::~WebClient() = default;

std::string WebClient::Key(const SocketAddress& address) {
  // The same address and port always give the same key, so all requests to one server share one
  // connection record.
  return beamora::net::Ipv4ToText(address.address) + ":" + std::to_string(address.port) + ":0";
}

uint64_t WebClient::WebClientRequest(const Packet& packet, const SocketAddress& address,
                                     ResponseCallback callback, uint32_t deadline_ms) {
  return WebClientPipelineRequest(address, SerializePacket(packet), {}, std::move(callback),
                                  deadline_ms);
}

uint64_t WebClient::WebClientPipelineRequest(const SocketAddress& address, std::string header,
                                             std::string body, ResponseCallback callback,
                                             uint32_t deadline_ms) {
  auto request = std::make_unique<WebRequest>();
  // next_token_ is atomic because requests may be made from several threads at once; tokens start
  // at 1.
  request->token = next_token_++;
  request->deadline_ms = deadline_ms;
  // A response to HEAD carries no body whatever its headers say, and ReadHeader reads this flag.
  request->head = header.size() > 5 && header.starts_with("HEAD ");
  request->header = std::move(header);
  request->body = std::move(body);
  request->callback = std::move(callback);
  const uint64_t token = request->token;
  Command command{Command::Kind::kRequest, std::move(request), address, token};
  Post(std::move(command));
  return token;
}

void WebClient::WebClientCancelRequest(uint64_t token) {
  Post(Command{Command::Kind::kCancel, nullptr, {}, token});
}

void WebClient::WebClientDeleteRequests(std::string_view address_text, uint16_t port) {
  const auto address = beamora::net::Ipv4FromText(address_text);
  if (!address) return;
  Post(Command{Command::Kind::kDelete, nullptr, {*address, port}, 0});
}

void WebClient::Post(Command command) {
  {
    std::lock_guard lock(inbox_mutex_);
    // Once Destroy has set ended_, nothing more is queued, since no PreSelect would drain it.
    if (!ended_) {
      inbox_.push_back(std::move(command));
      command.request.reset();
    }
  }
  if (command.request) {
    // The chain has ended: nobody will ever answer.
    EndWithoutAnswer(*command.request, nullptr, kReasonGivenUp);
    return;
  }
  // Wakes the chain so its next PreSelect drains the inbox without waiting out the current block.
  chain_.ForceUnblockChain();
}

void WebClient::ProcessInbox() {
  std::vector<Command> commands;
  {
    std::lock_guard lock(inbox_mutex_);
    // Swapping under the lock and working outside it keeps callbacks from running with the mutex
    // held; a Post made from a callback lands in the fresh inbox for the next round.
    commands.swap(inbox_);
  }
  for (Command& command : commands) {
    switch (command.kind) {
      case Command::Kind::kRequest:
        Queue(std::move(command.request), command.address);
        break;
      case Command::Kind::kCancel:
        Cancel(command.token);
        break;
      case Command::Kind::kDelete:
        Delete(Key(command.address));
        break;
    }
  }
}

void WebClient::Queue(std::unique_ptr<WebRequest> request, const SocketAddress& address) {
  const std::string key = Key(address);
  // The true argument creates the entry when absent; a server seen before still has its record,
  // possibly an idle one.
  auto* entry = connections_.HashTreeFind(key, true);
  if (!entry->value) {
    // The client's constructor of a connection is private to it, out of make_unique's reach.
    entry->value.reset(new WebClientConnection(*this, address, key, max_body_));
  }
  WebClientConnection& connection = *entry->value;
  if (request->deadline_ms > 0) {
    // A request answered before finds nothing to end.
    chain_.lifetime().LifeTimeAdd(
        &deadline_timers_, request->deadline_ms,
        [this, token = request->token] { Cancel(token, kReasonGivenUp); });
  }
  // Only a request arriving at an empty queue starts anything; later ones wait until
  // WebClientFinishResponse reaches them.
  const bool was_empty = connection.requests_.empty();
  connection.requests_.push_back(std::move(request));
  if (!was_empty) return;
  idle_.HashTreeRemove(key);  // an idle record is in use again
  chain_.lifetime().LifeTimeRemove(&connection.idle_timer_);
  if (connection.socket_index_ >= 0) {
    if (sockets_[connection.socket_index_]->IsConnected()) SendFirst(connection);
    // A connect under way sends it when it succeeds.
  } else if (!connection.retry_pending_) {
    // While a retry timer is pending, WebClientRetryConnect queues the connection instead.
    MakeWaiting(connection);
  }
}

void WebClient::MakeWaiting(WebClientConnection& connection) {
  if (connection.waiting_) return;
  connection.waiting_ = true;
  waiting_.push_back(&connection);
}

void WebClient::PreSelect(SelectSets& /*sets*/, uint32_t* /*block_ms*/) {
  ProcessInbox();
  // Connections get sockets in the order they became waiting; when all kSockets are owned, the
  // rest stay queued for a later round after a disconnect or close frees one.
  while (!waiting_.empty()) {
    const auto free = std::find(socket_owner_.begin(), socket_owner_.end(), nullptr);
    if (free == socket_owner_.end()) break;
    WebClientConnection& connection = *waiting_.front();
    waiting_.pop_front();
    connection.waiting_ = false;
    // Its requests may have been cancelled while it waited.
    if (connection.requests_.empty()) {
      StartIdleTimer(connection);
      continue;
    }
    const int index = static_cast<int>(free - socket_owner_.begin());
    socket_owner_[index] = &connection;
    connection.socket_index_ = index;
    // The parser is reset so nothing from an earlier stream carries over to the new one.
    connection.ResetParser();
    ++connect_attempts_;
    sockets_[index]->AsyncSocketConnect(connection.address_);
  }
}

void WebClient::WebClientOnConnect(int index, int result) {
  WebClientConnection* connection = socket_owner_[index];
  if (!connection) return;
  if (result == AsyncSocket::kConnected) {
    // After a success the counter is 1, so the next failed connect pauses 1 s instead of 0.
    connection->retry_ = 1;
    connection->local_address_ = sockets_[index]->local_address();
    if (connection->requests_.empty()) {
      StartIdleTimer(*connection);
    } else {
      SendFirst(*connection);
    }
    return;
  }
  socket_owner_[index] = nullptr;
  connection->socket_index_ = -1;
  if (connection->retry_ == kGiveUpCounter) {
    EndAll(*connection, kReasonGivenUp);
    FreeConnection(*connection);
    return;
  }
  // Example from a counter of 0: pauses of 0, 1, 2, 4 and 8 s follow the first five failures,
  // leaving the counter at 16, and the sixth failure gives up.
  const uint32_t pause_ms = connection->retry_ * 1000;
  connection->retry_ = connection->retry_ == 0 ? 1 : connection->retry_ * 2;
  connection->retry_pending_ = true;
  // The timer holds a raw pointer; FreeConnection removes it before the connection is freed.
  chain_.lifetime().LifeTimeAdd(&connection->retry_timer_, pause_ms,
                                [this, connection] { WebClientRetryConnect(*connection); });
}

void WebClient::WebClientRetryConnect(WebClientConnection& connection) {
  connection.retry_pending_ = false;
  if (connection.requests_.empty()) {
    StartIdleTimer(connection);
  } else {
    MakeWaiting(connection);
  }
}

size_t WebClient::WebClientOnData(int index, std::string_view data, bool* /*pause*/) {
  WebClientConnection* connection = socket_owner_[index];
  // No owner means the socket was given up by CloseSocket, a disconnect or Destroy; its late bytes
  // are dropped.
  if (!connection) return data.size();
  if (connection->requests_.empty()) {
    // Bytes nobody asked for: the stream can no longer be trusted.
    CloseSocket(*connection);
    StartIdleTimer(*connection);
    return data.size();
  }
  // No pause: nothing would resume a client socket.
  return connection->WebClientOnResponse(data, nullptr);
}

void WebClient::WebClientOnDisconnect(int index) {
  WebClientConnection* connection = socket_owner_[index];
  if (!connection) return;
  // The socket is released before OnStreamEnd, so a response finished there finds socket_index_ at
  // -1 and WebClientFinishResponse queues the connection for a new socket instead of sending on a
  // closed one.
  socket_owner_[index] = nullptr;
  connection->socket_index_ = -1;
  switch (connection->OnStreamEnd()) {
    case WebClientConnection::StreamEnd::kCompleted:
      return;  // the response's finish has decided what comes next
    case WebClientConnection::StreamEnd::kCut:
      // Part of an answer came before the stream ended, so the first request fails rather than
      // being sent again.
      if (!connection->requests_.empty()) EndFirst(*connection, kReasonGivenUp);
      break;
    case WebClientConnection::StreamEnd::kIdle:
      // A server that closes without answering (often a stale keep-alive connection) gets the
      // request again on a fresh connection, but not for ever.
      if (!connection->requests_.empty() &&
          connection->requests_.front()->sends >= kMaxSendsWithoutAnswer) {
        EndFirst(*connection, kReasonGivenUp);
      }
      break;
  }
  if (connection->requests_.empty()) {
    StartIdleTimer(*connection);
  } else {
    MakeWaiting(*connection);
  }
}

void WebClient::WebClientFinishResponse(WebClientConnection& connection, bool close) {
  // The answered request is popped; a refusal also arrives here, with close set.
  if (!connection.requests_.empty()) connection.requests_.pop_front();
  if (close) CloseSocket(connection);
  if (connection.requests_.empty()) {
    StartIdleTimer(connection);
  } else if (connection.socket_index_ >= 0) {
    // The socket is still open and kept alive, so the next request goes out on it at once.
    SendFirst(connection);
  } else if (!connection.retry_pending_) {
    MakeWaiting(connection);
  }
}

void WebClient::SendFirst(WebClientConnection& connection) {
  if (connection.requests_.empty() || connection.socket_index_ < 0) return;
  WebRequest& request = *connection.requests_.front();
  // sends counts every write of this request; it limits resends after silent closes and tells
  // Cancel whether an answer may be under way.
  ++request.sends;
  AsyncSocket& socket = *sockets_[connection.socket_index_];
  // Header and body in one write: a second small write would wait behind Nagle's algorithm for
  // the server's delayed acknowledgement of the first (about 40 ms per action). A copy, since a
  // request may end (an early answer, a cancel) while its bytes still wait to go out.
  socket.AsyncSocketSend(request.header + request.body);
}

void WebClient::StartIdleTimer(WebClientConnection& connection) {
  LifeTime& timers = chain_.lifetime();
  // Removing first keeps a single idle timer per connection and restarts its full kIdleTimeoutMs.
  timers.LifeTimeRemove(&connection.idle_timer_);
  WebClientConnection* target = &connection;
  timers.LifeTimeAdd(&connection.idle_timer_, kIdleTimeoutMs,
                     [this, target] { WebClientIdleTimeout(*target); });
}

void WebClient::WebClientIdleTimeout(WebClientConnection& connection) {
  // Any activity since the timer was set leaves the connection alone.
  if (!connection.requests_.empty() || connection.retry_pending_ || connection.waiting_) return;
  CloseSocket(connection);
  auto* entry = idle_.HashTreeFind(connection.key_, true);
  entry->value = &connection;
  // Past kMaxIdleRecords, the record idle_.begin() yields is freed for good.
  if (idle_.size() > kMaxIdleRecords) FreeConnection(*idle_.begin()->value);
}

void WebClient::CloseSocket(WebClientConnection& connection) {
  const int index = connection.socket_index_;
  if (index < 0) return;
  socket_owner_[index] = nullptr;
  connection.socket_index_ = -1;
  sockets_[index]->AsyncSocketDisconnect();  // no owner any more: its callback does nothing
  connection.ResetParser();
}

void WebClient::EndFirst(WebClientConnection& connection, int reason) {
  if (connection.requests_.empty()) return;
  // The request leaves the queue before its callback runs, so a callback that queues or cancels
  // sees the queue without it.
  std::unique_ptr<WebRequest> request = std::move(connection.requests_.front());
  connection.requests_.pop_front();
  EndWithoutAnswer(*request, &connection, reason);
}

void WebClient::EndWithoutAnswer(WebRequest& request, WebClientConnection* connection, int reason) {
  if (!request.callback) return;
  size_t consumed = 0;
  WebResponse response;
  response.connection = connection;
  response.reason = reason;
  response.consumed = &consumed;
  request.callback(response);
}

void WebClient::EndAll(WebClientConnection& connection, int reason) {
  while (!connection.requests_.empty()) EndFirst(connection, reason);
}

void WebClient::Cancel(uint64_t token, int reason) {
  // The search stops at the first request with a matching token, across all connections.
  for (auto& entry : connections_) {
    WebClientConnection& connection = *entry.value;
    auto& requests = connection.requests_;
    for (size_t i = 0; i < requests.size(); ++i) {
      if (requests[i]->token != token) continue;
      // Only a first request that has a socket and has been sent can have an answer arriving; the
      // socket is closed so those bytes are not read as the next request's answer.
      const bool in_flight = i == 0 && connection.socket_index_ >= 0 && requests[0]->sends > 0;
      if (in_flight) CloseSocket(connection);
      std::unique_ptr<WebRequest> request = std::move(requests[i]);
      requests.erase(requests.begin() + static_cast<std::ptrdiff_t>(i));
      EndWithoutAnswer(*request, &connection, reason);
      if (requests.empty()) {
        StartIdleTimer(connection);
      } else if (in_flight && !connection.retry_pending_) {
        MakeWaiting(connection);
      }
      return;
    }
  }
}

void WebClient::Delete(const std::string& key) {
  auto* entry = connections_.HashTreeFind(key);
  if (!entry) return;
  WebClientConnection& connection = *entry->value;
  CloseSocket(connection);
  EndAll(connection, kReasonDeleted);
  // The record stays in connections_ and becomes idle later, ready for the next request to that
  // server.
  StartIdleTimer(connection);
}

void WebClient::FreeConnection(WebClientConnection& connection) {
  CloseSocket(connection);
  LifeTime& timers = chain_.lifetime();
  // Both timers capture the connection's address and would run on freed memory if left in place.
  timers.LifeTimeRemove(&connection.retry_timer_);
  timers.LifeTimeRemove(&connection.idle_timer_);
  waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), &connection), waiting_.end());
  // The key is copied because the last removal frees the connection that owns key_.
  const std::string key = connection.key_;
  idle_.HashTreeRemove(key);
  connections_.HashTreeRemove(key);  // frees it
}

void WebClient::Destroy() {
  std::vector<Command> commands;
  {
    std::lock_guard lock(inbox_mutex_);
    // With ended_ set under the lock, a later Post ends its request itself instead of queueing it.
    ended_ = true;
    commands.swap(inbox_);
  }
  // Queued cancels and deletes are dropped; each queued request is ended with kReasonGivenUp.
  for (Command& command : commands) {
    if (command.kind == Command::Kind::kRequest) {
      EndWithoutAnswer(*command.request, nullptr, kReasonGivenUp);
    }
  }
  for (auto& entry : connections_) EndAll(*entry.value, kReasonGivenUp);
  waiting_.clear();
  idle_.Clear();
  connections_.Clear();
  socket_owner_.fill(nullptr);
}

}  // namespace castlink
