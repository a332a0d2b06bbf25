#include "KVDController.h"

#include <beamora/base/ParseInt.h>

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

std::string Host(const CpService* service) {
  if (!service) return {};
  std::string_view host, path;
  uint16_t port = 0;
  if (ParseURI(service->control_url, &host, &port, &path) != 0) return {};
  return std::string(host.substr(0, 31));
}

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
  return wake_.wait_for(hold, duration, [this] { return stopped_.load(); });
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
  int error = 0;
  shared_ = SharedControlPoint::Acquire(&error);
  if (!shared_) {
    CASTLINK_LOG("======== The control point could not be made: %d ========", error);
    return;
  }
  RendererControlPoint::Client client;
  client.rendererReady = [this](RendererRecord& r) { OnRendererReady(r); };
  client.rendererRemoved = [this](RendererRecord& r) { OnRendererGone(r); };
  client_ = shared_->point().AddClient(std::move(client));
  // Renderers found before this controller was made.
  shared_->RunOnChain([this] {
    for (const auto& record : shared_->point().records()) {
      if (record->ready) OnRendererReady(*record);
    }
  });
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
  shared_.reset();
}

void KVDController::OnRendererReady(RendererRecord& record) {
  const std::string host = Host(record.connectionManager);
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
      selected_.record = &record;
      selected_.connection = record.connection();
      selected_.host = host;
      selected_.avTransport = record.avTransport;
      selected_.renderingControl = record.renderingControl;
      CASTLINK_LOG("======== Updated the DMR Renderer from :%s %s ========", host.c_str(),
                   record.friendlyName.c_str());
    }
    renderers_.push_back(&record);
  }
  CASTLINK_LOG("======== Added DMR Renderer from :%s %s ========", host.c_str(),
               record.friendlyName.c_str());
  std::string hostText = host, name = record.friendlyName;
  OnDMRAdded(hostText.data(), name.data());
}

