#include "KVDController.h"

#include <beamora/base/ParseInt.h>

#include <algorithm>
#include <cstdlib>

#include "CastlinkLog.h"
#include "SharedControlPoint.h"
#include "UpnpUri.h"

namespace castlink {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStateNames[] = {"AVRCP_PLAYING",   "AVRCP_STOPPED",       "AVRCP_PAUSED",
                                       "AVRCP_RECORDING", "AVRCP_TRANSITIONING", "AVRCP_NO_MEDIA",
                                       "AVRCP_UNKNOWN"};
// Playback within this many seconds of its end counts as near its end.
constexpr unsigned kNearEndSeconds = 5;
// Rounds of the state listener after the end before OnStop(-1): about 2 s at 500 ms.
constexpr int kEndRounds = 3;
// Rounds of cover detection that see another host before OnStop(-3): about 55 s at 5 s.
constexpr int kCoverRounds = 10;
// While the control point cannot be made (its port is busy) nothing announces the fix: it is
// tried again at this pace.
constexpr std::chrono::milliseconds kControlPointRetry{1000};

}  // namespace

const char* TransportStateName(int index) {
  if (index < 0 || index > 6) return "";
  return kStateNames[index];
}

unsigned ParseTimeToSeconds(const char* text) {
  const std::string copy = std::string(text).substr(0, 32);
  unsigned long long total = 0;
  std::string_view rest(copy);
  while (true) {
    const size_t colon = rest.find(':');
    total = total * 60 +
            beamora::base::ParseIntPrefix<unsigned>(rest.substr(0, colon), 0, 4000000000u).value;
    if (total > 4000000000ull) return 4000000000u;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return static_cast<unsigned>(total);
}

bool SameMediaURI(const std::string& a, const std::string& b) {
  std::string_view hostA, hostB, path;
  uint16_t port = 0;
  ParseURI(a, &hostA, &port, &path);
  ParseURI(b, &hostB, &port, &path);
  return hostA == hostB;
}

bool StopTimer::Sleep(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> hold(lock_);
  const bool stopped = wake_.wait_for(hold, duration, [this] { return stopped_.load(); });
  // A poke during a timed sleep is seen by the round that follows it anyway.
  poked_ = false;
  return stopped;
}

bool StopTimer::SleepUntilPoked() {
  std::unique_lock<std::mutex> hold(lock_);
  wake_.wait(hold, [this] { return stopped_.load() || poked_; });
  poked_ = false;
  return stopped_;
}

bool StopTimer::SleepUntilPoked(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> hold(lock_);
  wake_.wait_for(hold, duration, [this] { return stopped_.load() || poked_; });
  poked_ = false;
  return stopped_;
}

void StopTimer::Poke() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    poked_ = true;
  }
  wake_.notify_all();
}

void StopTimer::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopped_ = true;
  }
  wake_.notify_all();
}

KVDController::KVDController() {
  RetainProcessLog();
  AttachControlPoint();
}

int KVDController::AttachControlPoint() {
  std::lock_guard<std::mutex> attaching(attach_lock_);
  if (shared_) return 0;
  int error = 0;
  std::shared_ptr<SharedControlPoint> shared = SharedControlPoint::Acquire(&error);
  if (!shared) {
    if (error == 0) error = -1;
    // Logged once per error, not on every retry of the login loop.
    if (control_point_error_.exchange(error) != error) {
      CASTLINK_LOG("======== The control point could not be made: %d ========", error);
    }
    return error;
  }
  RendererControlPoint::Client client;
  client.rendererReady = [this](RendererRecord& r) { OnRendererReady(r); };
  client.rendererRemoved = [this](RendererRecord& r) { OnRendererGone(r); };
  client.stateChanged = [this](RendererRecord& r) { OnRendererStateChanged(r); };
  const int id = shared->point().AddClient(std::move(client));
  {
    std::lock_guard<std::mutex> hold(renderer_lock_);
    shared_ = shared;
    client_ = id;
  }
  if (control_point_error_.exchange(0) != 0) {
    CASTLINK_LOG("======== The control point is made ========");
  }
  // Renderers found before this controller was made.
  shared->RunOnChain([this, &shared] {
    for (const auto& record : shared->point().records()) {
      if (record->ready) OnRendererReady(*record);
    }
  });
  return 0;
}

