#pragma once
// The UPnP control point for media renderers. It reacts to SSDP announcements and search
// answers, fetches the device description and every service description, and only when all of
// them have been read reports each MediaRenderer device of the tree through deviceAddedHook. It
// forgets devices on byebye, on expiry of the announced max-age and on a changed LOCATION. It
// also subscribes to the renderers' services (GENA), renews the subscriptions at half their
// time, and answers the renderers' NOTIFY requests on its event server, handing the changed
// state variables to the event hooks. SOAP actions on its services are in SoapActions.h.
//
// Threads: the control point lives on its chain; announcements, answers, timers, hooks and
// event handling run on the chain thread. AddRefDevice, ReleaseDevice and Subscribe may be
// called from any thread (they take the control point lock and queue on the web client).
// Owned by the chain.

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ChainObject.h"
#include "CpDevice.h"
#include "HashTree.h"
#include "WebClientConnection.h"

namespace castlink {

class Chain;
class SsdpClient;
class WebClient;
class WebServer;
class WebServerSession;
class Packet;

inline constexpr std::string_view kUpnpUserAgent = "WINDOWS UPnP/1.0 Castlink UPnP Stack/1.0.2244";

class MediaRendererCP : public ChainObject {
 public:
  using DeviceHook = std::function<void(CpDevice&)>;
  // (service, the variable's text as the event carried it, still XML-escaped)
  using EventHook = std::function<void(CpService&, const char* text)>;
  struct Hooks {
    DeviceHook deviceAddedHook;
    DeviceHook deviceRemovedHook;
    EventHook avtransport_last_change;
    EventHook rendering_control_last_change;
    EventHook source_protocol_info;
    EventHook sink_protocol_info;
    EventHook current_connection_ids;
  };

  // Time between a changed LOCATION and the fetch at the new address.
  static constexpr uint32_t kRelocationMs = 7000;
  // A changed LOCATION within this many seconds of the last accepted NOTIFY is ignored.
  static constexpr int64_t kRelocationQuietSeconds = 10;
  static constexpr std::string_view kSubscribeTimeout = "Second-180";
  // Renewals come no faster than this, whatever TIMEOUT the renderer granted ("infinite",
  // "Second-0" and the like would otherwise renew in a loop).
  static constexpr uint32_t kMinRenewalMs = 30000;
  // How long a NOTIFY for an unknown SID is held while a SUBSCRIBE answer is still awaited: the
  // renderer may send its first event before the answer that names the SID.
  static constexpr uint32_t kHeldNotifyMs = 2000;
  // A description, a service description or a SUBSCRIBE ends this long after it was queued,
  // answered or not: a renderer that trickles its answer holds a socket no longer.
  static constexpr uint32_t kFetchDeadlineMs = 10000;

  // Builds the control point with its event server, web client and (with ssdp) SSDP client,
  // which sends the first search. Null with *error set (a negated system error number) when a
  // socket could not be made or the SSDP port could not be bound. Before the chain runs or on
  // the chain thread.
  static MediaRendererCP* CreateMediaRendererCP(Chain& chain, Hooks hooks, int* error = nullptr,
                                                bool ssdp = true);
  MediaRendererCP(Chain& chain, Hooks hooks);
  ~MediaRendererCP() override;

  // An SSDP announcement or search answer: alive false for a byebye; kind 1 search answer,
  // 2 NOTIFY; max_age in seconds. Chain thread.
  void OnDeviceAnnouncement(std::string_view udn, bool alive, std::string_view location,
                            uint32_t max_age, int kind);
  // Searches again (chain thread).
  void SendMSearch();

  void AddRefDevice(CpDevice* device);
  // Frees the whole tree when the root's count drops to 0.
  void ReleaseDevice(CpDevice* device);
  // The first service of the device whose type equals urn up to its last ':' and whose version
  // is at least urn's.
  static CpService* FindServiceByType(CpDevice* device, std::string_view urn);

  // Sends the first SUBSCRIBE for the service. Any thread.
  void Subscribe(CpService* service);

  // The readers of the renderers' texts, each on its own (also for the fuzz targets); they keep
  // no state. A device description as a tree with its location set, null when it is none.
  static std::unique_ptr<CpDevice> ParseDescription(std::string_view body,
                                                    std::string_view location, uint32_t max_age,
                                                    uint32_t local_address);
  // Fills the service's actions and state variables; false when the text is not well-formed.
  static bool ParseServiceDescription(std::string_view body, CpService* service);
  // The renewal delay for a SUBSCRIBE answer's TIMEOUT text.
  static uint32_t RenewalDelayMs(std::string_view timeout);
  // Hands a NOTIFY body to the reader of the service's type (none for other types). Chain thread.
  void DispatchEvent(CpService& service, std::string_view body);

