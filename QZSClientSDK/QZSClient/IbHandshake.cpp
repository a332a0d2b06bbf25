/*
 * Collects a block-0 acknowledgement across partial reads and compares it only once all 12 bytes
 * are in.
 */
#include "IbHandshake.h"

#include <algorithm>

bool IbHandshake::Accept(std::span<const uint8_t> arrived) {
  // Bytes beyond Wanted() are not taken, which keeps the copy inside bytes_.
  const size_t take = std::min(arrived.size(), Wanted());
  std::copy_n(arrived.begin(), take, bytes_.begin() + collected_);
  collected_ += take;
  return collected_ == IbAck::kSize && bytes_ == IbAck::HandshakeBytes();
}

bool IbHandshake::Refused() const {
  return collected_ == IbAck::kSize && bytes_ != IbAck::HandshakeBytes();
}
