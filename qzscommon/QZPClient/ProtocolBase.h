#pragma once
// The frame engine under the SDK's TCP channels to a receiver (command channel, image-block
// channel, the local port probe).
//
// Wire frame: prefix (P bytes) + code byte + payload. There is no length field: the reader
// registered for a code knows its payload. The derived class supplies the prefixes, one reader
// and one handler per code, and the hooks below. A request sends a frame and waits for its answer
// code while the calling thread keeps pumping window messages; a network thread reads frames,
// completes the waiting request when its answer code arrives and queues every other frame for a
// dispatcher thread, which calls the handlers one at a time in arrival order.
//
// Threads: the caller's (set-up, requests, sends, connect and close), the network thread (one
// per connection), the dispatcher thread, and a close-notice thread that runs OnConnectClose
// after the channel broke by itself. Lock order: connect lock, prefix lock, command lock, the
// channel's send/receive lock, error lock (innermost); the queue lock is never held with the
// command lock.
//
// Lifetime: handlers and hooks run on the engine's threads, so a derived class must call
// StopThreads() in its own destructor (before its members go); the base destructor does it
// again for the engine's own state. OnConnectClose and an event handler may destroy the object
// (the owner's delete runs StopThreads on that thread): the engine then touches nothing of it
// after the hook returns (no HandleRetVal for that event), and the thread is joined by the
// ThreadReaper instead of its former owner.

#include <atomic>
#include <boost/circular_buffer.hpp>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BusyFlag.h"
#include "KVErrorHandler.h"
#include "SocketChannel.h"
#include "beamora/net/Socket.h"
#include "beamora/net/WakeUp.h"

class ProtocolBase : public KVErrorHandler {
 public:
  using Bytes = std::vector<uint8_t>;
  // A handler gets the payload its reader read and returns a result for HandleRetVal.
  using Handler = std::function<int(const Bytes& payload)>;
  // A reader fills payload from the channel; 0 or -1 means the channel failed.
  using Reader = std::function<int(Bytes& payload)>;

  // Payload buffers the dispatcher hands back to the network thread once their handler ran, so a
  // steady stream of small events reuses a few buffers instead of allocating one per frame. A
  // buffer grown past kRecycledPayloadBytes (a large event) is freed rather than kept.
  static constexpr size_t kSparePayloads = 8;
  static constexpr size_t kRecycledPayloadBytes = 4096;
  // Events waiting for the dispatcher. Beyond this the receiver floods us faster than the
  // handlers run; the channel is then treated as broken rather than growing without bound,
  // except for events a derived channel calls droppable (IsDroppableEvent), which are dropped.
  static constexpr size_t kMaxQueuedEvents = 1024;
  // Waits that pump window messages (requests, connects) re-check their flags this often; the
  // network and dispatcher threads wait without a time-out and are woken instead.
  static constexpr uint32_t kPollStepMs = 30;
  static constexpr int kDefaultSndRcvTimeoutSeconds = 30;

  ProtocolBase();
  ~ProtocolBase() override;

  // Set-up, before any connection.
  virtual void SetCmdPrefix(const char* prefix, int length);
  virtual void SetCustCmdPrefix(const char* prefix);
  // A further custom prefix beside the one of SetCustCmdPrefix (as many bytes as the command
  // prefix); OnCustCommand tells them apart with MatchedCustPrefix.
  void AddCustCmdPrefix(const char* prefix);
  virtual void SetSndRcvTimeout(int seconds);

  // Connects to address on the first of ports that connects and passes Handshake (all are
  // tried at once, each started 30 ms after the one before). 0 or a negative code.
  virtual int OpenConnect(const char* address, const std::vector<uint16_t>& ports,
                          bool noDispatcher, int timeoutSeconds);
  // Connects again with the arguments of the last OpenConnect (meant for OnConnectClose).
  virtual int ReConnect();
  // Adopts a socket connected elsewhere.
  virtual int InitSocket(beamora::net::Socket socket, bool noDispatcher);

  // Sends request + payload and waits up to timeoutSeconds for the answer code, pumping the
  // calling thread's messages (all of them when pumpAll, else timers and paints). 0 when the
  // answer arrived (its reader stored what it read) or when timeoutSeconds is 0; else a negative
  // code. name appears in logs and error texts. Requests of different threads are serialised.
  virtual int RequestCommand(uint8_t request, uint8_t answer, const wchar_t* name,
                             const Bytes& payload, bool pumpAll, int timeoutSeconds);
  // Sends code + payload without waiting. Returns the bytes sent (prefix included).
  virtual int AckCommand(uint8_t code, const wchar_t* name, const Bytes& payload);
  // Sends the command prefix followed by data (which holds its own code byte).
  virtual int SendCommandData(const char* data, int length, int flags, bool log);
  // Stops the threads and closes the socket; ends a connect in progress on another thread
  // within one poll step. Safe when closed. OnConnectClose is not called for it.
  virtual void CloseConnect();

