// The end of a session nobody chose: each termination signal reaches the main window's notice
// once (also when it came before the window gave one), a signal the starter ignores stays
// ignored, and an end that does not finish in its bound ends the process at once.
#include "SessionEnd.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace {

using beamora::sender::SessionEnd;
using namespace std::chrono_literals;

TEST(SessionEndTest, EachSignalReachesTheNoticeOnce) {
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    int notices = 0;
    int caught = 0;
    {
      SessionEnd end(60s);
      // raise() runs the handler before it returns, so the signal is in the pipe from here on.
      ASSERT_EQ(raise(signal), 0);
      // Caught before the window gave its notice: handed over once the notice comes.
      std::promise<void> noticed;
      end.SetNotice([&] {
        if (++notices == 1) noticed.set_value();
      });
      ASSERT_EQ(noticed.get_future().wait_for(10s), std::future_status::ready);
      // A second signal finds the exit running. The object's end reads the pipe to its end.
      ASSERT_EQ(raise(SIGTERM), 0);
      caught = end.caught();
    }
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(caught, signal);
  }
}

// A signal the starter ignores (nohup) stays ignored; the others are caught while the object
// lives, and what was there before comes back after it.
TEST(SessionEndTest, IgnoredSignalsStayIgnoredAndTheHandlersBeforeComeBack) {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction hup_before = {}, term_before = {};
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &hup_before), 0);
  sigaction(SIGTERM, nullptr, &term_before);
  ASSERT_NE(term_before.sa_handler, SIG_IGN);
  {
    SessionEnd end(60s);
    struct sigaction hup = {}, term = {};
    sigaction(SIGHUP, nullptr, &hup);
    sigaction(SIGTERM, nullptr, &term);
    EXPECT_EQ(hup.sa_handler, SIG_IGN);
    EXPECT_NE(term.sa_handler, term_before.sa_handler);
  }
  struct sigaction hup_after = {}, term_after = {};
  sigaction(SIGHUP, &hup_before, &hup_after);
  sigaction(SIGTERM, nullptr, &term_after);
  EXPECT_EQ(hup_after.sa_handler, SIG_IGN);
  EXPECT_EQ(term_after.sa_handler, term_before.sa_handler);
}

// The exit hangs (nothing here ends the process): the bound ends it, with the signal's code.
TEST(SessionEndDeathTest, AnEndThatHangsEndsAtItsBound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        SessionEnd end(200ms);
        end.SetNotice([] {});
        raise(SIGTERM);
        for (;;) pause();
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "the exit did not finish within 200 ms");
  // An end without a signal (the display went away) is bounded too.
  EXPECT_EXIT(
      {
        SessionEnd end(200ms);
        end.Begin();
        for (;;) pause();
      },
      ::testing::ExitedWithCode(1), "the exit did not finish within 200 ms");
}

}  // namespace
