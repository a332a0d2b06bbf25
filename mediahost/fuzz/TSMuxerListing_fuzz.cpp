// Feeds arbitrary muxer listings to the track reader and the profile writer that the remux
// builds from them: whatever the listing holds, a track's values hold no blank or line end, and
// the profile gains exactly one line per chosen track, naming the MKV path only between its
// quotes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "TSMuxer.h"

namespace {

bool OneWord(const std::string& value) {
  return std::none_of(value.begin(), value.end(),
                      [](char c) { return c == ' ' || c == '\t' || c == '\n'; });
}

size_t Lines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view listing(reinterpret_cast<const char*>(data), size);
  const std::vector<mediahost::TSMuxer::Track> tracks = mediahost::TSMuxer::parseListing(listing);
  for (const mediahost::TSMuxer::Track& t : tracks) {
    if (!OneWord(t.id) || !OneWord(t.type) || !OneWord(t.streamId) || !OneWord(t.info) ||
        !OneWord(t.lang)) {
      __builtin_trap();
    }
  }
  const mediahost::TSMuxer::Choice choice = mediahost::TSMuxer::chooseTracks(tracks);
  const std::optional<std::string> profile =
      mediahost::TSMuxer::buildProfile(choice, "/media/film.mkv");
  if (profile.has_value() != choice.video.has_value()) __builtin_trap();
  // The options line, the video line and perhaps the audio line; quotes only around the path.
  if (profile && (Lines(*profile) != 2u + (choice.audio ? 1u : 0u) ||
                  static_cast<size_t>(std::count(profile->begin(), profile->end(), '"')) !=
                      2u * (Lines(*profile) - 1))) {
    __builtin_trap();
  }
  return 0;
}
