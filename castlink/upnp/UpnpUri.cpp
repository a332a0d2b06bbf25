/*
 * Splits a request address into views of host, port and path without copying.
 */
#include "UpnpUri.h"

#include "UpnpNumbers.h"

namespace castlink {

int ParseURI(std::string_view uri, std::string_view* host, uint16_t* port, std::string_view* path) {
  if (const size_t scheme = uri.find("://"); scheme != std::string_view::npos) {
    uri.remove_prefix(scheme + 3);
  }
  const size_t slash = uri.find('/');
  std::string_view authority = uri.substr(0, slash);
  *path = slash == std::string_view::npos ? std::string_view() : uri.substr(slash);
  *port = 80;
  const size_t colon = authority.find(':');
  *host = authority.substr(0, colon);
  if (colon == std::string_view::npos) return 0;
  uint64_t value = 0;
  // On a bad port, host and path have already been set.
  if (ParseUnsignedInt(authority.substr(colon + 1), &value) != 0 || value > 65535) {
    *port = 0;
    return -1;
  }
  *port = static_cast<uint16_t>(value);
  return 0;
}

}  // namespace castlink
