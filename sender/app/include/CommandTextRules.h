#pragma once
// The text rules of the command hand-over's reading side: what a login code and a receiver
// address from the command file must look like before any client is touched.

#include <string_view>

namespace beamora::sender {

// True for an empty text (the receiver may not ask for a code) or exactly four ASCII digits.
bool IsLoginCodeFormat(std::string_view text);

// True for a dotted IPv4 address written the plain way: four groups of ASCII decimal digits
// joined by three '.', each group 0-255 without a leading zero ("07" and "010" are refused),
// nothing else around or between.
bool IsValidIPv4Text(std::string_view text);

}  // namespace beamora::sender
