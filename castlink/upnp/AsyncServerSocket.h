#pragma once
// A listening socket on the chain with a fixed pool of session sockets: a connection is
// accepted only while a session is free, so surplus connections wait in the backlog until one
// closes. Runs on the chain thread; owned by its chain.

#include <array>
#include <cstdint>
#include <functional>

#include "AsyncSocket.h"
#include "ChainObject.h"
#include "beamora/net/Socket.h"

namespace castlink {

class Chain;

class AsyncServerSocket : public ChainObject {
 public:
  static constexpr int kSessions = 5;
  static constexpr int kBacklog = 4;
  static constexpr size_t kSessionBufferSize = 32768;

  // A new session: install its callbacks (AsyncSocket::SetCallbacks) here. Chain thread.
  using OnSession = std::function<void(AsyncServerSocket&, AsyncSocket& session)>;

  // Listens on address (host order) and port; port 0 takes a random port of the stack's range.
  // Null with *error set (a negated system error number) when no port could be bound.
  static AsyncServerSocket* CreateAsyncServerSocket(Chain& chain, uint16_t port, uint32_t address,
                                                    OnSession on_session, int* error = nullptr);
  AsyncServerSocket(beamora::net::Socket listener, uint16_t port, OnSession on_session);

  uint16_t port() const { return port_; }
  int FreeSessions() const;

  void PreSelect(SelectSets& sets, uint32_t* block_ms) override;
  void PostSelect(int select_result, const SelectSets& sets) override;
  void Destroy() override;

 private:
  beamora::net::Socket listener_;
  uint16_t port_;
  OnSession on_session_;
  std::array<AsyncSocket*, kSessions> sessions_{};  // owned by the chain
};

}  // namespace castlink
