#pragma once
// The UPnP stack's number readers, over the platform's bounded integer parser, for every number
// read from a peer (Content-Length, chunk sizes, max-age, TIMEOUT seconds, date fields, ports).
// Each takes the whole text: no '+', no '-' where none is allowed, no blanks, no leftovers,
// range checked; failure leaves *out untouched.

#include <cstdint>
#include <string_view>

namespace castlink {

// Decimal with an optional '-', fitting a signed 64-bit value. 0 or -1.
int ParseInt(std::string_view text, int64_t* out);
// Decimal digits only (a leading '-' or '+' fails), fitting an unsigned 64-bit value. 0 or -1.
int ParseUnsignedInt(std::string_view text, uint64_t* out);
// Hexadecimal digits only (either case), fitting an unsigned 64-bit value. 0 or -1.
int ParseHexUnsignedInt(std::string_view text, uint64_t* out);

}  // namespace castlink
