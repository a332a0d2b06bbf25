// The receiver's events (readers, handlers, acknowledgements) and the input frames the sender
// sends without an answer.

#include <cstring>

#include "CmdClient.h"
#include "CmdPayload.h"
#include "ErrorMessageTable.h"
#include "LogPrint.h"
#include "WireBytes.h"
#include "beamora/base/SystemError.h"

namespace base = beamora::base;

namespace {

// The stop-video frame opens with a kind byte and a little-endian 16-bit URL length (read by
// HandleStopVideo at offset 1). Its body is a 256-byte URL field followed by a 4-byte tail, so 256
// + 4 = 260.
constexpr size_t kStopVideoHead = 3;
constexpr size_t kStopVideoBody = 260;
constexpr size_t kStopVideoUrlField = 256;
// The string-input head holds 16-bit big-endian values at offsets 0 and 2, and the one at offset 2
// is the length of the body that follows.
constexpr size_t kStringInputHead = 16;
// HandleRetVal appends this many zero bytes to the next acknowledgement sent after a screen
// refresh.
constexpr size_t kRefreshAckExtra = 14;

// Each byte becomes two uppercase hex digits, high nibble first, so 0x3A gives "3A". There is no
// bounds check, so the caller must supply n readable bytes.
std::string Hex(const uint8_t* p, size_t n) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

}  // namespace

// ---- readers (network thread) -------------------------------------------------------------------

int CmdClient::Recv1ByteData(Bytes& payload) {
  // The log line is written only when the one byte fully arrived. Otherwise RecvBytes' 0 (closed)
  // or -1 (error) is passed up as is.
  const int r = RecvBytes(payload, 1);
  if (r > 0) KV_LOG(LogLevel::kDebug, "Recv1ByteData 0x%02X", payload[0]);
  return r;
}

int CmdClient::Recv7ByteData(Bytes& payload) { return RecvBytes(payload, 7); }

int CmdClient::Recv15ByteData(Bytes& payload) {
  KV_LOG(LogLevel::kDebug, "Recv15ByteData");
  return RecvBytes(payload, 15);
}

int CmdClient::Recv19ByteData(Bytes& payload) { return RecvBytes(payload, 19); }

int CmdClient::RecvChangeValueData(Bytes& payload) {
  KV_LOG(LogLevel::kDebug, "RecvChangeValueData");
  return RecvBytes(payload, 64);
}

// Head and body go into separate buffers, and the caller's payload is replaced only after both
// reads succeed. A full frame is 3 + 260 = 263 bytes.
int CmdClient::RecvStopVideoData(Bytes& payload) {
  KV_LOG(LogLevel::kDebug, "RecvStopVideoData");
  Bytes head;
  int r = RecvBytes(head, kStopVideoHead);
  if (r <= 0) return r;
  Bytes body;
  r = RecvBytes(body, kStopVideoBody);
  if (r <= 0) return r;
  payload = std::move(head);
  payload.insert(payload.end(), body.begin(), body.end());
  return static_cast<int>(payload.size());
}

// The head carries the message id at offset 0, the big-endian body size at offset 4 and the
// no-reply flag at offset 8. The returned payload is the head followed by the body.
int CmdClient::RecvForwardMessageData(Bytes& payload) {
  int r = RecvBytes(payload, CmdPayload::kForwardHeadSize);
  if (r <= 0) return r;
  const uint32_t size = wire_bytes::GetU32Be(payload.data() + 4);
  if (size > kMaxForwardBody) {
    // The body cannot be skipped safely without reading it all: the channel is out of step.
    KV_LOG(LogLevel::kError, "RecvForwardMessageData size:%u exceeds %u", size, kMaxForwardBody);
    return RefuseFrame();
  }
  Bytes body;
  // A size of 0 still succeeds, because RecvBytes returns 1 for an empty read.
  r = RecvBytes(body, size);
  if (r <= 0) return r;
  payload.insert(payload.end(), body.begin(), body.end());
  return static_cast<int>(payload.size());
}

