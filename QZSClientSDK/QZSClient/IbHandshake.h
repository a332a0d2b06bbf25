#pragma once
// The handshake check of a freshly connected image socket: the receiver must send exactly the
// 12 bytes of an acknowledgement for block 0. Bytes are collected across attempts; one object
// per socket, cleared when the client opens a new connection.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "IbAck.h"

class IbHandshake {
 public:
  // How many bytes the next read may take (12 less those collected).
  size_t Wanted() const { return IbAck::kSize - collected_; }
  // Appends at most Wanted() bytes of `arrived`. True when 12 bytes are collected and they are
  // the handshake; false means "not (yet) passed".
  bool Accept(std::span<const uint8_t> arrived);
  // True when 12 bytes are collected and they are not the handshake: no later read can pass.
  bool Refused() const;
  void Clear() { collected_ = 0; }
  size_t collected() const { return collected_; }

 private:
  std::array<uint8_t, IbAck::kSize> bytes_{};
  size_t collected_ = 0;
};
