/*
 * Simulates the receiver end of the command channel on a ConnectionHub. Each accepted connection
 * gets a SimFrameParser whose sizes come first from the ChannelScript and then from CommandLayout.
 * Parsed items pass through OnItem to OnFrame or OnAlive. These record departures from the layout,
 * match acknowledgements against those SendEvent queued, and answer with either the script's
 * actions or the built-in answer from Answer and BuildAnswer. All outgoing bytes pass through
 * Write, which logs them before sending. The options, departures, expected acknowledgements,
 * stored values and keep-alive count are shared under mutex_; with scripted_only set, the checks
 * and built-in answers are skipped.
 */
#include "CommandReceiver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CommandLayout.h"
#include "beamora/base/SystemError.h"

namespace beamora::sim {

namespace {

using Direction = LoggedFrame::Direction;
using Kind = LoggedFrame::Kind;

// After the custom prefix, marks a handshake or keep-alive request; its size is also the default
// custom payload size.
const Bytes kAliveRequestTail = BytesOf("GFXO");  // behind the custom prefix
// Sent whole as the handshake reply and the keep-alive answer; the kSplit and kWrong modes send
// altered forms of it.
const Bytes kAliveReply = BytesOf("puxctyjcDWTM");
// The gap between the two halves of a split handshake reply.
constexpr Millis kSplitPause{100};

ConnectionHubOptions HubOptions(const CommandReceiverOptions& o) {
  ConnectionHubOptions h;
  h.address = o.address;
  h.ports = o.ports;
  h.backlog = o.backlog;
  return h;
}

// Formats a code for departure lines, so 142 becomes "0x8E".
std::string Hex2(uint8_t code) {
  char s[8];
  std::snprintf(s, sizeof s, "0x%02X", code);
  return s;
}

}  // namespace

CommandReceiver::CommandReceiver(CommandReceiverOptions options)
    : options_(std::move(options)),
      ap_client_(options_.ap_client ? std::make_unique<ApClientSide>(*options_.ap_client)
                                    : nullptr),
      hub_(HubOptions(options_), *this) {}

CommandReceiver::~CommandReceiver() { Stop(); }

int CommandReceiver::Start() {
  // Checked before the hub binds, so an empty prefix leaves nothing listening.
  if (options_.prefix.empty()) return -base::kWsaEInval;
  return hub_.Start();
}

void CommandReceiver::Stop() {
  hub_.Stop();
  connections_.clear();
}

std::vector<uint16_t> CommandReceiver::Ports() const { return hub_.Ports(); }

void CommandReceiver::EditScript(const std::function<void(ChannelScript&)>& edit) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The script lives inside options_, so script edits and the other setters share one lock.
  edit(options_.script);
}

void CommandReceiver::SetRule(uint8_t request, AnswerRule rule) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.rules[request] = std::move(rule);
}

void CommandReceiver::SetHandshake(HandshakeMode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.handshake = mode;
}

void CommandReceiver::SetAnswerKeepAlive(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.answer_keepalive = on;
}

void CommandReceiver::SetRecord(const SimReceiverRecord& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.record = record;
}

void CommandReceiver::SetCaps(const SimCapabilities& caps) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_.caps = caps;
}

std::vector<std::string> CommandReceiver::Departures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return departures_;
}

int CommandReceiver::PendingAcks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  // Sums the waiting acknowledgements over every code; the total is 0 once each expected
  // acknowledgement has arrived.
  for (auto& [code, q] : expected_acks_) n += static_cast<int>(q.size());
  return n;
}

int CommandReceiver::AcceptedCount() const { return hub_.AcceptedCount(); }

int CommandReceiver::OpenCount() const { return hub_.OpenCount(); }

bool CommandReceiver::WaitForAccepted(int count, Millis timeout) const {
  return hub_.WaitForAccepted(count, timeout);
}

int CommandReceiver::KeepAlives() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return keepalives_;
}

// Builds the acknowledgement the sender should return for an event: the first byte is the ack code
// and the rest is its payload, and empty means none is expected; event 0x86 with payload 05
// expects 87 05.
Bytes CommandReceiver::ExpectedAck(uint8_t code, const Bytes& payload) {
  switch (code) {
    case 0x70: {
      Bytes ack{0x71, 1};
      ack.insert(ack.end(), 14, 0);
      return ack;
    }
    case 0x86:
    case 0x94:
      return {static_cast<uint8_t>(code + 1), payload.empty() ? uint8_t{0} : payload[0]};
    case 0x88:
    case 0x96:
    case 0x9A:
    case 0xA2:
      return {static_cast<uint8_t>(code + 1), 1};
    case 0xC0:
      // Only a message whose byte 8 is clear expects a 0xC1 reply; a set byte or a payload of 8
      // bytes or fewer expects nothing.
      if (payload.size() > 8 && payload[8] == 0) {
        Bytes ack{0xC1};
        ack.insert(ack.end(), 16, 0);  // the base client replies with nothing
        return ack;
      }
      return {};
    default:
      return {};
  }
}

