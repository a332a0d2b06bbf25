// Header and block bytes, the rectangle adjustments, and the refusal of malformed records.
#include "ImageRecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

std::vector<uint8_t> RecordBytes(const ImageHeader& h, const ImageBlock& b) {
  std::vector<uint8_t> out;
  ImageRecord::Write(h, b, out);
  return out;
}

ImageHeader::Source Rect(int x0, int y0, int x1, int y1, ImageCoding coding = ImageCoding::kRaw) {
  ImageHeader::Source s;
  s.x0 = x0;
  s.y0 = y0;
  s.x1 = x1;
  s.y1 = y1;
  s.picture_height = 720;
  s.coding = coding;
  s.bits_per_pixel = 32;
  return s;
}

TEST(ImageHeader, BytesOfAKnownHeader) {
  ImageHeader::Source s = Rect(1, 2, 10, 11);
  s.offset_x = 100;
  s.offset_y = 200;
  s.time_stamp = 0x01020304;
  s.bits_per_pixel = 16;
  const ImageHeader h = ImageHeader::Build(s);
  uint8_t bytes[ImageHeader::kSize];
  h.Write(bytes);
  // left 101, top 202, right 110, bottom 211, raw 10 x 10 x 2 = 200; sum 824.
  const uint8_t expected[ImageHeader::kSize] = {
      'K', 'O', 'R', 'V', 'A', 'I', 'B', 16, 2,   0, 1, 2, 3,  4, 0, 101, 0,
      202, 0,   110, 0,   211, 0,   0,   0,  200, 0, 0, 3, 56, 0, 0, 0,   200};
  EXPECT_EQ(0, std::memcmp(bytes, expected, sizeof bytes));
}

TEST(ImageHeader, CheckSumRules) {
  ImageHeader h = ImageHeader::Build(Rect(0, 0, 99, 49));
  EXPECT_EQ(h.check_sum, 99u + 49u + h.raw_size);
  ImageHeader::Source s = Rect(0, 0, 99, 49);
  s.offset_x = 7;
  s.offset_y = 3;
  h = ImageHeader::Build(s);
  // Each offset counts twice: once in each coordinate that carries it.
  EXPECT_EQ(h.check_sum, 99u + 49u + h.raw_size + 2 * 7 + 2 * 3);
}

TEST(ImageHeader, JpegSixteenRowRule) {
  struct Case {
    int y0, y1, top, bottom;
  } cases[] = {
      {0, 9, 0, 15},         // 10 rows become 16
      {712, 721, 712, 719},  // but never past the picture's last row (720 rows)
      {712, 719, 712, 719},  // 8 rows at the bottom stay 8
      {16, 47, 16, 47},      // a multiple of 16 stays
      {5, 21, 5, 36},        // 17 rows become 32
  };
  for (const Case& c : cases) {
    const ImageHeader h = ImageHeader::Build(Rect(0, c.y0, 31, c.y1, ImageCoding::kJpeg));
    EXPECT_EQ(h.top, c.top) << c.y0;
    EXPECT_EQ(h.bottom, c.bottom) << c.y0;
    EXPECT_EQ(h.raw_size, uint32_t(32 * (c.bottom - c.top + 1) * 4)) << c.y0;
  }
  // Other codings keep their rows.
  const ImageHeader raw = ImageHeader::Build(Rect(0, 0, 31, 9));
  EXPECT_EQ(raw.bottom, 9);
}

TEST(ImageHeader, BottomUpMirrorsRowsOnly) {
  ImageHeader::Source s = Rect(10, 0, 19, 9);
  s.bottom_up = true;
  s.offset_x = 4;
  s.offset_y = 100;
  const ImageHeader h = ImageHeader::Build(s);
  EXPECT_EQ(h.left, 14);
  EXPECT_EQ(h.right, 23);
  EXPECT_EQ(h.top, 100 + 710);
  EXPECT_EQ(h.bottom, 100 + 719);
  // JPEG widens first, then mirrors the widened rows.
  s.coding = ImageCoding::kJpeg;
  const ImageHeader j = ImageHeader::Build(s);
  EXPECT_EQ(j.top, 100 + 704);
  EXPECT_EQ(j.bottom, 100 + 719);
}

TEST(ImageRecord, RoundTripPerCoding) {
  const std::vector<uint8_t> payload = {1, 2, 3, 4, 5, 0, 0xFF};
  for (ImageCoding coding : {ImageCoding::kRaw, ImageCoding::kJpeg, ImageCoding::kH264}) {
    ImageHeader::Source s = Rect(16, 32, 47, 63, coding);
    s.time_stamp = 123456;
    s.offset_x = 960;
    const ImageHeader h = ImageHeader::Build(s);
    ImageBlock b;
    b.payload = payload;
    b.serial = 77;
    b.position = 3;
    b.fragment_number = 2;
    b.fragment_total = 5;
    const std::vector<uint8_t> bytes = RecordBytes(h, b);
    ASSERT_EQ(bytes.size(), 34u + 54u + payload.size());
    EXPECT_EQ(0, std::memcmp(bytes.data() + bytes.size() - 6, "IBTAIL", 6));

    ImageHeader h2;
    ImageBlock b2;
    const IbParseResult r = ImageRecord::Parse(bytes, &h2, &b2);
    ASSERT_TRUE(r.ok()) << r.reason;
    EXPECT_EQ(r.size, bytes.size());
    EXPECT_EQ(h2.format, uint8_t(coding));
    EXPECT_EQ(h2.time_stamp, 123456u);
    EXPECT_EQ(h2.left, 976);
    EXPECT_EQ(h2.right, 1007);
    EXPECT_EQ(h2.raw_size, h.raw_size);
    EXPECT_EQ(std::vector<uint8_t>(b2.payload.begin(), b2.payload.end()), payload);
    EXPECT_EQ(b2.serial, 77u);
    EXPECT_EQ(b2.position, 3);
    EXPECT_EQ(b2.fragment_number, 2);
    EXPECT_EQ(b2.fragment_total, 5);
  }
}

