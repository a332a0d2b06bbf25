#pragma once
// The wait of one renderer action for its SOAP answer. The caller's thread begins an action and
// waits in rounds; the chain thread stores the answer's result and signals. Each action has a
// sequence number, so an answer that arrives after its action gave up is dropped instead of
// becoming the next action's result.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace castlink {

// Result codes of the controller's operations.
inline constexpr int kCastlinkAnswerNoResponse = -6528901;  // the answer carried -1
inline constexpr int kCastlinkTimedOut = -6528902;          // no answer within the rounds
inline constexpr int kCastlinkAnswerFault = -6528903;       // the answer carried 500
inline constexpr int kCastlinkNoRenderer = -6528904;
inline constexpr int kCastlinkNotSupported = -6528905;  // no Volume, no Mute
inline constexpr int kCastlinkBusy = -6528906;          // another action still waits

// An action's result as the controller returns it: -1 and 500 get their own codes.
int MapActionResult(int result);

class ResponseEvent {
 public:
  static constexpr int kRounds = 20;

  // Marks an action as waiting and returns its sequence number (above 0), or 0 when another
  // action still waits.
  uint64_t Begin();
  // The answer of action seq (any thread): stored and signalled only while seq is the action
  // that waits; effect (the answer's change to the caller's state) runs then, before the wake-up.
  // Returns whether it was taken.
  bool Signal(uint64_t seq, int result, const std::function<void()>& effect = {});
  // Waits for action seq's answer in up to kRounds rounds of round each; between rounds
  // pump runs (the caller's message dispatch). The mapped result, or kCastlinkTimedOut after the
  // last round, which also ends the action.
  int WaitForResponse(uint64_t seq, std::chrono::milliseconds round,
                      const std::function<void()>& pump = {});
  bool waiting() const;

 private:
  mutable std::mutex lock_;
  std::condition_variable signalled_;
  uint64_t next_seq_ = 1;
  uint64_t waiting_seq_ = 0;  // 0: idle
  bool answered_ = false;
  int result_ = 0;
};

}  // namespace castlink
