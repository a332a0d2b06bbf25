#pragma once
// A scriptable fake DLNA media renderer for the control point's tests: it serves a device
// description, the service descriptions of AVTransport, RenderingControl and ConnectionManager,
// answers their SOAP actions from a small state, grants GENA subscriptions and sends the initial
// events to the subscriber's CALLBACK, and (when asked, inside a test's network namespace)
// answers SSDP searches and sends NOTIFY announcements. Each request can be answered by a
// scripted fault instead: any raw answer (SOAP faults, 500s, missing or non-numeric
// out-arguments), silence, a late answer, a "100 Continue" first, a chunked body, HTTP/1.0, or
// an answer held until the test releases it.
//
// Everything runs on one thread of its own (poll over its sockets), started by Start and joined
// by Stop or the destructor. Every request, NOTIFY answer and SSDP datagram is recorded for the
// test to wait on.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace beamora::sim {

struct RendererSimConfig {
  // Dotted address to listen on (HTTP) and to name in LOCATION.
  std::string address = "127.0.0.1";
  std::string udn = "sim-renderer-0001";
  std::string friendly_name = "Sim Renderer";
  std::string device_type = "urn:schemas-upnp-org:device:MediaRenderer:1";
  // A second MediaRenderer embedded in the root (UDN udn + "-sub", services under "/sub").
  bool embedded_renderer = false;
  // Written as <URLBase> when not empty; "{base}" stands for "http://address:port". Requests
  // under "/dev/" are served as if the prefix were not there.
  std::string url_base;
  // Service addresses written as absolute "http://address:port/..." texts.
  bool absolute_urls = false;
  // Service addresses written without their leading '/'.
  bool relative_urls = false;
  // TIMEOUT header of SUBSCRIBE answers; empty: no TIMEOUT header.
  std::string timeout_header = "Second-180";
  // The initial NOTIFY goes out before the SUBSCRIBE answer.
  bool notify_before_subscribe_answer = false;
  // Send the initial events at all.
  bool send_initial_events = true;
  uint32_t max_age = 1800;
  // The named network namespace the sim's thread works in (empty: the caller's); the sockets
  // Start makes belong to the calling thread's namespace.
  std::string netns;
};

// How one request is answered instead of the normal way.
struct SimReply {
  enum class Mode {
    kRaw,          // write raw as it stands (a whole HTTP answer)
    kSilent,       // never answer; the connection stays open
    kHold,         // answer normally once ReleaseHeld is called
    kContinue100,  // "HTTP/1.1 100 Continue" first, then the normal answer
    kChunked,      // the normal answer with a chunked body
    kHttp10,       // the normal answer as HTTP/1.0, connection closed after it
    kClose,        // close the connection without answering
  };
  Mode mode = Mode::kRaw;
  std::string raw;
  int delay_ms = 0;  // answer this much later

  static SimReply Raw(std::string raw, int delay_ms = 0) {
    return {Mode::kRaw, std::move(raw), delay_ms};
  }
  static SimReply With(Mode mode, int delay_ms = 0) { return {mode, {}, delay_ms}; }
};

struct SimRequest {
  std::string method, path, action;  // action: the SOAP action name, if any
  std::string text;                  // header and body as received
  std::string body;
};

struct SimRecord {
  std::vector<SimRequest> requests;
  std::vector<int> notify_statuses;  // status of each answer to our NOTIFYs (-1 none)
  std::vector<std::string> notify_sids;
  std::vector<std::string> ssdp_received;  // datagrams received on the SSDP port
  std::vector<int> ssdp_ttls;              // their IP TTL (-1 unknown)
  int subscriptions = 0;                   // SIDs granted
  int connections = 0;
  std::string volume = "30";
  std::string mute = "0";
  std::string transport_state = "NO_MEDIA_PRESENT";
  std::string uri;
};

class RendererSim {
 public:
  explicit RendererSim(RendererSimConfig config = {});
  ~RendererSim();
  RendererSim(const RendererSim&) = delete;
  RendererSim& operator=(const RendererSim&) = delete;

