/*
 * Tests PageBuffer, a buffer whose memory takes up pages only once they are written, by using
 * mincore to count resident pages. The tests check that untouched bytes read as zero. They also
 * check that reset, destruction and move assignment unmap the old range, and that a move hands the
 * buffer over and leaves the source false.
 */
#include "beamora/base/PageBuffer.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace beamora::base {
namespace {

// Pages of [p, p + bytes) in memory; -1 when the range is not mapped.
long ResidentPages(const uint8_t* p, size_t bytes) {
  // The vector holds one mincore byte per page, rounded up; for 64 MiB with 4 KiB pages that is
  // 16384 entries.
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((bytes + page - 1) / page);
  // Only an unmapped range fails with ENOMEM, giving -1; any other failure gives -2, so it can
  // never match an expected count or -1.
  if (mincore(const_cast<uint8_t*>(p), bytes, in.data()) != 0) return errno == ENOMEM ? -1 : -2;
  long n = 0;
  // Only the low bit of each mincore byte says the page is resident.
  for (unsigned char c : in) n += c & 1;
  return n;
}

// 64 MiB, so a buffer whose pages were all backed would show far more than the two pages written.
constexpr size_t kBytes = 64u << 20;

TEST(PageBuffer, OnlyWrittenPagesAreResidentAndTheRestReadsZero) {
  PageBuffer b(kBytes);
  ASSERT_TRUE(b);
  EXPECT_EQ(b.size(), kBytes);
  EXPECT_EQ(ResidentPages(b.data(), kBytes), 0);
  b.data()[kBytes / 2] = 7;
  b.data()[kBytes - 1] = 9;
  // The two writes fall on two different pages, the middle one and the last one; the count is
  // taken before the reads below so they cannot change it.
  EXPECT_EQ(ResidentPages(b.data(), kBytes), 2);
  EXPECT_EQ(b.data()[0], 0);
  EXPECT_EQ(b.data()[kBytes / 2 + 1], 0);
  EXPECT_EQ(b.data()[kBytes / 2], 7);
}

TEST(PageBuffer, ResetAndDestructionGiveThePagesBack) {
  const uint8_t* first;
  {
    PageBuffer b(kBytes);
    first = b.data();
    b.data()[0] = 1;
    b.reset();
    EXPECT_FALSE(b);
    EXPECT_EQ(b.size(), 0u);
    // After reset the range is unmapped, so mincore fails with ENOMEM and the helper returns -1.
    EXPECT_EQ(ResidentPages(first, kBytes), -1);
    b = PageBuffer(kBytes);
    first = b.data();
    b.data()[0] = 1;
  }
  EXPECT_EQ(ResidentPages(first, kBytes), -1);
}

TEST(PageBuffer, MovesHandTheBufferOver) {
  PageBuffer a(1 << 16);
  a.data()[5] = 3;
  PageBuffer b(std::move(a));
  EXPECT_FALSE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(b.data()[5], 3);
  PageBuffer c(1 << 16);
  const uint8_t* old = c.data();
  // Move assignment releases the mapping c held before taking b's.
  c = std::move(b);
  EXPECT_EQ(ResidentPages(old, 1 << 16), -1);  // the buffer it held went back
  EXPECT_EQ(c.data()[5], 3);
  EXPECT_FALSE(PageBuffer(0));
}

}  // namespace
}  // namespace beamora::base
