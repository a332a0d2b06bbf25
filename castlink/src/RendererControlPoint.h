#pragma once
// The renderer view above the device-level control point: for every MediaRenderer found it
// builds a RendererRecord, queries the renderer's connection, transport and rendering state with
// a fixed chain of actions, subscribes to the three services, keeps the state current from the
// LastChange events and then announces the renderer to its clients. It also forwards SetVolume
// and SetMute with the conversions of the renderer's value ranges.
//
// Threads: everything runs on the chain thread except AddClient, RemoveClient, RunOnRecord and
// Snapshot (any thread). Readers on other threads take Snapshot() of a connection under the
// record's lock instead of keeping pointers into it. A record's services belong to the device
// tree, which goes with the renderer: other threads never touch them, they hand the work to
// RunOnRecord, which runs it on the chain thread only while the renderer is still known.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DidlObject.h"
#include "MediaRendererCP.h"
#include "SoapActions.h"

namespace castlink {

class Chain;
struct RendererRecord;

// TransportState names in index order; -1 for another text (or nothing heard yet).
inline constexpr const char* kTransportStates[] = {
    "PLAYING", "STOPPED", "PAUSED_PLAYBACK", "RECORDING", "TRANSITIONING", "NO_MEDIA_PRESENT"};
inline constexpr const char* kPlayModes[] = {"NORMAL", "REPEAT_ALL", "REPEAT_ONE",
                                             "RANDOM", "SHUFFLE",    "INTRO"};
inline constexpr const char* kInvalidValue = "__INVALID__";

// A transport state text as its index, -1 when it is none of the six.
int TransportStateIndex(std::string_view text);
// "h:m:s" as seconds; 0 for another form.
int HmsToSeconds(std::string_view text);

// The state of one renderer connection. Copied whole by Snapshot.
struct RendererConnectionState {
  int32_t connectionId = 0;
  uint32_t avTransportId = 0;
  uint32_t renderingControlId = 0;
  int step = 0;  // the query step that failed last
  std::string protocolInfo, avTransportURI, currentTrackURI;
  std::string transportStatus = kInvalidValue;
  int numberOfTracks = 0, currentTrack = 0;
  int transportState = -1;  // unknown until the renderer says
  int playMode = 0;
  int trackDuration = 0;  // seconds
  std::string relativeTime;
  std::shared_ptr<const MediaObject> currentTrackObject;
  std::vector<std::string> recordMedia, playMedia;
  std::vector<std::string> channels;
  std::vector<int8_t> volumes;  // percent of the renderer's range, per channel
  std::vector<int> mutes;       // per channel
};

// Shared-owned: a controller that still holds one after the connection ended keeps a valid
// object; its state is read and written under the record's lock, which the connection shares,
// so a snapshot stays possible after the record went.
struct RendererConnection {
  std::weak_ptr<RendererRecord> record;
  std::shared_ptr<std::mutex> lock;
  RendererConnectionState state;
  // The query step to run after the current one (the chain of one connection).
  std::function<void()> completion;
};

// What one query's answer does to a connection's state (run under the record's lock).
using RendererStateFill = std::function<void(const RendererRecord&, RendererConnectionState&)>;

// Shared-owned: controllers keep the records they know; the services and the device are valid
// only on the chain thread while the record is one of the control point's (RunOnRecord).
struct RendererRecord : std::enable_shared_from_this<RendererRecord> {
  uint64_t id = 0;   // never reused: late answers find their record by it
  std::string host;  // of the ConnectionManager's control address, copied when found
  CpDevice* device = nullptr;
  CpService* avTransport = nullptr;
  CpService* connectionManager = nullptr;
  CpService* renderingControl = nullptr;
  std::string friendlyName;
  bool ready = false;
  // Guards the connections and their states against readers on other threads.
  std::shared_ptr<std::mutex> shared_lock = std::make_shared<std::mutex>();
  std::mutex& lock = *shared_lock;
  std::vector<std::string> protocols;
  std::vector<std::string> playbackStorageMedia, recordStorageMedia, transportStatusValues;
  int prepareForConnection = 0;  // -1 with the PrepareForConnection action
  std::vector<std::shared_ptr<RendererConnection>> connections;
  int playModeMask = 0;
  bool querying = false;
  std::string pendingConnectionIds;
  // The first connection (the record counts as connected when there is one).
  std::shared_ptr<RendererConnection> connection() const {
    std::lock_guard<std::mutex> hold(lock);
    return connections.empty() ? nullptr : connections.front();
  }
};

class RendererControlPoint {
 public:
  struct Client {
    // The renderer is queried, subscribed and ready (chain thread).
    std::function<void(RendererRecord&)> rendererReady;
    // The renderer went; the record is freed after this returns (chain thread).
    std::function<void(RendererRecord&)> rendererRemoved;
    // Something in a connection changed through an event (chain thread).
    std::function<void(RendererRecord&)> stateChanged;
  };