// Both 16-bit fields are rewritten in place in host byte order, so later code can copy them out
// with memcpy. For example, wire bytes 00 05 at offset 2 give a 5-byte body and a 21-byte payload.
int CmdClient::RecvStringInputData(Bytes& payload) {
  int r = RecvBytes(payload, kStringInputHead);
  if (r <= 0) return r;
  for (size_t at : {0, 2}) {
    const uint16_t host = wire_bytes::GetU16Be(payload.data() + at);
    std::memcpy(payload.data() + at, &host, 2);
  }
  uint16_t length;
  std::memcpy(&length, payload.data() + 2, 2);
  Bytes body;
  r = RecvBytes(body, length);
  if (r <= 0) return r;
  payload.insert(payload.end(), body.begin(), body.end());
  return static_cast<int>(payload.size());
}

// ---- handlers (dispatcher thread) ---------------------------------------------------------------

int CmdClient::HandleChangeValue(const Bytes& p) {
  KV_LOG(LogLevel::kDebug, "OnChangeValueImpl");
  // The 64-byte payload is split in half: the first 32 bytes are the key and the next 32 are the
  // value.
  return OnChangeValue(p.data(), p.data() + 32);
}

int CmdClient::HandleStopVideo(const Bytes& p) {
  KV_LOG(LogLevel::kDebug, "OnStopVideoImpl");
  // The declared length is clamped to the 256-byte field, so a header length of 300 reads at most
  // 256 bytes. strnlen then cuts the URL at its first NUL, and the 4 tail bytes always come from
  // offset 3 + 256 = 259.
  const size_t n = std::min<size_t>(wire_bytes::GetU16Le(p.data() + 1), kStopVideoUrlField);
  const std::string url(reinterpret_cast<const char*>(p.data() + kStopVideoHead),
                        strnlen(reinterpret_cast<const char*>(p.data() + kStopVideoHead), n));
  Tail tail;
  std::memcpy(tail.data(), p.data() + kStopVideoHead + kStopVideoUrlField, 4);
  return OnStopVideo(p[0], url, tail);
}

// The reply goes out here under answer code 0xC1 unless the sender set the no-reply byte. The
// handler itself always returns -1.
int CmdClient::HandleForwardMessage(const Bytes& p) {
  const uint32_t id = wire_bytes::GetU32Be(p.data());
  const uint32_t size = wire_bytes::GetU32Be(p.data() + 4);
  const uint8_t dontReply = p[8];
  KV_LOG(LogLevel::kDebug, "OnForwardMessageImpl id:%d size:%d dontrep:0x%02X",
         static_cast<int>(id), static_cast<int>(size), dontReply);
  Bytes reply;
  OnForwardMessage(id, size, p.data() + CmdPayload::kForwardHeadSize, reply);
  if (!dontReply) {
    AckCommand(0xC1, L"OnForwardMessage", CmdPayload::ForwardReply(reply));
  }
  return -1;
}

int CmdClient::HandleTouchEvent(const Bytes& p) {
  // The touch payload holds the id at offset 0, big-endian x and y at offsets 1 and 3, and the
  // state at offset 5.
  return OnTouchEvent(p[0], wire_bytes::GetU16Be(p.data() + 1), wire_bytes::GetU16Be(p.data() + 3),
                      p[5]);
}

// ---- event operations ---------------------------------------------------------------------------

int CmdClient::OnStartPlayImage(uint8_t position) {
  KV_LOG(LogLevel::kInfo, "OnStartPlayImage 0x%02X %d", position, playState_.Get());
  // Play-state changes from the receiver take the same lock as requests, so they never land
  // between a request's tentative state and its commit.
  RequestLock lock(requestLock_);
  playState_.ImageStarted();
  return position;
}

