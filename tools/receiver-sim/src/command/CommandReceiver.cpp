#include "CommandReceiver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CommandLayout.h"

namespace beamora::sim {

namespace {

using Direction = LoggedFrame::Direction;
using Kind = LoggedFrame::Kind;

const Bytes kPrefix = {'q', 'z', 'p', 'c', 'm', 'd', 0, 0};
const Bytes kAliveRequest = BytesOf("llirwfuuGFXO");
const Bytes kAliveReply = BytesOf("puxctyjcDWTM");
constexpr Millis kSplitPause{100};

ConnectionHubOptions HubOptions(const CommandReceiverOptions& o) {
  ConnectionHubOptions h;
  h.address = o.address;
  h.ports = o.ports;
  return h;
}

std::string Hex2(uint8_t code) {
  char s[8];
  std::snprintf(s, sizeof s, "0x%02X", code);
  return s;
}

}  // namespace

CommandReceiver::CommandReceiver(CommandReceiverOptions options)
    : options_(std::move(options)), hub_(HubOptions(options_), *this) {}

CommandReceiver::~CommandReceiver() { Stop(); }

int CommandReceiver::Start() { return hub_.Start(); }

void CommandReceiver::Stop() {
  hub_.Stop();
  connections_.clear();
}

std::vector<uint16_t> CommandReceiver::Ports() const { return hub_.Ports(); }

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
  Bytes ack = expected_ack ? *expected_ack : ExpectedAck(code, payload);
  if (!ack.empty()) {
    std::lock_guard<std::mutex> lock(mutex_);
    expected_acks_[ack[0]].push_back(Bytes(ack.begin() + 1, ack.end()));
  }
  Bytes frame = kPrefix;
  frame.push_back(code);
  frame.insert(frame.end(), payload.begin(), payload.end());
  Post(connection, std::move(frame), Millis{0});
}

void CommandReceiver::SendRaw(Bytes bytes, int connection) {
  Post(connection, std::move(bytes), Millis{0});
}

void CommandReceiver::Close(int connection) { PostClose(connection, Millis{0}); }

void CommandReceiver::Post(int connection, Bytes bytes, Millis delay) {
  hub_.Post(delay,
            [this, connection, bytes = std::move(bytes)] { Write(Resolve(connection), bytes); });
}

void CommandReceiver::PostClose(int connection, Millis delay) {
  hub_.Post(delay, [this, connection] {
    const int id = Resolve(connection);
    if (!hub_.IsOpen(id)) return;
    LoggedFrame f;
    f.direction = Direction::kOut;
    f.kind = Kind::kClosed;
    f.connection = id;
    log_.Add(std::move(f));
    CloseConnection(id);
  });
}

// Loop thread.
int CommandReceiver::Resolve(int connection) const {
  return connection == kLatest ? hub_.LastAccepted() : connection;
}

void CommandReceiver::AddDeparture(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  departures_.push_back(std::move(line));
}

bool CommandReceiver::OnAccepted(int id) {
  connections_.emplace(id, Connection{});
  bool early;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    early = options_.handshake == HandshakeMode::kEarly;
  }
  if (early) Write(id, kAliveReply);
  return true;
}

void CommandReceiver::OnPeerClosed(int id) {
  LoggedFrame closed;
  closed.kind = Kind::kClosed;
  closed.connection = id;
  log_.Add(std::move(closed));
  connections_.erase(id);
}

bool CommandReceiver::OnReceived(int id, std::span<const uint8_t> bytes) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return false;
  Connection& c = it->second;
  c.buffer.insert(c.buffer.end(), bytes.begin(), bytes.end());
  Parse(id, c);
  return true;
}

void CommandReceiver::Parse(int id, Connection& c) {
  auto startsWith = [&](const Bytes& p) {
    size_t n = std::min(p.size(), c.buffer.size());
    return std::equal(p.begin(), p.begin() + n, c.buffer.begin());
  };
  auto flushStray = [&] {
    if (c.stray == 0) return;
    LoggedFrame stray;
    stray.kind = Kind::kStray;
    stray.connection = id;
    stray.payload.assign(c.buffer.begin(), c.buffer.begin() + c.stray);
    log_.Add(std::move(stray));
    AddDeparture("stray bytes: " + std::to_string(c.stray));
    c.buffer.erase(c.buffer.begin(), c.buffer.begin() + c.stray);
    c.stray = 0;
  };
  for (;;) {
    // Slide over bytes that begin neither a frame nor a keep-alive.
    while (c.stray < c.buffer.size()) {
      Bytes rest(c.buffer.begin() + c.stray, c.buffer.end());
      auto begins = [&](const Bytes& p) {
        size_t n = std::min(p.size(), rest.size());
        return std::equal(p.begin(), p.begin() + n, rest.begin());
      };
      if (begins(kPrefix) || begins(kAliveRequest)) break;
      ++c.stray;
    }
    flushStray();
    if (c.buffer.empty()) return;
    if (startsWith(kAliveRequest)) {
      if (c.buffer.size() < kAliveRequest.size()) return;
      c.buffer.erase(c.buffer.begin(), c.buffer.begin() + kAliveRequest.size());
      OnAlive(id, c);
      continue;
    }
    if (c.buffer.size() < kPrefix.size() + 1) return;
    const uint8_t code = c.buffer[kPrefix.size()];
    const uint8_t* head = c.buffer.data() + kPrefix.size() + 1;
    const size_t have = c.buffer.size() - kPrefix.size() - 1;
    std::optional<size_t> size = CommandLayout::PayloadSize(code, head, have);
    if (!size) return;
    if (*size == CommandLayout::kTooLarge) {
      AddDeparture(Hex2(code) + " body larger than " + std::to_string(CommandLayout::kMaxBody));
      CloseConnection(id);
      return;
    }
    if (*size == CommandLayout::kUnknown) {
      AddDeparture(Hex2(code) + " unknown code");
      size = 0;
    }
    if (have < *size) return;
    Bytes payload(head, head + *size);
    c.buffer.erase(c.buffer.begin(), c.buffer.begin() + kPrefix.size() + 1 + *size);
    OnFrame(id, code, payload);
    if (!hub_.IsOpen(id)) return;
  }
}