void CommandReceiver::SendEvent(uint8_t code, Bytes payload, std::optional<Bytes> expected_ack,
                                int connection) {
  // In scripted_only mode nothing is queued, so no acknowledgement is ever checked.
  if (!options_.scripted_only) {
    Bytes ack = expected_ack ? *expected_ack : ExpectedAck(code, payload);
    if (!ack.empty()) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Queued per ack code in send order; CheckAck compares each arrival with the front, so
      // acknowledgements must return in the order the events went out.
      expected_acks_[ack[0]].push_back(Bytes(ack.begin() + 1, ack.end()));
    }
  }
  // Posted only after the expectation is queued, so even a fast acknowledgement finds it.
  Perform(SimAction::Frame(code, std::move(payload)), connection);
}

void CommandReceiver::Perform(SimAction action, int connection) {
  // Read before the move below, because the init-capture that moves action and this call's delay
  // argument have no guaranteed order.
  const Millis delay = action.delay;
  // The latest connection is resolved when the action runs, not when it is asked for.
  hub_.Post(delay, [this, connection, action = std::move(action)] {
    Execute(connection == kLatest ? hub_.LatestOpen() : connection, action);
  });
}

void CommandReceiver::Schedule(int connection, const std::vector<SimAction>& actions) {
  for (const SimAction& action : actions) {
    hub_.Post(action.delay, [this, connection, action] { Execute(connection, action); });
  }
}

void CommandReceiver::AddDeparture(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  departures_.push_back(std::move(line));
}

SimFrameParser CommandReceiver::MakeParser() {
  // Sizes are looked up per frame, so a script edit applies to the next frame.
  auto payload_size = [this](uint8_t code, std::span<const uint8_t> head) -> std::optional<size_t> {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (std::optional<size_t> scripted = options_.script.PayloadSize(code)) return scripted;
    }
    // A scripted size wins; in scripted_only mode every unscripted code carries no payload.
    if (options_.scripted_only) return 0;
    const std::optional<size_t> size = CommandLayout::PayloadSize(code, head.data(), head.size());
    // An oversized declared body makes the parser refuse the frame; OnReceived then records a
    // departure and closes the connection.
    if (size == CommandLayout::kTooLarge) return SimFrameParser::kRefuse;
    if (size == CommandLayout::kUnknown) return 0;  // recorded when the frame is read
    return size;
  };
  // A scripted custom size wins; otherwise the alive tail's length is used, or 0 in scripted_only
  // mode.
  auto custom_size = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return options_.script.CustomPayloadSize().value_or(
        options_.scripted_only ? 0 : kAliveRequestTail.size());
  };
  return SimFrameParser(options_.prefix, options_.custom_prefix, payload_size, custom_size);
}

bool CommandReceiver::OnAccepted(int id) {
  // Registered before any write, because Write drops bytes for ids that are not in connections_.
  connections_.emplace(id, Connection{MakeParser()});
  std::vector<SimAction> on_connect;
  bool early;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    on_connect = options_.script.ConnectActions();
    // In early mode the reply goes out on accept, before the sender asks, and OnAlive sends
    // nothing for the first request.
    early = !options_.scripted_only && options_.handshake == HandshakeMode::kEarly;
  }
  if (early) Write(id, kAliveReply);
  Schedule(id, on_connect);
  return true;
}

void CommandReceiver::OnPeerClosed(int id) {
  LoggedFrame closed;
  closed.direction = Direction::kIn;
  closed.kind = Kind::kClosed;
  closed.connection = id;
  log_.Add(std::move(closed));
  connections_.erase(id);
}

bool CommandReceiver::OnReceived(int id, std::span<const uint8_t> bytes) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return false;
  SimFrameParser& parser = it->second.parser;
  std::vector<LoggedFrame> items = parser.Feed(bytes.data(), bytes.size());
  // Read after Feed: the items parsed before the refused frame are still handled, and only then is
  // the connection closed.
  const std::optional<uint8_t> refused = parser.Refused();
  for (LoggedFrame& item : items) {
    item.connection = id;
    OnItem(id, std::move(item));
  }
  if (refused) {
    // Records, for example, "0xC0 body larger than 1048576".
    AddDeparture(Hex2(*refused) + " body larger than " + std::to_string(CommandLayout::kMaxBody));
    CloseConnection(id);
  }
  return true;
}

