#pragma once
// Splitting an "http://host:port/path" address as the UPnP stack needs it for its requests.

#include <cstdint>
#include <string_view>

namespace castlink {

// Takes the text after "://" (the whole text when there is none); the host part runs to the
// first '/', the path is the rest including that '/' (empty when there is none); the host part
// split at ':' gives host and port (80 when absent). Returns 0, or -1 when a port is given that
// is not a decimal number from 0 to 65535 (*port is then 0). Views point into uri.
int ParseURI(std::string_view uri, std::string_view* host, uint16_t* port, std::string_view* path);

}  // namespace castlink