int CmdClient::OnStopPlayImage(uint8_t position) {
  KV_LOG(LogLevel::kInfo, "OnStopPlayImage 0x%02X %d", position, playState_.Get());
  RequestLock lock(requestLock_);
  playState_.ImageStopped();
  return 1;
}

int CmdClient::OnPausePlayImage(uint8_t position) {
  KV_LOG(LogLevel::kInfo, "OnPausePlayImage 0x%02X %d", position, playState_.Get());
  RequestLock lock(requestLock_);
  playState_.ImagePaused();
  return position;
}

int CmdClient::OnChangeValue(const uint8_t* key, const uint8_t* value) {
  KV_LOG(LogLevel::kInfo, "OnChangeValue %s %s", Hex(key, 32).c_str(), Hex(value, 32).c_str());
  return 1;
}

int CmdClient::OnDeviceNotice(uint8_t notice) {
  KV_LOG(LogLevel::kInfo, "OnDeviceNotice 0x%02X", notice);
  // Only notice 0xB6 affects the pre-buffer; every other notice is only logged.
  if (notice == 0xB6) preBuf_.MarkDone();
  return 1;
}

int CmdClient::OnStopVideo(uint8_t kind, const std::string& url, const Tail& tail) {
  KV_LOG(LogLevel::kInfo, "OnStopVideo 0x%02X %s 0x%02X 0x%02X 0x%02X 0x%02X", kind, url.c_str(),
         tail[0], tail[1], tail[2], tail[3]);
  {
    RequestLock lock(requestLock_);
    playState_.MediaEnded();
  }
  preBuf_.Interrupt();
  // Outside the request lock: the wait thread may take it at its end.
  JoinPreBufThread();
  return 1;
}

int CmdClient::OnRefreshScreen() {
  KV_LOG(LogLevel::kInfo, "OnRefreshScreen");
  RequestLock lock(requestLock_);
  // The lock order is requestLock_ then ackMutex_. The stored bytes are used once, because
  // HandleRetVal swaps them out.
  std::lock_guard<std::mutex> guard(ackMutex_);
  extraAck_.assign(kRefreshAckExtra, 0);
  return 1;
}

// The input handlers here only log and return -1, a value outside the 0..255 range that
// HandleRetVal acknowledges.
int CmdClient::OnRelayCommand(const Bytes&) {
  KV_LOG(LogLevel::kInfo, "OnRelayCommand");
  return -1;
}

int CmdClient::OnKeyboardCommand(const Bytes&) {
  KV_LOG(LogLevel::kInfo, "OnKeyboardCommand");
  return -1;
}

int CmdClient::OnMouseCommand(const Bytes&) {
  KV_LOG(LogLevel::kInfo, "OnMouseCommand");
  return -1;
}

int CmdClient::OnTouchEvent(uint8_t id, uint16_t x, uint16_t y, uint8_t state) {
  KV_LOG(LogLevel::kInfo, "OnTouchEvent id:%d x:%d y:%d state:0x%02X", id, x, y, state);
  return -1;
}

int CmdClient::OnStringInput(const Bytes&) {
  KV_LOG(LogLevel::kInfo, "OnStringInput");
  return -1;
}

int CmdClient::OnForwardMessage(uint32_t id, uint32_t size, const uint8_t*, Bytes& reply) {
  KV_LOG(LogLevel::kInfo, "OnForwardMessage id:%d size:%d reply:%d", static_cast<int>(id),
         static_cast<int>(size), static_cast<int>(reply.size()));
  return 0;
}

int CmdClient::OnSidebar(uint8_t sidebar) {
  KV_LOG(LogLevel::kInfo, "OnSidebar 0x%02X", sidebar);
  return -1;
}

void CmdClient::OnAckError(uint8_t ackCode, int result, int systemError) {
  KV_LOG(LogLevel::kNotice, "OnAckError 0x%02X %d %d", ackCode, result, systemError);
}

