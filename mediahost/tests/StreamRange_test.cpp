#include "StreamRange.h"

#include <gtest/gtest.h>

#include <string>

namespace mediahost {
namespace {

using Kind = StreamRange::Kind;

struct RangeCase {
  const char* header;
  int64_t size;
  Kind kind;
  int64_t start;
  int64_t end;
};

const RangeCase kCases[] = {
    // No header, malformed or several ranges: the whole file.
    {"", 1000, Kind::kWhole, 0, 0},
    {"bytes=", 1000, Kind::kWhole, 0, 0},
    {"bytes=abc", 1000, Kind::kWhole, 0, 0},
    {"bytes=1-x", 1000, Kind::kWhole, 0, 0},
    {"bytes=+1-5", 1000, Kind::kWhole, 0, 0},
    {"bytes=0-1,5-6", 1000, Kind::kWhole, 0, 0},
    {"bytes=9-3", 1000, Kind::kWhole, 0, 0},
    {"bytes=99999999999999999999-", 1000, Kind::kWhole, 0, 0},
    // "a-": from a to the last byte.
    {"bytes=0-", 1000, Kind::kPartial, 0, 999},
    {"bytes=500-", 1000, Kind::kPartial, 500, 999},
    {"bytes=999-", 1000, Kind::kPartial, 999, 999},
    // "a-b", the end cut to the file.
    {"bytes=0-99", 1000, Kind::kPartial, 0, 99},
    {"bytes=10-10", 1000, Kind::kPartial, 10, 10},
    {"bytes=100-5000", 1000, Kind::kPartial, 100, 999},
    {"bytes= 100 - 199 ", 1000, Kind::kPartial, 100, 199},
    // An end of 0 means the last byte.
    {"bytes=0-0", 1000, Kind::kPartial, 0, 999},
    {"bytes=40-0", 1000, Kind::kPartial, 40, 999},
    // Suffix: the last n bytes (an index at the end of a file).
    {"bytes=-100", 1000, Kind::kPartial, 900, 999},
    {"bytes=-1", 1000, Kind::kPartial, 999, 999},
    {"bytes=-5000", 1000, Kind::kPartial, 0, 999},
    // Without the unit, the same.
    {"500-", 1000, Kind::kPartial, 500, 999},
    {"-100", 1000, Kind::kPartial, 900, 999},
    // Unsatisfiable.
    {"bytes=1000-", 1000, Kind::kUnsatisfiable, 0, 0},
    {"bytes=5000-6000", 1000, Kind::kUnsatisfiable, 0, 0},
    {"bytes=-0", 1000, Kind::kUnsatisfiable, 0, 0},
    {"bytes=0-", 0, Kind::kUnsatisfiable, 0, 0},
    {"bytes=-10", 0, Kind::kUnsatisfiable, 0, 0},
    // Beyond 32 bits.
    {"bytes=4294967296-", 5000000000LL, Kind::kPartial, 4294967296LL, 4999999999LL}};

TEST(StreamRangeTest, ResolvesEveryForm) {
  for (const RangeCase& c : kCases) {
    SCOPED_TRACE(std::string("'") + c.header + "' of " + std::to_string(c.size));
    const StreamRange r = StreamRange::resolve(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == Kind::kPartial) {
      EXPECT_EQ(r.start, c.start);
      EXPECT_EQ(r.end, c.end);
      EXPECT_EQ(r.length(), c.end - c.start + 1);
    }
  }
}

}  // namespace
}  // namespace mediahost