  virtual bool IsWaiting() const { return waiting_.load(); }
  virtual bool IsConnected() const { return channel_.IsOpen(); }
  // The descriptor number, for logs only (see SocketChannel).
  virtual int GetSocket() const { return channel_.GetSocket(); }
  // The connected socket's own address: 0, or a negative code (-WSAENOTSOCK when closed).
  int GetLocalAddress(beamora::net::SocketAddress* out) const { return channel_.LocalAddress(out); }

 protected:
  // Hooks.
  // After the channel broke by itself, on the close-notice thread. Default: CloseConnect.
  virtual void OnConnectClose();
  // After a handler ran, on the dispatcher thread.
  virtual void HandleRetVal(uint8_t code, int result);
  // Reads a frame with the custom prefix; 0 or -1 means the channel failed. Default: 1.
  virtual int OnCustCommand();
  // Every frame proves the peer alive.
  virtual void OnPeerAlive();
  // Checks a freshly connected candidate (still non-blocking); >= 0 accepts it. Default: 0.
  virtual int Handshake(beamora::net::Socket& socket);
  // The network thread ends when this turns false (it asks after each frame and each wake-up:
  // whoever turns it false calls WakeNetworkThread). Default: true.
  virtual bool IsPeerAlive();
  // A wait of the derived channel that counts as a request wait (the command channel's
  // pre-buffer wait): while it runs, a new request is refused as nested. Default: none.
  virtual bool InRequestLikeWait() const;
  // Events that may be lost under a flood without ending the channel (remote input): past the
  // queue cap they are dropped, with one log line per flood. Default: none.
  virtual bool IsDroppableEvent(uint8_t code) const;
  // Merges an arriving event into the last queued one when it only carries that one further (a
  // pointer moving on) while the dispatcher is behind; true when merged. Network thread, under
  // the queue lock. Default: never.
  virtual bool CoalesceEvent(uint8_t queuedCode, Bytes& queuedPayload, uint8_t code,
                             const Bytes& payload) const;
  // Runs while connection (the number AdoptConnection gave it) is open.
  virtual void NetworkThread(uint64_t connection);
  // Called at the start of every connect attempt: handshake state keyed by socket number must
  // be dropped here, because the system hands out a closed descriptor's number again at once.
  virtual void ResetHandshakes();

  // True on a close-notice thread of this object whose connection is gone: its owner closed it
  // (and perhaps connected anew) before the notice got that far. Such a notice must leave the
  // channel alone, or it would end a session that is not its own. CloseConnect and ReConnect
  // check it themselves; an override that does more than call them checks it under its own lock.
  bool InStaleCloseNotice() const;

  // For a reader on the network thread: refuses the frame being read as malformed or oversized
  // and returns the reader's failure value (-1). The channel then ends with kErrMalformedFrame.
  int RefuseFrame();

  // Default handler (logs, returns -1) and default reader (reads nothing, returns 1).
  int OnUnknownCommand(const Bytes& payload);
  int RecvNoData(Bytes& payload);

  // Registers a member of the derived class D as the handler or reader of a code. Derived
  // constructors call them before any connection; the tables are read-only afterwards.
  template <class D>
  void SetHandler(uint8_t code, int (D::*handler)(const Bytes&)) {
    D* self = static_cast<D*>(this);
    handlers_[code] = std::make_shared<const Handler>(
        [self, handler](const Bytes& payload) { return (self->*handler)(payload); });
    hasHandler_[code] = true;
  }
  template <class D>
  void SetReader(uint8_t code, int (D::*reader)(Bytes&)) {
    D* self = static_cast<D*>(this);
    readers_[code] = [self, reader](Bytes& payload) { return (self->*reader)(payload); };
  }

  SocketChannel& channel() { return channel_; }
  // True while the connection runs; blocking sends and reads on the channel end when it clears.
  const std::atomic<bool>& KeepRunning() const { return running_; }
  // Ends the network thread's wait at once, so it looks at IsPeerAlive and the running flag.
  void WakeNetworkThread();
  // The custom prefix that the frame now read by OnCustCommand began with (network thread).
  const Bytes& MatchedCustPrefix() const { return matchedCustPrefix_; }
  int StartThreads(bool noDispatcher);
  void DispatcherThread(uint64_t generation);
  int ConnectAnyPort(const std::string& address, const std::vector<uint16_t>& ports,
                     bool noDispatcher, int timeoutSeconds);
  void SetSocketOptions(beamora::net::Socket& socket);
  // CloseConnect, then joins the dispatcher and close-notice threads (never the calling one).
  void StopThreads();

