// The X event loop a thread runs on a connection of its own: it wakes on events another client
// sends (also on those Xlib had already read into its queue, which poll cannot see) and ends
// when its wake-up descriptor is written.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "TestEnv.h"
#include "beamora/base/File.h"

// Xlib last: its macros (Status, None, Bool) would rename what the headers above declare.
#include <X11/Xlib.h>

#include "beamora/ui/XEventWait.h"

namespace beamora::ui {
namespace {

using namespace std::chrono_literals;

// A generous bound for events that should arrive at once; the waits end at the marker.
constexpr auto kArrival = 10s;

// A connection with a window of its own, whose client messages the loop under test collects.
class LoopConnection {
 public:
  LoopConnection() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, InputOnly,
                            CopyFromParent, 0, nullptr);
    XSync(display_, False);
  }
  ~LoopConnection() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }
  Window window() const { return window_; }

  void Note(const XEvent& event) {
    if (event.type != ClientMessage) return;
    std::lock_guard<std::mutex> lock(mutex_);
    seen_.push_back(event.xclient.data.l[0]);
    changed_.notify_all();
  }
  // Waits until marker was seen; the markers seen up to then.
  std::vector<long> WaitFor(long marker) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kArrival, [&] {
      for (long m : seen_) {
        if (m == marker) return true;
      }
      return false;
    });
    return seen_;
  }

 private:
  Display* display_;
  Window window_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<long> seen_;
};

// Another client sending client messages to a window.
void Send(Display* from, Window to, long marker) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = to;
  event.xclient.message_type = XInternAtom(from, "BEAMORA_TEST_MARKER", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = marker;
  // An empty mask delivers the event to the window's creator.
  XSendEvent(from, to, False, NoEventMask, &event);
  XFlush(from);
}

class XEventLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_DISPLAY();
    loop_ = std::make_unique<LoopConnection>();
    sender_ = XOpenDisplay(nullptr);
    if (!loop_->ok() || sender_ == nullptr) GTEST_SKIP() << "cannot open the display";
    ASSERT_TRUE(beamora::base::CreatePipe(&wake_read_, &wake_write_));
  }
  void TearDown() override {
    if (thread_.joinable()) {
      Wake();
      thread_.join();
    }
    if (sender_ != nullptr) XCloseDisplay(sender_);
  }
  void StartLoop() {
    thread_ = std::thread([this] {
      ended_ = RunXEventLoop(loop_->display(), wake_read_.get(),
                             [this](const XEvent& event) { loop_->Note(event); });
    });
  }
  void Wake() { ASSERT_TRUE(beamora::base::WriteAll(wake_write_.get(), "x")); }

  std::unique_ptr<LoopConnection> loop_;
  Display* sender_ = nullptr;
  beamora::base::UniqueFd wake_read_;
  beamora::base::UniqueFd wake_write_;
  std::thread thread_;
  XWait ended_ = XWait::kTimedOut;
};

TEST_F(XEventLoopTest, WakesOnEachEventAndEndsWhenWoken) {
  StartLoop();
  // One at a time: each must wake the sleeping loop, not wait for the next.
  for (long marker = 1; marker <= 3; ++marker) {
    Send(sender_, loop_->window(), marker);
    std::vector<long> seen = loop_->WaitFor(marker);
    ASSERT_EQ(seen.size(), size_t(marker)) << "the loop did not wake for event " << marker;
    EXPECT_EQ(seen.back(), marker);
  }
  Wake();
  thread_.join();
  EXPECT_EQ(ended_, XWait::kWoken);
}

TEST_F(XEventLoopTest, TakesEventsXlibHadAlreadyQueued) {
  Send(sender_, loop_->window(), 7);
  // The round trip reads the event into Xlib's queue: the socket is empty before the loop starts.
  XSync(sender_, False);
  XSync(loop_->display(), False);
  ASSERT_EQ(XPending(loop_->display()), 1);
  StartLoop();
  EXPECT_EQ(loop_->WaitFor(7), std::vector<long>{7});
}

TEST_F(XEventLoopTest, TakeXEventsHandsOverWhatIsQueuedAndNeverBlocks) {
  int count = 0;
  EXPECT_EQ(TakeXEvents(loop_->display(), [&](const XEvent&) { ++count; }), 0);
  for (long marker = 1; marker <= 3; ++marker) Send(sender_, loop_->window(), marker);
  XSync(sender_, False);
  XSync(loop_->display(), False);
  std::vector<long> order;
  EXPECT_EQ(TakeXEvents(loop_->display(),
                        [&](const XEvent& event) { order.push_back(event.xclient.data.l[0]); }),
            3);
  EXPECT_EQ(order, (std::vector<long>{1, 2, 3}));
}

}  // namespace
}  // namespace beamora::ui