  // Descriptions and subscriptions.
  WebClient& web_client() { return *web_client_; }
  // SOAP actions, on sockets of their own: renderers being described never hold one an action
  // needs.
  WebClient& control_client() { return *control_client_; }
  WebServer& event_server() { return *event_server_; }
  SsdpClient* ssdp_client() { return ssdp_client_; }
  Chain& chain() { return chain_; }
  // The root's reference count (under the lock), for tests.
  int ReferenceCount(CpDevice* device);
  // The service subscribed under sid, or null (chain thread).
  CpService* FindServiceBySid(std::string_view sid);
  // NOTIFYs held for an awaited SUBSCRIBE answer (chain thread), for tests.
  size_t held_notifies() const { return held_.size(); }
  // SUBSCRIBE answers (first and renewals) handled so far, for tests.
  int subscribe_answers() const { return subscribe_answers_.load(); }
  // Devices (roots and embedded) known by UDN, for tests: null when unknown or still fetching.
  CpDevice* FindDevice(std::string_view udn);

  void Destroy() override;

 private:
  struct Fetch {
    uint32_t max_age = 0;
    std::string location, udn;
    uint64_t token = 0;
  };
  struct HeldNotify {
    WebServerSession* session = nullptr;
    uint64_t generation = 0;
    std::string sid;
    std::string body;
  };

  // Descriptions.
  void FetchDescription(std::string_view udn, std::string_view location, uint32_t max_age);
  void OnDescriptionResponse(const std::shared_ptr<Fetch>& fetch, const WebResponse& response);
  void RegisterDeviceUdns(CpDevice* device);
  void FetchScpds(CpDevice* root, CpDevice* device, int* failed);
  void OnScpdResponse(CpDevice* root, CpService* service, const WebResponse& response);
  void ReportRenderers(CpDevice* root);
  void RemoveDevice(CpDevice* device);
  void RemoveTree(CpDevice* root);
  void FreeDeviceTree(CpDevice* root);
  void FreeService(CpService* service);
  void OnDeviceExpired(CpDevice* root);
  void OnLocationChangeTimer(CpDevice* root);
  void ArmTimer(CpDevice* root, uint32_t delay_ms, void (MediaRendererCP::*handler)(CpDevice*));

  // Events.
  void SendSubscribe(CpService* service, bool renewal);
  void OnSubscribeResponse(CpService* service, bool renewal, const WebResponse& response);
  void RenewSubscriptions(CpService* service);
  void OnEventConnection(WebServerSession& session);
  void OnEventRequest(WebServerSession& session, const Packet& request, std::string_view body,
                      bool done);
  void AnswerNotify(WebServerSession& session, std::string_view sid, std::string_view body);
  struct EventVariable {
    std::string_view name;
    const EventHook* hook;
  };
  void ParseAVTransportEvent(std::string_view body, CpService& service);
  void ParseRenderingControlEvent(std::string_view body, CpService& service);
  void ParseConnectionManagerEvent(std::string_view body, CpService& service);
  void ReadEventBody(std::string_view body, CpService& service,
                     std::initializer_list<EventVariable> variables);
  void ReleaseHeldNotifies(bool expire_all);

  Chain& chain_;
  Hooks hooks_;
  WebClient* web_client_ = nullptr;      // owned by the chain
  WebClient* control_client_ = nullptr;  // owned by the chain
  WebServer* event_server_ = nullptr;    // owned by the chain
  SsdpClient* ssdp_client_ = nullptr;    // owned by the chain

  // Control point lock: every reference count and the set of live trees.
  std::mutex cp_lock_;
  std::map<CpDevice*, std::unique_ptr<CpDevice>> roots_;

  // UDN (null device: description being fetched), LOCATION -> UDN, UDN -> request token.
  std::mutex tables_mutex_;
  HashTree<CpDevice*> udn_table_;
  HashTree<std::string> location_table_;
  HashTree<uint64_t> pending_table_;

  std::mutex sid_mutex_;
  HashTree<CpService*> sid_table_;

  // First SUBSCRIBEs whose answer has not come yet.
  std::atomic<int> subscribes_pending_{0};
  std::atomic<int> subscribe_answers_{0};
  std::vector<HeldNotify> held_;  // chain thread
  char held_timer_ = 0;
};

}  // namespace castlink