void CommandReceiver::OnItem(int id, LoggedFrame item) {
  const bool checked = !options_.scripted_only;
  switch (item.kind) {
    case Kind::kFrame:
      OnFrame(id, item);
      return;
    case Kind::kCustom:
      // Only an exact match with the tail counts as alive; any other custom payload is a
      // departure, and OnAlive logs its own entry.
      if (checked && item.payload == kAliveRequestTail) {
        OnAlive(id);
        return;
      }
      if (checked) AddDeparture("custom frame " + HexOf(item.payload));
      break;
    case Kind::kStray:
      if (checked) AddDeparture("stray bytes: " + std::to_string(item.payload.size()));
      break;
    case Kind::kClosed:
    case Kind::kNote:  // the parser cuts no notes
      break;
  }
  // Custom frames and stray bytes are logged here; frames are logged by OnFrame instead.
  log_.Add(std::move(item));
}

// The first alive request on a connection is the handshake and is answered as the mode says; each
// later one is a keep-alive, answered only while answer_keepalive is set.
void CommandReceiver::OnAlive(int id) {
  LoggedFrame f;
  f.kind = Kind::kCustom;
  f.connection = id;
  f.payload = kAliveRequestTail;
  log_.Add(std::move(f));
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& c = it->second;
  HandshakeMode mode;
  bool answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mode = options_.handshake;
    answer = options_.answer_keepalive;
    // Counted under the lock, because KeepAlives reads it from other threads.
    if (c.handshaken) ++keepalives_;
  }
  if (c.handshaken) {
    if (answer) Write(id, kAliveReply);
    return;
  }
  c.handshaken = true;
  switch (mode) {
    case HandshakeMode::kNormal:
      Write(id, kAliveReply);
      break;
    case HandshakeMode::kSplit:
      // Sends the first 5 bytes now and the rest 100 ms later as raw bytes, so the sender must
      // join a reply that arrives across reads.
      Write(id, Bytes(kAliveReply.begin(), kAliveReply.begin() + 5));
      Schedule(id,
               {SimAction::Raw(Bytes(kAliveReply.begin() + 5, kAliveReply.end()), kSplitPause)});
      break;
    case HandshakeMode::kWrong: {
      // Same length with the last byte changed, so only a content check notices it.
      Bytes wrong = kAliveReply;
      wrong.back() = 'X';
      Write(id, wrong);
      break;
    }
    case HandshakeMode::kSilent:
    case HandshakeMode::kEarly:  // answered when the connection came
      break;
  }
}

void CommandReceiver::OnFrame(int id, const LoggedFrame& frame) {
  const uint8_t code = frame.code;
  const Bytes& payload = frame.payload;
  std::optional<std::vector<SimAction>> scripted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    scripted = options_.script.ActionsFor(code);
  }
  // In scripted_only mode the frame is only logged and given its scripted actions: no checks and
  // no built-in answer.
  if (options_.scripted_only) {
    log_.Add(frame);
    if (scripted) Schedule(id, *scripted);
    return;
  }

  // Departures are recorded before the frame is logged below and before any answer goes out.
  if (*CommandLayout::Name(code) == '\0') AddDeparture(Hex2(code) + " unknown code");
  for (std::string& d : CommandLayout::Check(code, payload)) AddDeparture(std::move(d));
  // An acknowledgement or a forwarded message's reply; input frames have no answer.
  const bool ack = code % 2 == 1 && code < 0xF0;
  if (ack) CheckAck(code, payload);
  if (CommandLayout::ShorterThanLayout(code, payload.size())) {
    // A script set a size below the layout's: the built-in handling would read fields the frame
    // does not have, so the frame gets its scripted actions only.
    log_.Add(frame);
    if (scripted) Schedule(id, *scripted);
    return;
  }
  // Logged once its departures are recorded, so a test that sees the entry finds them too.
  log_.Add(frame);
  if (code == 0xA0) PlayVideo(payload);
  // The even codes from 0xA0 through 0xAE are the media requests; the callback is copied under the
  // lock and called outside it.
  if (code >= 0xA0 && code <= 0xAE && code % 2 == 0) {
    std::function<void(uint8_t, const Bytes&)> media;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      media = options_.on_media_request;
    }
    if (media) media(code, payload);
  }
  // A scripted rule replaces the built-in answer entirely; acknowledgements and input frames get
  // no built-in answer.
  if (scripted) {
    Schedule(id, *scripted);
  } else if (!ack && code < 0xF0) {
    Schedule(id, Answer(id, code, payload));
  }
}