void KVDController::OnRendererGone(RendererRecord& record) {
  bool lost = false;
  {
    std::lock_guard<std::mutex> hold(renderer_lock_);
    for (auto it = renderers_.begin(); it != renderers_.end(); ++it) {
      if (*it != &record) continue;
      CASTLINK_LOG("======== Removed DMR Renderer from :%s %s ========",
                   Host(record.connectionManager).c_str(), record.friendlyName.c_str());
      renderers_.erase(it);
      break;
    }
    if (selected_.record == &record) {
      selected_ = Selected{};
      bound_ = false;
      lost = true;
    }
  }
  if (lost) OnDisconnect(0);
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
  for (RendererRecord* record : renderers_) {
    const std::string host = Host(record->connectionManager);
    if (host.empty() || host != target_) continue;
    CASTLINK_LOG("======== Set Main DMR Renderer from :%s %s ========", host.c_str(),
                 record->friendlyName.c_str());
    selected_.record = record;
    selected_.connection = record->connection();
    selected_.friendlyName = record->friendlyName;
    selected_.host = host;
    selected_.avTransport = record->avTransport;
    selected_.renderingControl = record->renderingControl;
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
  int tries = 0;
  while (!stop_) {
    if (bound_) {
      if (login_timer_.Sleep(3000ms)) break;
      continue;
    }
    ++tries;
    if (SetMainDMRRenderer() == 0) {
      CASTLINK_LOG("======== Finding the DMR ========");
      bound_ = true;
      OnFindingTheDMRByIP();
      QueryVolumeCaps();
      if (!state_thread_.joinable()) {
        state_thread_ = std::thread([this] { StateListener(); });
        CASTLINK_LOG("======== DMR State Listener is Start ========");
      }
    }
    if (tries >= 5) {
      tries = 0;
      if (login_timer_.Sleep(500ms)) break;
    } else if (!bound_ && login_timer_.Sleep(100ms)) {
      // A short pause between tries keeps the loop off the processor while nothing is found.
      break;
    }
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
  while (!stop_) {
    RendererConnectionState state;
    if (!SelectedState(&state)) {
      CASTLINK_LOG("Disconnection");
      if (listener_timer_.Sleep(3000ms)) break;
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
    previous = current;
    if (listener_timer_.Sleep(500ms)) break;
  }
  CASTLINK_LOG("======== DMR State Listener is Stopped ========");
}

void KVDController::ProgressListener() {
  while (!stop_) {
    std::shared_ptr<RendererConnection> connection;
    CpService* avt = nullptr;
    uint32_t instance = 0;
    {
      std::lock_guard<std::mutex> hold(renderer_lock_);
      connection = selected_.connection;
      avt = selected_.avTransport;
      if (connection) instance = RendererControlPoint::Snapshot(*connection).avTransportId;
    }
    if (connection && avt) {
      InvokeGetPositionInfo(
          avt,
          [progress = progress_](CpService*, int result, const GetPositionInfoOut& out) {
            if (result != kActionOk) return;
            const auto seconds = [](const char* t) {
              return (!t || std::string_view(t) == "NOT_IMPLEMENTED") ? 0u : ParseTimeToSeconds(t);
            };
            progress->trackDuration = seconds(out.TrackDuration);
            progress->position = seconds(out.RelTime);
          },
          instance);
    }
    if (listener_timer_.Sleep(800ms)) break;
  }
  CASTLINK_LOG("======== DMR Media Progress Listener is Stopped ========");
}

void KVDController::CoverDetection() {
  {
    std::lock_guard<std::mutex> hold(uri_lock_);
    uri_set_.clear();
  }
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
  CASTLINK_LOG("======== Cover Detection is Stopped ========");
}

int KVDController::RunAction(std::chrono::milliseconds round,
                             const std::function<void(const Selected&, ActionHandler)>& issue,
                             const std::function<void(int)>& onResult) {
  Selected selected;
  {
    std::lock_guard<std::mutex> hold(renderer_lock_);
    selected = selected_;
  }
  if (!selected.connection) return kCastlinkNoRenderer;
  const uint64_t seq = response_->Begin();
  if (seq == 0) return kCastlinkBusy;
  // The answer's effect (volume, mute, URI) is applied only for the action that still waits.
  // The answer holds the event, not the controller: it may come after the controller is gone.
  // onResult runs only while the action still waits, so while the controller lives.
  issue(selected, [response = response_, seq, onResult](CpService*, int result) {
    response->Signal(seq, result, onResult ? [&] { onResult(result); } : std::function<void()>());
  });
  return response_->WaitForResponse(seq, round, pump_);
}

int KVDController::SendPlay() {
  return RunAction(750ms, [](const Selected& s, ActionHandler h) {
    InvokePlay(s.avTransport, std::move(h),
               RendererControlPoint::Snapshot(*s.connection).avTransportId);
  });
}

int KVDController::SendStop() {
  return RunAction(500ms, [](const Selected& s, ActionHandler h) {
    InvokeStop(s.avTransport, std::move(h),
               RendererControlPoint::Snapshot(*s.connection).avTransportId);
  });
}

int KVDController::SendPause() {
  return RunAction(500ms, [](const Selected& s, ActionHandler h) {
    InvokePause(s.avTransport, std::move(h),
                RendererControlPoint::Snapshot(*s.connection).avTransportId);
  });
}

int KVDController::SendSeek(int seconds) {
  const std::string target = FormatRelTime(static_cast<unsigned>(std::max(0, seconds)));
  return RunAction(500ms, [&target](const Selected& s, ActionHandler h) {
    InvokeSeek(s.avTransport, std::move(h),
               RendererControlPoint::Snapshot(*s.connection).avTransportId, target);
  });
}

int KVDController::SendSetVolume(int level) {
  if (!HasRenderer()) return kCastlinkNoRenderer;
  if (volume_level_ == kCastlinkNotSupported) return kCastlinkNotSupported;
  level = std::clamp(level, 0, 100);
  return RunAction(
      500ms,
      [this, level](const Selected& s, ActionHandler h) {
        shared_->point().RendererSetVolume(s.connection, level, std::move(h));
      },
      [this, level](int result) {
        if (result == 0) volume_level_ = level;
      });
}

int KVDController::SendSetMute(bool mute) {
  if (!HasRenderer()) return kCastlinkNoRenderer;
  if (mute_state_ == kCastlinkNotSupported) return kCastlinkNotSupported;
  return RunAction(
      500ms,
      [this, mute](const Selected& s, ActionHandler h) {
        shared_->point().RendererSetMute(s.connection, mute, std::move(h));
      },
      [this](int result) {
        if (result != 0) return;
        mute_state_ = mute_state_ == 0 ? 1 : 0;
        CASTLINK_LOG("======== The DMR is %s now ========", mute_state_ == 1 ? "mute" : "unmute");
      });
}

int KVDController::SendSetAVTransportURI(const std::string& uri, const std::string& metaData) {
  return RunAction(
      750ms,
      [&uri, &metaData](const Selected& s, ActionHandler h) {
        InvokeSetAVTransportURI(s.avTransport, std::move(h),
                                RendererControlPoint::Snapshot(*s.connection).avTransportId, uri,
                                metaData);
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
