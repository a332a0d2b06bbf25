/*
 * Builds each command payload as a fresh zero-filled byte vector and writes fields at fixed
 * offsets through the WireBytes writers, so any byte no field covers stays zero. Fixed-size
 * requests allocate their full size up front, while the media requests size the vector from the
 * url. The forward requests append their body after a zeroed head. LoginEx extends Login's 60
 * bytes, and PutText is the shared text writer.
 */
#include "CmdPayload.h"

#include <algorithm>
#include <cstring>

#include "WireBytes.h"

using Bytes = CmdPayload::Bytes;
using wire_bytes::PutU16Be;
using wire_bytes::PutU16Le;
using wire_bytes::PutU32Be;
using wire_bytes::PutU32Le;

// Copies the shorter of field and text and adds no terminator. A text that fills its field is left
// unterminated, and a shorter one relies on the vector already being zero. The caller must make at
// plus that length fit inside b.
void CmdPayload::PutText(Bytes& b, size_t at, size_t field, std::string_view text) {
  std::memcpy(b.data() + at, text.data(), std::min(field, text.size()));
}

// A 50-byte user keeps its first 48 bytes, and a 5-byte code fills 52..56 and leaves 57..59 zero.
Bytes CmdPayload::Login(std::string_view user, uint32_t localAddress, std::string_view code) {
  Bytes b(kLoginSize, 0);
  PutText(b, 0, 48, user);
  PutU32Be(b.data() + 48, localAddress);
  PutText(b, 52, 8, code);
  return b;
}

Bytes CmdPayload::LoginEx(std::string_view user, uint32_t localAddress, std::string_view code,
                          uint8_t os, uint8_t app, uint8_t pointInput, uint8_t sidebar,
                          uint32_t sdkVersion, const std::array<uint8_t, 8>& productId) {
  Bytes b = Login(user, localAddress, code);
  // resize zero-fills 60..127, so bytes 78..127 stay zero after the fields below.
  b.resize(kLoginExSize, 0);
  b[60] = os;
  b[61] = app;
  b[62] = pointInput;
  b[63] = sidebar;
  PutU16Be(b.data() + 64, 0x0100);
  PutU32Be(b.data() + 66, sdkVersion);
  std::copy(productId.begin(), productId.end(), b.begin() + 70);
  return b;
}

Bytes CmdPayload::SetPreBufTime(uint16_t time, bool force, bool flag) {
  Bytes b(kPreBufTimeSize, 0);
  PutU16Be(b.data(), time);
  b[2] = flag ? 1 : 0;
  b[3] = force ? 1 : 0;
  return b;
}

Bytes CmdPayload::PlayVideo(uint8_t kind, uint8_t mode, std::string_view url) {
  // At 255 bytes the url fills 4..258, which leaves byte 259 as its terminator.
  if (url.size() > kPlayVideoMaxUrl) return {};
  Bytes b(kPlayVideoSize, 0);
  b[0] = kind;
  b[1] = mode;
  PutU16Le(b.data() + 2, static_cast<uint16_t>(url.size()));
  PutText(b, 4, url.size(), url);  // the terminator is already zero
  return b;
}

Bytes CmdPayload::PlayAudio(std::string_view url, uint32_t value, bool flag) {
  Bytes b(kPlayAudioSize, 0);
  PutU32Be(b.data(), value);
  PutText(b, 4, kPlayAudioUrlField, url);
  b[260] = flag ? 1 : 0;
  return b;
}

Bytes CmdPayload::StopVideo(uint8_t kind, std::string_view url,
                            const std::array<uint8_t, 4>& tail) {
  // The limit keeps the u16 length cast lossless. The layout is kind, length, url, then the four
  // tail bytes, so a 10-byte url gives 17 bytes.
  if (url.size() > kMaxMediaUrl) return {};
  Bytes b(7 + url.size(), 0);
  b[0] = kind;
  PutU16Le(b.data() + 1, static_cast<uint16_t>(url.size()));
  PutText(b, 3, url.size(), url);
  std::copy(tail.begin(), tail.end(), b.end() - 4);
  return b;
}

Bytes CmdPayload::PauseVideo(uint8_t kind, std::string_view url) {
  if (url.size() > kMaxMediaUrl) return {};
  Bytes b(3 + url.size(), 0);
  b[0] = kind;
  PutU16Le(b.data() + 1, static_cast<uint16_t>(url.size()));
  PutText(b, 3, url.size(), url);
  return b;
}