int KVDController::NoRenderer() const {
  const int error = control_point_error_.load();
  return error != 0 ? error : kCastlinkNoRenderer;
}

KVDController::~KVDController() {
  CASTLINK_LOG("======== Destructor KVController ========");
  Shutdown();
  ReleaseProcessLog();
}

void KVDController::Shutdown() {
  if (stop_.exchange(true)) return;
  // An action in progress on another thread ends within its rounds.
  while (response_->waiting()) cover_timer_.Sleep(100ms);
  login_timer_.Stop();
  listener_timer_.Stop();
  progress_timer_.Stop();
  cover_timer_.Stop();
  CASTLINK_LOG("======== Delete Thread Objects ========");
  for (std::thread* t : {&login_thread_, &state_thread_, &progress_thread_, &cover_thread_}) {
    if (t->joinable()) t->join();
  }
  if (shared_) {
    // No callback of this controller runs after this.
    shared_->point().RemoveClient(client_);
  }
  published_.reset();
  CASTLINK_LOG("======== Stop Chain ========");
  std::shared_ptr<SharedControlPoint> shared;
  {
    std::lock_guard<std::mutex> hold(renderer_lock_);
    shared = std::move(shared_);
    selected_ = Selected{};
    renderers_.clear();
  }
  shared.reset();
  CASTLINK_LOG("======== Delete Event Objects ========");
}

void KVDController::OnRendererReady(RendererRecord& record) {
  const std::string host = record.host;
  bool refreshed = false;
  {
    std::lock_guard<std::mutex> hold(renderer_lock_);
    for (auto it = renderers_.begin(); it != renderers_.end(); ++it) {
      if (selected_.connection && selected_.friendlyName == record.friendlyName &&
          host == target_) {
        refreshed = true;
      }
      if ((*it)->friendlyName == record.friendlyName) {
        CASTLINK_LOG("======== Erase the DMR Renderer from :%s %s ========", host.c_str(),
                     record.friendlyName.c_str());
        renderers_.erase(it);
        break;
      }
    }
    if (refreshed) {
      selected_.record = record.shared_from_this();
      selected_.connection = record.connection();
      selected_.host = host;
      CASTLINK_LOG("======== Updated the DMR Renderer from :%s %s ========", host.c_str(),
                   record.friendlyName.c_str());
    }
    renderers_.push_back(record.shared_from_this());
  }
  CASTLINK_LOG("======== Added DMR Renderer from :%s %s ========", host.c_str(),
               record.friendlyName.c_str());
  std::string hostText = host, name = record.friendlyName;
  OnDMRAdded(hostText.data(), name.data());
  // A search waiting for this renderer looks again now, after the caller heard of the arrival:
  // the renderer is added before it is found.
  PokeLoginLoop();
}

void KVDController::OnRendererGone(RendererRecord& record) {
  bool lost = false;
  {
    std::lock_guard<std::mutex> hold(renderer_lock_);
    for (auto it = renderers_.begin(); it != renderers_.end(); ++it) {
      if (it->get() != &record) continue;
      CASTLINK_LOG("======== Removed DMR Renderer from :%s %s ========", record.host.c_str(),
                   record.friendlyName.c_str());
      renderers_.erase(it);
      break;
    }
    if (selected_.record.get() == &record) {
      selected_ = Selected{};
      bound_ = false;
      lost = true;
    }
  }
  if (lost) {
    PokeLoginLoop();
    OnDisconnect(0);
  }
}

void KVDController::OnRendererStateChanged(RendererRecord& record) {
  bool selected;
  {
    std::lock_guard<std::mutex> hold(renderer_lock_);
    selected = selected_.record.get() == &record;
  }
  if (selected) listener_timer_.Poke();
  // A renderer already known may have just got the connection that a search needs.
  if (!bound_) PokeLoginLoop();
}

