/*
 * Binds a listening TCP port, adds itself to the chain and fills a fixed array of session sockets,
 * each also added to the chain. PreSelect watches the listener only while some session has no open
 * handle. PostSelect then accepts into closed sessions one by one and calls on_session_ for each,
 * so callers can attach behaviour. A session becomes free again once its handle closes.
 * Connections beyond the number of sessions stay in the listen backlog.
 */
#include "AsyncServerSocket.h"

#include "Chain.h"
#include "LocalPorts.h"
#include "beamora/base/SystemError.h"

namespace castlink {

AsyncServerSocket* AsyncServerSocket::CreateAsyncServerSocket(Chain& chain, uint16_t port,
                                                              uint32_t address,
                                                              OnSession on_session, int* error) {
  beamora::net::Socket listener;
  const uint16_t bound = BindRandomTcpPort(port, &listener, address);
  // BindRandomTcpPort signals failure with port 0, which is reported as address-in-use.
  int result = bound == 0 ? -beamora::base::kWsaEAddrInUse : 0;
  // Listening at once: the port is named to peers (a CALLBACK address) before the first round.
  if (result == 0) result = listener.SetNonBlocking(true);
  if (result == 0) result = listener.Listen(kBacklog);
  if (error) *error = result;
  if (result != 0) return nullptr;
  auto* server = chain.AddToChain(
      std::make_unique<AsyncServerSocket>(std::move(listener), bound, std::move(on_session)));
  // Sessions start with no callbacks and kSessionBufferSize bytes of buffer. on_session_ gives
  // them their behaviour once a connection is accepted.
  for (AsyncSocket*& session : server->sessions_) {
    session = AsyncSocket::CreateAsyncSocket(chain, {}, kSessionBufferSize);
  }
  return server;
}

AsyncServerSocket::AsyncServerSocket(beamora::net::Socket listener, uint16_t port,
                                     OnSession on_session)
    : listener_(std::move(listener)), port_(port), on_session_(std::move(on_session)) {}

int AsyncServerSocket::FreeSessions() const {
  int free = 0;
  for (AsyncSocket* session : sessions_) {
    if (session && !session->IsOpen()) ++free;
  }
  return free;
}

void AsyncServerSocket::PreSelect(SelectSets& sets, uint32_t* /*block_ms*/) {
  if (listener_.valid() && FreeSessions() > 0) sets.Add(listener_.fd(), beamora::net::kWaitRead);
}

void AsyncServerSocket::PostSelect(int /*select_result*/, const SelectSets& sets) {
  if (!listener_.valid() || !sets.IsSet(listener_.fd(), beamora::net::kWaitRead)) return;
  for (AsyncSocket* session : sessions_) {
    if (!session || session->IsOpen()) continue;
    beamora::net::Socket accepted;
    beamora::net::SocketAddress peer;
    // An accept failure ends the round. Any sessions still free are filled in a later round.
    if (listener_.Accept(&accepted, &peer) != 0) return;  // no more pending connections
    session->AsyncSocketUseAccepted(std::move(accepted), peer);
    if (on_session_) on_session_(*this, *session);
  }
}

// Closes only the listener. Each session is a chain object of its own.
void AsyncServerSocket::Destroy() { listener_.Close(); }

}  // namespace castlink