TEST(ImageRecord, EmptyPayloadIs88Bytes) {
  const ImageHeader h = ImageHeader::Build(Rect(0, 0, 0, 0));
  ImageBlock b;
  b.serial = 1;
  const std::vector<uint8_t> bytes = RecordBytes(h, b);
  ASSERT_EQ(bytes.size(), 88u);
  EXPECT_EQ(0, std::memcmp(bytes.data() + 34 + 4, "VSMK", 4));
  EXPECT_EQ(0, std::memcmp(bytes.data() + 34 + 8, "\x01\x32\x41\x9A", 4));
  EXPECT_EQ(0, std::memcmp(bytes.data() + 82, "IBTAIL", 6));
  ImageHeader h2;
  ImageBlock b2;
  EXPECT_TRUE(ImageRecord::Parse(bytes, &h2, &b2).ok());
  EXPECT_TRUE(b2.payload.empty());
}

// Every prefix of a valid record asks for more and never reads past what it was given: each
// prefix is copied into a buffer of exactly its size, so ASan sees any over-read.
TEST(ImageRecord, TruncatedRecordsWaitWithoutOverRead) {
  const std::vector<uint8_t> payload(40, 0xAB);
  ImageBlock b;
  b.payload = payload;
  b.serial = 9;
  const std::vector<uint8_t> bytes = RecordBytes(ImageHeader::Build(Rect(0, 0, 9, 0)), b);
  for (size_t n = 0; n < bytes.size(); ++n) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[n == 0 ? 1 : n]);
    std::memcpy(exact.get(), bytes.data(), n);
    ImageHeader h;
    ImageBlock out;
    const IbParseResult r = ImageRecord::Parse(std::span<const uint8_t>(exact.get(), n), &h, &out);
    ASSERT_EQ(r.status, IbParseResult::kNeedMore) << n;
    ASSERT_GT(r.size, n);
    ASSERT_LE(r.size, bytes.size());
  }
}

TEST(ImageRecord, MalformedRecordsAreRefused) {
  const std::vector<uint8_t> payload(16, 0x11);
  ImageBlock b;
  b.payload = payload;
  b.serial = 5;
  b.fragment_number = 1;
  b.fragment_total = 2;
  const std::vector<uint8_t> good = RecordBytes(ImageHeader::Build(Rect(0, 0, 3, 0)), b);
  struct Case {
    const char* what;
    size_t at;
    std::vector<uint8_t> bytes;  // written at `at`
  } cases[] = {
      {"wrong magic", 0, {'K', 'O', 'R', 'V', 'A', 'I', 'X'}},
      {"unknown coding", 8, {3}},
      {"reserved byte", 9, {1}},
      {"depth for raw", 7, {12}},
      {"inverted rectangle", 18, {0xFF, 0xFF}},
      {"raw size", 22, {0, 0, 0, 17}},
      {"repeated raw size", 30, {0, 0, 0, 17}},
      {"check sum", 26, {0, 0, 0, 0}},
      {"block mark", 34 + 4, {'V', 'S', 'M', 'X'}},
      {"block version", 34 + 8, {0, 0, 0, 0}},
      {"payload length over the cap", 34, {0x7F, 0xFF, 0xFF, 0xFF}},
      {"wrong tail", good.size() - 6, {'I', 'B', 'T', 'A', 'I', 'X'}},
      {"reserved tail bytes", good.size() - 7, {1}},
      {"fragment zero", 34 + 12 + 16 + 5, {0, 0}},
      {"fragment above total", 34 + 12 + 16 + 5, {0, 3}},
      {"total zero", 34 + 12 + 16 + 7, {0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + c.at);
    ImageHeader h;
    ImageBlock out;
    const IbParseResult r = ImageRecord::Parse(bytes, &h, &out);
    EXPECT_EQ(r.status, IbParseResult::kMalformed) << c.what;
    EXPECT_STRNE(r.reason, "") << c.what;
  }
  // A wrong length that is short of the cap: the tail is then looked for in the wrong place.
  std::vector<uint8_t> shorter = good;
  shorter[34 + 3] = 15;
  ImageHeader h;
  ImageBlock out;
  EXPECT_EQ(ImageRecord::Parse(shorter, &h, &out).status, IbParseResult::kMalformed);
  // A wrong magic is refused as soon as its first byte is seen, without waiting for more.
  const uint8_t one = 'X';
  EXPECT_EQ(ImageRecord::Parse(std::span<const uint8_t>(&one, 1), &h, &out).status,
            IbParseResult::kMalformed);
}

}  // namespace
