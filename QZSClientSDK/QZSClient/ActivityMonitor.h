#pragma once
// Switches the receiver's pre-buffering off while the user works on the PC and back on once the
// user has been idle for a while. One process-wide monitor thread looks at the cursor, the keys
// and touch input every 100 ms and adjusts each registered client's receiver pre-buffer time and
// its image channel's pre-buffer level (its flow-control window).
//
// Threads: Register and Unregister from any thread (the client's API calls); the monitor thread
// calls the command channel of each registered client; NoteActivity from any thread (the touch
// detector's window). A client must be unregistered before it is destroyed (~QZSClient does it).

#include <cstdint>
#include <functional>
#include <memory>

#include "UserInputProbe.h"

class QZSClient;

// What one monitor pass drives of one client: its command channel's capability tests and
// pre-buffer time, and its image channel's pre-buffer level.
class PreBufChannels {
 public:
  virtual ~PreBufChannels() = default;
  virtual bool SupportsActivityPreBuffer() const = 0;
  virtual bool SupportsActivityReset() const = 0;
  // The command channel's pre-buffer level (from the last pre-buffer time it sent).
  virtual uint16_t GetPreBufLevel() const = 0;
  // CmdClient::SetPreBufTime(time, force false, flag false); sends only a changed time.
  virtual void SetPreBufTime(uint16_t time) = 0;
  virtual void SetImagePreBufLevel(int level) = 0;
};

class ActivityMonitor {
 public:
  // The pass period: how often input is looked at.
  static constexpr uint32_t kPassMs = 100;
  // Idle longer than this turns pre-buffering back on (a pause in typing or reading is shorter).
  static constexpr uint32_t kIdleMs = 5000;
  // On older receivers the level grows one step per this much idle time, at most kMaxIdleSteps.
  static constexpr uint32_t kIdleStepMs = 2000;
  static constexpr uint32_t kMaxIdleSteps = 2;
  // The image level while the user acts on a receiver that can reset its pre-buffer.
  static constexpr int kActiveLevel = 2;

  static constexpr int kErrNoTable = -3;
  static constexpr int kErrNoThread = -30;

  // Adds client with the pre-buffer time that turns pre-buffering on (a client already in the
  // table keeps its first time), restarts idle time from "long idle" and starts the monitor
  // thread when none runs. 0, -3 or -30. client is not owned.
  static int Register(QZSClient* client, unsigned short preBufTime);
  // Removes client (null removes nothing). When no client is left the monitor thread is stopped
  // and joined before this returns (within one pass).
  static void Unregister(QZSClient* client);
  // Empties the table and stops the thread (program exit).
  static void UnregisterAll();
  // Records user activity now (touch and pen input, which need not move the cursor).
  static void NoteActivity();

  // One client's share of a pass, idleMs after the last activity; storedTime is the client's
  // registered pre-buffer time.
  static void RunPass(PreBufChannels& channels, uint32_t idleMs, uint16_t storedTime);

  // For tests: the probe factory the monitor uses from its next Register (null restores the X11
  // probe), the last activity tick, and whether the thread runs.
  static void SetProbeFactoryForTesting(std::function<std::unique_ptr<UserInputProbe>()> factory);
  static uint32_t LastActivityForTesting();
  static bool IsRunningForTesting();
  // Calls fn after every finished pass, on the monitor thread (null removes it).
  static void SetPassObserverForTesting(std::function<void()> fn);
};
