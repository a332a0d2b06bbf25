#pragma once
// The UPnP control actions of AVTransport, RenderingControl and ConnectionManager as SOAP
// requests, and their answers turned into typed results. Every invocation is asynchronous: it
// queues the request on the control point's web client and returns at once; the handler runs
// later on the chain thread, exactly once (also when the request is deleted or the chain ends),
// unless the service is null: then nothing is sent and the handler is never called.
//
// An invocation holds one reference on the service's root device from the moment it is queued
// until its handler has returned. Invocations may be called from any thread.
//
// Result codes: kActionOk; kNoAnswer (or, for the queries, the web client's reason when it ended
// the request without an answer, e.g. kReasonDeleted); kMalformedAnswer (a 200 answer that is
// not well-formed, lacks the response element or one of the out-arguments); kActionFailed (any
// other status, a SOAP fault included). Text out-arguments point into the received answer,
// unescaped, valid only during the handler; null when absent or empty.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "CpDevice.h"

namespace castlink {

inline constexpr int kActionOk = 0;
inline constexpr int kNoAnswer = -1;
inline constexpr int kMalformedAnswer = -2;
inline constexpr int kActionFailed = 500;

struct GetDeviceCapabilitiesOut {
  const char *PlayMedia = nullptr, *RecMedia = nullptr, *RecQualityModes = nullptr;
};
struct GetMediaInfoOut {
  uint32_t NrTracks = 0;
  const char *MediaDuration = nullptr, *CurrentURI = nullptr, *CurrentURIMetaData = nullptr,
             *NextURI = nullptr, *NextURIMetaData = nullptr, *PlayMedium = nullptr,
             *RecordMedium = nullptr, *WriteStatus = nullptr;
};
struct GetPositionInfoOut {
  uint32_t Track = 0;
  const char *TrackDuration = nullptr, *TrackMetaData = nullptr, *TrackURI = nullptr,
             *RelTime = nullptr, *AbsTime = nullptr;
  int32_t RelCount = 0, AbsCount = 0;
};
struct GetTransportInfoOut {
  const char *CurrentTransportState = nullptr, *CurrentTransportStatus = nullptr,
             *CurrentSpeed = nullptr;
};
struct GetTransportSettingsOut {
  const char *PlayMode = nullptr, *RecQualityMode = nullptr;
};
struct GetCurrentConnectionIDsOut {
  const char* ConnectionIDs = nullptr;
};
struct GetCurrentConnectionInfoOut {
  int32_t RcsID = 0, AVTransportID = 0;
  const char *ProtocolInfo = nullptr, *PeerConnectionManager = nullptr;
  int32_t PeerConnectionID = 0;
  const char *Direction = nullptr, *Status = nullptr;
};
struct GetProtocolInfoOut {
  const char *Source = nullptr, *Sink = nullptr;
};
struct GetMuteOut {
  bool CurrentMute = false;
};
struct GetVolumeOut {
  uint16_t CurrentVolume = 0;
};

// (service, result)
using ActionHandler = std::function<void(CpService*, int result)>;
template <typename Out>
using QueryHandler = std::function<void(CpService*, int result, const Out&)>;

void InvokeGetDeviceCapabilities(CpService* service, QueryHandler<GetDeviceCapabilitiesOut> handler,
                                 uint32_t InstanceID);
void InvokeGetMediaInfo(CpService* service, QueryHandler<GetMediaInfoOut> handler,
                        uint32_t InstanceID);
void InvokeGetPositionInfo(CpService* service, QueryHandler<GetPositionInfoOut> handler,
                           uint32_t InstanceID);
void InvokeGetTransportInfo(CpService* service, QueryHandler<GetTransportInfoOut> handler,
                            uint32_t InstanceID);
void InvokeGetTransportSettings(CpService* service, QueryHandler<GetTransportSettingsOut> handler,
                                uint32_t InstanceID);
void InvokePause(CpService* service, ActionHandler handler, uint32_t InstanceID);
void InvokePlay(CpService* service, ActionHandler handler, uint32_t InstanceID);
void InvokeSeek(CpService* service, ActionHandler handler, uint32_t InstanceID,
                std::string_view Target);
void InvokeSetAVTransportURI(CpService* service, ActionHandler handler, uint32_t InstanceID,
                             std::string_view CurrentURI, std::string_view CurrentURIMetaData);
void InvokeStop(CpService* service, ActionHandler handler, uint32_t InstanceID);
void InvokeGetCurrentConnectionIDs(CpService* service,
                                   QueryHandler<GetCurrentConnectionIDsOut> handler);
void InvokeGetCurrentConnectionInfo(CpService* service,
                                    QueryHandler<GetCurrentConnectionInfoOut> handler,
                                    int32_t ConnectionID);
void InvokeGetProtocolInfo(CpService* service, QueryHandler<GetProtocolInfoOut> handler);
void InvokeGetMute(CpService* service, QueryHandler<GetMuteOut> handler, uint32_t InstanceID,
                   std::string_view Channel);
void InvokeGetVolume(CpService* service, QueryHandler<GetVolumeOut> handler, uint32_t InstanceID,
                     std::string_view Channel);
void InvokeSetMute(CpService* service, ActionHandler handler, uint32_t InstanceID,
                   bool DesiredMute);
void InvokeSetVolume(CpService* service, ActionHandler handler, uint32_t InstanceID,
                     uint16_t DesiredVolume);

// The reader of an answer's out-arguments (the queries use it; so do the fuzz targets).
enum class OutType { kText, kUnsigned, kSigned, kBool };
struct OutSpec {
  std::string_view name;
  OutType type;
};

// One answer's out-arguments, read in the order of their specs.
struct OutValues {
  std::vector<std::string> storage;
  std::vector<const char*> text;
  std::vector<int64_t> number;
};
// The result code of a 200 answer to action: kActionOk when the response element carries every
// out-argument (values filled in the order of specs), kMalformedAnswer otherwise.
int ReadOutArguments(std::string_view body, std::string_view action,
                     const std::vector<OutSpec>& specs, OutValues* values);

// The request texts (header and body) an invocation sends, for tests and logs.
struct SoapRequest {
  std::string header, body;
};
SoapRequest BuildSoapRequest(const CpService& service, std::string_view action,
                             std::string_view arguments);

}  // namespace castlink
