// Feeds arbitrary bytes to the acknowledgement reader in pieces whose sizes come from the
// input itself, and checks it against the one-frame parser.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "IbAck.h"
#include "IbAckReader.h"
#include "IbHandshake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t step = size_t(data[0] % 13) + 1;
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size - 1 == 0 ? 1 : size - 1]);
  std::memcpy(exact.get(), data + 1, size - 1);
  const std::span<const uint8_t> in(exact.get(), size - 1);

  IbAckReader reader;
  std::vector<uint32_t> serials;
  bool ok = true;
  for (size_t at = 0; at < in.size() && ok; at += step) {
    const size_t n = std::min(step, in.size() - at);
    ok = reader.Feed(in.subspan(at, n), [&](uint32_t s) { serials.push_back(s); });
  }
  // The same stream read frame by frame must give the same serials.
  std::vector<uint32_t> expected;
  std::span<const uint8_t> rest = in;
  for (;;) {
    uint32_t s = 0;
    const IbParseResult r = IbAck::Parse(rest, &s);
    if (!r.ok()) {
      if (ok != (r.status == IbParseResult::kNeedMore || rest.empty())) std::abort();
      break;
    }
    expected.push_back(s);
    rest = rest.subspan(r.size);
  }
  if (serials != expected) std::abort();

  IbHandshake hs;
  const bool passed = hs.Accept(in);
  if (passed !=
      (in.size() >= 12 && std::memcmp(in.data(), IbAck::HandshakeBytes().data(), 12) == 0))
    std::abort();
  return 0;
}