bool KVDController::HasRenderer() const {
  std::lock_guard<std::mutex> hold(renderer_lock_);
  return selected_.connection != nullptr;
}

bool KVDController::SelectedState(RendererConnectionState* state) const {
  std::lock_guard<std::mutex> hold(renderer_lock_);
  if (!selected_.connection) return false;
  *state = RendererControlPoint::Snapshot(*selected_.connection);
  return true;
}

const char* KVDController::GetTransportStateName() {
  RendererConnectionState state;
  if (!SelectedState(&state)) return "AVRCP_UNKNOWN";
  // A state the renderer has not named yet, or one outside the six, has no name.
  return TransportStateName(state.transportState);
}

void KVDController::RaiseOnStop(int reason) {
  CASTLINK_LOG("========  OnStop reason: %d ========", reason);
  OnStop(reason);
}

int KVDController::SetMainDMRRenderer() {
  std::lock_guard<std::mutex> hold(renderer_lock_);
  for (const std::shared_ptr<RendererRecord>& record : renderers_) {
    const std::string& host = record->host;
    if (host.empty() || host != target_) continue;
    CASTLINK_LOG("======== Set Main DMR Renderer from :%s %s ========", host.c_str(),
                 record->friendlyName.c_str());
    selected_.record = record;
    selected_.connection = record->connection();
    selected_.friendlyName = record->friendlyName;
    selected_.host = host;
    if (!selected_.connection) {
      selected_ = Selected{};
      continue;
    }
    volume_minimum_ = RendererControlPoint::RendererVolumeMinimum(*record);
    volume_maximum_ = RendererControlPoint::RendererVolumeMaximum(*record);
    volume_level_ =
        RendererControlPoint::RendererSupportsVolume(*record) ? -3 : kCastlinkNotSupported;
    mute_state_ = RendererControlPoint::RendererSupportsMute(*record) ? -3 : kCastlinkNotSupported;
    return 0;
  }
  return -1;
}

void KVDController::QueryVolumeCaps() {
  RendererConnectionState state;
  if (!SelectedState(&state)) return;
  if (volume_level_ != kCastlinkNotSupported) {
    volume_level_ = state.volumes.empty() ? 0 : state.volumes[0];
    CASTLINK_LOG("======== Current Volume: %d  The Max: %d  The Min: %d ========",
                 volume_level_.load(), volume_maximum_.load(), volume_minimum_.load());
  } else {
    CASTLINK_LOG("======== Not Supports Volume ========");
  }
  if (mute_state_ != kCastlinkNotSupported) {
    mute_state_ = state.mutes.empty() ? 0 : state.mutes[0];
    if (mute_state_ == 1) SendSetMute(false);
  } else {
    CASTLINK_LOG("======== Not Supports Mute ========");
  }
}

void KVDController::StartLoginLoop() {
  if (!login_thread_.joinable()) login_thread_ = std::thread([this] { LoginLoop(); });
}

void KVDController::LoginLoop() {
  CASTLINK_LOG("======== DMR Login Loop is Start ========");
  std::chrono::milliseconds wait = search_first_wait_;
  while (!stop_) {
    if (bound_) {
      wait = search_first_wait_;
      if (login_timer_.Sleep(3000ms)) break;
      ++login_rounds_;
      continue;
    }
    // A control point that could not be made (its port was busy) is tried again on every
    // search, so the controller starts working once the port is free.
    if (control_point_error_ != 0) AttachControlPoint();
    ++search_rounds_;
    if (SetMainDMRRenderer() == 0) {
      CASTLINK_LOG("======== Finding the DMR ========");
      bound_ = true;
      OnFindingTheDMRByIP();
      QueryVolumeCaps();
      if (!state_thread_.joinable()) {
        state_thread_ = std::thread([this] { StateListener(); });
        CASTLINK_LOG("======== DMR State Listener is Start ========");
      }
      continue;
    }
    // Nothing at the target: a search can only succeed once a renderer arrives or the target
    // changes, and both wake this wait, so the loop sleeps instead of asking again and again.
    const std::chrono::milliseconds sleep =
        control_point_error_ != 0 ? std::min(wait, kControlPointRetry) : wait;
    search_asleep_ = true;
    const bool stopped = login_timer_.SleepUntilPoked(sleep);
    search_asleep_ = false;
    if (stopped) break;
    wait = std::min(wait * 2, search_last_wait_);
  }
  CASTLINK_LOG("======== DMR Login Loop is Stop ========");
}

