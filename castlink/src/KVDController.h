#pragma once
// All state and behaviour of a renderer controller: the picked renderer, the actions with their
// waits, and the session threads (login loop, state listener, progress listener, cover
// detection). Castlink adds the exported operations on top.
//
// Threads: the public operations run on the caller's thread, one action at a time. The worker
// threads and the chain thread call the virtual callbacks, never the caller's thread. Every
// thread is owned and joined by the destructor.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "MediaMetadata.h"
#include "RendererControlPoint.h"
#include "ResponseEvent.h"

namespace castlink {

class SharedControlPoint;

// A local file published to the renderer; deregistered when destroyed.
class MediaPublisher {
 public:
  virtual ~MediaPublisher() = default;
};

// The transport state names the session threads and GetPlayState go by.
const char* TransportStateName(int index);
// "h:m:s[.f]" (any number of fields) as seconds, each field's leading digits.
unsigned ParseTimeToSeconds(const char* text);
// Whether both URIs name the same host.
bool SameMediaURI(const std::string& a, const std::string& b);

// Interruptible sleeps: every wait ends early once Stop is called.
class StopTimer {
 public:
  // True when stopped (before or during the wait).
  bool Sleep(std::chrono::milliseconds duration);
  // Sleeps until Stop or Poke (a poke since the last sleep ends it at once).
  bool SleepUntilPoked();
  // The same, but for at most duration.
  bool SleepUntilPoked(std::chrono::milliseconds duration);
  void Poke();
  void Stop();
  bool stopped() const { return stopped_.load(); }

 private:
  std::mutex lock_;
  std::condition_variable wake_;
  std::atomic<bool> stopped_{false};
  bool poked_ = false;  // under lock_
};

class KVDController {
 public:
  KVDController();
  virtual ~KVDController();
  KVDController(const KVDController&) = delete;
  KVDController& operator=(const KVDController&) = delete;

  // Slot order is part of the exported class: keep it.
  virtual int OnDisconnect(int) { return 0; }
  virtual int OnStop(int) { return 0; }
  virtual int OnFindingTheDMRByIP() { return 0; }
  virtual void OnDMRAdded(char* /*host*/, char* /*friendlyName*/) {}

  // Stops and joins the threads and leaves the control point: no callback runs after it returns.
  // The destructor does it too, but only after a derived class's members are gone: a class that
  // overrides the callbacks calls it first in its own destructor. Idempotent; not from a callback.
  void Shutdown();

  // How the caller's thread dispatches its window messages during waits (none by default).
  void SetMessagePump(std::function<void()> pump) { pump_ = std::move(pump); }

 protected:
  // The picked renderer, as the controller's threads see it. Texts copied at pick time.
  // Its services are used only on the chain thread, through RunOnRecord.
  struct Selected {
    std::shared_ptr<RendererConnection> connection;
    std::shared_ptr<RendererRecord> record;
    std::string friendlyName, host;
  };

  bool HasRenderer() const;
  // What an operation without a renderer returns: the error that keeps the control point from
  // being made (a busy SSDP port: -10048) while there is one, else -6528904.
  int NoRenderer() const;
  // Makes or joins the process's control point and registers this controller with it: 0, or
  // the error, which is kept for NoRenderer. Retried by ConnectOpen and the login loop.
  int AttachControlPoint();
  const char* GetTransportStateName();
  void RaiseOnStop(int reason);
  // A snapshot of the selected connection's state taken under the renderer lock; false when no
  // renderer is selected.
  bool SelectedState(RendererConnectionState* state) const;

  void StartLoginLoop();
  int SendPlay();
  int SendStop();
  int SendPause();
  int SendSeek(int seconds);
  int SendSetVolume(int level);
  int SendSetMute(bool mute);
  int SendSetAVTransportURI(const std::string& uri, const std::string& metaData);
  unsigned WaitMediaDuration();

  // Sends an action to the picked renderer: on the chain thread, with the renderer's record
  // while it is still known; it must not refer to the controller (it may run after it went).
  using Issue = std::function<void(RendererRecord&, const RendererConnection&, ActionHandler)>;
  // One action: the renderer check, one at a time, issue, wait in rounds. response names the
  // answer in the log line that carries the renderer's result.
  int RunAction(const char* response, std::chrono::milliseconds round, Issue issue,
                const std::function<void(int)>& onResult = {});

