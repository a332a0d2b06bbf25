#pragma once
// UPnP date and dateTime values ("2026-12-13", "2026-12-13T00:20:00+01:00").

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace castlink {

// A date of exactly 10 characters, 4, 2 and 2 digits split at '-', month 1 to 12, day 1 to 31
// (days are not checked against the month), becomes date + "T00:00:00"; anything else nullopt.
std::optional<std::string> UpnpDateCompletion(std::string_view date);
// 0 when text is a UPnP time: 8, 9, 12, 13, 14 or 18 characters, hh:mm:ss (hours 0-23, minutes
// and seconds 0-59) with an optional fraction after '.', then an optional 'Z' or a zone of '+' or
// '-' with hours 0-23 and optional ":mm"; 1 otherwise.
int UpnpIsTime(std::string_view text);
// A dateTime (date 'T' time) or a date alone, turned into calendar time by the local-time
// conversion (the zone is checked, not applied). 0 and *out set, or 1 when not valid.
int UpnpDateTimeToTime(std::string_view text, std::time_t* out);

}  // namespace castlink