void KVDController::StateListener() {
  SendStop();
  progress_thread_ = std::thread([this] { ProgressListener(); });
  cover_thread_ = std::thread([this] { CoverDetection(); });
  std::string previous;
  bool reported = true;
  int endCounter = 0;
  // The rounds run every 500 ms while the renderer plays or an end is being counted, and for a
  // few rounds after each change; otherwise the listener sleeps until the renderer's events or a
  // transport action wake it, so an idle connected controller costs nothing.
  int settleRounds = kStateRoundsAfterChange;
  while (!stop_) {
    RendererConnectionState state;
    if (!SelectedState(&state)) {
      CASTLINK_LOG("Disconnection");
      if (listener_timer_.Sleep(3000ms)) break;
      settleRounds = kStateRoundsAfterChange;
      continue;
    }
    const std::string current = GetTransportStateName();
    const unsigned duration = progress_->trackDuration, position = progress_->position;
    if (duration != 0 && position != 0 && duration > position &&
        duration - position <= kNearEndSeconds) {
      near_end_ = true;
      reported = false;
      endCounter = 0;
    }
    bool matched = false;
    if ((previous == "AVRCP_PLAYING" && current == "AVRCP_STOPPED") ||
        (previous == "AVRCP_NO_MEDIA" && current == "AVRCP_STOPPED") ||
        (previous == "AVRCP_PLAYING" && current == "AVRCP_TRANSITIONING")) {
      ended_ = true;
      matched = true;
    } else if (previous == "AVRCP_STOPPED" && current == "AVRCP_PLAYING") {
      near_end_ = false;
      ended_ = false;
      matched = true;
    }
    if (!matched && state.transportStatus == "ERROR_OCCURRED" && !reported) {
      RaiseOnStop(-2);
      reported = true;
    }
    if (ended_ && !reported && near_end_) {
      if (++endCounter > kEndRounds) {
        endCounter = 0;
        reported = true;
        RaiseOnStop(-1);
      }
    }
    if (current != previous) {
      PollPosition();
      settleRounds = kStateRoundsAfterChange;
    }
    previous = current;
    ++listener_rounds_;
    const bool moving = current == "AVRCP_PLAYING" || current == "AVRCP_TRANSITIONING";
    const bool counting = ended_ && !reported && near_end_;
    if (moving || counting || settleRounds > 0) {
      if (!moving && !counting) --settleRounds;
      if (listener_timer_.Sleep(500ms)) break;
      continue;
    }
    listener_asleep_ = true;
    const bool stopped = listener_timer_.SleepUntilPoked();
    listener_asleep_ = false;
    if (stopped) break;
    settleRounds = kStateRoundsAfterChange;
  }
  CASTLINK_LOG("======== DMR State Listener is Stopped ========");
}