Bytes CmdPayload::SeekVideo(uint8_t kind, uint32_t position, std::string_view url) {
  if (url.size() > kMaxMediaUrl) return {};
  // Bytes 5..8 between the position and the length stay zero, so a 10-byte url gives 21 bytes with
  // the url at 11.
  Bytes b(11 + url.size(), 0);
  b[0] = kind;
  PutU32Le(b.data() + 1, position);
  PutU16Le(b.data() + 9, static_cast<uint16_t>(url.size()));
  PutText(b, 11, url.size(), url);
  return b;
}

Bytes CmdPayload::ChangeValue(const Bytes& key, const Bytes& value) {
  Bytes b(2 * kValueFieldSize, 0);
  std::copy_n(key.begin(), std::min(key.size(), kValueFieldSize), b.begin());
  std::copy_n(value.begin(), std::min(value.size(), kValueFieldSize), b.begin() + 32);
  return b;
}

Bytes CmdPayload::GetValue(const Bytes& key) {
  Bytes b(kValueFieldSize, 0);
  std::copy_n(key.begin(), std::min(key.size(), kValueFieldSize), b.begin());
  return b;
}

Bytes CmdPayload::TestPort(uint16_t port) {
  Bytes b(3, 0);
  b[0] = 0xA0;
  PutU16Be(b.data() + 1, port);
  return b;
}

Bytes CmdPayload::SupervisorLogin(std::string_view password) {
  Bytes b(kSupervisorSize, 0);
  PutText(b, 0, kSupervisorSize, password);
  return b;
}

Bytes CmdPayload::SetFrameBuffer(uint16_t width, uint16_t height, uint8_t abpp, uint8_t cs,
                                 bool scale, uint8_t cd, uint16_t areaWidth, uint16_t areaHeight,
                                 uint8_t rotation) {
  Bytes b(kFrameBufferSize, 0);
  PutU16Be(b.data(), width);
  PutU16Be(b.data() + 2, height);
  b[4] = abpp;
  b[5] = cs;
  b[6] = scale ? 1 : 0;
  b[7] = cd;
  PutU16Be(b.data() + 8, areaWidth);
  PutU16Be(b.data() + 10, areaHeight);
  b[12] = rotation;
  return b;
}

Bytes CmdPayload::SetPenAttribute(const std::array<uint8_t, 3>& rgb, uint8_t width) {
  Bytes b(kPenSize, 0);
  std::copy(rgb.begin(), rgb.end(), b.begin());
  b[3] = width;
  return b;
}

Bytes CmdPayload::ForwardMessage(uint32_t id, const Bytes& body, bool dontReply) {
  // Only the id, the body length and the flag are set in the 32-byte head. A 10-byte body gives 42
  // bytes.
  Bytes b(kForwardHeadSize, 0);
  PutU32Be(b.data(), id);
  PutU32Be(b.data() + 4, static_cast<uint32_t>(body.size()));
  b[8] = dontReply ? 1 : 0;
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

Bytes CmdPayload::ForwardReply(const Bytes& reply) {
  Bytes b(kForwardReplyHeadSize, 0);
  PutU32Be(b.data(), static_cast<uint32_t>(reply.size()));
  b.insert(b.end(), reply.begin(), reply.end());
  return b;
}

Bytes CmdPayload::MouseEvent(bool left, bool right, bool middle, int8_t dx, int8_t dy,
                             int8_t wheel) {
  // The buttons become bits 1, 2 and 4, so left plus middle gives 5. The signed deltas keep their
  // two's-complement bytes, so -1 is sent as 0xFF.
  return Bytes{0xF2, static_cast<uint8_t>((left ? 1 : 0) | (right ? 2 : 0) | (middle ? 4 : 0)),
               static_cast<uint8_t>(dx), static_cast<uint8_t>(dy), static_cast<uint8_t>(wheel)};
}

Bytes CmdPayload::TouchEvent(uint8_t id, uint16_t x, uint16_t y, uint8_t state) {
  // Eight bytes: x and y big-endian at 2 and 4, state at 6, and byte 7 zero.
  Bytes b{0xF3, id, 0, 0, 0, 0, state, 0};
  PutU16Be(b.data() + 2, x);
  PutU16Be(b.data() + 4, y);
  return b;
}

Bytes CmdPayload::LockKeyReport(uint8_t key, bool on) {
  return Bytes{0xF4, 0x11, key, static_cast<uint8_t>(on ? 1 : 0)};
}

Bytes CmdPayload::InputEvent(uint16_t type, uint16_t code, uint32_t value) {
  Bytes b(9, 0);
  b[0] = 0xF6;
  PutU16Be(b.data() + 1, type);
  PutU16Be(b.data() + 3, code);
  PutU32Be(b.data() + 5, value);
  return b;
}
