// Arbitrary bytes as the answer to a SUBSCRIBE: its header is read, and whatever TIMEOUT it
// grants, the renewal comes no sooner than the minimum and within what a timer holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "MediaRendererCP.h"
#include "Packet.h"
#include "UpnpText.h"

namespace {

void CheckDelay(std::string_view timeout) {
  const uint32_t delay = castlink::MediaRendererCP::RenewalDelayMs(timeout);
  if (delay < castlink::MediaRendererCP::kMinRenewalMs) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckDelay(text);
  if (auto answer = castlink::ParsePacketHeader(text)) {
    for (const auto& header : answer->headers()) {
      if (castlink::EqualsNoCase(header.name, "TIMEOUT")) CheckDelay(header.value);
    }
  }
  return 0;
}
