// The multi-touch events written for the receiver's contacts, read back from a pipe as a
// uinput device would receive them.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <tuple>
#include <vector>

#include "TouchSinks.h"

namespace {

using Event = std::tuple<uint16_t, uint16_t, int32_t>;  // type, code, value

class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe2(fds_, O_CLOEXEC), 0);
    ASSERT_EQ(fcntl(fds_[0], F_SETFL, O_NONBLOCK), 0);
    sink_ = std::make_unique<kvtouch::EventWriterSink>(fds_[1], false);
  }
  void TearDown() override {
    sink_.reset();
    close(fds_[0]);
  }
  // Every event written so far.
  std::vector<Event> Read() {
    std::vector<Event> out;
    input_event e;
    while (read(fds_[0], &e, sizeof e) == static_cast<ssize_t>(sizeof e)) {
      out.emplace_back(e.type, e.code, e.value);
    }
    return out;
  }
  int fds_[2] = {-1, -1};
  std::unique_ptr<kvtouch::EventWriterSink> sink_;
};

TEST_F(PipeTest, ContactsFollowProtocolB) {
  const struct {
    uint8_t id;
    uint16_t x, y;
    bool touching;
    std::vector<Event> events;
  } steps[] = {
      // First finger down: its slot, a new tracking id, position, BTN_TOUCH and the
      // single-touch axes.
      {0,
       100,
       200,
       true,
       {{EV_ABS, ABS_MT_SLOT, 0},
        {EV_ABS, ABS_MT_TRACKING_ID, 1},
        {EV_ABS, ABS_MT_POSITION_X, 100},
        {EV_ABS, ABS_MT_POSITION_Y, 200},
        {EV_KEY, BTN_TOUCH, 1},
        {EV_ABS, ABS_X, 100},
        {EV_ABS, ABS_Y, 200},
        {EV_SYN, SYN_REPORT, 0}}},
      // A second finger: no BTN_TOUCH, no single-touch axes.
      {3,
       5000,
       6000,
       true,
       {{EV_ABS, ABS_MT_SLOT, 3},
        {EV_ABS, ABS_MT_TRACKING_ID, 2},
        {EV_ABS, ABS_MT_POSITION_X, 5000},
        {EV_ABS, ABS_MT_POSITION_Y, 6000},
        {EV_SYN, SYN_REPORT, 0}}},
      // It moves along x only.
      {3, 5100, 6000, true, {{EV_ABS, ABS_MT_POSITION_X, 5100}, {EV_SYN, SYN_REPORT, 0}}},
      // The first finger lifts: the second one stays down.
      {0,
       100,
       200,
       false,
       {{EV_ABS, ABS_MT_SLOT, 0}, {EV_ABS, ABS_MT_TRACKING_ID, -1}, {EV_SYN, SYN_REPORT, 0}}},
      // Lifting it again is nothing.
      {0, 100, 200, false, {}},
      // The second finger is primary now.
      {3,
       5200,
       6100,
       true,
       {{EV_ABS, ABS_MT_SLOT, 3},
        {EV_ABS, ABS_MT_POSITION_X, 5200},
        {EV_ABS, ABS_MT_POSITION_Y, 6100},
        {EV_ABS, ABS_X, 5200},
        {EV_ABS, ABS_Y, 6100},
        {EV_SYN, SYN_REPORT, 0}}},
      {3,
       5200,
       6100,
       false,
       {{EV_ABS, ABS_MT_TRACKING_ID, -1}, {EV_KEY, BTN_TOUCH, 0}, {EV_SYN, SYN_REPORT, 0}}},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    SCOPED_TRACE(i);
    bool bad = true;
    EXPECT_TRUE(sink_->Report(steps[i].id, steps[i].x, steps[i].y, steps[i].touching, &bad));
    EXPECT_FALSE(bad);
    EXPECT_EQ(Read(), steps[i].events);
  }
}

TEST_F(PipeTest, BadContactWritesNothingAndStoppingLiftsWhatTouches) {
  bool bad = false;
  EXPECT_FALSE(sink_->Report(10, 1, 1, true, &bad));
  EXPECT_TRUE(bad);
  EXPECT_TRUE(Read().empty());
  ASSERT_TRUE(sink_->Report(2, 1, 1, true, &bad));
  Read();
  sink_.reset();  // closes the writing end after lifting
  EXPECT_EQ(Read(), (std::vector<Event>{{EV_ABS, ABS_MT_TRACKING_ID, -1},
                                        {EV_KEY, BTN_TOUCH, 0},
                                        {EV_SYN, SYN_REPORT, 0}}));
}

}  // namespace
