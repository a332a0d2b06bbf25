// Arbitrary bytes as the body of a 200 answer to a query: the out-argument reader fills every
// value or refuses the answer, and its texts point into its own storage.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "SoapActions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using castlink::OutType;
  static const std::vector<castlink::OutSpec> specs = {
      {"Track", OutType::kUnsigned},   {"TrackDuration", OutType::kText},
      {"RelTime", OutType::kText},     {"RelCount", OutType::kSigned},
      {"CurrentMute", OutType::kBool}, {"CurrentVolume", OutType::kUnsigned}};
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  castlink::OutValues values;
  const int result = castlink::ReadOutArguments(body, "GetPositionInfo", specs, &values);
  if (result != castlink::kActionOk && result != castlink::kMalformedAnswer) __builtin_trap();
  if (values.text.size() != specs.size() || values.number.size() != specs.size()) __builtin_trap();
  for (size_t i = 0; i < specs.size(); ++i) {
    if (values.text[i] && values.text[i] != values.storage[i].c_str()) __builtin_trap();
    if (specs[i].type == OutType::kBool && values.number[i] != 0 && values.number[i] != 1) {
      __builtin_trap();
    }
  }
  return 0;
}
