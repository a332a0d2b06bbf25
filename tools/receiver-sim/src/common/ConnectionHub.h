#pragma once
// The TCP side every channel of the simulated receiver shares: it listens on an address and a
// list of ports, accepts any number of connections, reads what arrives and runs timed tasks, all
// on one loop thread. What the bytes mean is the channel's business: it gets them through its
// ConnectionHandler and answers through the hub's loop-thread calls.
//
// Threads: Start, Stop, Post and the counters may be called from any thread; the handler's
// callbacks, posted tasks and the calls marked "loop thread" run on the loop thread only.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "SimTypes.h"
#include "beamora/net/Socket.h"
#include "beamora/net/WakeUp.h"

namespace beamora::sim {

class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;
  // A connection was accepted with this id (1, 2, ... in accept order). False drops it again.
  virtual bool OnAccepted(int id) = 0;
  // Bytes arrived. False closes the connection (the handler has recorded why).
  virtual bool OnReceived(int id, std::span<const uint8_t> bytes) = 0;
  // The peer closed the connection or it broke; it is gone when this returns.
  virtual void OnPeerClosed(int /*id*/) {}
};

struct ConnectionHubOptions {
  std::string address = "127.0.0.1";
  std::vector<uint16_t> ports{0};  // in order; 0 takes a free port (see Ports())
  int backlog = 16;
  size_t read_chunk = 4096;  // bytes read per pass from one connection
  // SO_RCVBUF of the accepted connections (set on the listeners); 0 keeps the system's. A small
  // one makes a sender feel a slow reader at once instead of after megabytes.
  int receive_buffer = 0;
};

class ConnectionHub {
 public:
  using Task = std::function<void()>;

  // handler is borrowed and must outlive Stop (its owner stops the hub in its destructor).
  ConnectionHub(ConnectionHubOptions options, ConnectionHandler& handler);
  ~ConnectionHub();
  ConnectionHub(const ConnectionHub&) = delete;
  ConnectionHub& operator=(const ConnectionHub&) = delete;

  // Binds and listens on every port and starts the loop: 0 (also when already running), or the
  // negated Winsock number of the first failure (nothing is left listening then).
  int Start();
  // Closes every connection and listener, drops pending tasks and joins the loop. Idempotent.
  void Stop();

  // The bound ports, in the order of the options (free ports resolved).
  std::vector<uint16_t> Ports() const;

  // Runs task on the loop thread once delay has passed. Tasks due at the same time run in the
  // order they were posted.
  void Post(Millis delay, Task task);

  // How fast the connections are read, in bytes per second for each: kUnlimited (the default),
  // 0 (nothing is read any more: a receiver that stopped reading), or a rate (a slow reader).
  static constexpr int kUnlimited = -1;
  void SetReadRate(int bytes_per_second);

  // Connections accepted since Start, and those still open.
  int AcceptedCount() const;
  int OpenCount() const;
  bool WaitForAccepted(int count, Millis timeout) const;

  // Loop thread: the connection's state and the ways to answer on it. Calls naming a connection
  // that has gone do nothing (Send returns false).
  bool IsOpen(int id) const { return connections_.count(id) != 0; }
  // The most recently accepted connection that is still open, or -1.
  int LatestOpen() const;
  // The most recently accepted connection, open or not, or -1.
  int LastAccepted() const;
  std::vector<int> OpenIds() const;
  // Writes all of bytes (the socket blocks up to a 5 s send time-out); false when it could not.
  bool Send(int id, std::span<const uint8_t> bytes);
  // Shuts the sending direction; the connection still reads.
  void ShutdownSend(int id);
  void Close(int id);

 private:
  using Clock = std::chrono::steady_clock;

  void Loop();
  void RunDueTasks();
  Millis UntilNextTask() const;
  void Accept(net::Socket& listener);
  void Read(int id);
  // Whether connection id may be read now under the read rate, and how much.
  bool MayRead(int id, Clock::time_point now) const;
  size_t ReadLimit() const;

  const ConnectionHubOptions options_;
  ConnectionHandler& handler_;

  mutable std::mutex mutex_;  // guards ports_, tasks_, the counters
  mutable std::condition_variable accepted_cv_;
  std::vector<uint16_t> ports_;
  std::multimap<Clock::time_point, Task> tasks_;
  int accepted_ = 0;
  int open_ = 0;

  // Loop thread (and Start/Stop while the loop is not running).
  std::vector<net::Socket> listeners_;
  std::map<int, net::Socket> connections_;
  std::vector<uint8_t> chunk_;
  int last_accepted_ = -1;
  std::map<int, Clock::time_point> next_read_;  // under a read rate: when each may read again

  std::atomic<int> read_rate_{kUnlimited};

  net::WakeUp wake_;
  std::atomic<bool> stop_{false};
  std::thread loop_;
};

}  // namespace beamora::sim