void CommandReceiver::CheckAck(uint8_t code, const Bytes& payload) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto& queue = expected_acks_[code];
  // An ack that arrives with nothing queued is a departure; a mismatched ack is too, but it still
  // consumes the front entry so the later ones stay aligned.
  if (queue.empty()) {
    departures_.push_back(Hex2(code) + " acknowledgement nobody asked for");
    return;
  }
  if (queue.front() != payload) {
    departures_.push_back(Hex2(code) + " acknowledgement " + HexOf(payload) + " expected " +
                          HexOf(queue.front()));
  }
  queue.pop_front();
}

// Rule order is silent, then close, then payload, and a request with no rule uses a
// default-constructed AnswerRule; the answer code is request + 1, so Login 0x84 is answered with
// 0x85.
std::vector<SimAction> CommandReceiver::Answer(int id, uint8_t request, const Bytes& payload) {
  AnswerRule rule;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = options_.rules.find(request); it != options_.rules.end()) rule = it->second;
  }
  if (rule.silent) return {};
  if (rule.close) return {SimAction::Close(rule.delay)};
  // A forwarded message goes to the ap client side first unless the rule fixes the payload; if
  // that side declines, BuildAnswer echoes the body.
  if (request == 0xC0 && !rule.payload) {
    if (std::optional<Bytes> reply = ApClientAnswer(id, payload)) {
      return {SimAction::Frame(0xC1, std::move(*reply), rule.delay)};
    }
  }
  bool none = false;
  Bytes answer = BuildAnswer(request, payload, rule, &none);
  if (none) return {};
  return {SimAction::Frame(static_cast<uint8_t>(request + 1), std::move(answer), rule.delay)};
}

std::optional<Bytes> CommandReceiver::ApClientAnswer(int id, const Bytes& payload) {
  // The layout check let the frame through: the 32-byte head is there.
  if (!ap_client_ || GetBe32(payload.data()) != kApClientMessageId || payload[8] != 0) {
    return std::nullopt;
  }
  const std::string text(payload.begin() + 32, payload.end());
  LoggedFrame note;
  note.kind = Kind::kNote;
  note.connection = id;
  note.payload.assign(payload.begin() + 32, payload.end());
  ApClientSide::Exchange exchange = ap_client_->Take(text);
  for (std::string& d : exchange.departures) AddDeparture(std::move(d));
  // Logged once its departures are recorded, as frames are.
  log_.Add(std::move(note));
  // The reply head is 16 bytes, with the big-endian length of the reply at byte 0 and the text
  // after it, so a 5-byte reply gives a 21-byte payload.
  Bytes reply(16, 0);
  PutBe32(reply.data(), static_cast<uint32_t>(exchange.reply.size()));
  reply.insert(reply.end(), exchange.reply.begin(), exchange.reply.end());
  return reply;
}

// Takes the url from a PlayVideo payload (little-endian length at bytes 2-3, text from byte 4) and
// skips it quietly when the length is above 255 or runs past the end.
void CommandReceiver::PlayVideo(const Bytes& payload) {
  std::function<void(const std::string&)> play;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    play = options_.on_play_video;
  }
  if (!play || payload.size() < 4) return;
  const size_t n = GetLe16(payload.data() + 2);
  if (n > 255 || payload.size() < 4 + n) return;
  play(std::string(payload.begin() + 4, payload.begin() + 4 + static_cast<long>(n)));
}

