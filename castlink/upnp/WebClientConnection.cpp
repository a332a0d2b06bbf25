/*
 * Parses one HTTP message stream piece by piece, either for a WebClient connection, where answers
 * go to the front request's callback, or standalone with a sink in client or server mode.
 * ReadHeader parses the header and picks a body phase: a fixed length, chunked decoding or reading
 * until the stream ends; WebClientOnResponse feeds later data to that phase. Deliver hands the
 * header and the body gathered so far to the target callback. Finish then resets the parser for
 * the next message, or after a refusal locks it in kFailed, and tells the client.
 */
#include "WebClientConnection.h"

#include "UpnpNumbers.h"
#include "UpnpText.h"
#include "WebClient.h"

namespace castlink {

WebClientConnection::WebClientConnection(bool server_mode, const beamora::net::SocketAddress& self,
                                         size_t max_body, ResponseCallback sink)
    : server_mode_(server_mode),
      address_(self),
      max_body_(max_body),
      sink_(std::move(sink)),
      chunked_(max_body) {}

WebClientConnection::WebClientConnection(WebClient& client,
                                         const beamora::net::SocketAddress& address,
                                         std::string key, size_t max_body)
    : client_(&client),
      server_mode_(false),
      address_(address),
      key_(std::move(key)),
      max_body_(max_body),
      chunked_(max_body) {}

void WebClientConnection::ResetParser() {
  phase_ = Phase::kHeader;
  started_ = false;
  header_.reset();
  header_text_.clear();
  close_requested_ = false;
  remaining_ = 0;
  body_.clear();
  chunked_.Reset();
}

// A client connection whose queue is empty, or whose front request has no callback, delivers to
// nobody.
const ResponseCallback* WebClientConnection::Target() const {
  if (!client_) return sink_ ? &sink_ : nullptr;
  if (requests_.empty() || !requests_.front()->callback) return nullptr;
  return &requests_.front()->callback;
}

void WebClientConnection::Deliver(int reason, int done, bool* pause) {
  size_t consumed = 0;
  bool ignored_pause = false;
  WebResponse response;
  response.connection = this;
  response.reason = reason;
  response.header = header_.get();
  response.body = body_;
  response.consumed = &consumed;
  response.done = done;
  response.pause = pause ? pause : &ignored_pause;
  if (const ResponseCallback* target = Target()) (*target)(response);
  // On a partial delivery the callback reports through consumed how much body it used; that prefix
  // is dropped and the rest kept. Example: with 1000 bytes held and 600 consumed, 400 remain for
  // the next delivery.
  if (done == kDonePartial) body_.erase(0, std::min(consumed, body_.size()));
}

void WebClientConnection::Finish(bool refused) {
  const bool close = close_requested_ || refused;
  if (refused) {
    // What follows on the stream cannot be told apart from the refused message.
    header_.reset();
    body_.clear();
    // kFailed swallows all further data until ResetParser, which CloseSocket or a new connect
    // runs.
    phase_ = Phase::kFailed;
  } else {
    ResetParser();
  }
  if (client_) client_->WebClientFinishResponse(*this, close);
}

void WebClientConnection::Refuse(int reason, int done, bool* pause) {
  // Part of a refused body is no answer to rely on.
  body_.clear();
  Deliver(reason, done, pause);
  Finish(true);
}

size_t WebClientConnection::WebClientOnResponse(std::string_view data, bool* pause) {
  // Returns the bytes taken from data; in kHeader nothing is taken until data holds the whole
  // header, so data must start at the header's first byte.
  if (data.empty()) return 0;
  started_ = true;
  switch (phase_) {
    case Phase::kFailed:
      return data.size();
    case Phase::kHeader:
      return ReadHeader(data, pause);
    case Phase::kLength: {
      // Bytes past remaining_ belong to the next response and are left. Example: with 100
      // remaining and 150 arriving, 100 are taken, the response completes and 100 is returned.
      const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, data.size()));
      body_.append(data.substr(0, take));
      remaining_ -= take;
      if (remaining_ == 0) {
        Deliver(kReasonResponse, kDoneComplete, pause);
        Finish(false);
      } else {
        Deliver(kReasonResponse, kDonePartial, pause);
      }
      return take;
    }
    case Phase::kUntilClose:
      // This body ends only with the stream, in OnStreamEnd, so the cap is its only bound.
      if (body_.size() + data.size() > max_body_) {
        Refuse(kReasonTooBig, kDoneBodyTooBig, pause);
        return data.size();
      }
      body_.append(data);
      Deliver(kReasonResponse, kDonePartial, pause);
      return data.size();
    case Phase::kChunked: {
      size_t consumed = 0;
      const size_t before = body_.size();
      // Feed appends decoded bytes to body_; a partial delivery is made only when it added some.
      switch (chunked_.Feed(data, &body_, &consumed)) {
        case ChunkedDecoder::Result::kDone:
          Deliver(kReasonResponse, kDoneComplete, pause);
          Finish(false);
          return consumed;
        case ChunkedDecoder::Result::kMalformed:
          Refuse(kReasonMalformed, kDoneComplete, pause);
          return data.size();
        case ChunkedDecoder::Result::kTooBig:
          Refuse(kReasonTooBig, kDoneBodyTooBig, pause);
          return data.size();
        case ChunkedDecoder::Result::kMore:
          if (body_.size() != before) Deliver(kReasonResponse, kDonePartial, pause);
          return consumed;
      }
      return consumed;
    }
  }
  return 0;
}

