// The simulator's command-frame cutter on arbitrary bytes fed in arbitrary pieces: every byte
// comes out once (as a frame, a custom frame or stray bytes), stays pending, or came after a
// refused frame (the parser takes nothing more then).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "SimFrameParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using beamora::sim::Bytes;
  if (size < 2) return 0;
  const size_t piece = 1 + data[0] % 16;
  // Payload sizes per code from the input itself, so every code has some size; some codes take
  // theirs from their first payload byte, and one is refused.
  const uint8_t sizes = data[1];
  using beamora::sim::SimFrameParser;
  SimFrameParser parser(
      Bytes{'q', 'z', 'p', 'c', 'm', 'd', 0, 0}, Bytes{'q', 'z', 'p', 'a', 'l', 'i', 'v', 'e'},
      [sizes](uint8_t code, std::span<const uint8_t> head) -> std::optional<size_t> {
        if (code == sizes) return SimFrameParser::kRefuse;
        if (code % 4 == 0) {
          if (head.empty()) return std::nullopt;
          return 1 + head[0] % 40;
        }
        return static_cast<size_t>((code ^ sizes) % 40);
      },
      [] { return size_t{4}; });
  size_t out = 0;
  size_t dropped = 0;
  for (size_t at = 2; at < size; at += piece) {
    const size_t n = std::min(piece, size - at);
    if (parser.Refused()) {
      if (!parser.Feed(data + at, n).empty()) std::abort();
      dropped += n;
      continue;
    }
    for (const beamora::sim::LoggedFrame& f : parser.Feed(data + at, n)) {
      using Kind = beamora::sim::LoggedFrame::Kind;
      out += f.payload.size() + (f.kind == Kind::kFrame ? 9 : f.kind == Kind::kCustom ? 8 : 0);
    }
  }
  if (out + parser.Pending() + dropped != size - 2) std::abort();
  return 0;
}