  // Makes the device-level control point on the chain; null with *error set when it cannot.
  // Before the chain runs or on the chain thread. Owned by the caller; destroy it on the chain
  // thread or after the chain ended.
  static std::unique_ptr<RendererControlPoint> Create(Chain& chain, int* error = nullptr,
                                                      bool ssdp = true);
  ~RendererControlPoint();
  RendererControlPoint(const RendererControlPoint&) = delete;
  RendererControlPoint& operator=(const RendererControlPoint&) = delete;

  // Clients come and go from any thread; a removed client gets no call after RemoveClient
  // returns (which waits for a running callback), unless RemoveClient is called from a callback.
  int AddClient(Client client);
  void RemoveClient(int id);

  MediaRendererCP& cp() { return *cp_; }

  // A copy of the connection's state under the record's lock.
  static RendererConnectionState Snapshot(const RendererConnection& connection);

  static int RendererVolumeMaximum(const RendererRecord& record);
  static int RendererVolumeMinimum(const RendererRecord& record);
  static bool RendererSupportsVolume(const RendererRecord& record);
  static bool RendererSupportsMute(const RendererRecord& record);
  // DesiredVolume for a percentage: clamped to 0-100, then placed in the renderer's range with
  // its minimum added (so that it reads back as the same percentage).
  static uint16_t DesiredVolume(const RendererRecord& record, int level);
  static int VolumePercent(const RendererRecord& record, int value);

  // Runs use on the chain thread when the record is still one of the control point's (its
  // services valid throughout), gone instead when the renderer went or the chain ended. Any
  // thread; returns at once. Neither may refer to anything that can go before the chain does.
  void RunOnRecord(std::weak_ptr<RendererRecord> record, std::function<void(RendererRecord&)> use,
                   std::function<void()> gone);

  // Chain thread, with a record that is still known (RunOnRecord).
  static void RendererSetVolume(RendererRecord& record, const RendererConnection& connection,
                                int level, ActionHandler handler);
  static void RendererSetMute(RendererRecord& record, const RendererConnection& connection,
                              bool mute, ActionHandler handler);

  // The readers of the renderers' event texts, each on its own (also for the fuzz targets): a
  // LastChange text (still escaped) applied to the record's connections under its lock, true
  // when it changed something; the connection ids of a CurrentConnectionIDs text.
  static bool ApplyAvTransportLastChange(RendererRecord& record, const char* text);
  static bool ApplyRenderingControlLastChange(RendererRecord& record, const char* text);
  static std::vector<int32_t> ReadConnectionIds(std::string_view text);

  // Records by device, for tests (chain thread).
  const std::vector<std::shared_ptr<RendererRecord>>& records() const { return records_; }

 private:
  RendererControlPoint() = default;

  void OnRendererAdded(CpDevice& device);
  void OnRendererRemoved(CpDevice& device);
  using Next = std::function<void()>;
  using ConnectionPtr = std::shared_ptr<RendererConnection>;
  void OnProtocolInfo(uint64_t id, int result, const GetProtocolInfoOut& out);
  // The query chain: each step's answer starts the next; done runs after the last one. Every
  // answer finds its record again by id, so a renderer that went meanwhile ends its chain.
  void QueryConnections(uint64_t id, std::vector<int32_t> ids, size_t index, Next done);
  void RunSteps(uint64_t id, ConnectionPtr connection, size_t index, Next done);
  void QueryChannels(uint64_t id, ConnectionPtr connection, size_t round, size_t channel,
                     Next done);
  // One answer of the chain: fill on success, else the failed step, under the record's lock;
  // false once the renderer went (the chain ends there).
  bool Store(uint64_t id, RendererConnection& connection, int result, int failedStep,
             const RendererStateFill& fill);
  void Complete(uint64_t id);
  void OnAvTransportLastChange(CpService& service, const char* text);
  void OnRenderingControlLastChange(CpService& service, const char* text);
  void OnConnectionIds(CpService& service, const char* text);
  // The record of that id, null once its renderer went (answers may arrive after a removal).
  RendererRecord* Find(uint64_t id) const;
  RendererRecord* FindByService(const CpService& service) const;
  void Notify(RendererRecord& record, std::function<void(RendererRecord&)> Client::*which);

  MediaRendererCP* cp_ = nullptr;
  std::vector<std::shared_ptr<RendererRecord>> records_;
  std::mutex clients_lock_;
  std::vector<std::pair<int, Client>> clients_;
  // Held while callbacks run (chain thread), so RemoveClient can wait for them.
  std::mutex dispatch_lock_;
  int next_client_ = 1;
  uint64_t next_record_ = 1;
};

}  // namespace castlink
