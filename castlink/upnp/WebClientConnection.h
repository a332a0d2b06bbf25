#pragma once
// One HTTP connection of the web client (one per server address and port): its request queue
// and the reader of the messages that come back. The reader is also used alone, in server mode,
// to read the requests an event server receives.
//
// Every message is bounded: its header must end within kMaxHeaderBytes, its body within the
// connection's body cap; a message past a cap or not readable as HTTP is refused with a reason
// instead of being read further (the stream position is then lost, so the web client closes the
// connection).

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ChunkedDecoder.h"
#include "Packet.h"
#include "beamora/net/Ipv4Address.h"

namespace castlink {

class AsyncSocket;
class WebClient;
class WebClientConnection;

// Why a response callback is called.
inline constexpr int kReasonResponse = 0;   // a response (or a part of its body)
inline constexpr int kReasonGivenUp = 5;    // no answer: the server could not be reached, the
                                            // connection was cut, or the client ended
inline constexpr int kReasonDeleted = 6;    // removed by WebClientCancelRequest/DeleteRequests
inline constexpr int kReasonTooBig = 7;     // header or body past its cap
inline constexpr int kReasonMalformed = 8;  // not readable as HTTP (start line, length, chunks)

// The done values.
inline constexpr int kDonePartial = 0;        // more of the body follows
inline constexpr int kDoneComplete = -1;      // the message (or the request's end) is complete
inline constexpr int kDoneHeaderTooBig = -2;  // refused: header past kMaxHeaderBytes
inline constexpr int kDoneBodyTooBig = -3;    // refused: body past the cap

struct WebResponse {
  WebClientConnection* connection = nullptr;
  int reason = kReasonResponse;
  // The parsed header, or null when there is no answer (valid during the call only; keep a
  // ClonePacket to hold on to it).
  const Packet* header = nullptr;
  // The body received and not yet consumed; all of it when done is kDoneComplete.
  std::string_view body;
  // The callback may set how much of body it used (default: nothing, it is offered again).
  size_t* consumed = nullptr;
  int done = kDoneComplete;
  // Server mode: set to stop reading until the session's AsyncSocket::AsyncSocketResume. The web
  // client ignores it (nothing could resume its sockets).
  bool* pause = nullptr;
};
using ResponseCallback = std::function<void(const WebResponse&)>;

// One queued request: header text, optional body, and where its answer goes.
struct WebRequest {
  uint64_t token = 0;
  std::string header;
  std::string body;
  bool head = false;  // a HEAD request: its answer has no body
  ResponseCallback callback;
  int sends = 0;             // how often it went out on a fresh connection
  uint32_t deadline_ms = 0;  // 0: none (WebClient::WebClientPipelineRequest)
};

class WebClientConnection {
 public:
  static constexpr size_t kMaxHeaderBytes = 3072;
  static constexpr size_t kMaxBodyBytes = 1 << 20;
  // Event notifications (server mode) are smaller.
  static constexpr size_t kMaxEventBodyBytes = 256 << 10;

  // A reader on its own: server_mode reads requests (a target naming `self` as
  // "http://address:port/..." is cut to the path); every message goes to sink.
  WebClientConnection(bool server_mode, const beamora::net::SocketAddress& self, size_t max_body,
                      ResponseCallback sink);
  WebClientConnection(const WebClientConnection&) = delete;
  WebClientConnection& operator=(const WebClientConnection&) = delete;

  // Reads from the received bytes (WebClientOnResponse) and returns how many it consumed; an
  // incomplete header consumes nothing. Call again with the rest while it consumes something.
  size_t WebClientOnResponse(std::string_view data, bool* pause = nullptr);
  // The peer closed the stream: a body that runs until the close is completed.
  enum class StreamEnd { kIdle, kCompleted, kCut };
  StreamEnd OnStreamEnd();
  // Forgets a partly read message (a new connection starts).
  void ResetParser();
  bool failed() const { return phase_ == Phase::kFailed; }

  const beamora::net::SocketAddress& address() const { return address_; }
  // The local end of the connection the answer came on (the interface a renderer reaches us
  // by); valid in a web client's callbacks once connected.
  const beamora::net::SocketAddress& local_address() const { return local_address_; }

 private:
  friend class WebClient;
  // A connection of the web client.
  WebClientConnection(WebClient& client, const beamora::net::SocketAddress& address,
                      std::string key, size_t max_body);

  enum class Phase { kHeader, kLength, kUntilClose, kChunked, kFailed };
  size_t ReadHeader(std::string_view data, bool* pause);
  void Deliver(int reason, int done, bool* pause);
  // A message is complete (or refused): hand it over and make room for the next.
  void Finish(bool refused);
  void Refuse(int reason, int done, bool* pause);
  const ResponseCallback* Target() const;

  WebClient* client_ = nullptr;
  const bool server_mode_;
  beamora::net::SocketAddress address_;  // the server (client mode) or ourselves (server mode)
  std::string key_;
  const size_t max_body_;
  ResponseCallback sink_;

  // Reader state.
  Phase phase_ = Phase::kHeader;
  bool started_ = false;  // bytes of the current message have arrived
  std::string header_text_;
  std::unique_ptr<Packet> header_;
  bool close_requested_ = false;
  uint64_t remaining_ = 0;
  std::string body_;
  ChunkedDecoder chunked_;

  // Web client state (chain thread).
  std::deque<std::unique_ptr<WebRequest>> requests_;
  int socket_index_ = -1;
  uint32_t retry_ = 0;
  bool waiting_ = false;
  bool retry_pending_ = false;
  beamora::net::SocketAddress local_address_;
  // Timer keys.
  char retry_timer_ = 0;
  char idle_timer_ = 0;
};

}  // namespace castlink