size_t WebClientConnection::ReadHeader(std::string_view data, bool* pause) {
  const size_t end = data.find("\r\n\r\n");
  // The header is too big when it ends beyond kMaxHeaderBytes, or when no end is seen in data
  // already that long; a shorter unfinished header waits for more.
  if (end == std::string_view::npos || end + 4 > kMaxHeaderBytes) {
    if (end == std::string_view::npos && data.size() < kMaxHeaderBytes) return 0;
    Refuse(kReasonTooBig, kDoneHeaderTooBig, pause);
    return data.size();
  }
  const size_t header_length = end + 4;
  header_text_.assign(data.substr(0, header_length));
  header_ = ParsePacketHeader(header_text_);
  // A negative status code marks a request, and what arrives must match the mode.
  const bool is_request = header_ && header_->status_code < 0;
  if (!header_ || is_request != server_mode_) {
    header_.reset();
    Refuse(kReasonMalformed, kDoneComplete, pause);
    return data.size();
  }
  Packet& packet = *header_;
  if (server_mode_ && StartsWithNoCase(packet.target, "http://")) {
    const std::string self = "http://" + beamora::net::Ipv4ToText(address_.address) + ":" +
                             std::to_string(address_.port);
    std::string_view target = packet.target;
    if (StartsWithNoCase(target, self) &&
        (target.size() == self.size() || target[self.size()] == '/')) {
      target.remove_prefix(self.size());
      packet.target = target.empty() ? std::string_view("/") : target;
    }
  }

  bool chunked = false;
  bool has_length = false;
  uint64_t length = 0;
  for (const PacketHeader& header : packet.headers()) {
    if (EqualsNoCase(header.name, "transfer-encoding")) {
      if (EqualsNoCase(header.value, "chunked")) chunked = true;
    } else if (EqualsNoCase(header.name, "connection")) {
      if (EqualsNoCase(header.value, "close")) close_requested_ = true;
    } else if (EqualsNoCase(header.name, "content-length")) {
      uint64_t value = 0;
      // Repeated Content-Length headers are accepted only when their values are equal.
      if (ParseUnsignedInt(header.value, &value) != 0 || (has_length && value != length)) {
        Refuse(kReasonMalformed, kDoneComplete, pause);
        return data.size();
      }
      has_length = true;
      length = value;
    }
  }
  const bool http10 = packet.version == "1.0" || packet.version == "0.9";
  const int status = packet.status_code;
  const bool head = client_ && !requests_.empty() && requests_.front()->head;

  if (!server_mode_ && status >= 100 && status <= 199) {
    // An interim answer: the real one follows on the same request.
    header_.reset();
    header_text_.clear();
    close_requested_ = false;
    // started_ goes back to false, so a stream that ends right after the interim answer counts as
    // idle, not cut.
    started_ = false;
    return header_length;
  }
  bool no_body = false;
  // Without length, chunking or close, an HTTP/1.1 message has no body; in client mode an HTTP/1.0
  // one without length is read until the stream ends.
  if (!http10 && !chunked && !close_requested_ && !has_length) no_body = true;
  if (status == 204 || status == 304) no_body = true;
  if (server_mode_ && !has_length && !chunked) no_body = true;
  if (head) no_body = true;
  if (no_body) {
    Deliver(kReasonResponse, kDoneComplete, pause);
    Finish(false);
    return header_length;
  }
  if (chunked) {
    phase_ = Phase::kChunked;
    chunked_.Reset();
  } else if (has_length) {
    if (length > max_body_) {
      Refuse(kReasonTooBig, kDoneBodyTooBig, pause);
      return data.size();
    }
    if (length == 0) {
      Deliver(kReasonResponse, kDoneComplete, pause);
      Finish(false);
      return header_length;
    }
    phase_ = Phase::kLength;
    remaining_ = length;
  } else {
    phase_ = Phase::kUntilClose;
  }
  // A server hears of a request as soon as its header is in: a client that sent "Expect:
  // 100-continue" waits for an interim answer before it sends the body.
  if (server_mode_) Deliver(kReasonResponse, kDonePartial, pause);
  return header_length;
}

WebClientConnection::StreamEnd WebClientConnection::OnStreamEnd() {
  if (phase_ == Phase::kUntilClose) {
    Deliver(kReasonResponse, kDoneComplete, nullptr);
    Finish(false);
    return StreamEnd::kCompleted;
  }
  // The stream counts as cut when some byte arrived since the last reset and the message had not
  // already been refused.
  const bool cut = started_ && phase_ != Phase::kFailed;
  ResetParser();
  return cut ? StreamEnd::kCut : StreamEnd::kIdle;
}

}  // namespace castlink
