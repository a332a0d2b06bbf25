/*
 * Tracks the media renderers a control point finds and keeps a per-connection picture of each
 * one's state. When a device is added it builds a record of the device's AVTransport,
 * ConnectionManager and RenderingControl services. It then runs a chain of asynchronous queries:
 * protocol info, connection ids, each connection's info, the transport queries and the
 * RenderingControl channel rounds. Every continuation looks the record up again by id, so removing
 * the renderer ends the chain. When the chain ends it subscribes to the services and tells the
 * clients the renderer is ready. Later LastChange and connection-id events update the connections
 * under the record's lock, and clients are called through Notify while dispatch_lock_ is held.
 */
#include "RendererControlPoint.h"

#include <beamora/base/ParseInt.h>

#include <algorithm>
#include <optional>

#include "CastlinkLog.h"
#include "Chain.h"
#include "LifeTime.h"
#include "MediaMetadata.h"
#include "UpnpUri.h"
#include "Xml.h"

namespace castlink {
namespace {

// Service type strings used only to pick the record's three services in OnRendererAdded;
// FindByService later matches records by service pointer, not by type.
constexpr std::string_view kAvTransportType = "urn:schemas-upnp-org:service:AVTransport:1";
constexpr std::string_view kConnectionManagerType =
    "urn:schemas-upnp-org:service:ConnectionManager:1";
constexpr std::string_view kRenderingControlType =
    "urn:schemas-upnp-org:service:RenderingControl:1";
// A CurrentTrackMetaData shorter than this cannot hold an item ("NOT_IMPLEMENTED", "").
constexpr size_t kMinTrackMetaData = 16;

// An empty text gives no pieces; any other text gives one piece per separator plus one, empty ones
// included: "a,,b" gives "a", "", "b" and "a," gives "a", "".
std::vector<std::string> Split(std::string_view text, char separator) {
  std::vector<std::string> pieces;
  if (text.empty()) return pieces;
  while (true) {
    const size_t at = text.find(separator);
    pieces.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return pieces;
}

// Returns a copy of the variable's allowed-value list, or an empty list when the service is null
// or does not declare the variable.
std::vector<std::string> AllowedValues(CpService* service, std::string_view variable) {
  if (!service) return {};
  const CpStateVariable* v = service->FindStateVariable(variable);
  return v ? v->allowed_values : std::vector<std::string>{};
}

// Exact, case-sensitive match against the renderer's declared values; any text outside the list
// becomes kInvalidValue rather than being stored as sent.
std::string LookUp(const std::vector<std::string>& allowed, std::string_view text) {
  for (const std::string& value : allowed) {
    if (value == text) return value;
  }
  return kInvalidValue;
}

// Maps the mode at index i of kPlayModes to bit 1 << i, so the third entry gives 4. An unknown
// text gives 0. The same bits form a record's playModeMask (OR of all allowed modes) and a
// connection's single playMode.
int PlayModeBit(std::string_view text) {
  for (size_t i = 0; i < std::size(kPlayModes); ++i) {
    if (text == kPlayModes[i]) return 1 << i;
  }
  return 0;
}

// "1" or, ignoring case, "true" or "yes" count as true; anything else, including "0" and an empty
// text, is false. The copies give StrCaseCmp terminated strings.
bool TrueText(std::string_view text) {
  return text == "1" || StrCaseCmp(std::string(text).c_str(), "true") == 0 ||
         StrCaseCmp(std::string(text).c_str(), "yes") == 0;
}

// An undeclared bound counts as 0; otherwise the leading integer is read by ParseIntPrefix within
// -32768 to 65535.
int Bound(const std::optional<std::string>& text) {
  if (!text) return 0;
  return beamora::base::ParseIntPrefix<int>(*text, -32768, 65535).value;
}

// The val attribute of an element, unescaped.
std::optional<std::string> Val(const XmlNode& node, std::string_view name = "val") {
  // The first attribute with the given name wins. A missing attribute gives nullopt, which callers
  // keep apart from an empty value.
  for (const XmlAttribute& a : XmlGetAttributes(node)) {
    if (a.name == name) {
      std::string value(a.value);
      XmlUnescape(&value);
      return value;
    }
  }
  return std::nullopt;
}

using StateFill = RendererStateFill;
// Takes an answer's result and its fill (valid during the call only).
using QueryAnswer = std::function<void(int result, const StateFill& fill)>;

// One query of the renderer chain: the step recorded when it fails, and how it is sent for a
// connection (and, in a channel round, for one of its channels).
struct StateQuery {
  // Written to the connection's state.step when this query's answer is not kActionOk.
  int failedStep;
  // One signature for both kinds of query, so RunSteps and QueryChannels can drive them from
  // tables; transport queries ignore the channel index.
  void (*send)(CpService* service, const RendererConnectionState& state, size_t channel,
               QueryAnswer answer);
};

// Sends an AVTransport query for the connection's instance; its answer reaches `answer` as a fill.
template <typename Out, auto Invoke, auto Fill>
void SendTransportQuery(CpService* service, const RendererConnectionState& state, size_t,
                        QueryAnswer answer) {
  // The fill handed to answer holds out by reference, so it is valid only while the Invoke
  // callback runs; Store calls it at once, under the record's lock.
  Invoke(
      service,
      [answer = std::move(answer)](CpService*, int result, const Out& out) {
        answer(result,
               [&out](const RendererRecord& r, RendererConnectionState& s) { Fill(r, s, out); });
      },
      state.avTransportId);
}

// Sends a RenderingControl query for one channel of the connection's instance.
template <typename Out, auto Invoke, auto Fill>
void SendChannelQuery(CpService* service, const RendererConnectionState& state, size_t channel,
                      QueryAnswer answer) {
  // The channel name passed is state.channels[channel], so channel must be in range; QueryChannels
  // checks this before sending.
  Invoke(
      service,
      [answer = std::move(answer), channel](CpService*, int result, const Out& out) {
        answer(result, [&out, channel](const RendererRecord& r, RendererConnectionState& s) {
          Fill(r, s, channel, out);
        });
      },
      state.renderingControlId, state.channels[channel]);
}

void FillDeviceCapabilities(const RendererRecord& r, RendererConnectionState& s,
                            const GetDeviceCapabilitiesOut& o) {
  // A null list reads as empty. Each medium is appended after LookUp, so media the renderer never
  // declared are stored as kInvalidValue.
  for (const std::string& m : Split(o.PlayMedia ? o.PlayMedia : "", ',')) {
    s.playMedia.push_back(LookUp(r.playbackStorageMedia, m));
  }
  for (const std::string& m : Split(o.RecMedia ? o.RecMedia : "", ',')) {
    s.recordMedia.push_back(LookUp(r.recordStorageMedia, m));
  }
}

void FillMediaInfo(const RendererRecord&, RendererConnectionState& s, const GetMediaInfoOut& o) {
  s.numberOfTracks = static_cast<int>(o.NrTracks);
  s.avTransportURI = o.CurrentURI ? o.CurrentURI : "";
}

void FillTransportInfo(const RendererRecord& r, RendererConnectionState& s,
                       const GetTransportInfoOut& o) {
  // An unknown or missing state gives index -1.
  s.transportState = TransportStateIndex(o.CurrentTransportState ? o.CurrentTransportState : "");
  s.transportStatus =
      LookUp(r.transportStatusValues, o.CurrentTransportStatus ? o.CurrentTransportStatus : "");
}

void FillPositionInfo(const RendererRecord&, RendererConnectionState& s,
                      const GetPositionInfoOut& o) {
  s.currentTrack = static_cast<int>(o.Track);
  s.currentTrackURI = o.TrackURI ? o.TrackURI : "";
  // A missing duration or "NOT_IMPLEMENTED" leaves the earlier trackDuration in place.
  if (o.TrackDuration && std::string_view(o.TrackDuration) != "NOT_IMPLEMENTED") {
    s.trackDuration = HmsToSeconds(o.TrackDuration);
  }
}

void FillTransportSettings(const RendererRecord&, RendererConnectionState& s,
                           const GetTransportSettingsOut& o) {
  // Without a PlayMode the previous mode stays; an unknown mode text gives 0.
  if (o.PlayMode) s.playMode = PlayModeBit(o.PlayMode);
}

void FillVolume(const RendererRecord& r, RendererConnectionState& s, size_t channel,
                const GetVolumeOut& o) {
  // Converted to a percent of the renderer's declared range and clamped to fit int8_t: with bounds
  // 0..60, a raw 30 is stored as 50.
  const int percent = RendererControlPoint::VolumePercent(r, o.CurrentVolume);
  s.volumes[channel] = static_cast<int8_t>(std::clamp(percent, -128, 127));
}

void FillMute(const RendererRecord&, RendererConnectionState& s, size_t channel,
              const GetMuteOut& o) {
  // Any nonzero CurrentMute is stored as 1.
  s.mutes[channel] = o.CurrentMute ? 1 : 0;
}

// Steps 3 to 7 of a connection, in the order they are sent (AVTransport).
constexpr StateQuery kTransportQueries[] = {
    {8, SendTransportQuery<GetDeviceCapabilitiesOut, InvokeGetDeviceCapabilities,
                           FillDeviceCapabilities>},
    {4, SendTransportQuery<GetMediaInfoOut, InvokeGetMediaInfo, FillMediaInfo>},
    {5, SendTransportQuery<GetTransportInfoOut, InvokeGetTransportInfo, FillTransportInfo>},
    {6, SendTransportQuery<GetPositionInfoOut, InvokeGetPositionInfo, FillPositionInfo>},
    {2, SendTransportQuery<GetTransportSettingsOut, InvokeGetTransportSettings,
                           FillTransportSettings>},
};

// Step 8: a round over the channels for each state variable the renderer has (RenderingControl).
struct ChannelRound {
  // When this returns false the whole round is skipped and nothing is sent.
  bool (*supported)(const RendererRecord&);
  StateQuery query;
};
// Volume first, then Mute; each round covers every channel before the next round starts.
constexpr ChannelRound kChannelRounds[] = {
    {RendererControlPoint::RendererSupportsVolume,
     {1, SendChannelQuery<GetVolumeOut, InvokeGetVolume, FillVolume>}},
    {RendererControlPoint::RendererSupportsMute,
     {7, SendChannelQuery<GetMuteOut, InvokeGetMute, FillMute>}},
};

// The InstanceID elements of a LastChange text (escaped as the event carried it), with the
// document that owns their nodes.
struct LastChange {
  // The unescaped text, kept with the document parsed from it. The struct lives on the heap so the
  // instance pointers stay tied to their owner while it is passed around.
  std::string text;
  std::optional<XmlDocument> document;
  std::vector<const XmlNode*> instances;
};

// A parse that is too deep or truncated, or has no root, yields no instances, so the Apply methods
// report no change. Only direct children of the root named InstanceID are collected.
std::unique_ptr<LastChange> ReadLastChange(const char* escaped) {
  auto change = std::make_unique<LastChange>();
  change->text = escaped;
  XmlUnescape(&change->text);
  change->document.emplace(XmlParse(change->text));
  if (XmlProcessNodes(*change->document) == kXmlTooDeep || change->document->truncated()) {
    return change;
  }
  const XmlNode* root = change->document->Root();
  if (!root) return change;
  for (const XmlNode* child = root->first_child; child; child = child->next_sibling) {
    if (child->name == "InstanceID") change->instances.push_back(child);
  }
  return change;
}

}  // namespace

// Exact match against kTransportStates; the index is the stored state, and -1 means not found.
int TransportStateIndex(std::string_view text) {
  for (size_t i = 0; i < std::size(kTransportStates); ++i) {
    if (text == kTransportStates[i]) return static_cast<int>(i);
  }
  return -1;
}

// "1:02:03" gives (1*60+2)*60+3 = 3723. Any other field count gives 0. The sum is kept in long
// long, since three fields of up to 1000000 can exceed int, and it saturates at 2147483647.
int HmsToSeconds(std::string_view text) {
  const std::vector<std::string> fields = Split(text, ':');
  if (fields.size() != 3) return 0;
  long long total = 0;
  for (const std::string& field : fields) {
    total = total * 60 + beamora::base::ParseIntPrefix<int>(field, 0, 1000000).value;
  }
  return total > 2147483647 ? 2147483647 : static_cast<int>(total);
}

// The point exists before cp_ so the hooks can capture its address. If CreateMediaRendererCP
// fails, the point is dropped and null returned, with *error left as that call set it.
std::unique_ptr<RendererControlPoint> RendererControlPoint::Create(Chain& chain, int* error,
                                                                   bool ssdp) {
  std::unique_ptr<RendererControlPoint> point(new RendererControlPoint());
  RendererControlPoint* self = point.get();
  MediaRendererCP::Hooks hooks;
  hooks.deviceAddedHook = [self](CpDevice& device) { self->OnRendererAdded(device); };
  hooks.deviceRemovedHook = [self](CpDevice& device) { self->OnRendererRemoved(device); };
  hooks.avtransport_last_change = [self](CpService& s, const char* t) {
    self->OnAvTransportLastChange(s, t);
  };
  hooks.rendering_control_last_change = [self](CpService& s, const char* t) {
    self->OnRenderingControlLastChange(s, t);
  };
  hooks.current_connection_ids = [self](CpService& s, const char* t) {
    self->OnConnectionIds(s, t);
  };
  point->cp_ = MediaRendererCP::CreateMediaRendererCP(chain, std::move(hooks), error, ssdp);
  if (!point->cp_) return nullptr;
  return point;
}

RendererControlPoint::~RendererControlPoint() = default;

// Ids come from a counter, so later calls never hand out an id that was removed.
int RendererControlPoint::AddClient(Client client) {
  std::lock_guard<std::mutex> hold(clients_lock_);
  const int id = next_client_++;
  clients_.emplace_back(id, std::move(client));
  return id;
}

void RendererControlPoint::RemoveClient(int id) {
  {
    std::lock_guard<std::mutex> hold(clients_lock_);
    // Removing an unknown id does nothing.
    std::erase_if(clients_, [id](const auto& entry) { return entry.first == id; });
  }
  // A callback of that client may be running on the chain thread: wait for it to return (not
  // from a callback itself, which runs under this lock already).
  if (!cp_->chain().IsChainThread()) std::lock_guard<std::mutex> wait(dispatch_lock_);
}

// The callbacks are copied under clients_lock_ and called without it, so a callback may add or
// remove clients. dispatch_lock_ is held for the whole pass, and this is what RemoveClient waits
// on.
void RendererControlPoint::Notify(RendererRecord& record,
                                  std::function<void(RendererRecord&)> Client::*which) {
  std::lock_guard<std::mutex> dispatching(dispatch_lock_);
  std::vector<std::function<void(RendererRecord&)>> calls;
  {
    std::lock_guard<std::mutex> hold(clients_lock_);
    for (auto& [id, client] : clients_) {
      if (client.*which) calls.push_back(client.*which);
    }
  }
  for (auto& call : calls) call(record);
}

// The state is copied under the record's shared lock; a connection holds that lock itself, so this
// works after the record is gone.
RendererConnectionState RendererControlPoint::Snapshot(const RendererConnection& connection) {
  if (!connection.lock) return connection.state;  // never joined a record
  std::lock_guard<std::mutex> hold(*connection.lock);
  return connection.state;
}

// Queues use on the chain's lifetime with delay 0. When it runs, use gets the record only if it is
// still alive and still listed; otherwise gone runs. The second callback also runs gone, which is
// why gone sits behind a shared pointer both callbacks hold.
void RendererControlPoint::RunOnRecord(std::weak_ptr<RendererRecord> record,
                                       std::function<void(RendererRecord&)> use,
                                       std::function<void()> gone) {
  auto shared_gone = std::make_shared<std::function<void()>>(std::move(gone));
  cp_->chain().lifetime().LifeTimeAdd(
      this, 0,
      [this, record = std::move(record), use = std::move(use), shared_gone] {
        // Only a record still in the list has its device tree: the removal takes it out before
        // the tree's reference is given back.
        const std::shared_ptr<RendererRecord> held = record.lock();
        if (held && Find(held->id) == held.get()) {
          use(*held);
        } else if (*shared_gone) {
          (*shared_gone)();
        }
      },
      [shared_gone] {
        if (*shared_gone) (*shared_gone)();
      });
}

// Linear search; an id that was removed is never found again because ids are not reused.
RendererRecord* RendererControlPoint::Find(uint64_t id) const {
  for (const auto& record : records_) {
    if (record->id == id) return record.get();
  }
  return nullptr;
}

// Matches by pointer identity with any of the record's three services.
RendererRecord* RendererControlPoint::FindByService(const CpService& service) const {
  for (const auto& record : records_) {
    if (record->avTransport == &service || record->renderingControl == &service ||
        record->connectionManager == &service) {
      return record.get();
    }
  }
  return nullptr;
}

// 0 when there is no RenderingControl or it declares no Volume variable; the minimum behaves the
// same.
int RendererControlPoint::RendererVolumeMaximum(const RendererRecord& record) {
  const CpStateVariable* v =
      record.renderingControl ? record.renderingControl->FindStateVariable("Volume") : nullptr;
  return v ? Bound(v->maximum) : 0;
}

int RendererControlPoint::RendererVolumeMinimum(const RendererRecord& record) {
  const CpStateVariable* v =
      record.renderingControl ? record.renderingControl->FindStateVariable("Volume") : nullptr;
  return v ? Bound(v->minimum) : 0;
}

bool RendererControlPoint::RendererSupportsVolume(const RendererRecord& record) {
  return record.renderingControl && record.renderingControl->FindStateVariable("Volume");
}

bool RendererControlPoint::RendererSupportsMute(const RendererRecord& record) {
  return record.renderingControl && record.renderingControl->FindStateVariable("Mute");
}

// Maps a 0..100 level onto the declared range, truncating: bounds 0..60 and level 50 give 30.
// Levels outside 0..100 are clamped first. Without declared bounds the result is 0.
uint16_t RendererControlPoint::DesiredVolume(const RendererRecord& record, int level) {
  const int minimum = RendererVolumeMinimum(record);
  const int maximum = RendererVolumeMaximum(record);
  level = std::clamp(level, 0, 100);
  const int value = minimum + static_cast<int>((maximum - minimum) * level / 100.0);
  return static_cast<uint16_t>(std::clamp(value, std::min(minimum, maximum), maximum));
}

// Inverse of DesiredVolume: bounds 0..60 and value 30 give 50. Equal bounds, including no declared
// bounds, give 0 instead of dividing by zero.
int RendererControlPoint::VolumePercent(const RendererRecord& record, int value) {
  const int minimum = RendererVolumeMinimum(record);
  const int maximum = RendererVolumeMaximum(record);
  if (maximum == minimum) return 0;
  return static_cast<int>(static_cast<double>(value - minimum) / (maximum - minimum) * 100);
}

void RendererControlPoint::RendererSetVolume(RendererRecord& record,
                                             const RendererConnection& connection, int level,
                                             ActionHandler handler) {
  // The instance id is read through Snapshot so it is taken under the record's lock.
  const uint32_t instance = Snapshot(connection).renderingControlId;
  if (!record.renderingControl) {
    handler(nullptr, kActionFailed);
    return;
  }
  InvokeSetVolume(record.renderingControl, std::move(handler), instance,
                  DesiredVolume(record, level));
}

void RendererControlPoint::RendererSetMute(RendererRecord& record,
                                           const RendererConnection& connection, bool mute,
                                           ActionHandler handler) {
  const uint32_t instance = Snapshot(connection).renderingControlId;
  if (!record.renderingControl) {
    handler(nullptr, kActionFailed);
    return;
  }
  InvokeSetMute(record.renderingControl, std::move(handler), instance, mute);
}

// The record gets the next id and its three services, which may each be null. Allowed values are
// read once here and used later by LookUp and PlayModeBit.
void RendererControlPoint::OnRendererAdded(CpDevice& device) {
  auto record = std::make_shared<RendererRecord>();
  record->id = next_record_++;
  record->device = &device;
  record->avTransport = MediaRendererCP::FindServiceByType(&device, kAvTransportType);
  record->connectionManager = MediaRendererCP::FindServiceByType(&device, kConnectionManagerType);
  record->renderingControl = MediaRendererCP::FindServiceByType(&device, kRenderingControlType);
  record->friendlyName = device.friendly_name.value_or("");
  if (record->connectionManager) {
    std::string_view host, path;
    uint16_t port = 0;
    if (ParseURI(record->connectionManager->control_url, &host, &port, &path) == 0) {
      // At most 31 characters of the host are kept.
      record->host = std::string(host.substr(0, 31));
    }
  }
  record->playbackStorageMedia = AllowedValues(record->avTransport, "PlaybackStorageMedium");
  record->recordStorageMedia = AllowedValues(record->avTransport, "RecordStorageMedium");
  record->transportStatusValues = AllowedValues(record->avTransport, "TransportStatus");
  for (const std::string& mode : AllowedValues(record->avTransport, "CurrentPlayMode")) {
    record->playModeMask |= PlayModeBit(mode);
  }
  // Set before the first query so OnConnectionIds only stores ids that arrive while the chain
  // runs.
  record->querying = true;
  device.tag = record.get();
  const uint64_t id = record->id;
  records_.push_back(std::move(record));
  // r is taken again after the move, since record is empty now.
  RendererRecord* r = records_.back().get();
  if (!r->connectionManager) {
    // Without a ConnectionManager the chain still continues, as if GetProtocolInfo had failed.
    OnProtocolInfo(id, kActionFailed, {});
    return;
  }
  InvokeGetProtocolInfo(r->connectionManager,
                        [this, id](CpService*, int result, const GetProtocolInfoOut& out) {
                          OnProtocolInfo(id, result, out);
                        });
}

// The Sink list is stored only on success. prepareForConnection becomes -1 when the
// ConnectionManager offers PrepareForConnection, else 0.
void RendererControlPoint::OnProtocolInfo(uint64_t id, int result, const GetProtocolInfoOut& out) {
  RendererRecord* record = Find(id);
  if (!record) return;
  if (result == kActionOk && out.Sink) record->protocols = Split(out.Sink, ',');
  record->prepareForConnection =
      record->connectionManager && record->connectionManager->HasAction("PrepareForConnection") ? -1
                                                                                                : 0;
  const Next complete = [this, id] { Complete(id); };
  // Without PrepareForConnection only connection 0 is queried and no id list is asked for.
  if (record->prepareForConnection == 0) {
    QueryConnections(id, {0}, 0, complete);
    return;
  }
  InvokeGetCurrentConnectionIDs(
      record->connectionManager,
      [this, id, complete](CpService*, int result, const GetCurrentConnectionIDsOut& out) {
        // A failed or empty answer gives an empty list, and QueryConnections then calls complete
        // at once.
        QueryConnections(id,
                         result == kActionOk && out.ConnectionIDs
                             ? ReadConnectionIds(out.ConnectionIDs)
                             : std::vector<int32_t>{},
                         0, complete);
      });
}

// Step 2 for each connection in turn, each followed by the connection's own steps 3 to 8.
void RendererControlPoint::QueryConnections(uint64_t id, std::vector<int32_t> ids, size_t index,
                                            Next done) {
  // If the record is gone the chain stops here and done is never called.
  RendererRecord* record = Find(id);
  if (!record) return;
  if (index >= ids.size()) {
    done();
    return;
  }
  // The connection shares the record's lock, so Snapshot still works after the record is removed.
  auto connection = std::make_shared<RendererConnection>();
  connection->record = record->weak_from_this();
  connection->lock = record->shared_lock;
  connection->state.connectionId = ids[index];
  const int32_t connectionId = ids[index];
  auto answer = [this, id, connection, ids = std::move(ids), index, done](
                    CpService*, int result, const GetCurrentConnectionInfoOut& out) {
    RendererRecord* r = Find(id);
    if (!r) return;
    {
      std::lock_guard<std::mutex> hold(r->lock);
      if (result == kActionOk) {
        // Negative instance ids are stored as 0.
        connection->state.avTransportId = static_cast<uint32_t>(std::max(0, out.AVTransportID));
        connection->state.renderingControlId = static_cast<uint32_t>(std::max(0, out.RcsID));
        connection->state.protocolInfo = out.ProtocolInfo ? out.ProtocolInfo : "";
      } else {
        connection->state.step = 8;
      }
      // The connection is kept even when its info failed, with step 8 recorded, and its own steps
      // still run.
      r->connections.push_back(connection);
    }
    // The next connection starts only after this one's transport steps and channel rounds have
    // finished.
    RunSteps(id, connection, 0,
             [this, id, ids, index, done] { QueryConnections(id, ids, index + 1, done); });
  };
  if (!record->connectionManager) {
    // Without a ConnectionManager the answer is given at once as a failure.
    answer(nullptr, kActionFailed, {});
    return;
  }
  InvokeGetCurrentConnectionInfo(record->connectionManager, std::move(answer), connectionId);
}

// Steps 3 to 7 for one connection, then its channel rounds. An error of any kind records its
// step and the chain goes on: a renderer that answers one query badly (an empty
// GetDeviceCapabilities) is still usable.
void RendererControlPoint::RunSteps(uint64_t id, ConnectionPtr c, size_t index, Next done) {
  RendererRecord* record = Find(id);
  if (!record) return;
  // Without AVTransport, or once all transport queries have been sent, the chain moves on to the
  // channel rounds.
  if (!record->avTransport || index >= std::size(kTransportQueries)) {
    QueryChannels(id, std::move(c), 0, 0, std::move(done));
    return;
  }
  const StateQuery& query = kTransportQueries[index];
  query.send(
      record->avTransport, c->state, 0,
      [this, id, c, index, done, failed = query.failedStep](int result, const StateFill& fill) {
        // Store returns false only when the record is gone, which ends the chain.
        if (Store(id, *c, result, failed, fill)) RunSteps(id, c, index + 1, done);
      });
}

// Step 8: each channel round the renderer supports, one channel at a time.
void RendererControlPoint::QueryChannels(uint64_t id, ConnectionPtr c, size_t round, size_t channel,
                                         Next done) {
  RendererRecord* record = Find(id);
  if (!record) return;
  while (round < std::size(kChannelRounds) && !kChannelRounds[round].supported(*record)) ++round;
  if (round >= std::size(kChannelRounds)) {
    done();
    return;
  }
  // Channels are read once per connection, in the first round the renderer supports; "Master" is
  // used when none are declared. Volumes and mutes are sized to match, so the Fill functions index
  // within range.
  if (c->state.channels.empty()) {
    std::lock_guard<std::mutex> hold(record->lock);
    c->state.channels = AllowedValues(record->renderingControl, "A_ARG_TYPE_Channel");
    if (c->state.channels.empty()) c->state.channels.push_back("Master");
    c->state.volumes.assign(c->state.channels.size(), 0);
    c->state.mutes.assign(c->state.channels.size(), 0);
  }
  if (channel >= c->state.channels.size()) {
    // The last channel of this round is done; the next round starts from channel 0.
    QueryChannels(id, std::move(c), round + 1, 0, std::move(done));
    return;
  }
  const StateQuery& query = kChannelRounds[round].query;
  query.send(record->renderingControl, c->state, channel,
             [this, id, c, round, channel, done, failed = query.failedStep](int result,
                                                                            const StateFill& fill) {
               if (Store(id, *c, result, failed, fill)) {
                 QueryChannels(id, c, round, channel + 1, done);
               }
             });
}

// The fill or the failed step is written under the record's lock. The result is false only when
// the record has gone, so callers stop their chain.
bool RendererControlPoint::Store(uint64_t id, RendererConnection& connection, int result,
                                 int failedStep, const RendererStateFill& fill) {
  RendererRecord* record = Find(id);
  if (!record) return false;
  std::lock_guard<std::mutex> hold(record->lock);
  if (result == kActionOk) {
    fill(*record, connection.state);
  } else {
    connection.state.step = failedStep;
  }
  return true;
}

// Subscribes only to services that are present, then marks the renderer ready and tells clients.
// Connection ids that arrived during the queries are replayed last, once querying is false, so
// they are acted on.
void RendererControlPoint::Complete(uint64_t id) {
  RendererRecord* record = Find(id);
  if (!record) return;
  for (CpService* service :
       {record->avTransport, record->renderingControl, record->connectionManager}) {
    if (service) cp_->Subscribe(service);
  }
  record->querying = false;
  record->ready = true;
  CASTLINK_LOG("Renderer \"%s\" is ready", record->friendlyName.c_str());
  Notify(*record, &Client::rendererReady);
  if (!record->pendingConnectionIds.empty() && Find(id)) {
    // Moved out and cleared before the replay, so the stored ids run once.
    std::string ids = std::move(record->pendingConnectionIds);
    record->pendingConnectionIds.clear();
    if (record->connectionManager) OnConnectionIds(*record->connectionManager, ids.c_str());
  }
}

// The record leaves the list first, so RunOnRecord and every pending continuation stop finding it.
// Clients hear rendererRemoved only if they were told rendererReady. The local shared_ptr keeps
// the record alive through this function.
void RendererControlPoint::OnRendererRemoved(CpDevice& device) {
  auto it = std::find_if(records_.begin(), records_.end(),
                         [&](const auto& r) { return r->device == &device; });
  if (it == records_.end()) return;
  std::shared_ptr<RendererRecord> record = std::move(*it);
  records_.erase(it);
  device.tag = nullptr;
  if (record->ready) Notify(*record, &Client::rendererRemoved);
  // The device tree goes after this: a controller that still holds the record finds no service.
  record->device = nullptr;
  record->avTransport = record->connectionManager = record->renderingControl = nullptr;
  // Connections that controllers still hold stay valid but no longer point at a record.
  std::lock_guard<std::mutex> hold(record->lock);
  for (auto& connection : record->connections) {
    // Each connection loses its completion and its link to the record but keeps the shared lock,
    // so controllers that hold it can still take snapshots.
    connection->completion = nullptr;
    connection->record.reset();
  }
  record->connections.clear();
}

void RendererControlPoint::OnAvTransportLastChange(CpService& service, const char* text) {
  RendererRecord* record = FindByService(service);
  if (record && ApplyAvTransportLastChange(*record, text)) Notify(*record, &Client::stateChanged);
}

// Each InstanceID must carry a val that parses as uint32, or it is skipped. Its child elements are
// applied to every connection whose avTransportId matches, under the record's lock, and elements
// without val are skipped.
bool RendererControlPoint::ApplyAvTransportLastChange(RendererRecord& r, const char* text) {
  RendererRecord* record = &r;
  std::unique_ptr<LastChange> change = ReadLastChange(text);
  bool changed = false;
  for (const XmlNode* instance : change->instances) {
    auto id = beamora::base::ParseInt<uint32_t>(Val(*instance).value_or(""), 0, 4294967295u);
    if (!id) continue;
    std::lock_guard<std::mutex> hold(record->lock);
    for (auto& c : record->connections) {
      if (c->state.avTransportId != *id) continue;
      RendererConnectionState& s = c->state;
      for (const XmlNode* e = instance->first_child; e; e = e->next_sibling) {
        const std::optional<std::string> val = Val(*e);
        if (!val) continue;
        const std::string_view name = e->name;
        changed = true;
        if (name == "AVTransportURI") {
          s.avTransportURI = *val;
        } else if (name == "CurrentTrackURI") {
          s.currentTrackURI = *val;
        } else if (name == "TransportStatus") {
          s.transportStatus = LookUp(record->transportStatusValues, *val);
        } else if (name == "TransportState") {
          s.transportState = TransportStateIndex(*val);
        } else if (name == "CurrentTrack") {
          s.currentTrack = beamora::base::ParseIntPrefix<int>(*val, 0, 2147483647).value;
        } else if (name == "NumberOfTracks") {
          s.numberOfTracks = beamora::base::ParseIntPrefix<int>(*val, 0, 2147483647).value;
        } else if (name == "CurrentPlayMode") {
          s.playMode = PlayModeBit(*val);
        } else if (name == "CurrentTrackDuration") {
          if (*val != "NOT_IMPLEMENTED") s.trackDuration = HmsToSeconds(*val);
        } else if (name == "RelativeTimePosition") {
          // At most 31 characters of the position are kept.
          s.relativeTime = val->substr(0, 31);
        } else if (name == "CurrentTrackMetaData") {
          // Only when the metadata parses, and the root's first child is an item, is
          // currentTrackObject replaced; otherwise the previous object stays.
          if (val->size() < kMinTrackMetaData) continue;
          XmlDocument didl = XmlParse(*val);
          if (XmlProcessNodes(didl) == kXmlTooDeep || didl.truncated()) continue;
          XmlResolveNamespace(didl);
          const XmlNode* root = didl.Root();
          const XmlNode* item = root ? root->first_child : nullptr;
          if (item && item->name == "item") s.currentTrackObject = DidlParseObject(didl, *item);
        } else {
          changed = false;
        }
      }
    }
  }
  return changed;
}

void RendererControlPoint::OnRenderingControlLastChange(CpService& service, const char* text) {
  RendererRecord* record = FindByService(service);
  if (record && ApplyRenderingControlLastChange(*record, text)) {
    Notify(*record, &Client::stateChanged);
  }
}

// Only Volume and Mute elements that carry both val and channel count. The channel name must match
// one of the connection's channels exactly, and each matching connection and channel is updated.
bool RendererControlPoint::ApplyRenderingControlLastChange(RendererRecord& r, const char* text) {
  RendererRecord* record = &r;
  std::unique_ptr<LastChange> change = ReadLastChange(text);
  bool changed = false;
  for (const XmlNode* instance : change->instances) {
    auto id = beamora::base::ParseInt<uint32_t>(Val(*instance).value_or(""), 0, 4294967295u);
    if (!id) continue;
    for (const XmlNode* e = instance->first_child; e; e = e->next_sibling) {
      const std::optional<std::string> val = Val(*e);
      const std::optional<std::string> channel = Val(*e, "channel");
      if (!val || !channel) continue;
      const bool volume = e->name == "Volume";
      if (!volume && e->name != "Mute") continue;
      // The raw volume is turned into a percent once, before the lock, so the same value is
      // written to every matching connection.
      const int percent =
          volume ? VolumePercent(*record,
                                 beamora::base::ParseIntPrefix<int>(*val, -65536, 65536).value)
                 : 0;
      std::lock_guard<std::mutex> hold(record->lock);
      for (auto& c : record->connections) {
        if (c->state.renderingControlId != *id) continue;
        RendererConnectionState& s = c->state;
        // The bound on volumes keeps indexes inside the vectors QueryChannels sized; a connection
        // whose channels were never read has none.
        for (size_t i = 0; i < s.channels.size() && i < s.volumes.size(); ++i) {
          if (s.channels[i] != *channel) continue;
          if (volume) {
            s.volumes[i] = static_cast<int8_t>(std::clamp(percent, -128, 127));
          } else {
            s.mutes[i] = TrueText(*val) ? 1 : 0;
          }
          changed = true;
        }
      }
    }
  }
  return changed;
}

// Pieces that ParseInt rejects, or negative numbers, are dropped: "0,x,3" gives {0, 3}.
std::vector<int32_t> RendererControlPoint::ReadConnectionIds(std::string_view text) {
  std::vector<int32_t> ids;
  for (const std::string& piece : Split(text, ',')) {
    if (auto n = beamora::base::ParseInt<int32_t>(piece, 0, 2147483647)) ids.push_back(*n);
  }
  return ids;
}

// While the queries run, only the latest text is stored, for Complete to replay. Afterwards,
// connections whose ids are no longer listed are dropped, and only ids not yet known are queried.
void RendererControlPoint::OnConnectionIds(CpService& service, const char* text) {
  RendererRecord* record = FindByService(service);
  if (!record) return;
  if (record->querying) {
    record->pendingConnectionIds = text;
    return;
  }
  if (record->prepareForConnection == 0) return;  // one fixed connection 0
  std::vector<int32_t> fresh;
  const std::vector<int32_t> ids = ReadConnectionIds(text);
  {
    std::lock_guard<std::mutex> hold(record->lock);
    // Controllers holding a dropped connection keep it; it is only removed from the record.
    std::erase_if(record->connections, [&](const auto& c) {
      return std::find(ids.begin(), ids.end(), c->state.connectionId) == ids.end();
    });
    for (int32_t id : ids) {
      const bool known = std::any_of(record->connections.begin(), record->connections.end(),
                                     [id](const auto& c) { return c->state.connectionId == id; });
      if (!known) fresh.push_back(id);
    }
  }
  if (fresh.empty()) return;
  // Marks the record busy again so ids that arrive meanwhile are stored instead of starting a
  // second query chain.
  record->querying = true;
  const uint64_t id = record->id;
  // Queries the new connections, then settles without announcing the renderer a second time.
  QueryConnections(id, std::move(fresh), 0, [this, id] {
    // The record may have been removed while the queries ran.
    if (RendererRecord* r = Find(id)) {
      r->querying = false;
      Notify(*r, &Client::stateChanged);
    }
  });
}

}  // namespace castlink
