// Arbitrary bytes as a response stream read the way a connection reads it: in pieces whose size
// the first byte chooses, through the chunked decoder alone and through the whole message
// reader. No body may pass its cap, and whatever is refused stays refused.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ChunkedDecoder.h"
#include "WebClientConnection.h"

namespace {

constexpr size_t kCap = 4096;

void Decode(std::string_view input, size_t piece) {
  castlink::ChunkedDecoder decoder(kCap);
  std::string body;
  size_t at = 0;
  while (at < input.size()) {
    size_t consumed = 0;
    const auto result = decoder.Feed(input.substr(at, piece), &body, &consumed);
    if (consumed > piece || body.size() > kCap) __builtin_trap();
    at += consumed;
    if (result != castlink::ChunkedDecoder::Result::kMore) return;
    if (consumed == 0) __builtin_trap();  // a decoder that needs more took all it was given
  }
}

void Read(std::string_view input, size_t piece, bool server_mode) {
  castlink::WebClientConnection reader(server_mode, {0x7F000001, 50000}, kCap,
                                       [](const castlink::WebResponse& r) {
                                         if (r.body.size() > kCap) __builtin_trap();
                                       });
  // The socket keeps what was not consumed and offers it again with the next piece.
  std::string buffered;
  for (size_t at = 0; at < input.size(); at += piece) {
    buffered.append(input.substr(at, piece));
    for (int rounds = 0; rounds < 64 && !buffered.empty(); ++rounds) {
      const size_t consumed = reader.WebClientOnResponse(buffered);
      if (consumed > buffered.size()) __builtin_trap();
      if (consumed == 0) break;
      buffered.erase(0, consumed);
    }
    if (buffered.size() > castlink::WebClientConnection::kMaxHeaderBytes + piece) __builtin_trap();
  }
  reader.OnStreamEnd();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 97;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  Decode(input, piece);
  Read(input, piece, (data[0] & 0x80) != 0);
  return 0;
}
