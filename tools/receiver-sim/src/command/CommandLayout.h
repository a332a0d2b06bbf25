#pragma once
// What the simulated receiver knows about the sender's frames on the command channel: how long
// each one is (frames carry no length; some carry their own inside a fixed head) and what a
// well-formed payload looks like. Pure functions, so the layout rules are tested on their own.

#include <optional>
#include <string>
#include <vector>

#include "SimTypes.h"

namespace beamora::sim {

class CommandLayout {
 public:
  // Bodies larger than this are refused (the receiver closes the connection).
  static constexpr size_t kMaxBody = 1u << 20;

  // Payload size of an incoming frame with this code, given the payload bytes that have arrived
  // so far: a size, nullopt when more head bytes are needed to tell, or kUnknown for a code the
  // receiver does not know (the frame is then taken to have no payload).
  static constexpr size_t kUnknown = static_cast<size_t>(-1);
  static constexpr size_t kTooLarge = static_cast<size_t>(-2);
  static std::optional<size_t> PayloadSize(uint8_t code, const uint8_t* head, size_t have);

  // Every way payload departs from the layout of its request or acknowledgement (empty: none).
  // A payload shorter than its layout's fixed part (a channel script may set any size) is that
  // one departure; its fields are not read.
  static std::vector<std::string> Check(uint8_t code, const Bytes& payload);
  // Whether a payload of this size is shorter than the fixed part of the code's layout (false
  // for an unknown code).
  static bool ShorterThanLayout(uint8_t code, size_t size);

  // The name of a request code for logs ("Login"), or "" when unknown.
  static const char* Name(uint8_t code);
};

}  // namespace beamora::sim
