#include "beamora/net/Ipv4Address.h"

#include <arpa/inet.h>

namespace beamora::net {

std::string Ipv4ToText(uint32_t address) {
  return std::to_string(address >> 24) + '.' + std::to_string((address >> 16) & 0xFF) + '.' +
         std::to_string((address >> 8) & 0xFF) + '.' + std::to_string(address & 0xFF);
}

std::optional<uint32_t> Ipv4FromText(std::string_view text) {
  // inet_pton takes exactly the dotted-decimal form and rejects leading zeros and short forms.
  if (text.size() > 15 || text.find('\0') != std::string_view::npos) return std::nullopt;
  char buffer[16];
  text.copy(buffer, text.size());
  buffer[text.size()] = '\0';
  in_addr parsed{};
  if (inet_pton(AF_INET, buffer, &parsed) != 1) return std::nullopt;
  return ntohl(parsed.s_addr);
}

}  // namespace beamora::net
