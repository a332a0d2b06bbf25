// Arbitrary bytes as the time texts renderers send (durations, positions, UPnP dates and
// times): every reader answers within its range, and a position written back reads the same.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "KVDController.h"
#include "MediaMetadata.h"
#include "RendererControlPoint.h"
#include "UpnpDate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (castlink::HmsToSeconds(text) < 0) __builtin_trap();
  const unsigned seconds = castlink::ParseTimeToSeconds(text.c_str());
  if (seconds > 4000000000u) __builtin_trap();
  if (seconds < 360000u) {
    const std::string written = castlink::FormatRelTime(seconds);
    if (castlink::ParseTimeToSeconds(written.c_str()) != seconds) __builtin_trap();
  }
  const int is_time = castlink::UpnpIsTime(text);
  if (is_time != 0 && is_time != 1) __builtin_trap();
  if (auto completed = castlink::UpnpDateCompletion(text)) {
    if (completed->size() != 19) __builtin_trap();
  }
  std::time_t when = 0;
  castlink::UpnpDateTimeToTime(text, &when);
  return 0;
}
