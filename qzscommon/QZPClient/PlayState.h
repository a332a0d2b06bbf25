#pragma once
// What the command channel is playing on the receiver, as the requests and the receiver's events
// keep it: 0 idle, 1 screen image playing, 2 screen image paused, 3 media playing, 4 media
// paused. Requests and events change it under the command client's request lock; anyone may read
// it.
//
// Rules: a request sets the state it asks for before it asks and puts the old one back unless
// the answer commits it (Tentative). The receiver's start event makes it 1; its stop event ends
// only a screen image (1 or 2), its pause event pauses only a playing one (1); the end of a
// medium ends only media (3 or 4); a close makes it 0.

#include <atomic>

class PlayState {
 public:
  static constexpr int kIdle = 0;
  static constexpr int kImagePlaying = 1;
  static constexpr int kImagePaused = 2;
  static constexpr int kMediaPlaying = 3;
  static constexpr int kMediaPaused = 4;

  int Get() const { return state_; }
  void Set(int state) { state_ = state; }
  bool Is(int state) const { return state_ == state; }
  bool ImageActive() const;
  bool MediaActive() const;

  void ImageStarted() { state_ = kImagePlaying; }
  void ImageStopped();
  void ImagePaused();
  void MediaEnded();

  // The state a request asked for, until the answer commits it (or the old one comes back when
  // the holder goes without a commit, also on an exception).
  class Tentative {
   public:
    Tentative(PlayState& state, int next) : state_(state), old_(state.state_.exchange(next)) {}
    ~Tentative() {
      if (!commit_) state_.state_ = old_;
    }
    Tentative(const Tentative&) = delete;
    Tentative& operator=(const Tentative&) = delete;
    void Commit() { commit_ = true; }
    int old() const { return old_; }

   private:
    PlayState& state_;
    int old_;
    bool commit_ = false;
  };

 private:
  std::atomic<int> state_{kIdle};
};
