#pragma once
// The HTTP/1.1 client of the UPnP stack. Requests to one server (address and port) go over one
// kept-alive connection, one after the other: the next request is sent when the previous
// response is complete. Connections share a pool of kSockets sockets; a failed connect is tried
// again after 0, 1, 2, 4 and 8 s, and the sixth failure ends the requests with kReasonGivenUp.
// A connection without requests is closed after kIdleTimeoutMs and kept as an idle record for
// the next request to the same server (at most kMaxIdleRecords).
//
// Threads: requests, cancels and deletes may come from any thread (they are queued and the chain
// is woken); parsing, callbacks and timers run on the chain thread. Every request's callback is
// called exactly once with done kDoneComplete (or a refusal), also when the request is cancelled
// or the chain ends. The client is owned by its chain.

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ChainObject.h"
#include "HashTree.h"
#include "WebClientConnection.h"

namespace castlink {

class AsyncSocket;
class Chain;

class WebClient : public ChainObject {
 public:
  static constexpr int kSockets = 5;
  static constexpr size_t kSocketBufferSize = 32768;
  static constexpr uint32_t kIdleTimeoutMs = 3000;
  static constexpr size_t kMaxIdleRecords = 20;
  // The retry counter doubles after each failed connect (0, 1, 2, 4, 8 s of pause); at this
  // value the connection is given up.
  static constexpr uint32_t kGiveUpCounter = 16;
  // A request the server drops without any answer on this many fresh connections fails.
  static constexpr int kMaxSendsWithoutAnswer = 2;

  // max_body: the cap of one response body.
  static WebClient* CreateWebClient(Chain& chain,
                                    size_t max_body = WebClientConnection::kMaxBodyBytes);
  WebClient(Chain& chain, size_t max_body);
  ~WebClient() override;

  // Serialises packet and queues it (WebClientPipelineRequest). Returns the request's token.
  uint64_t WebClientRequest(const Packet& packet, const beamora::net::SocketAddress& address,
                            ResponseCallback callback, uint32_t deadline_ms = 0);
  // Queues a request given as header text and optional body for the server at address. With a
  // deadline the request ends (no header, kReasonGivenUp) that long after it was queued unless
  // it was answered whole by then; an answer still arriving is cut and its connection closed,
  // so a server that trickles cannot hold a socket for longer.
  uint64_t WebClientPipelineRequest(const beamora::net::SocketAddress& address, std::string header,
                                    std::string body, ResponseCallback callback,
                                    uint32_t deadline_ms = 0);
  // Ends the request with that token (callback: no header, kReasonDeleted); when it was being
  // answered the connection is closed and opened again for the requests behind it.
  void WebClientCancelRequest(uint64_t token);
  // Ends every request to that server (kReasonDeleted) and closes its connection.
  void WebClientDeleteRequests(std::string_view address_text, uint16_t port);

  // Connects started so far (for tests and benchmarks).
  int connect_attempts() const { return connect_attempts_.load(); }

  void PreSelect(SelectSets& sets, uint32_t* block_ms) override;
  void Destroy() override;

 private:
  friend class WebClientConnection;
  struct Command {
    enum class Kind { kRequest, kCancel, kDelete } kind;
    std::unique_ptr<WebRequest> request;
    beamora::net::SocketAddress address;
    uint64_t token = 0;
  };

  static std::string Key(const beamora::net::SocketAddress& address);
  void Post(Command command);
  void ProcessInbox();
  void Queue(std::unique_ptr<WebRequest> request, const beamora::net::SocketAddress& address);
  void Cancel(uint64_t token, int reason = kReasonDeleted);
  void Delete(const std::string& key);

  void WebClientOnConnect(int index, int result);
  size_t WebClientOnData(int index, std::string_view data, bool* pause);
  void WebClientOnDisconnect(int index);
  void WebClientFinishResponse(WebClientConnection& connection, bool close);
  void WebClientRetryConnect(WebClientConnection& connection);
  void WebClientIdleTimeout(WebClientConnection& connection);

  void SendFirst(WebClientConnection& connection);
  void MakeWaiting(WebClientConnection& connection);
  void StartIdleTimer(WebClientConnection& connection);
  // Takes the socket away from the connection and closes it without a callback.
  void CloseSocket(WebClientConnection& connection);
  // Ends the first request (or all) with reason and no header.
  void EndFirst(WebClientConnection& connection, int reason);
  void EndAll(WebClientConnection& connection, int reason);
  // Calls the request's callback with no header, done kDoneComplete and reason.
  static void EndWithoutAnswer(WebRequest& request, WebClientConnection* connection, int reason);
  // Removes the connection from every table and frees it.
  void FreeConnection(WebClientConnection& connection);

  Chain& chain_;
  const size_t max_body_;
  std::array<AsyncSocket*, kSockets> sockets_{};               // owned by the chain
  std::array<WebClientConnection*, kSockets> socket_owner_{};  // who uses each socket
  HashTree<std::unique_ptr<WebClientConnection>> connections_;
  HashTree<WebClientConnection*> idle_;
  std::deque<WebClientConnection*> waiting_;
  std::atomic<int> connect_attempts_{0};
  std::atomic<uint64_t> next_token_{1};

  std::mutex inbox_mutex_;
  std::vector<Command> inbox_;
  bool ended_ = false;        // under inbox_mutex_
  char deadline_timers_ = 0;  // the key of the requests' deadline timers
};

}  // namespace castlink
