#pragma once
// A non-blocking TCP socket on the chain: sends are tried at once and queued when the socket
// would block; received bytes collect in a growing buffer and are handed to OnData until it
// consumes nothing; connects end in OnConnect, with a 30 s time-out on the chain's timers.
//
// Threads: AsyncSocketSend, AsyncSocketConnect and AsyncSocketResume may be called from any
// thread; everything else, and every callback, runs on the chain thread. Callbacks are called
// without the socket's lock held, so they may call back into the socket. The socket is owned by
// its chain (see Chain::AddToChain).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ChainObject.h"
#include "beamora/net/Socket.h"

namespace castlink {

class Chain;

class AsyncSocket : public ChainObject {
 public:
  static constexpr size_t kInitialBufferSize = 32768;
  static constexpr size_t kBufferGrowth = 4096;
  // Room below which the buffer is compacted or grown before a receive.
  static constexpr size_t kMinFreeSpace = 1024;
  static constexpr uint32_t kConnectTimeoutMs = 30000;

  // OnConnect results.
  static constexpr int kConnected = -1;
  static constexpr int kConnectFailed = 0;
  // AsyncSocketSend results.
  static constexpr int kSendComplete = 0;
  static constexpr int kSendQueued = 1;
  static constexpr int kSendClosed = -4;

  // Who keeps a buffer handed to AsyncSocketSend alive.
  enum class Ownership {
    kCallerKeeps = 1,   // valid until sent (OnSendOK) or the socket closes; never copied
    kSocketCopies = 2,  // the socket copies what it could not send at once
  };

  struct Callbacks {
    // The unconsumed received bytes; returns how many it consumed and may set *pause to stop
    // reading until AsyncSocketResume.
    std::function<size_t(AsyncSocket&, std::string_view data, bool* pause)> OnData;
    // kConnected or kConnectFailed.
    std::function<void(AsyncSocket&, int result)> OnConnect;
    std::function<void(AsyncSocket&)> OnDisconnect;
    // The send queue has become empty.
    std::function<void(AsyncSocket&)> OnSendOK;
    // The receive buffer reached its maximum size; the socket is closed after this call.
    std::function<void(AsyncSocket&)> OnBufferTooBig;
  };

  // max_buffer_size 0: the buffer may grow without limit.
  static AsyncSocket* CreateAsyncSocket(Chain& chain, Callbacks callbacks,
                                        size_t initial_buffer_size = kInitialBufferSize,
                                        size_t max_buffer_size = 0);
  AsyncSocket(Chain& chain, Callbacks callbacks, size_t initial_buffer_size,
              size_t max_buffer_size);
  ~AsyncSocket() override;

  // Replaces the callbacks (chain thread; a server installs its sessions' callbacks).
  void SetCallbacks(Callbacks callbacks) { callbacks_ = std::move(callbacks); }

  // Sends a buffer the socket takes over (ownership 0 of the system: the socket frees it).
  // kSendComplete, kSendQueued (the rest follows as the socket becomes writable, then OnSendOK),
  // or kSendClosed (no connection, or the send failed: the socket is then closed on the chain
  // with OnDisconnect).
  int AsyncSocketSend(std::string buffer);
  int AsyncSocketSend(std::string_view buffer, Ownership ownership);
  // Starts a connect to `to` (closing whatever the socket had); the result arrives in OnConnect.
  void AsyncSocketConnect(const beamora::net::SocketAddress& to);
  // Closes the socket and calls OnDisconnect when it had a connection (or one under way).
  // Chain thread.
  void AsyncSocketDisconnect();
  // Makes a connected session of an accepted socket. Chain thread.
  void AsyncSocketUseAccepted(beamora::net::Socket accepted,
                              const beamora::net::SocketAddress& peer);
  // Reading starts again after OnData paused it; buffered data is delivered again.
  void AsyncSocketResume();

  bool IsOpen() const;
  bool IsConnected() const;
  bool IsBufferTooBig() const { return buffer_too_big_; }
  // Bytes handed to AsyncSocketSend and not yet sent; bytes sent in all.
  uint64_t pending_bytes() const;
  uint64_t total_sent() const;
  // Valid once connected.
  const beamora::net::SocketAddress& local_address() const { return local_address_; }
  const beamora::net::SocketAddress& peer_address() const { return peer_address_; }
  size_t buffer_size() const { return buffer_.size(); }

  void PreSelect(SelectSets& sets, uint32_t* block_ms) override;
  void PostSelect(int select_result, const SelectSets& sets) override;
  void Destroy() override;

 private:
  enum class State { kClosed, kConnecting, kConnected };
  struct Piece {
    bool is_owned = false;
    std::string owned;          // the bytes, when the socket holds them
    std::string_view borrowed;  // the caller's bytes otherwise
    size_t offset = 0;          // sent so far
    std::string_view rest() const {
      return (is_owned ? std::string_view(owned) : borrowed).substr(offset);
    }
  };

  int Send(Piece piece, Ownership ownership);
  // Sends queued pieces until the queue is empty or the socket would block. Lock held. false
  // when a send failed.
  bool FlushLocked();
  void ScheduleDisconnect(uint64_t generation);
  // Closes the handle and resets queue and buffer; true when a handle was open.
  bool CloseHandle();
  void FinishConnect(bool writable);
  void Receive();
  void Deliver();
  void ResetBuffer();

  Chain& chain_;
  Callbacks callbacks_;
  const size_t initial_buffer_size_;
  const size_t max_buffer_size_;

  mutable std::mutex mutex_;
  beamora::net::Socket socket_;
  State state_ = State::kClosed;
  // Changes whenever the handle is closed or replaced, so that late events are recognised.
  uint64_t generation_ = 0;
  std::deque<Piece> queue_;
  uint64_t pending_bytes_ = 0;
  uint64_t total_sent_ = 0;
  // 0 reading, 1 paused by OnData, -1 resume requested.
  std::atomic<int> paused_{0};

  // Chain thread only.
  uint64_t selected_generation_ = 0;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  bool buffer_too_big_ = false;
  beamora::net::SocketAddress local_address_;
  beamora::net::SocketAddress peer_address_;
  // Timer keys of the connect time-out and of deferred disconnects.
  char connect_timer_ = 0;
  char disconnect_timer_ = 0;
};

}  // namespace castlink
