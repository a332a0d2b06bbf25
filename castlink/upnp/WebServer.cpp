/*
 * Runs the event server's connections on the chain thread. CreateWebServer puts the server in the
 * chain and opens a listener whose accepts reach OnNewSession, which keeps one session record per
 * socket, restarts it with Start and offers it to the owner. Each connection gets a fresh
 * server-mode reader whose messages land in OnMessage, which routes a request to a virtual
 * directory or to OnReceive and pauses reading once the request is complete. A response sent
 * through WebServerSend or SendFixed ends in WebServerRequestDone, either at once or from OnSendOK
 * when the socket's queue drains; that call then resumes reading for a kept-alive connection or
 * closes it.
 */
#include "WebServer.h"

#include "AsyncServerSocket.h"
#include "AsyncSocket.h"
#include "Chain.h"
#include "LifeTime.h"
#include "UpnpText.h"

namespace castlink {

WebServer* WebServer::CreateWebServer(Chain& chain, uint32_t address, OnSession on_session,
                                      int* error) {
  auto* server = chain.AddToChain(std::make_unique<WebServer>(chain, std::move(on_session)));
  server->listener_ = AsyncServerSocket::CreateAsyncServerSocket(
      chain, 0, address,
      [server](AsyncServerSocket&, AsyncSocket& session) { server->OnNewSession(session); }, error);
  return server->listener_ ? server : nullptr;
}

WebServer::WebServer(Chain& chain, OnSession on_session)
    : chain_(chain), on_session_(std::move(on_session)), directories_(false) {}

WebServer::~WebServer() = default;

uint16_t WebServer::port() const { return listener_ ? listener_->port() : 0; }

void WebServer::AddVirtualDirectory(std::string_view segment, WebServerSession::OnReceive handler) {
  directories_.HashTreeFind(segment, true)->value = std::move(handler);
}

void WebServer::OnNewSession(AsyncSocket& socket) {
  // operator[] creates an empty slot for a socket not seen before; a socket that comes back keeps
  // its record, which Start resets.
  auto& session = sessions_[&socket];
  if (!session) session = std::make_unique<WebServerSession>(*this, socket);
  session->Start();
  if (on_session_) on_session_(*session);
}

WebServerSession::WebServerSession(WebServer& server, AsyncSocket& socket)
    : server_(server), socket_(socket) {}

const beamora::net::SocketAddress& WebServerSession::peer_address() const {
  return socket_.peer_address();
}

void WebServerSession::Start() {
  // Pending idle and close timers compare this against the generation they captured, so timers
  // armed for the previous connection on this record do nothing.
  ++generation_;
  in_progress_ = response_started_ = closing_ = keep_alive_ = close_after_send_ = false;
  request_done_ = true;
  marked = false;
  on_receive_ = nullptr;
  on_disconnect_ = nullptr;
  handler_ = nullptr;
  // Each connection gets a new reader: an absolute target naming this socket's local address is
  // cut to the path, and a body is capped at kMaxEventBodyBytes.
  parser_ = std::make_unique<WebClientConnection>(
      true, socket_.local_address(), WebClientConnection::kMaxEventBodyBytes,
      [this](const WebResponse& message) { OnMessage(message); });
  AsyncSocket::Callbacks callbacks;
  callbacks.OnData = [this](AsyncSocket&, std::string_view data, bool* pause) {
    return OnData(data, pause);
  };
  callbacks.OnSendOK = [this](AsyncSocket&) { OnSendOK(); };
  callbacks.OnDisconnect = [this](AsyncSocket&) { OnSocketDisconnect(); };
  socket_.SetCallbacks(std::move(callbacks));
  StartIdleTimer();
}

void WebServerSession::StartIdleTimer() {
  LifeTime& timers = server_.chain_.lifetime();
  timers.LifeTimeRemove(&idle_timer_);
  const uint64_t generation = generation_;
  timers.LifeTimeAdd(&idle_timer_, WebServer::kIdleMs, [this, generation] {
    // A session busy with a request is left open; its idle timer starts again in
    // WebServerRequestDone.
    if (generation == generation_ && !in_progress_) socket_.AsyncSocketDisconnect();
  });
}

size_t WebServerSession::OnData(std::string_view data, bool* pause) {
  if (closing_) return data.size();
  return parser_->WebClientOnResponse(data, pause);
}

void WebServerSession::OnMessage(const WebResponse& message) {
  // A refused request still counts as in progress, so the idle timer cannot cut off the 413.
  // close_after_send_ makes WebServerRequestDone close the connection once the 413 has gone out,
  // because the reader has lost its place in the stream.
  if (message.done == kDoneHeaderTooBig || message.done == kDoneBodyTooBig) {
    in_progress_ = true;
    request_done_ = false;
    close_after_send_ = true;
    SendFixed(WebServer::kTooBigText);
    return;
  }
  if (message.reason != kReasonResponse || !message.header) {
    Close();  // not readable as HTTP: the stream cannot be followed any further
    return;
  }
  const Packet& request = *message.header;
  const bool done = message.done == kDoneComplete;
  if (!in_progress_) {
    server_.chain_.lifetime().LifeTimeRemove(&idle_timer_);
    in_progress_ = true;
    request_done_ = false;
    response_started_ = false;
    handler_ = nullptr;
    if (!server_.directories_.empty()) {
      // The first non-empty segment names the directory; the handler sees the rest of the path.
      std::string_view path = request.target;
      size_t start = path.find_first_not_of('/');
      if (start != std::string_view::npos) {
        const size_t end = path.find('/', start);
        const std::string_view segment = path.substr(start, end - start);
        if (auto* entry = server_.directories_.HashTreeFind(segment)) {
          handler_ = entry->value;
          const_cast<Packet&>(request).target =
              end == std::string_view::npos ? std::string_view("/") : path.substr(end);
        }
      }
    }
    OnReceive& target = handler_ ? handler_ : on_receive_;
    // When the whole request arrives in one delivery, the header-only call is skipped and the
    // target gets only the done call.
    if (!done && target) target(*this, request, {}, false);
    if (closing_) return;
  }
  if (!done) return;

  // Example: "1.1" without "Connection: close" keeps the connection; "1.0" always closes it,
  // whatever its Connection header says.
  const bool old_version = request.version == "1.0" || request.version == "0.9";
  const std::string_view* connection = request.GetHeader("connection");
  keep_alive_ = request.version.size() == 3 && request.version != "1.0" &&
                !(connection && EqualsNoCase(*connection, "close"));
  // Nothing more is read until the response has gone out.
  if (message.pause) *message.pause = true;
  // HTTP/1.0 and 0.9 requests may omit Host; a newer request without it gets the fixed 400 instead
  // of reaching any handler.
  if (!old_version && !request.GetHeader("host")) {
    SendFixed(WebServer::kNoHostText);
    return;
  }
  OnReceive& target = handler_ ? handler_ : on_receive_;
  if (target) target(*this, request, message.body, true);
}

void WebServerSession::SendFixed(std::string_view text) {
  response_started_ = true;
  const int sent = socket_.AsyncSocketSend(std::string(text));
  // Otherwise OnSendOK finishes the request once the socket's queue has drained, since
  // response_started_ is now set.
  if (sent == AsyncSocket::kSendComplete) WebServerRequestDone();
}

int WebServerSession::WebServerSendInterim(std::string text) {
  // response_started_ is left untouched, so the drain of an interim answer does not finish the
  // request.
  if (closing_ || !socket_.IsOpen()) return kClosing;
  const int sent = socket_.AsyncSocketSend(std::move(text));
  return sent == AsyncSocket::kSendComplete ? kSent
         : sent == AsyncSocket::kSendQueued ? kQueued
                                            : kClosing;
}

int WebServerSession::WebServerSend(std::string text, bool close_after) {
  if (closing_ || !socket_.IsOpen()) return kClosing;
  response_started_ = true;
  if (close_after) close_after_send_ = true;
  switch (socket_.AsyncSocketSend(std::move(text))) {
    case AsyncSocket::kSendComplete:
      WebServerRequestDone();
      return kSent;
    case AsyncSocket::kSendQueued:
      return kQueued;
    default:
      return kClosing;
  }
}

void WebServerSession::OnSendOK() {
  if (response_started_ && !request_done_) WebServerRequestDone();
}

int WebServerSession::WebServerRequestDone() {
  // A repeat call does nothing and reports kKeepAlive.
  if (request_done_) return kKeepAlive;
  request_done_ = true;
  in_progress_ = false;
  handler_ = nullptr;
  if (keep_alive_ && !close_after_send_ && !closing_) {
    StartIdleTimer();
    // The reader was paused at the end of the request; it is reset before resuming, so the next
    // bytes start a new message.
    parser_->ResetParser();
    socket_.AsyncSocketResume();
    return kKeepAlive;
  }
  Close();
  return kClose;
}

void WebServerSession::Close() {
  if (closing_) return;
  closing_ = true;
  const uint64_t generation = generation_;
  // The disconnect runs on a zero-delay timer in a later chain round, not inside the callback that
  // asked for it. It is skipped if the record has been reused by then.
  server_.chain_.lifetime().LifeTimeAdd(&close_timer_, 0, [this, generation] {
    if (generation == generation_) socket_.AsyncSocketDisconnect();
  });
}

void WebServerSession::OnSocketDisconnect() {
  LifeTime& timers = server_.chain_.lifetime();
  timers.LifeTimeRemove(&idle_timer_);
  closing_ = true;
  in_progress_ = false;
  // The handler is taken out and cleared before the call, so it runs at most once per connection.
  OnDisconnect on_disconnect = std::move(on_disconnect_);
  on_disconnect_ = nullptr;
  if (on_disconnect) on_disconnect(*this);
}

}  // namespace castlink
