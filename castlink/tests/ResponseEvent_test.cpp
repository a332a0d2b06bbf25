#include "ResponseEvent.h"

#include <gtest/gtest.h>

#include <thread>

namespace castlink {
namespace {

using namespace std::chrono_literals;

TEST(ResponseEventTest, ResultCodeTable) {
  const std::pair<int, int> cases[] = {
      {0, 0},    {-1, kCastlinkAnswerNoResponse}, {500, kCastlinkAnswerFault}, {-2, -2}, {-5, -5},
      {401, 401}};
  for (const auto& [result, code] : cases) {
    ResponseEvent event;
    const uint64_t seq = event.Begin();
    ASSERT_NE(seq, 0u);
    std::thread chain([&] { EXPECT_TRUE(event.Signal(seq, result)); });
    EXPECT_EQ(event.WaitForResponse(seq, 5000ms), code) << result;
    chain.join();
    EXPECT_FALSE(event.waiting());
  }
}

TEST(ResponseEventTest, SecondActionWhileOneWaitsIsRefused) {
  ResponseEvent event;
  const uint64_t seq = event.Begin();
  // What a window procedure would do while the first action pumps messages.
  int inner = 0;
  auto pump = [&] {
    if (inner == 0) inner = event.Begin() == 0 ? kCastlinkBusy : 1;
  };
  std::thread chain([&] { event.Signal(seq, 0); });
  EXPECT_EQ(event.WaitForResponse(seq, 5000ms, pump), 0);
  chain.join();
  EXPECT_EQ(inner, kCastlinkBusy);
  EXPECT_NE(event.Begin(), 0u);  // the next action, after the first returned
}

// An answer that comes after its action gave up never becomes the next action's result.
TEST(ResponseEventTest, LateAnswerIsDropped) {
  ResponseEvent event;
  const uint64_t first = event.Begin();
  int rounds = 0;
  EXPECT_EQ(event.WaitForResponse(first, 1ms, [&] { ++rounds; }), kCastlinkTimedOut);
  EXPECT_EQ(rounds, ResponseEvent::kRounds);
  EXPECT_FALSE(event.waiting());
  EXPECT_FALSE(event.Signal(first, 500));  // late: nobody waits
  const uint64_t second = event.Begin();
  EXPECT_FALSE(event.Signal(first, 500));  // late, while the next one waits
  std::thread chain([&] { event.Signal(second, 0); });
  EXPECT_EQ(event.WaitForResponse(second, 5000ms), 0);
  chain.join();
}

}  // namespace
}  // namespace castlink
