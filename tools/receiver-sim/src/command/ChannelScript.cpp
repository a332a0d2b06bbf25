/*
 * Backs the ChannelScript lookups and rule setters: each lookup returns nullopt when its map holds
 * no entry for the code, and otherwise returns a copy of the stored value.
 */
#include "ChannelScript.h"

namespace beamora::sim {

std::optional<size_t> ChannelScript::PayloadSize(uint8_t code) const {
  auto it = payload_sizes_.find(code);
  if (it == payload_sizes_.end()) return std::nullopt;
  return it->second;
}

void ChannelScript::Answer(uint8_t request, uint8_t answer, Bytes payload, Millis delay) {
  OnRequest(request, {SimAction::Frame(answer, std::move(payload), delay)});
}

void ChannelScript::OnRequest(uint8_t request, std::vector<SimAction> actions) {
  // Assignment, not insertion, so a later rule for the same request replaces the earlier one, and
  // an empty list still counts as a rule.
  rules_[request] = std::move(actions);
}

std::optional<std::vector<SimAction>> ChannelScript::ActionsFor(uint8_t request) const {
  auto it = rules_.find(request);
  if (it == rules_.end()) return std::nullopt;
  return it->second;
}

}  // namespace beamora::sim
