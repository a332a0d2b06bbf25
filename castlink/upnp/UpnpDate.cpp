/*
 * Validates UPnP date and time texts field by field and turns a date or dateTime into a
 * std::time_t. ReadField checks one fixed-width numeric field, and ReadDate and ReadTime split
 * their text at '-' or ':' and run ReadField over the parts. The three public functions build on
 * those two readers: UpnpDateTimeToTime splits at the first 'T' and hands the parsed parts to
 * std::mktime.
 */
#include "UpnpDate.h"

#include <vector>

#include "UpnpNumbers.h"
#include "UpnpText.h"

namespace castlink {
namespace {

// Exactly `digits` decimal digits with a value from low to high.
bool ReadField(std::string_view text, size_t digits, int low, int high, int* out) {
  if (text.size() != digits) return false;
  // The digit loop comes first because ParseInt also accepts a leading '-', which a date or time
  // field must not carry.
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  int64_t value = 0;
  if (ParseInt(text, &value) != 0 || value < low || value > high) return false;
  // out may be null when a field is only checked, as the zone fields in ReadTime are.
  if (out) *out = static_cast<int>(value);
  return true;
}

struct DateParts {
  int year = 0, month = 0, day = 0;
};

bool ReadDate(std::string_view date, DateParts* parts) {
  if (date.size() != 10) return false;
  const std::vector<std::string_view> fields = ParseString(date, "-");
  return fields.size() == 3 && ReadField(fields[0], 4, 0, 9999, &parts->year) &&
         ReadField(fields[1], 2, 1, 12, &parts->month) &&
         ReadField(fields[2], 2, 1, 31, &parts->day);
}

struct TimeParts {
  int hour = 0, minute = 0, second = 0;
};

bool ReadTime(std::string_view text, TimeParts* parts) {
  switch (text.size()) {
    case 8:
    case 9:
    case 12:
    case 13:
    case 14:
    case 18:
      break;
    default:
      return false;
  }
  // Example: "12:30:45.123+01:00" (18 characters) splits into "12", "30", "45.123+01" and "00";
  // the third field holds seconds, fraction and zone hours, and a fourth field is the zone's
  // minutes.
  const std::vector<std::string_view> fields = ParseString(text, ":");
  if (fields.size() != 3 && fields.size() != 4) return false;
  if (!ReadField(fields[0], 2, 0, 23, &parts->hour) ||
      !ReadField(fields[1], 2, 0, 59, &parts->minute)) {
    return false;
  }
  std::string_view seconds = fields[2];
  if (seconds.size() < 2 || !ReadField(seconds.substr(0, 2), 2, 0, 59, &parts->second)) {
    return false;
  }
  seconds.remove_prefix(2);
  if (seconds.starts_with('.')) {
    size_t digits = 1;
    while (digits < seconds.size() && seconds[digits] >= '0' && seconds[digits] <= '9') ++digits;
    if (digits == 1) return false;
    seconds.remove_prefix(digits);
  }
  bool zone_hours = false;
  if (seconds == "Z") {
    seconds = {};
  } else if (seconds.starts_with('+') || seconds.starts_with('-')) {
    if (!ReadField(seconds.substr(1), 2, 0, 23, nullptr)) return false;
    zone_hours = true;
    seconds = {};
  }
  if (!seconds.empty()) return false;
  // A fourth field is accepted only after a '+' or '-' zone, never after 'Z' or without a zone.
  if (fields.size() == 4) return zone_hours && ReadField(fields[3], 2, 0, 59, nullptr);
  return true;
}

}  // namespace

std::optional<std::string> UpnpDateCompletion(std::string_view date) {
  DateParts parts;
  if (!ReadDate(date, &parts)) return std::nullopt;
  return std::string(date) + "T00:00:00";
}

int UpnpIsTime(std::string_view text) {
  TimeParts parts;
  return ReadTime(text, &parts) ? 0 : 1;
}

int UpnpDateTimeToTime(std::string_view text, std::time_t* out) {
  DateParts date;
  TimeParts time;
  const size_t t = text.find('T');
  if (t == std::string_view::npos) {
    if (!ReadDate(text, &date)) return 1;
  } else if (!ReadDate(text.substr(0, t), &date) || !ReadTime(text.substr(t + 1), &time)) {
    return 1;
  }
  // A date alone leaves the time at zero, so it maps to local midnight; mktime normalises an
  // out-of-range day, so day 31 of month 2 rolls over into month 3.
  std::tm calendar{};
  calendar.tm_year = date.year - 1900;
  calendar.tm_mon = date.month - 1;
  calendar.tm_mday = date.day;
  calendar.tm_hour = time.hour;
  calendar.tm_min = time.minute;
  calendar.tm_sec = time.second;
  // -1 lets mktime decide for itself whether daylight saving time applies.
  calendar.tm_isdst = -1;
  const std::time_t result = std::mktime(&calendar);
  if (result == static_cast<std::time_t>(-1)) return 1;
  *out = result;
  return 0;
}

}  // namespace castlink
