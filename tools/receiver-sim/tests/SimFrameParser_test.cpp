// Cutting the sender's byte stream into frames, stray bytes and custom frames.

#include "SimFrameParser.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>

namespace beamora::sim {
namespace {

// The explicit length keeps the two zero bytes; built from a plain C string, the prefix would stop
// at the first zero.
const Bytes kPrefix = BytesOf(std::string_view("qzpcmd\0\0", 8));

// Code 0x10 carries 2 bytes; 0x30 carries as many as its first byte says; 0x3F is refused.
SimFrameParser MakeParser() {
  // The parser takes the frame prefix, the custom prefix "qzpalive", the payload size per code
  // given the bytes seen so far, and the custom frame's payload size, 3 here.
  return SimFrameParser(
      kPrefix, BytesOf("qzpalive"),
      [](uint8_t code, std::span<const uint8_t> head) -> std::optional<size_t> {
        switch (code) {
          case 0x10:
            return 2;
          case 0x30:
            // With no head byte yet, nullopt makes the parser wait. A head of 2 then asks for 1 +
            // 2 bytes: 02 07 08.
            if (head.empty()) return std::nullopt;
            return 1 + head[0];
          case 0x3F:
            return SimFrameParser::kRefuse;
          default:
            // Any other code, such as 0x20, has no payload.
            return 0;
        }
      },
      [] { return size_t{3}; });
}

Bytes Frame(uint8_t code, Bytes payload) {
  Bytes f = kPrefix;
  f.push_back(code);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

std::string Describe(const std::vector<LoggedFrame>& items) {
  std::string out;
  for (const LoggedFrame& f : items) out += f.Describe() + "\n";
  return out;
}

TEST(SimFrameParserTest, CutsTheStream) {
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    std::string expected;
    size_t pending;
    std::optional<uint8_t> refused = std::nullopt;
  };
  Bytes custom = BytesOf("qzpalive");
  custom.insert(custom.end(), {'a', 'b', 'c'});
  Bytes two = Frame(0x10, {1, 2});
  Bytes split_a(two.begin(), two.begin() + 5), split_b(two.begin() + 5, two.end());
  // Pending counts held bytes. A 0x10 frame with one of its two bytes holds 8 + 1 + 1 = 10.
  // "abqzp" gives ab as stray and holds qzp, which may start the prefix. A refused 0x3F frame
  // holds its 10 bytes, and the 0x20 frame after it is never cut.
  const Case kCases[] = {
      {"one frame", {two}, "in  #0 frame 0x10 0102\n", 0},
      {"split inside the prefix", {split_a, split_b}, "in  #0 frame 0x10 0102\n", 0},
      {"stray bytes first",
       {BytesOf("xyz"), Frame(0x20, {})},
       "in  #0 stray 0x00 78797a\nin  #0 frame 0x20 \n",
       0},
      {"custom frame", {custom}, "in  #0 custom 0x00 616263\n", 0},
      {"incomplete payload waits", {Frame(0x10, {1})}, "", 10},
      {"partial prefix at the end is held", {BytesOf("abqzp")}, "in  #0 stray 0x00 6162\n", 3},
      {"size told by the head", {Frame(0x30, {}), {2, 7}, {8}}, "in  #0 frame 0x30 020708\n", 0},
      {"refused frame stops the cut",
       {Frame(0x10, {1, 2}), Frame(0x3F, {5}), Frame(0x20, {})},
       "in  #0 frame 0x10 0102\n",
       10,
       0x3F},
  };
  for (const Case& c : kCases) {
    SimFrameParser parser = MakeParser();
    std::vector<LoggedFrame> all;
    for (const Bytes& chunk : c.chunks) {
      // Feed returns only what this chunk completes, so items are gathered across chunks.
      auto items = parser.Feed(chunk.data(), chunk.size());
      all.insert(all.end(), items.begin(), items.end());
    }
    EXPECT_EQ(c.expected, Describe(all)) << c.name;
    EXPECT_EQ(c.pending, parser.Pending()) << c.name;
    EXPECT_EQ(c.refused, parser.Refused()) << c.name;
  }
}

TEST(SimTypesTest, ParsesNumbersHexAndEscapes) {
  uint64_t v = 0;
  // ParseNumber takes hex with 0x and fails above the maximum, on -1, and past 64 bits.
  EXPECT_TRUE(ParseNumber("0x1F", 0, 255, &v));
  EXPECT_EQ(31u, v);
  EXPECT_FALSE(ParseNumber("256", 0, 255, &v));
  EXPECT_FALSE(ParseNumber("-1", 0, 255, &v));
  EXPECT_FALSE(ParseNumber("99999999999999999999999", 0, UINT64_MAX, &v));
  Bytes b;
  EXPECT_TRUE(BytesFromEscaped("qzpcmd\\0\\0", &b));
  EXPECT_EQ(kPrefix, b);
  EXPECT_TRUE(BytesFromEscaped("\\x7f\\\\", &b));
  EXPECT_EQ((Bytes{0x7f, '\\'}), b);
  // \x needs two hex digits, an unknown escape fails, and hex text needs an even number of digits.
  EXPECT_FALSE(BytesFromEscaped("\\x7", &b));
  EXPECT_FALSE(BytesFromEscaped("\\q", &b));
  EXPECT_FALSE(BytesFromHex("abc", &b));
}

}  // namespace
}  // namespace beamora::sim
