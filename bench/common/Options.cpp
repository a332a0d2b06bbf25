/*
 * Reads a benchmark's options from argv. Find returns the word after a flag, Parse turns it into a
 * number or ends the program with status 2, and the public calls raise a number to least, or fall
 * back when the flag is absent.
 */
#include "Options.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace beamora::bench {
namespace {

// The text after name, or nullptr when name is absent.
const char* Find(int argc, char** argv, const char* name) {
  // Stops one short of argc so argv[i + 1] always exists; a flag given last with no value counts
  // as absent, and the first occurrence wins.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return nullptr;
}

template <typename T>
T Parse(const char* name, const char* text) {
  const std::string_view view(text);
  T value{};
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  // Also rejects trailing text: for "12x" from_chars reads 12, but end stops short of the string's
  // end.
  if (error != std::errc() || end != view.data() + view.size()) {
    std::fprintf(stderr, "%s: \"%s\" is not a number\n", name, text);
    std::exit(2);
  }
  return value;
}

}  // namespace

int IntOption(int argc, char** argv, const char* name, int fallback, int least) {
  const char* text = Find(argc, argv, name);
  return text ? std::max(least, Parse<int>(name, text)) : fallback;
}

double DoubleOption(int argc, char** argv, const char* name, double fallback, double least) {
  const char* text = Find(argc, argv, name);
  return text ? std::max(least, Parse<double>(name, text)) : fallback;
}

const char* TextOption(int argc, char** argv, const char* name, const char* fallback) {
  const char* text = Find(argc, argv, name);
  return text ? text : fallback;
}

}  // namespace beamora::bench