void KVDController::ProgressListener() {
  // The position only moves while the renderer plays. In other states the poll goes on for a
  // few rounds after each change (of the state, the renderer or the position itself, or a
  // transport action) so the stored position follows a stop, a pause or a seek to where the
  // renderer settles; then the thread sleeps until something changes again (WantPosition). A
  // renderer whose events do not tell its state keeps being polled while its position moves.
  std::string lastState;
  const RendererConnection* lastConnection = nullptr;
  unsigned lastPosition = 0;
  int settleRounds = 0;
  while (!stop_) {
    std::shared_ptr<RendererConnection> connection;
    std::shared_ptr<RendererRecord> record;
    std::shared_ptr<SharedControlPoint> shared;
    {
      std::lock_guard<std::mutex> hold(renderer_lock_);
      connection = selected_.connection;
      record = selected_.record;
      shared = shared_;
    }
    const std::string state = GetTransportStateName();
    const unsigned position = progress_->position;
    if (state != lastState || connection.get() != lastConnection || position != lastPosition ||
        position_wanted_.exchange(false)) {
      lastState = state;
      lastConnection = connection.get();
      lastPosition = position;
      settleRounds = kPollRoundsAfterChange;
    }
    const bool moving = state == "AVRCP_PLAYING" || state == "AVRCP_TRANSITIONING";
    const bool poll = moving || settleRounds > 0;
    if (!moving && settleRounds > 0) --settleRounds;
    if (connection && record && shared && poll) {
      // The poll is sent from the chain thread, where the renderer's services are known to live.
      shared->point().RunOnRecord(
          record,
          [connection, progress = progress_](RendererRecord& r) {
            if (!r.avTransport) return;
            InvokeGetPositionInfo(
                r.avTransport,
                [progress](CpService*, int result, const GetPositionInfoOut& out) {
                  if (result != kActionOk) return;
                  const auto seconds = [](const char* t) {
                    return (!t || std::string_view(t) == "NOT_IMPLEMENTED") ? 0u
                                                                            : ParseTimeToSeconds(t);
                  };
                  progress->trackDuration = seconds(out.TrackDuration);
                  progress->position = seconds(out.RelTime);
                },
                RendererControlPoint::Snapshot(*connection).avTransportId);
          },
          {});
    }
    ++progress_rounds_;
    if (poll) {
      if (progress_timer_.Sleep(800ms)) break;
      continue;
    }
    progress_asleep_ = true;
    const bool stopped = progress_timer_.SleepUntilPoked();
    progress_asleep_ = false;
    if (stopped) break;
  }
  CASTLINK_LOG("======== DMR Media Progress Listener is Stopped ========");
}

void KVDController::CoverDetection() {
  {
    std::lock_guard<std::mutex> hold(uri_lock_);
    uri_set_.clear();
  }
  cover_watching_ = true;
  int counter = 0;
  bool reported = false;
  while (!stop_) {
    if (cover_timer_.Sleep(5000ms)) break;
    RendererConnectionState state;
    if (!SelectedState(&state) || std::string(GetTransportStateName()) != "AVRCP_PLAYING") continue;
    std::string set;
    {
      std::lock_guard<std::mutex> hold(uri_lock_);
      set = uri_set_;
    }
    if (set.empty() || state.avTransportURI.empty()) continue;
    if (SameMediaURI(set, state.avTransportURI)) {
      reported = false;
      counter = 0;
    } else if (counter == kCoverRounds) {
      if (!reported) {
        RaiseOnStop(-3);
        reported = true;
      } else {
        counter = 0;
      }
    } else {
      ++counter;
    }
  }
  cover_watching_ = false;
  CASTLINK_LOG("======== Cover Detection is Stopped ========");
}

int KVDController::RunAction(const char* response, std::chrono::milliseconds round, Issue issue,
                             const std::function<void(int)>& onResult) {
  Selected selected;
  std::shared_ptr<SharedControlPoint> shared;
  {
    std::lock_guard<std::mutex> hold(renderer_lock_);
    selected = selected_;
    shared = shared_;
  }
  if (!selected.connection || !shared) return NoRenderer();
  const uint64_t seq = response_->Begin();
  if (seq == 0) return kCastlinkBusy;
  if (before_send_) before_send_();
  // The answer's effect (volume, mute, URI) is applied only for the action that still waits.
  // The answer holds the event, not the controller: it may come after the controller is gone.
  // onResult runs only while the action still waits, so while the controller lives.
  ActionHandler handler = [event = response_, seq, onResult, response](CpService*, int result) {
    // Every answer is logged, also one that comes after its action gave up.
    CASTLINK_LOG("======== %s Result:%d ========", response, result);
    event->Signal(seq, result, onResult ? [&] { onResult(result); } : std::function<void()>());
  };
  // A renderer that went before the chain thread sent the action answers as none at all.
  shared->point().RunOnRecord(
      selected.record,
      [issue = std::move(issue), connection = selected.connection,
       handler](RendererRecord& record) { issue(record, *connection, handler); },
      [handler] { handler(nullptr, kCastlinkNoRenderer); });
  return response_->WaitForResponse(seq, round, pump_);
}