 private:
  struct QueuedEvent {
    uint8_t code;
    Bytes payload;
  };

  // Keeps a handled event's payload buffer for the network thread's next read. Under queueMutex_.
  void RecyclePayload(Bytes& payload);
  // Marks the channel broken after a failed or cut-short send: records error, then stops the
  // socket so the network thread ends and OnConnectClose follows.
  void BreakChannel(int error, int line);
  // Sends prefix + code + payload from the send buffer under the command lock.
  int SendFrame(uint8_t code, const uint8_t* payload, size_t size, int flags);
  int ChannelError() const;
  // Why a reader failed: kErrMalformedFrame after RefuseFrame, else ChannelError. Network thread.
  int ReaderError();
  // Runs OnConnectClose on a thread of its own for the given connection (unless it is stale by
  // the time the thread runs).
  void StartCloseNotice(uint64_t connection);
  // Puts socket into the channel as a new connection, or closes the channel's connection. Both
  // under the connect lock; each gives the channel a new connection number.
  void AdoptConnection(beamora::net::Socket socket);
  void CloseChannel();
  // True on a close-notice thread of this object.
  bool OnOwnCloseNoticeThread() const;
  void JoinFinishedCloseNotices();
  void WakeWaiters();
  bool IsCancelled(uint64_t closeGeneration) const;
  // Pumps the calling thread's messages with the waiting flag set for this thread.
  void PumpWhileWaiting(bool pumpAll);
  bool IsPumpingThread() const;

  // Shared so the dispatcher can hold on to the entry it calls (see DispatcherThread) without
  // copying the function, which would allocate.
  std::shared_ptr<const Handler> handlers_[256];
  Reader readers_[256];
  bool hasHandler_[256] = {};  // false: the code's handler is still OnUnknownCommand

  mutable boost::recursive_mutex connectLock_;
  boost::recursive_mutex prefixLock_;
  boost::recursive_mutex commandLock_;
  boost::recursive_mutex requestLock_;  // one request at a time

  std::unique_ptr<boost::thread_group> threadGroup_;
  std::atomic<std::thread::id> networkThreadId_{};
  std::unique_ptr<boost::thread> dispatcherThread_;
  std::atomic<uint64_t> dispatcherGeneration_{0};

  struct CloseNotice {
    std::unique_ptr<boost::thread> thread;
    std::shared_ptr<std::atomic<bool>> done;  // outlives the object if the hook destroys it
  };
  std::mutex closeNoticeMutex_;
  std::vector<CloseNotice> closeNoticeThreads_;

  std::mutex queueMutex_;
  std::condition_variable_any dispatcherCv_;
  // Holds kMaxQueuedEvents from the start: queueing an event never allocates.
  boost::circular_buffer<QueuedEvent> eventQueue_{kMaxQueuedEvents};
  std::vector<Bytes> sparePayloads_;  // queueMutex_; at most kSparePayloads
  bool droppingEvents_ = false;       // a flood of droppable events is being dropped; queueMutex_

  std::mutex requestMutex_;
  std::condition_variable_any requestCv_;  // waits on a test's clock
  // Waits on the real clock: the answer's notification holds no lock the woken requester
  // must take next (condition_variable_any notifies under a lock of its own).
  std::condition_variable requestCvReal_;

  SocketChannel channel_;
  beamora::net::WakeUp wake_;

  std::atomic<bool> running_{false};
  BusyFlag waiting_;
  std::atomic<std::thread::id> pumpingThread_{};
  std::atomic<bool> cancel_{false};
  std::atomic<uint64_t> closeGeneration_{0};
  // Counts connections adopted and closed: a close notice belongs to one value of it.
  std::atomic<uint64_t> connection_{0};
  std::atomic<uint8_t> pendingCode_{0};
  std::atomic<uint8_t> lateCode_{0};  // answer code of a request that timed out
  std::atomic<int> brokenError_{0};   // why a send broke the channel

  Bytes cmdPrefix_;                       // guarded by prefixLock_
  Bytes custPrefix_;                      // guarded by prefixLock_
  std::vector<Bytes> extraCustPrefixes_;  // guarded by prefixLock_
  Bytes matchedCustPrefix_;               // network thread only
  Bytes readPayload_;                     // network thread only: what the next reader fills
  bool frameRefused_ = false;             // network thread only
  Bytes sendBuffer_;                      // guarded by commandLock_; begins with the command prefix
  std::atomic<int> sndRcvTimeout_{kDefaultSndRcvTimeoutSeconds};

  // The last OpenConnect's arguments; guarded by connectLock_.
  std::string address_;
  std::vector<uint16_t> ports_;
  bool noDispatcher_ = false;
  int connectTimeout_ = 0;
};
