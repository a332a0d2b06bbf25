#pragma once
// The byte layouts of the command channel's request payloads and of the frames the sender sends
// without an answer. Pure functions: each returns the payload behind the prefix and code byte
// (the input frames include their code byte, as SendCommandData wants them).
//
// Integers are big-endian, except the URL lengths of 0xA0, 0xA2, 0xA4 and 0xAA and the position
// of 0xAA, which receivers read little-endian. 8-bit texts are UTF-8, cut to their field.

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

class CmdPayload {
 public:
  using Bytes = std::vector<uint8_t>;

  static constexpr size_t kLoginSize = 60;
  static constexpr size_t kLoginExSize = 128;
  static constexpr size_t kPreBufTimeSize = 18;
  static constexpr size_t kPlayVideoSize = 260;
  static constexpr size_t kPlayVideoMaxUrl = 255;  // the url and its terminator fill 4..259
  static constexpr size_t kPlayAudioSize = 292;
  static constexpr size_t kPlayAudioUrlField = 256;
  static constexpr size_t kValueFieldSize = 32;
  static constexpr size_t kSupervisorSize = 20;
  static constexpr size_t kFrameBufferSize = 21;
  static constexpr size_t kPenSize = 32;
  static constexpr size_t kForwardHeadSize = 32;
  static constexpr size_t kForwardReplyHeadSize = 16;
  // The media requests with a length-prefixed url carry at most this many url bytes.
  static constexpr size_t kMaxMediaUrl = 0xFFFF;

  // 0x84: user name (48), local IPv4 (host order, written in network order), login code (8).
  static Bytes Login(std::string_view user, uint32_t localAddress, std::string_view code);
  // 0x92: the Login fields, then os, app, point-input, sidebar, u16 0x0100, u32 SDK version and
  // the 8 product-id bytes.
  static Bytes LoginEx(std::string_view user, uint32_t localAddress, std::string_view code,
                       uint8_t os, uint8_t app, uint8_t pointInput, uint8_t sidebar,
                       uint32_t sdkVersion, const std::array<uint8_t, 8>& productId);
  static Bytes SetPreBufTime(uint16_t time, bool force, bool flag);
  // 0xA0; empty when url is longer than kPlayVideoMaxUrl.
  static Bytes PlayVideo(uint8_t kind, uint8_t mode, std::string_view url);
  static Bytes PlayAudio(std::string_view url, uint32_t value, bool flag);
  // The three below are empty when url is longer than kMaxMediaUrl.
  static Bytes StopVideo(uint8_t kind, std::string_view url, const std::array<uint8_t, 4>& tail);
  static Bytes PauseVideo(uint8_t kind, std::string_view url);
  static Bytes SeekVideo(uint8_t kind, uint32_t position, std::string_view url);
  // 0x96 (key at 0, value at 32) and 0x98 (key): fields cut or zero-filled to 32 bytes.
  static Bytes ChangeValue(const Bytes& key, const Bytes& value);
  static Bytes GetValue(const Bytes& key);
  static Bytes TestPort(uint16_t port);
  static Bytes SupervisorLogin(std::string_view password);
  static Bytes SetFrameBuffer(uint16_t width, uint16_t height, uint8_t abpp, uint8_t cs, bool scale,
                              uint8_t cd, uint16_t areaWidth, uint16_t areaHeight,
                              uint8_t rotation);
  static Bytes SetPenAttribute(const std::array<uint8_t, 3>& rgb, uint8_t width);
  static Bytes ForwardMessage(uint32_t id, const Bytes& body, bool dontReply);
  // The 0xC1 reply to a forwarded event: 16-byte head with the length, then the reply.
  static Bytes ForwardReply(const Bytes& reply);

  // Frames without an answer, code byte first.
  static Bytes MouseEvent(bool left, bool right, bool middle, int8_t dx, int8_t dy, int8_t wheel);
  static Bytes TouchEvent(uint8_t id, uint16_t x, uint16_t y, uint8_t state);
  static Bytes LockKeyReport(uint8_t key, bool on);
  static Bytes InputEvent(uint16_t type, uint16_t code, uint32_t value);

  // Copies at most field bytes of text to b[at...].
  static void PutText(Bytes& b, size_t at, size_t field, std::string_view text);
};
