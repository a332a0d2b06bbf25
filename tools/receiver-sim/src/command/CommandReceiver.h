#pragma once
// The simulated receiver's command channel: accepts the sender's connections, answers the alive
// handshake and every keep-alive with "puxctyjcDWTM", answers every request with a well-formed
// answer (answer byte, delay or silence configurable per request code), checks each request's
// payload layout and records every departure, sends events on command and checks the
// acknowledgement bytes that come back. Every frame in and out goes to the FrameLog (keep-alives
// as custom frames with the payload "GFXO").
//
// A ChannelScript comes first: a request it has a rule for gets the script's actions instead of
// the built-in answer, and it can send frames as soon as a connection is accepted. With
// scripted_only the channel does nothing but its script, on any prefix: a bare channel for tests
// of the frame engine itself, and for the program's command-line mode. On demand it also does
// what a broken receiver does: stray bytes, closes and half-closes.
//
// The connections live on a ConnectionHub; the public calls may come from any thread and reach
// its loop as posted tasks.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ApClientSide.h"
#include "ChannelScript.h"
#include "ConnectionHub.h"
#include "FrameLog.h"
#include "SimCapabilities.h"
#include "SimFrameParser.h"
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
  std::vector<uint16_t> ports{0};  // in order; 0 takes a free port (see Ports())
  int backlog = 16;
  Bytes prefix = BytesOf(std::string_view("qzpcmd\0\0", 8));  // not empty
  // Frames without a code byte; the receiver takes "GFXO" behind it as the keep-alive. May be
  // empty (no custom frames).
  Bytes custom_prefix = BytesOf("llirwfuu");
  // Only the script: no handshake, layout checks, acknowledgement checks or built-in answers,
  // and frames the script gives no size have none.
  bool scripted_only = false;
  ChannelScript script;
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
  // The login code the receiver takes: a Login (0x84) or LoginEx (0x92) with another code is
  // answered 0 (rejected) unless a rule gives the answer byte. Unset, every code is taken.
  std::optional<std::string> login_code;
  // Called with the media address of each PlayVideo request (0xA0), on the connection's thread
  // (a StreamPlayer's Play, for instance).
  std::function<void(const std::string& address)> on_play_video;
  // Media requests (0xA0 to 0xAE) go here as they arrive, on the connection's thread; a
  // MediaPlayer's OnRequest, for instance.
  std::function<void(uint8_t code, const Bytes& payload)> on_media_request;
  // A receiver that cannot show the frame it was asked for: after each frame-buffer request
  // (0xBA) its device frame (the capability answer's width and height) becomes this size.
  std::optional<std::pair<uint16_t, uint16_t>> frame_after_set_frame_buffer;
  // Answers TestPort (0x9E) with whether the receiver reached the sender's port (1) or not (0);
  // unset, every port counts as reached.
  std::function<uint8_t(uint16_t port)> test_port;
  // A receiver with an AP-client side: forward messages under kApClientMessageId that want a
  // reply go to it (each text read becomes a note in the frame log, what it finds wrong a
  // departure); other forward messages are echoed as before. Unset, every one is echoed.
  std::optional<ApClientOptions> ap_client;
};

class CommandReceiver : private ConnectionHandler {
 public:
  // Connection id meaning "the most recently accepted connection that is still open".
  static constexpr int kLatest = 0;

  explicit CommandReceiver(CommandReceiverOptions options);
  ~CommandReceiver();
  CommandReceiver(const CommandReceiver&) = delete;
  CommandReceiver& operator=(const CommandReceiver&) = delete;

  // Binds and listens on every port and starts the loop: 0, or the negated Winsock number of the
  // first failure (nothing is left listening then).
  int Start();
  // Closes every connection and listener and joins the loop. Idempotent.
  void Stop();
  // The bound ports, in the order of the options (free ports resolved).
  std::vector<uint16_t> Ports() const;
  uint16_t Port(size_t index = 0) const { return Ports().at(index); }

  // Changes the script under the receiver's lock; applies to frames read afterwards.
  void EditScript(const std::function<void(ChannelScript&)>& edit);
  // Changes how a request code is answered from now on.
  void SetRule(uint8_t request, AnswerRule rule);
  void SetHandshake(HandshakeMode mode);
  void SetAnswerKeepAlive(bool on);
  void SetRecord(const SimReceiverRecord& record);
  void SetCaps(const SimCapabilities& caps);

  // Does action on a connection (after its delay). An action for a connection that has gone is
  // dropped.
  void Perform(SimAction action, int connection = kLatest);
  // Sends event code + payload on a connection and expects the acknowledgement the base client
  // gives (or expected_ack: the ack frame's code byte followed by its payload; an empty value
  // expects none). A missing or different acknowledgement is a departure.
  void SendEvent(uint8_t code, Bytes payload = {}, std::optional<Bytes> expected_ack = std::nullopt,
                 int connection = kLatest);
  void SendRaw(Bytes bytes, int connection = kLatest) {
    Perform(SimAction::Raw(std::move(bytes)), connection);
  }
  void Close(int connection = kLatest) { Perform(SimAction::Close(), connection); }
  // Stops sending on the connection (shutdown for writing); it still reads.
  void HalfClose(int connection = kLatest) { Perform(SimAction::HalfClose(), connection); }

  FrameLog& log() { return log_; }
  // The AP-client side, null when the options set none.
  ApClientSide* ap_client() { return ap_client_.get(); }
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
    SimFrameParser parser;
    bool handshaken = false;
    bool write_closed = false;
  };

  bool OnAccepted(int id) override;
  bool OnReceived(int id, std::span<const uint8_t> bytes) override;
  void OnPeerClosed(int id) override;
  SimFrameParser MakeParser();
  // What the receiver makes of one item the parser cut.
  void OnItem(int id, LoggedFrame item);
  void OnFrame(int id, const LoggedFrame& frame);
  void OnAlive(int id);
  // Matches an acknowledgement against those expected.
  void CheckAck(uint8_t code, const Bytes& payload);
  // The built-in answer to a request as actions (none: silent, or no answer due).
  std::vector<SimAction> Answer(int id, uint8_t request, const Bytes& payload);
  // The AP-client side's reply (0xC1 payload) to a forward message, or nullopt when the message
  // is not one for it.
  std::optional<Bytes> ApClientAnswer(int id, const Bytes& payload);
  Bytes BuildAnswer(uint8_t request, const Bytes& payload, const AnswerRule& rule, bool* none);
  // Hands a PlayVideo request's address to on_play_video.
  void PlayVideo(const Bytes& payload);
  void Schedule(int connection, const std::vector<SimAction>& actions);
  void Execute(int id, const SimAction& action);
  void Write(int id, const Bytes& bytes);
  void AddDeparture(std::string line);
  void CloseConnection(int id);

  CommandReceiverOptions options_;  // all but address, ports, backlog, prefixes: under mutex_
  FrameLog log_;
  std::unique_ptr<ApClientSide> ap_client_;

  mutable std::mutex mutex_;
  std::vector<std::string> departures_;
  std::map<uint8_t, std::deque<Bytes>> expected_acks_;  // by ack code
  std::map<std::string, Bytes> values_;                 // ChangeValue store, answered by GetValue
  int keepalives_ = 0;

  std::map<int, Connection> connections_;  // loop thread
  ConnectionHub hub_;                      // last: stopped before the rest goes
};

}  // namespace beamora::sim
