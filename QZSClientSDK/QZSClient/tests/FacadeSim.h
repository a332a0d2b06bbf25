#pragma once
// The receiver the facade's tests talk to: receiver-sim's whole command side (CommandReceiver),
// which answers the handshake and every request and records each payload that departs from its
// layout. The settings are the few facts the tests vary.

#include <memory>
#include <string>
#include <vector>

#include "CommandReceiver.h"
#include "ImageChannel.h"
#include "SimReceiverRecord.h"
#include "SimTypes.h"

namespace facade_test {

using beamora::sim::AnswerRule;
using beamora::sim::Bytes;
using beamora::sim::CommandReceiver;
using beamora::sim::CommandReceiverOptions;
using beamora::sim::SimReceiverRecord;

struct SimSettings {
  std::string address = "127.0.0.1";
  std::vector<uint16_t> ports{0};
  SimReceiverRecord record;
  beamora::sim::HandshakeMode handshake = beamora::sim::HandshakeMode::kNormal;
  uint8_t loginAnswer = 1;
  uint8_t supervisorAnswer = 1;
  uint8_t flags1 = 0, flags2 = 0;  // the capability answer's first two feature-flag bytes
};

// Answer rules the tests switch to: an answer byte (after a delay), or closing the connection in
// place of the answer.
inline AnswerRule AnswerByte(uint8_t byte, beamora::sim::Millis delay = {}) {
  AnswerRule rule;
  rule.byte = byte;
  rule.delay = delay;
  return rule;
}
inline AnswerRule CloseInstead() {
  AnswerRule rule;
  rule.close = true;
  return rule;
}

// The 32 bytes GetValue is answered with.
inline Bytes ValueAnswer() {
  Bytes value(32, 0);
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>('A' + i % 26);
  return value;
}

inline CommandReceiverOptions ReceiverOptions(const SimSettings& s) {
  CommandReceiverOptions o;
  o.address = s.address;
  o.ports = s.ports;
  o.record = s.record;
  o.handshake = s.handshake;
  o.caps.flags1 = s.flags1;
  o.caps.flags2 = s.flags2;
  o.caps.tail.assign(256, 0);
  o.caps.tail.front() = 0xAB;
  o.caps.tail.back() = 0xCD;
  o.status = {0x12, 0x34};
  o.key = {1, 2, 3, 4};
  o.sender_count = 3;
  for (uint8_t login : {0x84, 0x92}) o.rules[login].byte = s.loginAnswer;
  o.rules[0xB0].byte = s.supervisorAnswer;
  o.rules[0x98].payload = ValueAnswer();
  return o;
}

// A receiver for presentation tests, on the login's fixed port: protocol 298, a device frame of
// width x height (so a capture of that size lands at (0, 0) unscaled), these codings, and the
// first feature-flag byte flags1 (0x08: it takes the frame-buffer request).
inline CommandReceiverOptions PresentingReceiverOptions(int width, int height, const Bytes& codings,
                                                        uint8_t flags1 = 0x08) {
  SimSettings s;
  s.ports = {3268};
  s.record.protocol_version = 298;
  CommandReceiverOptions options = ReceiverOptions(s);
  options.caps.codings = codings;
  options.caps.image_width = options.caps.width = static_cast<uint16_t>(width);
  options.caps.image_height = options.caps.height = static_cast<uint16_t>(height);
  options.caps.flags1 = flags1;
  return options;
}

// Its image side on port 515, with the handshake, showing a frame of width x height.
inline beamora::sim::ImageChannelOptions PresentingImageOptions(int width, int height) {
  beamora::sim::ImageChannelOptions o;
  o.ports = {515};
  o.handshake = true;
  o.frame_width = width;
  o.frame_height = height;
  return o;
}

// A receiver with those settings; Start() it (on the namespace's thread where needed).
inline std::unique_ptr<CommandReceiver> MakeReceiver(const SimSettings& settings) {
  return std::make_unique<CommandReceiver>(ReceiverOptions(settings));
}

}  // namespace facade_test