  // Guards selected_ and target_.
  mutable std::mutex renderer_lock_;
  Selected selected_;
  std::string target_;
  std::atomic<bool> bound_{false};
  std::atomic<bool> near_end_{false};
  std::atomic<bool> ended_{false};
  // Rounds the state listener has finished: a test waits for one that began after a change.
  std::atomic<unsigned> listener_rounds_{0};
  std::atomic<unsigned> login_rounds_{0};   // of the login loop while bound (3 s each)
  std::atomic<unsigned> search_rounds_{0};  // of the login loop looking for the renderer
  std::atomic<bool> search_asleep_{false};  // it waits for a renderer or a new target
  // The login loop's wait between searches that found nothing. A renderer's arrival, its leaving
  // and a new target wake the loop at once; the timed retry only backs that up, doubling from the
  // first wait to the last. Set before the first ConnectOpen.
  std::chrono::milliseconds search_first_wait_{500};
  std::chrono::milliseconds search_last_wait_{10000};
  // Wakes the login loop: the target or the renderers have changed.
  void PokeLoginLoop() { login_timer_.Poke(); }
  std::atomic<unsigned> progress_rounds_{0};  // of the position poll's thread
  std::atomic<bool> progress_asleep_{false};  // it waits for WantPosition
  std::atomic<bool> listener_asleep_{false};  // the state listener waits for a change
  // Cover detection runs and has forgotten any address set before it started.
  std::atomic<bool> cover_watching_{false};
  std::atomic<int> volume_minimum_{0};
  std::atomic<int> volume_maximum_{100};
  std::atomic<int> mute_state_{-3};
  std::atomic<int> volume_level_{-3};
  // Written by answers on the chain thread, which may come after the controller is gone: they
  // hold these, never the controller.
  struct Progress {
    std::atomic<unsigned> trackDuration{0};
    std::atomic<unsigned> position{0};
  };
  std::shared_ptr<Progress> progress_ = std::make_shared<Progress>();
  std::mutex uri_lock_;
  std::string uri_set_;
  MediaFields media_;
  std::shared_ptr<ResponseEvent> response_ = std::make_shared<ResponseEvent>();
  std::function<void()> pump_;
  // Runs on an action's thread after it took the picked renderer and before the action is sent;
  // tests hold the action there while the renderer goes.
  std::function<void()> before_send_;
  // Set once, under renderer_lock_ (the login loop and actions copy it under that lock).
  std::shared_ptr<SharedControlPoint> shared_;
  std::mutex attach_lock_;
  std::atomic<int> control_point_error_{0};
  // The file set last; replaced by the next one, released before the threads stop.
  std::unique_ptr<MediaPublisher> published_;

 private:
  void OnRendererReady(RendererRecord& record);
  void OnRendererGone(RendererRecord& record);
  void OnRendererStateChanged(RendererRecord& record);
  int SetMainDMRRenderer();
  void QueryVolumeCaps();
  void LoginLoop();
  void StateListener();
  void ProgressListener();
  void CoverDetection();

  int client_ = 0;
  // Renderers that are ready, by friendly name in arrival order (chain thread, renderer lock).
  std::vector<std::shared_ptr<RendererRecord>> renderers_;
  StopTimer login_timer_, listener_timer_, cover_timer_;
  std::atomic<bool> stop_{false};
  // Rounds the position poll goes on after the renderer left playing (ProgressListener).
  static constexpr int kPollRoundsAfterChange = 3;
  // Rounds the state listener goes on after a change while the renderer does not play.
  static constexpr int kStateRoundsAfterChange = 3;
  // Set with a poke of progress_timer_ when the position may move: a change of the renderer's
  // state, a transport action.
  std::atomic<bool> position_wanted_{false};
  StopTimer progress_timer_;
  void PollPosition() {
    position_wanted_ = true;
    progress_timer_.Poke();
  }
  // A transport action: the position and the state may move.
  void WantPosition() {
    PollPosition();
    listener_timer_.Poke();
  }
  std::thread login_thread_, state_thread_, progress_thread_, cover_thread_;
};

}  // namespace castlink
