// The simulated receiver's AP-client side on arbitrary forwarded texts: every text gets a reply,
// a configuration it takes parses again to the same settings, and a refused one changes nothing.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ApClientSide.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using beamora::sim::ApClientSide;
  beamora::sim::ApClientOptions options;
  options.essid = "before";
  ApClientSide side(options);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ApClientSide::Exchange e = side.Take(text);
  if (e.reply.empty()) std::abort();
  if (e.taken != !side.Taken().empty()) std::abort();
  if (e.taken) {
    const auto again = beamora::sim::ParseApClientConfiguration(text, nullptr);
    if (!again || again->sum_given != again->sum_counted || side.State().essid != again->essid ||
        side.State().key != again->key)
      std::abort();
  } else if (side.State().essid != "before") {
    std::abort();
  }
  return 0;
}
