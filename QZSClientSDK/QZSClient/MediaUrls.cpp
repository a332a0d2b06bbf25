/*
 * Builds the receiver's play addresses: the scheme, the host-order IPv4 value byte by byte as
 * three zero-padded digits, then the port.
 */
#include "MediaUrls.h"

#include <cstdio>

namespace {

std::string Format(const char* scheme, uint32_t a, uint16_t port) {
  char text[64];
  std::snprintf(text, sizeof text, "%s://%03d.%03d.%03d.%03d:%d", scheme, static_cast<int>(a >> 24),
                static_cast<int>((a >> 16) & 0xFF), static_cast<int>((a >> 8) & 0xFF),
                static_cast<int>(a & 0xFF), static_cast<int>(port));
  return text;
}

}  // namespace

std::string MakeHttpUrl(const std::string& streamPath, uint32_t localAddress, uint16_t port) {
  return Format("http", localAddress, port) + streamPath;
}

std::string MakeMmshUrl(uint16_t port, uint32_t localAddress) {
  return Format("mmsh", localAddress, port);
}
