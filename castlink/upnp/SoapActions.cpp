/*
 * Builds SOAP envelopes and HTTP headers for UPnP actions and sends them on the control point's
 * control client. Every Invoke function encodes its arguments, then InvokeAction or InvokeQuery
 * hands them to Send. Send holds a reference on the service's tree in a shared ActionContext until
 * the completion has run on the final answer. InvokeQuery reads the answer's out-arguments with
 * ReadOutArguments, in the order of its specs, and a fill function copies them into the typed
 * result given to the handler.
 */
#include "SoapActions.h"

#include <array>
#include <limits>
#include <vector>

#include "Chain.h"
#include "LifeTime.h"
#include "MediaRendererCP.h"
#include "UpnpNumbers.h"
#include "UpnpText.h"
#include "UpnpUri.h"
#include "WebClient.h"
#include "Xml.h"

namespace castlink {

namespace {

// The envelope ends with "<u:" and kEnvelopeClose begins with ">". A Pause therefore reads
// "...<s:Body><u:Pause
// xmlns:u=\"TYPE\"><InstanceID>0</InstanceID></u:Pause></s:Body></s:Envelope>".
constexpr std::string_view kEnvelopeOpen =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<s:Envelope s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
    "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:";
constexpr std::string_view kEnvelopeClose = "></s:Body></s:Envelope>";

// Element does not escape, so it is used only for numbers and fixed texts; Escaped escapes the
// value.
std::string Element(std::string_view name, std::string_view value) {
  std::string out;
  out.append("<").append(name).append(">").append(value).append("</").append(name).append(">");
  return out;
}
std::string Escaped(std::string_view name, std::string_view value) {
  return Element(name, XmlEscape(value));
}
std::string Instance(uint32_t id) { return Element("InstanceID", std::to_string(id)); }

using Completion = std::function<void(const WebResponse*)>;

// One invocation from the moment it is queued until its answer has been handled: it holds a
// reference on the service's tree all that time.
struct ActionContext {
  MediaRendererCP* cp;
  CpService* service;
  Completion on_answer;
  // The handler runs before the release, because it may use the service and the release may free
  // the tree.
  void Finish(const WebResponse* response) const {
    on_answer(response);
    cp->ReleaseDevice(service->device);
  }
};

// Queues the request; the context's completion runs once on the chain thread with the final
// answer (null when the control address cannot be used).
void Send(CpService* service, std::string_view action, std::string arguments,
          Completion completion) {
  MediaRendererCP* cp = service->device->Root()->cp;
  SoapRequest request = BuildSoapRequest(*service, action, arguments);
  // The reference is taken before the address is checked, so both paths below release it through
  // Finish.
  cp->AddRefDevice(service->device);
  auto context =
      std::make_shared<const ActionContext>(ActionContext{cp, service, std::move(completion)});
  std::string_view host, path;
  uint16_t port = 0;
  const bool parsed = ParseURI(service->control_url, &host, &port, &path) == 0;
  const auto ip = parsed ? beamora::net::Ipv4FromText(host) : std::nullopt;
  // An unusable control URL still completes asynchronously: a 0 ms timer hands a null response to
  // Finish, given for both callbacks LifeTimeAdd takes.
  if (!ip) {
    cp->chain().lifetime().LifeTimeAdd(
        nullptr, 0, [context] { context->Finish(nullptr); },
        [context] { context->Finish(nullptr); });
    return;
  }
  // Partial deliveries are skipped; the final answer, complete or not, reaches Finish.
  cp->control_client().WebClientPipelineRequest({*ip, port}, std::move(request.header),
                                                std::move(request.body),
                                                [context](const WebResponse& response) {
                                                  if (response.done == kDonePartial) return;
                                                  context->Finish(&response);
                                                });
}

// The answer of an action without out-arguments: its body is not read.
int OnActionResponse(const WebResponse* response) {
  // No response or no header gives kNoAnswer, a complete 200 gives kActionOk, and anything else
  // gives kActionFailed.
  if (!response || !response->header) return kNoAnswer;
  return response->header->status_code == 200 && response->done == kDoneComplete ? kActionOk
                                                                                 : kActionFailed;
}

void InvokeAction(CpService* service, ActionHandler handler, std::string_view action,
                  std::string arguments) {
  // A null service sends nothing and calls no handler. With a null handler the action is still
  // sent and its result dropped.
  if (!service) return;
  Send(service, action, std::move(arguments),
       [service, handler = std::move(handler)](const WebResponse* response) {
         if (handler) handler(service, OnActionResponse(response));
       });
}

template <typename Out>
void InvokeQuery(CpService* service, QueryHandler<Out> handler, std::string_view action,
                 std::string arguments, std::vector<OutSpec> specs,
                 void (*fill)(const OutValues&, Out*)) {
  // The handler always receives an Out, default-built unless the reading succeeded. Its text
  // pointers live in values and are valid only until the handler returns. A failure without a
  // header reports the response's reason when it is not kReasonResponse.
  if (!service) return;
  Send(service, action, std::move(arguments),
       [service, handler = std::move(handler), action = std::string(action),
        specs = std::move(specs), fill](const WebResponse* response) {
         if (!handler) return;
         Out out;
         OutValues values;  // the texts of out, alive until the handler returns
         int result = kNoAnswer;
         if (!response || !response->header) {
           if (response && response->reason != kReasonResponse) result = response->reason;
         } else if (response->header->status_code != 200 || response->done != kDoneComplete) {
           result = kActionFailed;
         } else {
           result = ReadOutArguments(response->body, action, specs, &values);
           if (result == kActionOk) fill(values, &out);
         }
         handler(service, result, out);
       });
}

// ReadOutArguments has already checked the range, so these casts never lose bits; a value out of
// range or unreadable arrives as 0.
uint32_t U32(const OutValues& v, size_t i) { return static_cast<uint32_t>(v.number[i]); }
int32_t I32(const OutValues& v, size_t i) { return static_cast<int32_t>(v.number[i]); }

}  // namespace

// Every slot starts empty, null and 0. Any XML error counts as malformed. The search for the
// "<action>Response" element descends through first children only, as in Envelope, Body, response.
// Each child is matched to the first spec of its name, and the answer is ok only when the number
// of matched children equals the number of specs.
int ReadOutArguments(std::string_view body, std::string_view action,
                     const std::vector<OutSpec>& specs, OutValues* values) {
  values->storage.assign(specs.size(), {});
  values->text.assign(specs.size(), nullptr);
  values->number.assign(specs.size(), 0);
  XmlDocument document = XmlParse(body);
  if (XmlProcessNodes(document) != 0) return kMalformedAnswer;
  const std::string response_name = std::string(action) + "Response";
  const XmlNode* response = document.Root();
  while (response && response->name != response_name) response = response->first_child;
  if (!response) return kMalformedAnswer;
  size_t found = 0;
  for (const XmlNode* child = response->first_child; child; child = child->next_sibling) {
    for (size_t i = 0; i < specs.size(); ++i) {
      if (child->name != specs[i].name) continue;
      ++found;
      std::string& text = values->storage[i];
      text = std::string(XmlReadInner(document, *child));
      XmlUnescape(&text);
      // An empty element gives a null text, not an empty string.
      values->text[i] = text.empty() ? nullptr : text.c_str();
      int64_t number = 0;
      uint64_t unsigned_number = 0;
      switch (specs[i].type) {
        case OutType::kText:
          break;
        // A number that does not parse, or exceeds 4294967295, leaves 0.
        case OutType::kUnsigned:
          if (ParseUnsignedInt(text, &unsigned_number) == 0 &&
              unsigned_number <= std::numeric_limits<uint32_t>::max()) {
            values->number[i] = static_cast<int64_t>(unsigned_number);
          }
          break;
        case OutType::kSigned:
          if (ParseInt(text, &number) == 0 && number >= std::numeric_limits<int32_t>::min() &&
              number <= std::numeric_limits<int32_t>::max()) {
            values->number[i] = number;
          }
          break;
        // A text starting with "false" or "no" in any case, or with "0", or an empty text, gives
        // 0; "1", "True" and "yes" give 1.
        case OutType::kBool: {
          const bool is_false = StartsWithNoCase(text, "false") || StartsWithNoCase(text, "no") ||
                                text.starts_with("0") || text.empty();
          values->number[i] = is_false ? 0 : 1;
          break;
        }
      }
      break;
    }
  }
  return found == specs.size() ? kActionOk : kMalformedAnswer;
}

// Content-Length is written after the body is complete. The SOAPACTION value is the quoted
// "TYPE#Action". The result of ParseURI is not checked here, and Send checks the same URL before
// anything is sent.
SoapRequest BuildSoapRequest(const CpService& service, std::string_view action,
                             std::string_view arguments) {
  SoapRequest request;
  request.body.append(kEnvelopeOpen).append(action);
  request.body.append(" xmlns:u=\"").append(service.service_type).append("\">");
  request.body.append(arguments);
  request.body.append("</u:").append(action).append(kEnvelopeClose);
  std::string_view host, path;
  uint16_t port = 0;
  ParseURI(service.control_url, &host, &port, &path);
  request.header.append("POST ").append(path).append(" HTTP/1.1\r\nHost: ").append(host);
  request.header.append(":").append(std::to_string(port)).append("\r\nUser-Agent: ");
  request.header.append(kUpnpUserAgent).append("\r\nSOAPACTION: \"");
  request.header.append(service.service_type).append("#").append(action);
  request.header.append("\"\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: ");
  request.header.append(std::to_string(request.body.size())).append("\r\n\r\n");
  return request;
}

void InvokeGetDeviceCapabilities(CpService* service, QueryHandler<GetDeviceCapabilitiesOut> handler,
                                 uint32_t InstanceID) {
  // The three texts are filled in spec order, indexes 0 to 2.
  InvokeQuery<GetDeviceCapabilitiesOut>(service, std::move(handler), "GetDeviceCapabilities",
                                        Instance(InstanceID),
                                        {{"PlayMedia", OutType::kText},
                                         {"RecMedia", OutType::kText},
                                         {"RecQualityModes", OutType::kText}},
                                        [](const OutValues& v, GetDeviceCapabilitiesOut* out) {
                                          out->PlayMedia = v.text[0];
                                          out->RecMedia = v.text[1];
                                          out->RecQualityModes = v.text[2];
                                        });
}

void InvokeGetMediaInfo(CpService* service, QueryHandler<GetMediaInfoOut> handler,
                        uint32_t InstanceID) {
  // NrTracks is read as unsigned and the other eight fields are texts, at indexes 1 to 8.
  InvokeQuery<GetMediaInfoOut>(service, std::move(handler), "GetMediaInfo", Instance(InstanceID),
                               {{"NrTracks", OutType::kUnsigned},
                                {"MediaDuration", OutType::kText},
                                {"CurrentURI", OutType::kText},
                                {"CurrentURIMetaData", OutType::kText},
                                {"NextURI", OutType::kText},
                                {"NextURIMetaData", OutType::kText},
                                {"PlayMedium", OutType::kText},
                                {"RecordMedium", OutType::kText},
                                {"WriteStatus", OutType::kText}},
                               [](const OutValues& v, GetMediaInfoOut* out) {
                                 out->NrTracks = U32(v, 0);
                                 out->MediaDuration = v.text[1];
                                 out->CurrentURI = v.text[2];
                                 out->CurrentURIMetaData = v.text[3];
                                 out->NextURI = v.text[4];
                                 out->NextURIMetaData = v.text[5];
                                 out->PlayMedium = v.text[6];
                                 out->RecordMedium = v.text[7];
                                 out->WriteStatus = v.text[8];
                               });
}

void InvokeGetPositionInfo(CpService* service, QueryHandler<GetPositionInfoOut> handler,
                           uint32_t InstanceID) {
  // RelCount and AbsCount are read as signed 32-bit numbers and the other fields as texts.
  InvokeQuery<GetPositionInfoOut>(service, std::move(handler), "GetPositionInfo",
                                  Instance(InstanceID),
                                  {{"Track", OutType::kUnsigned},
                                   {"TrackDuration", OutType::kText},
                                   {"TrackMetaData", OutType::kText},
                                   {"TrackURI", OutType::kText},
                                   {"RelTime", OutType::kText},
                                   {"AbsTime", OutType::kText},
                                   {"RelCount", OutType::kSigned},
                                   {"AbsCount", OutType::kSigned}},
                                  [](const OutValues& v, GetPositionInfoOut* out) {
                                    out->Track = U32(v, 0);
                                    out->TrackDuration = v.text[1];
                                    out->TrackMetaData = v.text[2];
                                    out->TrackURI = v.text[3];
                                    out->RelTime = v.text[4];
                                    out->AbsTime = v.text[5];
                                    out->RelCount = I32(v, 6);
                                    out->AbsCount = I32(v, 7);
                                  });
}

void InvokeGetTransportInfo(CpService* service, QueryHandler<GetTransportInfoOut> handler,
                            uint32_t InstanceID) {
  InvokeQuery<GetTransportInfoOut>(service, std::move(handler), "GetTransportInfo",
                                   Instance(InstanceID),
                                   {{"CurrentTransportState", OutType::kText},
                                    {"CurrentTransportStatus", OutType::kText},
                                    {"CurrentSpeed", OutType::kText}},
                                   [](const OutValues& v, GetTransportInfoOut* out) {
                                     out->CurrentTransportState = v.text[0];
                                     out->CurrentTransportStatus = v.text[1];
                                     out->CurrentSpeed = v.text[2];
                                   });
}

void InvokeGetTransportSettings(CpService* service, QueryHandler<GetTransportSettingsOut> handler,
                                uint32_t InstanceID) {
  InvokeQuery<GetTransportSettingsOut>(
      service, std::move(handler), "GetTransportSettings", Instance(InstanceID),
      {{"PlayMode", OutType::kText}, {"RecQualityMode", OutType::kText}},
      [](const OutValues& v, GetTransportSettingsOut* out) {
        out->PlayMode = v.text[0];
        out->RecQualityMode = v.text[1];
      });
}

void InvokePause(CpService* service, ActionHandler handler, uint32_t InstanceID) {
  InvokeAction(service, std::move(handler), "Pause", Instance(InstanceID));
}

void InvokePlay(CpService* service, ActionHandler handler, uint32_t InstanceID) {
  // The speed is always "1".
  InvokeAction(service, std::move(handler), "Play", Instance(InstanceID) + Escaped("Speed", "1"));
}

void InvokeSeek(CpService* service, ActionHandler handler, uint32_t InstanceID,
                std::string_view Target) {
  // The unit is always REL_TIME; Target is escaped and sent as given.
  InvokeAction(service, std::move(handler), "Seek",
               Instance(InstanceID) + Escaped("Unit", "REL_TIME") + Escaped("Target", Target));
}

void InvokeSetAVTransportURI(CpService* service, ActionHandler handler, uint32_t InstanceID,
                             std::string_view CurrentURI, std::string_view CurrentURIMetaData) {
  InvokeAction(service, std::move(handler), "SetAVTransportURI",
               Instance(InstanceID) + Escaped("CurrentURI", CurrentURI) +
                   Escaped("CurrentURIMetaData", CurrentURIMetaData));
}

void InvokeStop(CpService* service, ActionHandler handler, uint32_t InstanceID) {
  InvokeAction(service, std::move(handler), "Stop", Instance(InstanceID));
}

void InvokeGetCurrentConnectionIDs(CpService* service,
                                   QueryHandler<GetCurrentConnectionIDsOut> handler) {
  // This action takes no in-arguments, so the body holds only the empty action element.
  InvokeQuery<GetCurrentConnectionIDsOut>(
      service, std::move(handler), "GetCurrentConnectionIDs", {},
      {{"ConnectionIDs", OutType::kText}},
      [](const OutValues& v, GetCurrentConnectionIDsOut* out) { out->ConnectionIDs = v.text[0]; });
}

void InvokeGetCurrentConnectionInfo(CpService* service,
                                    QueryHandler<GetCurrentConnectionInfoOut> handler,
                                    int32_t ConnectionID) {
  // The ID is written in decimal with its sign, so -1 becomes "-1".
  InvokeQuery<GetCurrentConnectionInfoOut>(
      service, std::move(handler), "GetCurrentConnectionInfo",
      Element("ConnectionID", std::to_string(ConnectionID)),
      {{"RcsID", OutType::kSigned},
       {"AVTransportID", OutType::kSigned},
       {"ProtocolInfo", OutType::kText},
       {"PeerConnectionManager", OutType::kText},
       {"PeerConnectionID", OutType::kSigned},
       {"Direction", OutType::kText},
       {"Status", OutType::kText}},
      [](const OutValues& v, GetCurrentConnectionInfoOut* out) {
        out->RcsID = I32(v, 0);
        out->AVTransportID = I32(v, 1);
        out->ProtocolInfo = v.text[2];
        out->PeerConnectionManager = v.text[3];
        out->PeerConnectionID = I32(v, 4);
        out->Direction = v.text[5];
        out->Status = v.text[6];
      });
}

void InvokeGetProtocolInfo(CpService* service, QueryHandler<GetProtocolInfoOut> handler) {
  InvokeQuery<GetProtocolInfoOut>(service, std::move(handler), "GetProtocolInfo", {},
                                  {{"Source", OutType::kText}, {"Sink", OutType::kText}},
                                  [](const OutValues& v, GetProtocolInfoOut* out) {
                                    out->Source = v.text[0];
                                    out->Sink = v.text[1];
                                  });
}

void InvokeGetMute(CpService* service, QueryHandler<GetMuteOut> handler, uint32_t InstanceID,
                   std::string_view Channel) {
  InvokeQuery<GetMuteOut>(
      service, std::move(handler), "GetMute", Instance(InstanceID) + Escaped("Channel", Channel),
      {{"CurrentMute", OutType::kBool}},
      [](const OutValues& v, GetMuteOut* out) { out->CurrentMute = v.number[0] != 0; });
}

void InvokeGetVolume(CpService* service, QueryHandler<GetVolumeOut> handler, uint32_t InstanceID,
                     std::string_view Channel) {
  InvokeQuery<GetVolumeOut>(
      service, std::move(handler), "GetVolume", Instance(InstanceID) + Escaped("Channel", Channel),
      {{"CurrentVolume", OutType::kUnsigned}}, [](const OutValues& v, GetVolumeOut* out) {
        // Only the low 16 bits are kept, so 70000 becomes 4464.
        out->CurrentVolume = static_cast<uint16_t>(v.number[0] & 0xFFFF);
      });
}

void InvokeSetMute(CpService* service, ActionHandler handler, uint32_t InstanceID,
                   bool DesiredMute) {
  // Channel is always "Master", and DesiredMute is sent as "1" or "0".
  InvokeAction(service, std::move(handler), "SetMute",
               Instance(InstanceID) + Escaped("Channel", "Master") +
                   Element("DesiredMute", DesiredMute ? "1" : "0"));
}

void InvokeSetVolume(CpService* service, ActionHandler handler, uint32_t InstanceID,
                     uint16_t DesiredVolume) {
  // DesiredVolume is written in decimal, from 0 to 65535.
  InvokeAction(service, std::move(handler), "SetVolume",
               Instance(InstanceID) + Escaped("Channel", "Master") +
                   Element("DesiredVolume", std::to_string(DesiredVolume)));
}

}  // namespace castlink