  // Binds the HTTP listener on the configured address (port chosen by the system) and starts
  // the thread. false when the listener cannot be made.
  bool Start();
  void Stop();

  uint16_t port() const { return port_; }
  std::string BaseUrl() const;      // "http://address:port"
  std::string Location() const;     // BaseUrl() + "/desc.xml"
  std::string AltLocation() const;  // a second address of the same description
  const RendererSimConfig& config() const { return config_; }

  // The next request with this key is answered by reply: keys are SOAP action names ("Play"),
  // request paths ("/desc.xml"), "SUBSCRIBE" (first subscriptions) and "RENEW" (renewals).
  void Script(const std::string& key, SimReply reply);
  // Answers the requests held by SimReply::Mode::kHold.
  void ReleaseHeld();

  // SSDP, for tests inside a network namespace: listens on port 1900 (joined to the group on
  // the configured address), answers M-SEARCH for MediaRenderer with a unicast answer, and
  // records every datagram. Call before Start.
  void EnableSsdp() { ssdp_enabled_ = true; }
  // Sends a NOTIFY ssdp:alive (or ssdp:byebye) for the device to the group.
  void SendNotify(bool alive);

  // Waits until pred holds on the record (false after the bound).
  bool WaitFor(const std::function<bool(const SimRecord&)>& pred,
               std::chrono::milliseconds bound = std::chrono::seconds(10));
  SimRecord Record();
  // Requests seen with this method (and path, when given).
  int CountRequests(const std::string& method, const std::string& path = {});

  // Renewals seen (SUBSCRIBE requests with a SID).
  int CountRenewals();
  // Sends a NOTIFY with a LastChange of this text to every subscriber of the service
  // ("AVTransport", "RenderingControl").
  void SendEvent(const std::string& service, const std::string& last_change);

  // The SOAP answer to action with the given argument elements.
  static std::string SoapAnswer(const std::string& service_type, const std::string& action,
                                const std::string& arguments);

 private:
  struct Connection;
  struct Subscriber {
    std::string service, sid, callback_host, callback_path;
    uint16_t callback_port = 0;
    uint32_t seq = 0;
  };
  struct Delayed {
    std::chrono::steady_clock::time_point due;
    int fd;
    std::string bytes;
    bool close_after;
  };

  void Run();
  void Accept();
  void ReadConnection(Connection& connection);
  void Handle(Connection& connection, const SimRequest& request,
              const std::map<std::string, std::string>& headers);
  std::string NormalAnswer(const SimRequest& request,
                           const std::map<std::string, std::string>& headers, bool* after_send);
  std::string Answer(int status, const std::string& reason, const std::string& content_type,
                     const std::string& body, const std::string& extra_headers = {});
  void Write(int fd, const std::string& bytes, bool close_after, int delay_ms);
  void CloseConnection(int fd);
  std::string DeviceDescription() const;
  std::string Scpd(const std::string& service) const;
  std::string SoapFor(const std::string& service, const std::string& action,
                      const std::string& body);
  void SendInitialEvents(const Subscriber& subscriber);
  void SendNotifyTo(Subscriber& subscriber, const std::string& property_xml);
  void ReadNotifyAnswer(int fd);
  void ReadSsdp();

  RendererSimConfig config_;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int ssdp_ = -1;
  bool ssdp_enabled_ = false;
  uint16_t port_ = 0;
  std::thread thread_;
  bool stop_ = false;  // under mutex_

  std::mutex mutex_;
  std::condition_variable cv_;
  SimRecord record_;
  std::map<std::string, std::deque<SimReply>> script_;
  bool release_held_ = false;
  std::vector<std::pair<std::string, std::string>> pending_events_;  // (service, LastChange)

  // Sim thread only.
  std::map<int, std::unique_ptr<Connection>> connections_;
  std::map<int, std::string> notify_answers_;  // outgoing NOTIFY connections -> bytes read
  std::vector<Subscriber> subscribers_;
  std::vector<Delayed> delayed_;
  std::vector<std::pair<int, std::string>> held_;
  int next_sid_ = 1;
};

}  // namespace beamora::sim
