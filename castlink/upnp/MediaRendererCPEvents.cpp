// GENA: subscriptions, renewals and the event server's NOTIFY handling of MediaRendererCP.

#include <cstdio>
#include <limits>

#include "Chain.h"
#include "LifeTime.h"
#include "MediaRendererCP.h"
#include "Packet.h"
#include "UpnpNumbers.h"
#include "UpnpText.h"
#include "UpnpUri.h"
#include "WebClient.h"
#include "WebServer.h"
#include "Xml.h"

namespace castlink {

using beamora::net::SocketAddress;

namespace {

constexpr std::string_view kAVTransportPrefix = "urn:schemas-upnp-org:service:AVTransport:";
constexpr std::string_view kConnectionManagerPrefix =
    "urn:schemas-upnp-org:service:ConnectionManager:";
constexpr std::string_view kRenderingControlPrefix =
    "urn:schemas-upnp-org:service:RenderingControl:";

}  // namespace

// The renewal delay for a TIMEOUT header value ("Second-1800"): half the granted time, at least
// kMinRenewalMs, at most what a timer holds.
uint32_t MediaRendererCP::RenewalDelayMs(std::string_view timeout) {
  const std::vector<std::string_view> pieces = ParseString(timeout, "-");
  uint64_t seconds = 0;
  if (ParseUnsignedInt(TrimString(pieces.back()), &seconds) != 0) seconds = 0;
  const uint64_t half_ms =
      std::min<uint64_t>(seconds / 2, std::numeric_limits<uint32_t>::max() / 1000) * 1000;
  return static_cast<uint32_t>(std::max<uint64_t>(half_ms, MediaRendererCP::kMinRenewalMs));
}

namespace {

std::string NotifyAnswer(int status, std::string_view text) {
  Packet packet;
  packet.version = "1.1";
  packet.status_code = status;
  packet.status_text = text;
  packet.AddHeader("Server", kUpnpUserAgent);
  packet.AddHeader("Content-Length", "0");
  return SerializePacket(packet);
}

}  // namespace

// A null service is ignored; anything else gets a first SUBSCRIBE, not a renewal.
void MediaRendererCP::Subscribe(CpService* service) {
  if (!service) return;
  SendSubscribe(service, false);
}

// The event URL must parse and its host must be a literal IPv4 address. Otherwise nothing is sent,
// and for a first SUBSCRIBE no reference or pending count is taken.
void MediaRendererCP::SendSubscribe(CpService* service, bool renewal) {
  SocketAddress address;
  std::string_view host, path;
  uint16_t port = 0;
  if (ParseURI(service->event_sub_url, &host, &port, &path) != 0) return;
  const auto ip = beamora::net::Ipv4FromText(host);
  if (!ip) return;
  address = {*ip, port};
  Packet packet;
  packet.method = "SUBSCRIBE";
  packet.target = path.empty() ? std::string_view("/") : path;
  packet.version = "1.1";
  packet.AddHeader("HOST", std::string(host) + ":" + std::to_string(port));
  if (renewal) {
    packet.AddHeader("SID", service->sid);
    packet.AddHeader("TIMEOUT", kSubscribeTimeout);
    packet.AddHeader("User-Agent", kUpnpUserAgent);
  } else {
    packet.AddHeader("NT", "upnp:event");
    packet.AddHeader("TIMEOUT", kSubscribeTimeout);
    packet.AddHeader("User-Agent", kUpnpUserAgent);
    packet.AddHeader("CALLBACK", "<http://" + service->device->Root()->interface_address + ":" +
                                     std::to_string(event_server_->port()) + std::string(path) +
                                     ">");
    // The tree stays alive until OnSubscribeResponse releases it. subscribes_pending_ lets
    // OnEventRequest hold NOTIFYs whose SID is not known yet.
    AddRefDevice(service->device);
    ++subscribes_pending_;
  }
  web_client_->WebClientRequest(
      packet, address,
      [this, service, renewal](const WebResponse& response) {
        OnSubscribeResponse(service, renewal, response);
      },
      kFetchDeadlineMs);
}

void MediaRendererCP::OnSubscribeResponse(CpService* service, bool renewal,
                                          const WebResponse& response) {
  // Partial deliveries are skipped, so the steps below run once per request, on its final answer.
  if (response.done == kDonePartial) return;
  CpDevice* root = service->device->Root();
  // Only a complete 200 answer counts as granted; an answer cut off by kFetchDeadlineMs is not.
  const bool granted =
      response.header && response.header->status_code == 200 && response.done == kDoneComplete;
  // For a removed tree nothing is recorded, but the counts and the reference are still settled
  // below.
  if (granted && !root->removed) {
    for (const PacketHeader& header : response.header->headers()) {
      if (EqualsNoCase(header.name, "SID")) {
        // Renewal answers repeat the SID, so the first one recorded is kept and entered in
        // sid_table_ for FindServiceBySid.
        if (!service->sid.empty()) continue;
        service->sid = std::string(header.value);
        std::lock_guard lock(sid_mutex_);
        sid_table_.HashTreeFind(service->sid, true)->value = service;
      } else if (EqualsNoCase(header.name, "TIMEOUT")) {
        {
          std::lock_guard lock(cp_lock_);
          ++root->reference_count;
          ++root->renewal_references;
        }
        chain_.lifetime().LifeTimeRemove(service);
        chain_.lifetime().LifeTimeAdd(service, RenewalDelayMs(header.value),
                                      [this, service] { RenewSubscriptions(service); });
      }
    }
  } else if (renewal && response.header && !root->removed) {
    // The renderer no longer knows the SID (it restarted, or the subscription lapsed): a new
    // subscription without SID keeps the events coming.
    {
      std::lock_guard lock(sid_mutex_);
      auto* entry = sid_table_.HashTreeFind(service->sid);
      if (entry && entry->value == service) sid_table_.HashTreeRemove(service->sid);
    }
    service->sid.clear();
    SendSubscribe(service, false);
  }
  // Only first SUBSCRIBEs were counted as pending. Once one is answered, held NOTIFYs whose SID is
  // now known are answered.
  if (!renewal) {
    --subscribes_pending_;
    ReleaseHeldNotifies(false);
  }
  // This releases the reference taken by SendSubscribe, or the timer's reference for a renewal. It
  // comes after every use of service, because it may free the tree.
  ReleaseDevice(service->device);
  ++subscribe_answers_;
}

// Runs on the renewal timer. reference_count is left as it is, because that reference is released
// when the renewal's answer is handled.
void MediaRendererCP::RenewSubscriptions(CpService* service) {
  CpDevice* root = service->device->Root();
  {
    // The timer's reference passes to the request.
    std::lock_guard lock(cp_lock_);
    --root->renewal_references;
  }
  SendSubscribe(service, true);
}

CpService* MediaRendererCP::FindServiceBySid(std::string_view sid) {
  std::lock_guard lock(sid_mutex_);
  auto* entry = sid_table_.HashTreeFind(sid);
  return entry ? entry->value : nullptr;
}

// Every session the event server accepts gets the NOTIFY handler.
void MediaRendererCP::OnEventConnection(WebServerSession& session) {
  session.SetOnReceive([this](WebServerSession& s, const Packet& request, std::string_view body,
                              bool done) { OnEventRequest(s, request, body, done); });
}

void MediaRendererCP::OnEventRequest(WebServerSession& session, const Packet& request,
                                     std::string_view body, bool done) {
  // marked makes the Expect check run once per session, on its first delivery. "100-Continue" in
  // any case gets an interim answer; any other expectation gets 417 and no further handling.
  if (!session.marked) {
    session.marked = true;
    if (const std::string_view* expect = request.GetHeader("Expect")) {
      if (EqualsNoCase(*expect, "100-Continue")) {
        session.WebServerSendInterim("HTTP/1.1 100 Continue\r\n\r\n");
      } else {
        session.WebServerSend("HTTP/1.1 417 Expectation Failed\r\n\r\n", true);
        return;
      }
    }
  }
  // Headers can arrive before the body is complete; only a complete request is answered.
  if (!done) return;
  std::string_view sid;
  // The first SID header wins.
  for (const PacketHeader& header : request.headers()) {
    if (EqualsNoCase(header.name, "SID")) {
      sid = header.value;
      break;
    }
  }
  // A renderer may send its first NOTIFY before the SUBSCRIBE answer that names the SID. The SID
  // and body are copied because the views die with the request, and the generation is kept so a
  // reused session is detected. Only the first held entry arms the timer, so kHeldNotifyMs counts
  // from the oldest one.
  if (!sid.empty() && !FindServiceBySid(sid) && subscribes_pending_.load() > 0) {
    const bool first = held_.empty();
    held_.push_back({&session, session.generation(), std::string(sid), std::string(body)});
    if (first) {
      chain_.lifetime().LifeTimeAdd(&held_timer_, kHeldNotifyMs,
                                    [this] { ReleaseHeldNotifies(true); });
    }
    return;
  }
  // No SID, a known SID, or no SUBSCRIBE awaited: the NOTIFY is answered at once.
  AnswerNotify(session, sid, body);
}

void MediaRendererCP::AnswerNotify(WebServerSession& session, std::string_view sid,
                                   std::string_view body) {
  // An empty or unknown SID gets 412 and reaches no hook.
  CpService* service = sid.empty() ? nullptr : FindServiceBySid(sid);
  if (!service) {
    session.WebServerSend(NotifyAnswer(412, "Failed"));
    return;
  }
  // The hooks run before the 200 is sent.
  DispatchEvent(*service, body);
  session.WebServerSend(NotifyAnswer(200, "OK"));
}

// The timer passes expire_all, so everything held is answered, unknown SIDs with 412. After an
// answer, entries whose SID is still unknown stay held while any first SUBSCRIBE is pending; when
// none is pending, all are answered.
void MediaRendererCP::ReleaseHeldNotifies(bool expire_all) {
  if (held_.empty()) return;
  const bool waiting = subscribes_pending_.load() > 0 && !expire_all;
  std::vector<HeldNotify> keep;
  std::vector<HeldNotify> ready;
  for (HeldNotify& held : held_) {
    if (waiting && !FindServiceBySid(held.sid)) {
      keep.push_back(std::move(held));
    } else {
      ready.push_back(std::move(held));
    }
  }
  held_ = std::move(keep);
  // While entries remain, the timer armed for the oldest keeps running: kept entries get no fresh
  // 2000 ms.
  if (held_.empty()) chain_.lifetime().LifeTimeRemove(&held_timer_);
  for (HeldNotify& held : ready) {
    // The connection may have gone, and its record serve another one by now.
    if (held.session->generation() != held.generation || held.session->closing()) continue;
    AnswerNotify(*held.session, held.sid, held.body);
  }
}

void MediaRendererCP::DispatchEvent(CpService& service, std::string_view body) {
  const std::string_view type = service.service_type;
  // Each prefix must be followed by at least one character, so
  // "urn:schemas-upnp-org:service:AVTransport:1" goes to the AVTransport reader and the bare
  // prefix to none. Other service types are not read.
  if (type.size() >= kAVTransportPrefix.size() + 1 && type.starts_with(kAVTransportPrefix)) {
    ParseAVTransportEvent(body, service);
  } else if (type.size() > kConnectionManagerPrefix.size() &&
             type.starts_with(kConnectionManagerPrefix)) {
    ParseConnectionManagerEvent(body, service);
  } else if (type.size() > kRenderingControlPrefix.size() &&
             type.starts_with(kRenderingControlPrefix)) {
    ParseRenderingControlEvent(body, service);
  }
}

void MediaRendererCP::ParseAVTransportEvent(std::string_view body, CpService& service) {
  ReadEventBody(body, service, {{"LastChange", &hooks_.avtransport_last_change}});
}

void MediaRendererCP::ParseRenderingControlEvent(std::string_view body, CpService& service) {
  ReadEventBody(body, service, {{"LastChange", &hooks_.rendering_control_last_change}});
}

// ConnectionManager events can carry three variables, each with its own hook.
void MediaRendererCP::ParseConnectionManagerEvent(std::string_view body, CpService& service) {
  ReadEventBody(body, service,
                {{"SourceProtocolInfo", &hooks_.source_protocol_info},
                 {"SinkProtocolInfo", &hooks_.sink_protocol_info},
                 {"CurrentConnectionIDs", &hooks_.current_connection_ids}});
}

// Only start elements named propertyset with no parent are read, then their property children,
// then those children's children. Each child whose name matches a variable with a set hook is
// passed on, so a variable repeated in the body calls its hook once per occurrence.
void MediaRendererCP::ReadEventBody(std::string_view body, CpService& service,
                                    std::initializer_list<EventVariable> variables) {
  XmlDocument document = XmlParse(body);
  // A broken document is still read as far as it goes; one past the bounds not at all.
  if (XmlProcessNodes(document) == kXmlTooDeep || document.truncated()) return;
  for (const XmlNode& top : document.nodes()) {
    if (!top.start || top.parent || top.name != "propertyset" || !top.first_child) continue;
    for (const XmlNode* property = top.first_child; property; property = property->next_sibling) {
      if (property->name != "property") continue;
      for (const XmlNode* node = property->first_child; node; node = node->next_sibling) {
        for (const EventVariable& variable : variables) {
          if (node->name != variable.name || !*variable.hook) continue;
          // Cut out and terminated, still escaped: the hooks unescape it themselves.
          const std::string text(XmlReadInner(document, *node));
          (*variable.hook)(service, text.c_str());
        }
      }
    }
  }
}

}  // namespace castlink
