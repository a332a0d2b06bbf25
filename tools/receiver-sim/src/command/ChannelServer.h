#pragma once
// The receiver's side of one kind of TCP channel: it listens on an address and a list of ports,
// accepts any number of connections, reads the sender's frames (prefix + code + payload),
// answers them as its ChannelScript says, and does on demand what a real receiver (or a broken
// one) does: sends events and stray bytes, closes or half-closes. Every frame in and out goes to
// the FrameLog.
//
// The connections live on a ConnectionHub; the public calls may come from any thread and reach
// its loop as posted tasks.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ChannelScript.h"
#include "ConnectionHub.h"
#include "FrameLog.h"
#include "SimFrameParser.h"

namespace beamora::sim {

struct ChannelServerOptions {
  std::string address = "127.0.0.1";
  // Ports to listen on, in order; 0 takes a free port (see ChannelServer::Ports).
  std::vector<uint16_t> ports{0};
  Bytes prefix;         // the command prefix, e.g. "qzpcmd" and two zero bytes; not empty
  Bytes custom_prefix;  // frames the sender's derived class handles itself; may be empty
  int backlog = 16;
};

class ChannelServer : private ConnectionHandler {
 public:
  // Connection id meaning "the most recently accepted connection that is still open".
  static constexpr int kLatest = 0;

  explicit ChannelServer(ChannelServerOptions options);
  ~ChannelServer();
  ChannelServer(const ChannelServer&) = delete;
  ChannelServer& operator=(const ChannelServer&) = delete;

  // Binds and listens on every port and starts the loop. 0, or the negated Winsock number of the
  // first failure (nothing is left listening then).
  int Start();
  // Closes every connection and listener and joins the loop. Idempotent.
  void Stop();

  // The bound ports, in the order of the options (free ports resolved).
  std::vector<uint16_t> Ports() const;
  uint16_t Port(size_t index = 0) const { return Ports().at(index); }

  // Changes the script under the server's lock; applies to frames read afterwards.
  void EditScript(const std::function<void(ChannelScript&)>& edit);

  FrameLog& log() { return log_; }

  // Connections accepted since Start, and those still open.
  int AcceptedCount() const;
  int OpenCount() const;
  // Waits until at least count connections have been accepted since Start.
  bool WaitForAccepted(int count, Millis timeout) const;

  // Does action on a connection (after its delay). An action for a connection that has gone is
  // dropped.
  void Perform(SimAction action, int connection = kLatest);
  void SendEvent(uint8_t code, Bytes payload = {}, int connection = kLatest) {
    Perform(SimAction::Frame(code, std::move(payload)), connection);
  }
  void SendRaw(Bytes bytes, int connection = kLatest) {
    Perform(SimAction::Raw(std::move(bytes)), connection);
  }
  void Close(int connection = kLatest) { Perform(SimAction::Close(), connection); }
  void HalfClose(int connection = kLatest) { Perform(SimAction::HalfClose(), connection); }

 private:
  struct Connection {
    SimFrameParser parser;
    bool write_closed = false;
  };

  bool OnAccepted(int id) override;
  bool OnReceived(int id, std::span<const uint8_t> bytes) override;
  void OnPeerClosed(int id) override;
  void Schedule(int connection, const std::vector<SimAction>& actions);
  void Execute(int connection, const SimAction& action);
  void CloseConnection(int id);

  const ChannelServerOptions options_;
  FrameLog log_;

  mutable std::mutex mutex_;  // guards script_
  ChannelScript script_;

  std::map<int, Connection> connections_;  // loop thread
  ConnectionHub hub_;                      // last: stopped before the rest goes
};

}  // namespace beamora::sim
