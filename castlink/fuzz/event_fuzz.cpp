// Arbitrary bytes as NOTIFY requests on an event connection, read the way the event server
// reads them (capped header and body, chunked or not) and dispatched to the readers of all
// three services: the property set, LastChange (with its DIDL-Lite track metadata) applied to
// a renderer's connection, and CurrentConnectionIDs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "Chain.h"
#include "MediaRendererCP.h"
#include "RendererControlPoint.h"
#include "WebClientConnection.h"

namespace {

using namespace castlink;

// Holds one renderer record with a single connection, a control point whose hooks pass event texts
// to the RendererControlPoint readers, and one service of each of the three types; its hooks
// capture this, so the object must stay where it was built.
struct Renderer {
  std::unique_ptr<Chain> chain = Chain::CreateChain();
  std::shared_ptr<RendererRecord> record = std::make_shared<RendererRecord>();
  std::unique_ptr<MediaRendererCP> cp;
  CpService avTransport, renderingControl, connectionManager;

  Renderer() {
    auto connection = std::make_shared<RendererConnection>();
    connection->record = record;
    connection->lock = record->shared_lock;
    // Two channels, each with one volume and one mute slot; Dispatch traps if an event changes
    // either count.
    connection->state.channels = {"Master", "LF"};
    connection->state.volumes.assign(2, 0);
    connection->state.mutes.assign(2, 0);
    record->connections.push_back(connection);
    MediaRendererCP::Hooks hooks;
    hooks.avtransport_last_change = [this](CpService&, const char* text) {
      RendererControlPoint::ApplyAvTransportLastChange(*record, text);
    };
    hooks.rendering_control_last_change = [this](CpService&, const char* text) {
      RendererControlPoint::ApplyRenderingControlLastChange(*record, text);
    };
    // Any negative ID read from CurrentConnectionIDs traps.
    hooks.current_connection_ids = [](CpService&, const char* text) {
      for (int32_t id : RendererControlPoint::ReadConnectionIds(text)) {
        if (id < 0) __builtin_trap();
      }
    };
    cp = std::make_unique<MediaRendererCP>(*chain, std::move(hooks));
    avTransport.service_type = "urn:schemas-upnp-org:service:AVTransport:1";
    renderingControl.service_type = "urn:schemas-upnp-org:service:RenderingControl:1";
    connectionManager.service_type = "urn:schemas-upnp-org:service:ConnectionManager:1";
  }
  // Offers the same body to all three services, then checks the connection through a snapshot.
  // Each vector must still have two entries and relativeTime at most 31 characters.
  void Dispatch(std::string_view body) {
    for (CpService* service : {&avTransport, &renderingControl, &connectionManager}) {
      cp->DispatchEvent(*service, body);
    }
    const RendererConnectionState state =
        RendererControlPoint::Snapshot(*record->connections.front());
    if (state.volumes.size() != 2 || state.mutes.size() != 2) __builtin_trap();
    if (state.relativeTime.size() > 31) __builtin_trap();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Static, so one renderer serves every input and state left by one input is what the next input
  // starts from; the checks in Dispatch must hold after any sequence of events.
  static Renderer renderer;
  if (size == 0) return 0;
  // The first byte picks a piece size from 1 to 251; for example, 255 gives 1 + 255 % 251 = 5.
  const size_t piece = 1 + data[0] % 251;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  // Reads in server mode with bodies capped at the event limit. Only complete requests with a
  // header reach Dispatch.
  WebClientConnection reader(true, {0x0A000001, 50000}, WebClientConnection::kMaxEventBodyBytes,
                             [](const WebResponse& request) {
                               if (request.done != kDoneComplete || !request.header) return;
                               if (request.body.size() > WebClientConnection::kMaxEventBodyBytes)
                                 __builtin_trap();
                               // The headers the event server goes by.
                               for (const char* name : {"NT", "NTS", "SID", "SEQ", "Expect"})
                                 request.header->GetHeader(name);
                               renderer.Dispatch(request.body);
                             });
  // Unconsumed bytes stay buffered and are offered again with the next piece. A return of 0 means
  // the reader needs more, and 64 rounds bound each piece.
  std::string buffered;
  for (size_t at = 0; at < input.size(); at += piece) {
    buffered.append(input.substr(at, piece));
    for (int rounds = 0; rounds < 64 && !buffered.empty(); ++rounds) {
      const size_t consumed = reader.WebClientOnResponse(buffered);
      if (consumed > buffered.size()) __builtin_trap();
      if (consumed == 0) break;
      buffered.erase(0, consumed);
    }
  }
  reader.OnStreamEnd();
  // The body alone as well, as a held NOTIFY is dispatched.
  renderer.Dispatch(input);
  return 0;
}