// The extra bytes are taken out before the range check, so they are consumed even when no
// acknowledgement is sent.
void CmdClient::HandleRetVal(uint8_t code, int result) {
  Bytes extra;
  {
    std::lock_guard<std::mutex> guard(ackMutex_);
    extra.swap(extraAck_);
  }
  KV_LOG(LogLevel::kDebug, "HandleRetVal 0x%02X %d %d", code, result,
         static_cast<int>(extra.size()));
  // Negative results become large unsigned values, so -1 sends nothing, just as 256 does.
  if (static_cast<unsigned>(result) > 255) return;
  // The acknowledgement code is the event code plus one: for example 0x86 gives 0x87, and 0xFF
  // wraps to 0x00 in eight bits.
  const uint8_t ack = static_cast<uint8_t>(code + 1);
  KV_LOG(LogLevel::kInfo, "==> HandleRetVal ack event 0x%02X %d %d", ack, result,
         static_cast<int>(extra.size()));
  // One send for the frame and its extra bytes, so nothing can come between them.
  Bytes frame = {'q', 'z', 'p', 'c', 'm', 'd', 0, 0, ack, static_cast<uint8_t>(result)};
  // With result 1 and the 14 refresh bytes pending, the frame is 10 + 14 = 24 bytes.
  frame.insert(frame.end(), extra.begin(), extra.end());
  const int sent =
      channel().SendAll(frame.data(), static_cast<int>(frame.size()), 0, KeepRunning());
  // A short send is not retried; it is only reported through OnAckError with the channel's last
  // error.
  if (sent != static_cast<int>(frame.size())) OnAckError(ack, result, channel().LastError());
}

// ---- input frames -------------------------------------------------------------------------------

int CmdClient::SendFrameData(const Bytes& frame) {
  // Input frames are refused locally with kErrReceiverTooOld when the receiver lacks remote-input
  // support, and nothing is sent.
  if (!SupportsRemoteInput()) {
    SetError(kErrReceiverTooOld, L"remote input", nullptr, __LINE__, __FILE__);
    return kErrReceiverTooOld;
  }
  const int sent = SendCommandData(reinterpret_cast<const char*>(frame.data()),
                                   static_cast<int>(frame.size()), 0, false);
  // SendCommandData's count is checked against the frame size plus 8 more bytes. Anything less
  // counts as a failure.
  const int whole = static_cast<int>(frame.size()) + 8;
  if (sent < whole) {
    int error = GetErrorCode();
    // When no negative error code was recorded, a short send is reported as not connected.
    return error < 0 ? error : -base::kWsaENotConn;
  }
  return 0;
}

int CmdClient::SendTouchEvent(uint8_t id, uint16_t x, uint16_t y, uint8_t state) {
  KV_LOG(LogLevel::kInfo, "SendTouchEvent id:%d x:%d y:%d st:0x%02X", id, x, y, state);
  // The request lock keeps the input frame from interleaving with a request's traffic on the same
  // channel.
  RequestLock lock(requestLock_);
  return SendFrameData(CmdPayload::TouchEvent(id, x, y, state));
}

int CmdClient::SendMouseEvent(bool left, bool right, bool middle, int8_t dx, int8_t dy,
                              int8_t wheel) {
  KV_LOG(LogLevel::kInfo, "SendMouseEvent l:%d r:%d m:%d dx:%d dy:%d wh:%d", left, right, middle,
         dx, dy, wheel);
  RequestLock lock(requestLock_);
  return SendFrameData(CmdPayload::MouseEvent(left, right, middle, dx, dy, wheel));
}

int CmdClient::SendInputEvent(uint16_t type, uint16_t code, uint32_t value) {
  KV_LOG(LogLevel::kInfo, "SendInputEvent type:%d code:%d value:%d", type, code,
         static_cast<int>(value));
  RequestLock lock(requestLock_);
  return SendFrameData(CmdPayload::InputEvent(type, code, value));
}
