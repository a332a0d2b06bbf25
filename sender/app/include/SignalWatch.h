#pragma once
// The low-signal warning of a presentation, fed one quality reading a second. Policy: warn once
// on the tenth low reading in a row, so a short dip stays quiet; clear the warning on the first
// good reading. 70 is the lowest quality that counts as good. GUI thread.

class SignalWatch {
 public:
  static constexpr int kGoodQuality = 70;
  static constexpr int kLowRun = 10;

  enum class Action { kNone, kShowLowSignal, kCloseWarning };

  // Counts one reading and says what the window does with it.
  Action Feed(int quality);
  void Reset() { low_ = good_ = 0; }
  int low() const { return low_; }
  int good() const { return good_; }

 private:
  int low_ = 0;
  int good_ = 0;
};
