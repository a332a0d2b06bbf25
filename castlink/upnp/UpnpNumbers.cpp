/*
 * Adapts the platform's bounded ParseInt to the stack's 0 or -1 convention for signed decimal,
 * unsigned decimal and hexadecimal text.
 */
#include "UpnpNumbers.h"

#include <limits>

#include "beamora/base/ParseInt.h"

namespace castlink {
namespace {

template <typename T>
int Parse(std::string_view text, beamora::base::IntRadix radix, T* out) {
  // The bounds are the full range of T, so any value the type can hold passes and a larger one
  // fails rather than wrapping.
  const std::optional<T> value = beamora::base::ParseInt<T>(text, std::numeric_limits<T>::min(),
                                                            std::numeric_limits<T>::max(), radix);
  if (!value) return -1;
  *out = *value;
  return 0;
}

}  // namespace

int ParseInt(std::string_view text, int64_t* out) {
  long long value = 0;
  if (Parse(text, beamora::base::IntRadix::kDecimal, &value) != 0) return -1;
  *out = value;
  return 0;
}

int ParseUnsignedInt(std::string_view text, uint64_t* out) {
  unsigned long long value = 0;
  if (Parse(text, beamora::base::IntRadix::kDecimal, &value) != 0) return -1;
  *out = value;
  return 0;
}

int ParseHexUnsignedInt(std::string_view text, uint64_t* out) {
  unsigned long long value = 0;
  if (Parse(text, beamora::base::IntRadix::kHexadecimal, &value) != 0) return -1;
  *out = value;
  return 0;
}

}  // namespace castlink