namespace {

// The AVTransport instance the connection plays on.
uint32_t AvTransportInstance(const RendererConnection& connection) {
  return RendererControlPoint::Snapshot(connection).avTransportId;
}

}  // namespace

int KVDController::SendPlay() {
  WantPosition();
  return RunAction("OnPlayResponse", 750ms,
                   [](RendererRecord& r, const RendererConnection& c, ActionHandler h) {
                     InvokePlay(r.avTransport, std::move(h), AvTransportInstance(c));
                   });
}

int KVDController::SendStop() {
  WantPosition();
  return RunAction("OnStopResponse", 500ms,
                   [](RendererRecord& r, const RendererConnection& c, ActionHandler h) {
                     InvokeStop(r.avTransport, std::move(h), AvTransportInstance(c));
                   });
}

int KVDController::SendPause() {
  WantPosition();
  return RunAction("OnPauseResumeResponse", 500ms,
                   [](RendererRecord& r, const RendererConnection& c, ActionHandler h) {
                     InvokePause(r.avTransport, std::move(h), AvTransportInstance(c));
                   });
}

int KVDController::SendSeek(int seconds) {
  WantPosition();
  const std::string target = FormatRelTime(static_cast<unsigned>(std::max(0, seconds)));
  return RunAction("OnSeekResponse", 500ms,
                   [target](RendererRecord& r, const RendererConnection& c, ActionHandler h) {
                     InvokeSeek(r.avTransport, std::move(h), AvTransportInstance(c), target);
                   });
}

int KVDController::SendSetVolume(int level) {
  if (!HasRenderer()) return NoRenderer();
  if (volume_level_ == kCastlinkNotSupported) return kCastlinkNotSupported;
  level = std::clamp(level, 0, 100);
  return RunAction(
      "OnSetVolLevelResponse", 500ms,
      [level](RendererRecord& r, const RendererConnection& c, ActionHandler h) {
        RendererControlPoint::RendererSetVolume(r, c, level, std::move(h));
      },
      [this, level](int result) {
        if (result == 0) volume_level_ = level;
      });
}

int KVDController::SendSetMute(bool mute) {
  if (!HasRenderer()) return NoRenderer();
  if (mute_state_ == kCastlinkNotSupported) return kCastlinkNotSupported;
  return RunAction(
      "OnSetMuteStateResponse", 500ms,
      [mute](RendererRecord& r, const RendererConnection& c, ActionHandler h) {
        RendererControlPoint::RendererSetMute(r, c, mute, std::move(h));
      },
      [this](int result) {
        if (result != 0) return;
        mute_state_ = mute_state_ == 0 ? 1 : 0;
        CASTLINK_LOG("======== The DMR is %s now ========", mute_state_ == 1 ? "mute" : "unmute");
      });
}

int KVDController::SendSetAVTransportURI(const std::string& uri, const std::string& metaData) {
  return RunAction(
      "OnSetUriResponse", 750ms,
      [uri, metaData](RendererRecord& r, const RendererConnection& c, ActionHandler h) {
        InvokeSetAVTransportURI(r.avTransport, std::move(h), AvTransportInstance(c), uri, metaData);
      },
      [this, uri](int result) {
        std::lock_guard<std::mutex> hold(uri_lock_);
        if (result == 0) {
          near_end_ = false;
          ended_ = false;
          // The address just sent, not one a LastChange may report in either order.
          uri_set_ = uri;
        } else {
          uri_set_.clear();
        }
      });
}

unsigned KVDController::WaitMediaDuration() {
  if (media_.duration > 0) return static_cast<unsigned>(media_.duration);
  for (int waited = 0; waited < 2500; waited += 100) {
    if (std::string(GetTransportStateName()) == "AVRCP_PLAYING") break;
    if (pump_) pump_();
    if (cover_timer_.Sleep(100ms)) break;
  }
  return progress_->trackDuration;
}

}  // namespace castlink
