#pragma once
// What the simulated receiver does on a channel: how long the payload of each incoming code is
// (frames carry no length), what it answers to each request code and when, and what it sends as
// soon as a connection is accepted. A plain value; CommandReceiver keeps one under its lock, and
// what the script says comes before the receiver's own answers.

#include <cstddef>
#include <map>
#include <optional>
#include <vector>

#include "SimTypes.h"

namespace beamora::sim {

class ChannelScript {
 public:
  // Payload size of incoming frames with this code; nullopt when the script sets none.
  void SetPayloadSize(uint8_t code, size_t size) { payload_sizes_[code] = size; }
  std::optional<size_t> PayloadSize(uint8_t code) const;
  // Payload size behind the custom prefix; nullopt when the script sets none.
  void SetCustomPayloadSize(size_t size) { custom_payload_size_ = size; }
  std::optional<size_t> CustomPayloadSize() const { return custom_payload_size_; }

  // Answers request with a frame of code answer carrying payload, after delay.
  void Answer(uint8_t request, uint8_t answer, Bytes payload = {}, Millis delay = Millis{0});
  // Runs actions (answers, events, stray bytes, closes) when request arrives; replaces earlier
  // rules for it. An empty list means: never answer.
  void OnRequest(uint8_t request, std::vector<SimAction> actions);
  void NeverAnswer(uint8_t request) { OnRequest(request, {}); }
  void Forget(uint8_t request) { rules_.erase(request); }
  // The actions for request, or nullopt when the script has no rule (the frame is only logged).
  std::optional<std::vector<SimAction>> ActionsFor(uint8_t request) const;

  // Actions run when a connection has been accepted.
  void OnConnect(std::vector<SimAction> actions) { on_connect_ = std::move(actions); }
  const std::vector<SimAction>& ConnectActions() const { return on_connect_; }

 private:
  std::map<uint8_t, size_t> payload_sizes_;
  std::optional<size_t> custom_payload_size_;
  std::map<uint8_t, std::vector<SimAction>> rules_;
  std::vector<SimAction> on_connect_;
};

}  // namespace beamora::sim