// Builds the answer payload under the lock: a rule payload is returned as is, and otherwise
// rule.byte (default 1) is the status byte for the plain codes.
Bytes CommandReceiver::BuildAnswer(uint8_t request, const Bytes& payload, const AnswerRule& rule,
                                   bool* none) {
  if (rule.payload) return *rule.payload;
  const uint8_t byte = rule.byte.value_or(1);
  std::lock_guard<std::mutex> lock(mutex_);
  switch (request) {
    case 0x80:
      return options_.caps.ToBytes();
    case 0x82:
      return options_.status;
    case 0x84:
    case 0x92:
      // With a login code set and no forced byte, the answer is 1 only when the sender's code
      // field matches it, and 0 otherwise.
      if (options_.login_code && !rule.byte && payload.size() >= 60) {
        // The code field: bytes 52-59, up to its terminator.
        const auto begin = payload.begin() + 52;
        const auto end = std::find(begin, begin + 8, uint8_t{0});
        return {std::string(begin, end) == *options_.login_code ? uint8_t{1} : uint8_t{0}};
      }
      return {byte};
    case 0x90:
      return options_.record.ToBytes();
    case 0x96:
      // Stores the bytes after the 32-byte key under that key's hex, so a later 0x98 with the same
      // 32 bytes returns them; an unknown key reads as 32 zero bytes.
      values_[HexOf(Bytes(payload.begin(), payload.begin() + 32))] =
          Bytes(payload.begin() + 32, payload.end());
      return {byte};
    case 0x98: {
      auto it = values_.find(HexOf(payload));
      return it != values_.end() ? it->second : Bytes(32, 0);
    }
    case 0x9E:
      if (options_.test_port && !rule.byte && payload.size() == 3) {
        // The port comes from bytes 1-2, big-endian, so 1F 90 gives 8080.
        return {0xA0, options_.test_port(static_cast<uint16_t>(payload[1] << 8 | payload[2]))};
      }
      return {0xA0, rule.byte.value_or(1)};
    case 0xAC: {
      Bytes b(4);
      PutBe32(b.data(), static_cast<uint32_t>(options_.video_position));
      return b;
    }
    case 0xB2:
      return options_.key;
    case 0xB8: {
      Bytes b(20, 0);
      PutBe32(b.data(), static_cast<uint32_t>(options_.video_duration));
      return b;
    }
    case 0xBA: {
      Bytes b = payload;
      // Echoes the request with byte 6 taken from the rule (default 0), and can resize the
      // capabilities so a later 0x80 reports the new frame size.
      b[6] = rule.byte.value_or(0);
      if (options_.frame_after_set_frame_buffer) {
        options_.caps.width = options_.frame_after_set_frame_buffer->first;
        options_.caps.height = options_.frame_after_set_frame_buffer->second;
      }
      return b;
    }
    case 0xBC: {
      Bytes b(4);
      PutBe32(b.data(), static_cast<uint32_t>(options_.sender_count));
      return b;
    }
    case 0xC0: {
      if (payload[8] != 0) {
        *none = true;
        return {};
      }
      Bytes b(16, 0);  // echoes the body as the reply
      const Bytes body(payload.begin() + 32, payload.end());
      PutBe32(b.data(), static_cast<uint32_t>(body.size()));
      b.insert(b.end(), body.begin(), body.end());
      return b;
    }
    default:
      return {byte};
  }
}

void CommandReceiver::Execute(int id, const SimAction& action) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  switch (action.kind) {
    // Frames and raw bytes go through Write, so they are logged and classified like the built-in
    // answers.
    case SimAction::Kind::kFrame: {
      Bytes frame = options_.prefix;
      frame.push_back(action.code);
      frame.insert(frame.end(), action.payload.begin(), action.payload.end());
      Write(id, frame);
      return;
    }
    case SimAction::Kind::kRaw:
      Write(id, action.payload);
      return;
    case SimAction::Kind::kClose:
    case SimAction::Kind::kHalfClose: {
      const bool half = action.kind == SimAction::Kind::kHalfClose;
      LoggedFrame out;
      out.direction = Direction::kOut;
      out.kind = Kind::kClosed;
      out.connection = id;
      // Code 0 marks a full close and 1 a half close.
      out.code = half ? 1 : 0;
      log_.Add(std::move(out));
      if (!half) {
        CloseConnection(id);
        return;
      }
      hub_.ShutdownSend(id);
      it->second.write_closed = true;
      return;
    }
  }
}

// Logs bytes as the frame or stray bytes they are, then sends them unless sending was shut.
void CommandReceiver::Write(int id, const Bytes& bytes) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  const Bytes& prefix = options_.prefix;
  LoggedFrame f;
  f.direction = Direction::kOut;
  f.connection = id;
  // Treated as a frame only when the bytes are longer than the prefix and start with it, so even a
  // frame with an empty payload still carries its code byte.
  if (bytes.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin())) {
    f.kind = Kind::kFrame;
    f.code = bytes[prefix.size()];
    f.payload.assign(bytes.begin() + static_cast<long>(prefix.size()) + 1, bytes.end());
  } else {
    f.kind = Kind::kStray;
    f.payload = bytes;
  }
  // Logged before the bytes leave, so a peer that has seen them finds the entry.
  log_.Add(std::move(f));
  // After a half close the entry is still logged, but nothing is sent.
  if (!it->second.write_closed) hub_.Send(id, bytes);
}

void CommandReceiver::CloseConnection(int id) {
  // Erased before the hub closes the socket, so later actions and reads for this id find no entry.
  connections_.erase(id);
  hub_.Close(id);
}

}  // namespace beamora::sim
