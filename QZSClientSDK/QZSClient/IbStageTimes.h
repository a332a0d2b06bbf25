#pragma once
// Where a whole picture's time goes on its way from the screen to the socket, for finding what
// holds pictures back at full rate. Off unless the environment variable BEAMORA_STAGE_TIMES names
// a file when a presentation starts; then every stage's durations are kept (the first
// kMaxSamples of each) and the presentation's end appends to that file one line per stage: its
// name, the count, the median, the 99th percentile and the mean in microseconds.
//
// Stages of one picture: grab (the capture's return until its picture reached the client), copy
// (into the frame buffer in the form the coder takes, until queued), wait (queued until the encode
// thread took it), code (taken until its record was ready), send (ready until the socket took it
// and the receiver's window let the next go), age (from the end of its grab to the end of its
// send). Grab and copy are those of whole pictures (H.264's, JPEG's of the whole screen); the
// others are noted for every block of every coding.
//
// Threads: each stage is noted by one thread at a time (the capture thread, the encode thread,
// the send thread for a record the encode thread handed over; these hand over under a lock);
// Begin and Write while none of them runs.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class IbStageTimes {
 public:
  enum Stage { kGrab, kCopy, kWait, kCode, kSend, kAge, kStages };
  // Samples kept per stage and presentation: at 250 pictures a second, more than a minute.
  static constexpr size_t kMaxSamples = 16384;

  // Microseconds on the steady clock (the queue's pacing clock too).
  static uint64_t NowUs();

  // A presentation starts: on when BEAMORA_STAGE_TIMES is set, all samples dropped.
  void Begin();
  bool on() const { return on_; }
  // A stage that ran from..to (ignored when off, from unknown (0), or to before from).
  void Note(Stage stage, uint64_t from, uint64_t to);
  // Appends the summary, headed by label, to the file (made 0600 when missing); nothing when off
  // or nothing was noted. 0, or the Win32 number of the failed open or write.
  int Write(const std::string& label);

  // The summary line of samples (copied: they are sorted), as Write puts it.
  static std::string Line(const char* name, std::vector<uint64_t> samples);

 private:
  bool on_ = false;
  std::string path_;
  std::array<std::vector<uint64_t>, kStages> samples_;
};
