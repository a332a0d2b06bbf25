/*
 * Tests how PlayState moves between states. Receiver events change only the states they concern. A
 * Tentative guard sets a new state at once and puts back the earlier one when its scope ends
 * without Commit, which includes leaving through an exception.
 */
#include "PlayState.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(PlayStateTest, ReceiverEventsChangeOnlyTheStatesTheyConcern) {
  using S = PlayState;
  // Each case sets a starting state, calls one event through a member pointer and checks the
  // resulting state. For example, ImageStopped leaves kMediaPlaying unchanged.
  struct Case {
    int before;
    void (PlayState::*event)();
    int after;
  };
  const Case cases[] = {
      {S::kIdle, &S::ImageStarted, S::kImagePlaying},
      {S::kMediaPlaying, &S::ImageStarted, S::kImagePlaying},
      {S::kImagePlaying, &S::ImageStopped, S::kIdle},
      {S::kImagePaused, &S::ImageStopped, S::kIdle},
      {S::kMediaPlaying, &S::ImageStopped, S::kMediaPlaying},
      {S::kImagePlaying, &S::ImagePaused, S::kImagePaused},
      {S::kImagePaused, &S::ImagePaused, S::kImagePaused},
      {S::kMediaPlaying, &S::ImagePaused, S::kMediaPlaying},
      {S::kMediaPlaying, &S::MediaEnded, S::kIdle},
      {S::kMediaPaused, &S::MediaEnded, S::kIdle},
      {S::kImagePlaying, &S::MediaEnded, S::kImagePlaying},
  };
  for (const Case& c : cases) {
    PlayState state;
    state.Set(c.before);
    (state.*c.event)();
    EXPECT_EQ(state.Get(), c.after) << c.before;
  }
}

TEST(PlayStateTest, TentativeStateComesBackUnlessCommitted) {
  PlayState state;
  state.Set(PlayState::kImagePlaying);
  {
    // old() reports the state seen at construction, which is the one restored.
    PlayState::Tentative t(state, PlayState::kMediaPlaying);
    EXPECT_EQ(state.Get(), PlayState::kMediaPlaying);
    EXPECT_EQ(t.old(), PlayState::kImagePlaying);
  }
  EXPECT_EQ(state.Get(), PlayState::kImagePlaying);
  {
    PlayState::Tentative t(state, PlayState::kMediaPlaying);
    t.Commit();
  }
  EXPECT_EQ(state.Get(), PlayState::kMediaPlaying);
  // The throw unwinds the uncommitted guard, so kIdle is undone and kMediaPlaying stays.
  try {
    PlayState::Tentative t(state, PlayState::kIdle);
    throw std::runtime_error("request failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(state.Get(), PlayState::kMediaPlaying);
}

}  // namespace