void CommandReceiver::OnAlive(int id, Connection& c) {
  LoggedFrame f;
  f.kind = Kind::kCustom;
  f.connection = id;
  f.payload = BytesOf("GFXO");
  log_.Add(std::move(f));
  HandshakeMode mode;
  bool answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mode = options_.handshake;
    answer = options_.answer_keepalive;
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
      Write(id, Bytes(kAliveReply.begin(), kAliveReply.begin() + 5));
      Post(id, Bytes(kAliveReply.begin() + 5, kAliveReply.end()), kSplitPause);
      break;
    case HandshakeMode::kWrong: {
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

void CommandReceiver::OnFrame(int id, uint8_t code, const Bytes& payload) {
  LoggedFrame f;
  f.kind = Kind::kFrame;
  f.connection = id;
  f.code = code;
  f.payload = payload;
  log_.Add(std::move(f));
  for (std::string& d : CommandLayout::Check(code, payload)) AddDeparture(std::move(d));
  if (code >= 0xA0 && code <= 0xAE && code % 2 == 0) {
    std::function<void(uint8_t, const Bytes&)> media;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      media = options_.on_media_request;
    }
    if (media) media(code, payload);
  }

  if (code % 2 == 1 && code < 0xF0) {  // an acknowledgement or a forwarded message's reply
    std::lock_guard<std::mutex> lock(mutex_);
    auto& queue = expected_acks_[code];
    if (queue.empty()) {
      departures_.push_back(Hex2(code) + " acknowledgement nobody asked for");
    } else {
      if (queue.front() != payload) {
        departures_.push_back(Hex2(code) + " acknowledgement " + HexOf(payload) + " expected " +
                              HexOf(queue.front()));
      }
      queue.pop_front();
    }
    return;
  }
  if (code >= 0xF0) return;  // input frames have no answer

  AnswerRule rule;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto it = options_.rules.find(code); it != options_.rules.end()) rule = it->second;
  }
  if (rule.silent) return;
  if (rule.close) {
    PostClose(id, rule.delay);
    return;
  }
  bool none = false;
  Bytes answer = BuildAnswer(code, payload, rule, &none);
  if (none) return;
  Bytes frame = kPrefix;
  frame.push_back(static_cast<uint8_t>(code + 1));
  frame.insert(frame.end(), answer.begin(), answer.end());
  Post(id, std::move(frame), rule.delay);
}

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
    case 0x90:
      return options_.record.ToBytes();
    case 0x96:
      values_[HexOf(Bytes(payload.begin(), payload.begin() + 32))] =
          Bytes(payload.begin() + 32, payload.end());
      return {byte};
    case 0x98: {
      auto it = values_.find(HexOf(payload));
      return it != values_.end() ? it->second : Bytes(32, 0);
    }
    case 0x9E:
      if (options_.test_port && !rule.byte && payload.size() == 3) {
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
      b[6] = rule.byte.value_or(0);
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

void CommandReceiver::Write(int id, const Bytes& bytes) {
  if (!hub_.IsOpen(id)) return;
  LoggedFrame f;
  f.direction = Direction::kOut;
  f.connection = id;
  if (bytes.size() > kPrefix.size() && std::equal(kPrefix.begin(), kPrefix.end(), bytes.begin())) {
    f.kind = Kind::kFrame;
    f.code = bytes[kPrefix.size()];
    f.payload.assign(bytes.begin() + kPrefix.size() + 1, bytes.end());
  } else {
    f.kind = Kind::kStray;
    f.payload = bytes;
  }
  // Logged before the bytes leave, so a peer that has seen them finds the entry.
  log_.Add(std::move(f));
  hub_.Send(id, bytes);
}

void CommandReceiver::CloseConnection(int id) {
  connections_.erase(id);
  hub_.Close(id);
}

}  // namespace beamora::sim
