#pragma once
// The UPnP stack's small HTTP/1.1 server: renderers deliver their event notifications to it. It
// serves up to kSessions connections at once (more wait in the listen backlog), reads each
// request with the web client's message reader in server mode, hands it to a virtual directory
// (by the first segment of its path) or to the session's OnReceive, and keeps HTTP/1.1
// connections alive between requests. A connection that sends no request for kIdleMs is closed.
//
// Threads: everything, the owner's callbacks and WebServerSend included, runs on the chain
// thread. The server and its sessions are owned by the chain.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ChainObject.h"
#include "HashTree.h"
#include "Packet.h"
#include "WebClientConnection.h"

namespace castlink {

class AsyncServerSocket;
class AsyncSocket;
class Chain;
class WebServer;

// One accepted connection. The record is reused for the next connection on the same socket;
// generation() tells the connections apart.
class WebServerSession {
 public:
  // WebServerSend results.
  static constexpr int kSent = 0;
  static constexpr int kQueued = 1;
  static constexpr int kClosing = -3;
  // WebServerRequestDone results.
  static constexpr int kKeepAlive = 0;
  static constexpr int kClose = -2;

  // Called once when a request's header is in (done false, body empty) and again when the
  // request is complete (done true, the whole body). request is valid during the call only.
  using OnReceive = std::function<void(WebServerSession&, const Packet& request,
                                       std::string_view body, bool done)>;
  using OnDisconnect = std::function<void(WebServerSession&)>;

  WebServerSession(WebServer& server, AsyncSocket& socket);
  WebServerSession(const WebServerSession&) = delete;
  WebServerSession& operator=(const WebServerSession&) = delete;

  void SetOnReceive(OnReceive on_receive) { on_receive_ = std::move(on_receive); }
  void SetOnDisconnect(OnDisconnect on_disconnect) { on_disconnect_ = std::move(on_disconnect); }

  // Sends the serialized response text; when it went out the request is finished
  // (WebServerRequestDone), otherwise that follows once the socket's queue is empty.
  // kSent, kQueued, or kClosing (dropped: the session is closing or closed). close_after: the
  // connection is closed once the text has gone out.
  int WebServerSend(std::string text, bool close_after = false);
  // Sends an interim answer ("100 Continue") that does not finish the request.
  int WebServerSendInterim(std::string text);
  // Finishes the request: kKeepAlive (reading resumes, the idle timer restarts) or kClose (the
  // connection is closed in the next chain round).
  int WebServerRequestDone();
  // Closes the connection in the next chain round.
  void Close();

  bool closing() const { return closing_; }
  uint64_t generation() const { return generation_; }
  // Free for the owner's bookkeeping of the current connection (cleared on each new one).
  bool marked = false;
  const beamora::net::SocketAddress& peer_address() const;

 private:
  friend class WebServer;
  void Start();
  size_t OnData(std::string_view data, bool* pause);
  void OnMessage(const WebResponse& message);
  void OnSendOK();
  void OnSocketDisconnect();
  void StartIdleTimer();
  void SendFixed(std::string_view text);

  WebServer& server_;
  AsyncSocket& socket_;
  std::unique_ptr<WebClientConnection> parser_;
  OnReceive on_receive_;
  OnDisconnect on_disconnect_;
  OnReceive handler_;  // the virtual directory that took the current request
  uint64_t generation_ = 0;
  bool in_progress_ = false;
  bool response_started_ = false;
  bool request_done_ = true;
  bool closing_ = false;
  bool keep_alive_ = false;
  bool close_after_send_ = false;
  // Timer keys.
  char idle_timer_ = 0;
  char close_timer_ = 0;
};

class WebServer : public ChainObject {
 public:
  static constexpr int kSessions = 5;
  static constexpr uint32_t kIdleMs = 3000;

  // A new connection: install OnReceive (and OnDisconnect) on the session.
  using OnSession = std::function<void(WebServerSession&)>;

  // Listens on address (host order; kAnyAddress for every interface) on a random port of the
  // stack's range. Null with *error set (a negated system error number) when no port could be
  // bound.
  static WebServer* CreateWebServer(Chain& chain, uint32_t address, OnSession on_session,
                                    int* error = nullptr);
  WebServer(Chain& chain, OnSession on_session);
  ~WebServer() override;

  uint16_t port() const;
  // Requests whose path begins with "/segment" go to handler with that segment cut off the
  // path. Chain thread (or before the chain runs).
  void AddVirtualDirectory(std::string_view segment, WebServerSession::OnReceive handler);

  // The fixed answers of the server itself.
  static constexpr std::string_view kTooBigText =
      "HTTP/1.1 413 Request Too Big (MaxHeader=3072)\r\n\r\n";
  static constexpr std::string_view kNoHostText =
      "HTTP/1.1 400 Bad Request (Missing Host Field)\r\n\r\n";

 private:
  friend class WebServerSession;
  void OnNewSession(AsyncSocket& socket);

  Chain& chain_;
  OnSession on_session_;
  AsyncServerSocket* listener_ = nullptr;  // owned by the chain
  std::map<AsyncSocket*, std::unique_ptr<WebServerSession>> sessions_;
  HashTree<WebServerSession::OnReceive> directories_;
};

}  // namespace castlink
