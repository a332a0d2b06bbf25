#pragma once
// The simulated receiver's command channel: accepts the sender's connections, answers the alive
// handshake and every keep-alive with "puxctyjcDWTM", answers every request with a well-formed
// answer (answer byte, delay or silence configurable per request code), checks each request's
// payload layout and records every departure, sends events on command and checks the
// acknowledgement bytes that come back. Every frame in and out goes to the FrameLog (keep-alives
// as custom frames with the payload "GFXO").
//
// The connections live on a ConnectionHub; the public calls may come from any thread.

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ConnectionHub.h"
#include "FrameLog.h"
#include "SimCapabilities.h"
#include "SimReceiverRecord.h"

namespace beamora::sim {

// How the receiver answers one request code.
struct AnswerRule {
  std::optional<uint8_t> byte;   // the answer byte (1-byte answers, 0x9F's result, 0xBB's byte 6)
  std::optional<Bytes> payload;  // the whole answer payload instead of the built one
  Millis delay{0};
  bool silent = false;  // never answer
  bool close = false;   // close the connection (after delay) instead of answering
};

enum class HandshakeMode {
  kNormal,  // "puxctyjcDWTM" at once
  kSplit,   // "puxct", then 100 ms later "yjcDWTM"
  kWrong,   // "puxctyjcDWTX"
  kSilent,  // nothing
  // "puxctyjcDWTM" as soon as the connection is accepted, before the request comes: the greeting
  // is on its way while later candidate ports are still connecting, so a test can pin which of
  // several receivers a connect picks without racing their loop threads.
  kEarly,
};

struct CommandReceiverOptions {
  std::string address = "127.0.0.1";
  std::vector<uint16_t> ports{0};  // 0 takes a free port
  SimReceiverRecord record;
  SimCapabilities caps;
  HandshakeMode handshake = HandshakeMode::kNormal;
  bool answer_keepalive = true;
  std::map<uint8_t, AnswerRule> rules;
  int32_t video_position = 0;
  int32_t video_duration = 60000;
  int32_t sender_count = 1;
  Bytes key{0x12, 0x34, 0x56, 0x78};
  Bytes status{0, 0};
  // Media requests (0xA0 to 0xAE) go here as they arrive, on the connection's thread; a
  // MediaPlayer's OnRequest, for instance.
  std::function<void(uint8_t code, const Bytes& payload)> on_media_request;
  // Answers TestPort (0x9E) with whether the receiver reached the sender's port (1) or not (0);
  // unset, every port counts as reached.
  std::function<uint8_t(uint16_t port)> test_port;
};

class CommandReceiver : private ConnectionHandler {
 public:
  static constexpr int kLatest = 0;

  explicit CommandReceiver(CommandReceiverOptions options);
  ~CommandReceiver();
  CommandReceiver(const CommandReceiver&) = delete;
  CommandReceiver& operator=(const CommandReceiver&) = delete;

  // 0, or the negated Winsock number of the first bind/listen failure.
  int Start();
  void Stop();
  std::vector<uint16_t> Ports() const;
  uint16_t Port(size_t index = 0) const { return Ports().at(index); }

  // Changes how a request code is answered from now on.
  void SetRule(uint8_t request, AnswerRule rule);
  void SetHandshake(HandshakeMode mode);
  void SetAnswerKeepAlive(bool on);
  void SetRecord(const SimReceiverRecord& record);
  void SetCaps(const SimCapabilities& caps);

  // Sends event code + payload on a connection and expects the acknowledgement the base client
  // gives (or expected_ack: the ack frame's code byte followed by its payload; an empty value
  // expects none). A missing or different acknowledgement is a departure.
  void SendEvent(uint8_t code, Bytes payload, std::optional<Bytes> expected_ack = std::nullopt,
                 int connection = kLatest);
  void SendRaw(Bytes bytes, int connection = kLatest);
  void Close(int connection = kLatest);

  FrameLog& log() { return log_; }
  // Layout departures and acknowledgement mismatches seen so far, one line each.
  std::vector<std::string> Departures() const;
  // Acknowledgements still expected.
  int PendingAcks() const;
  int AcceptedCount() const;
  int OpenCount() const;
  bool WaitForAccepted(int count, Millis timeout) const;
  // Keep-alives received after the handshake, on all connections.
  int KeepAlives() const;

  // The acknowledgement the base client gives to event code with payload, as code byte +
  // payload, or an empty value for none.
  static Bytes ExpectedAck(uint8_t code, const Bytes& payload);

 private:
  struct Connection {
    Bytes buffer;
    bool handshaken = false;
    size_t stray = 0;
  };

  bool OnAccepted(int id) override;
  bool OnReceived(int id, std::span<const uint8_t> bytes) override;
  void OnPeerClosed(int id) override;
  void Parse(int id, Connection& c);
  void OnFrame(int id, uint8_t code, const Bytes& payload);
  void OnAlive(int id, Connection& c);
  Bytes BuildAnswer(uint8_t request, const Bytes& payload, const AnswerRule& rule, bool* none);
  // Writes bytes on the connection (kLatest: the last one accepted) once delay has passed.
  void Post(int connection, Bytes bytes, Millis delay);
  void PostClose(int connection, Millis delay);
  void Write(int id, const Bytes& bytes);
  void AddDeparture(std::string line);
  void CloseConnection(int id);
  int Resolve(int connection) const;

  CommandReceiverOptions options_;  // rules, record, caps guarded by mutex_
  FrameLog log_;

  mutable std::mutex mutex_;
  std::vector<std::string> departures_;
  std::map<uint8_t, std::deque<Bytes>> expected_acks_;  // by ack code
  std::map<std::string, Bytes> values_;                 // ChangeValue store, answered by GetValue
  int keepalives_ = 0;

  std::map<int, Connection> connections_;  // loop thread
  ConnectionHub hub_;                      // last: stopped before the rest goes
};

}  // namespace beamora::sim
