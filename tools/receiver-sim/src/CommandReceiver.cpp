#include "CommandReceiver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "CommandLayout.h"
#include "beamora/base/SystemError.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/net/SocketWait.h"

namespace beamora::sim {

namespace {

using Clock = std::chrono::steady_clock;
using Direction = LoggedFrame::Direction;
using Kind = LoggedFrame::Kind;

const Bytes kPrefix = {'q', 'z', 'p', 'c', 'm', 'd', 0, 0};
const Bytes kAliveRequest = BytesOf("llirwfuuGFXO");
const Bytes kAliveReply = BytesOf("puxctyjcDWTM");
constexpr Millis kIdlePass{200};
constexpr Millis kSplitPause{100};
constexpr uint32_t kSendTimeoutMs = 5000;

void PutBe32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

std::string Hex2(uint8_t code) {
  char s[8];
  std::snprintf(s, sizeof s, "0x%02X", code);
  return s;
}

}  // namespace

struct CommandReceiver::Connection {
  net::Socket socket;
  Bytes buffer;
  bool handshaken = false;
  size_t stray = 0;
};

CommandReceiver::CommandReceiver(CommandReceiverOptions options) : options_(std::move(options)) {}

CommandReceiver::~CommandReceiver() { Stop(); }

int CommandReceiver::Start() {
  std::optional<uint32_t> address = net::Ipv4FromText(options_.address);
  if (!address) return -base::kWsaEInval;
  std::vector<uint16_t> ports;
  for (uint16_t port : options_.ports) {
    int error = 0;
    net::Socket s = net::Socket::Create(net::SocketType::kTcp, &error);
    if (!s.valid()) return error;
    s.SetReuseAddress(true);
    if ((error = s.Bind({*address, port})) < 0) return error;
    if ((error = s.Listen(16)) < 0) return error;
    net::SocketAddress bound;
    s.LocalAddress(&bound);
    ports.push_back(bound.port);
    listeners_.push_back(std::move(s));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ports_ = std::move(ports);
  }
  stop_ = false;
  loop_ = std::thread([this] { Loop(); });
  return 0;
}

void CommandReceiver::Stop() {
  if (!loop_.joinable()) return;
  stop_ = true;
  wake_.Signal();
  loop_.join();
  connections_.clear();
  listeners_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  timers_.clear();
  open_ = 0;
}

std::vector<uint16_t> CommandReceiver::Ports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ports_;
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
  for (auto& [code, q] : expected_acks_) n += static_cast<int>(q.size());
  return n;
}

int CommandReceiver::AcceptedCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return accepted_;
}

int CommandReceiver::OpenCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

bool CommandReceiver::WaitForAccepted(int count, Millis timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return accepted_cv_.wait_for(lock, timeout, [&] { return accepted_ >= count; });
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

void CommandReceiver::Close(int connection) { Post(connection, {}, Millis{0}, true); }

void CommandReceiver::Post(int connection, Bytes bytes, Millis delay, bool close) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timers_.emplace(Clock::now() + delay, Timed{connection, std::move(bytes), close});
  }
  wake_.Signal();
}

int CommandReceiver::Resolve(int connection) const {
  if (connection != kLatest) return connection;
  std::lock_guard<std::mutex> lock(mutex_);
  return latest_;
}

void CommandReceiver::AddDeparture(std::string line) {
  std::lock_guard<std::mutex> lock(mutex_);
  departures_.push_back(std::move(line));
}

void CommandReceiver::Loop() {
  std::vector<net::SocketWaitEntry> entries;
  std::vector<int> ids;
  while (!stop_) {
    RunDue();
    Millis wait = kIdlePass;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!timers_.empty()) {
        auto until = std::chrono::ceil<Millis>(timers_.begin()->first - Clock::now());
        wait = std::clamp(until, Millis{0}, kIdlePass);
      }
    }
    entries.clear();
    ids.clear();
    for (net::Socket& l : listeners_) entries.push_back({l.fd(), net::kWaitRead, 0});
    for (auto& [id, c] : connections_) {
      if (entries.size() >= net::kMaxWaitSockets) break;
      entries.push_back({c->socket.fd(), net::kWaitRead, 0});
      ids.push_back(id);
    }
    if (net::WaitSockets(entries, static_cast<uint32_t>(wait.count()), &wake_) <= 0) continue;
    for (size_t i = 0; i < listeners_.size(); ++i) {
      if (entries[i].ready) Accept(listeners_[i]);
    }
    for (size_t i = 0; i < ids.size(); ++i) {
      if (entries[listeners_.size() + i].ready) Read(ids[i]);
    }
  }
}

void CommandReceiver::Accept(net::Socket& listener) {
  net::Socket s;
  if (listener.Accept(&s) < 0) return;
  s.SetNoDelay(true);
  s.SetSendTimeout(kSendTimeoutMs);
  int id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = ++accepted_;
    ++open_;
    latest_ = id;
  }
  auto c = std::make_unique<Connection>();
  c->socket = std::move(s);
  connections_.emplace(id, std::move(c));
  accepted_cv_.notify_all();
}

void CommandReceiver::Read(int id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  uint8_t chunk[4096];
  int n = it->second->socket.Receive(chunk, sizeof chunk);
  if (n <= 0) {
    LoggedFrame closed;
    closed.kind = Kind::kClosed;
    closed.connection = id;
    log_.Add(std::move(closed));
    CloseConnection(id);
    return;
  }
  Connection& c = *it->second;
  c.buffer.insert(c.buffer.end(), chunk, chunk + n);
  Parse(id, c);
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
    if (connections_.find(id) == connections_.end()) return;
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
      return {0xA0, rule.byte.value_or(1)};
    case 0xAC: {
      Bytes b(4);
      PutBe32(b, 0, static_cast<uint32_t>(options_.video_position));
      return b;
    }
    case 0xB2:
      return options_.key;
    case 0xB8: {
      Bytes b(20, 0);
      PutBe32(b, 0, static_cast<uint32_t>(options_.video_duration));
      return b;
    }
    case 0xBA: {
      Bytes b = payload;
      b[6] = rule.byte.value_or(0);
      return b;
    }
    case 0xBC: {
      Bytes b(4);
      PutBe32(b, 0, static_cast<uint32_t>(options_.sender_count));
      return b;
    }
    case 0xC0: {
      if (payload[8] != 0) {
        *none = true;
        return {};
      }
      Bytes b(16, 0);  // echoes the body as the reply
      const Bytes body(payload.begin() + 32, payload.end());
      PutBe32(b, 0, static_cast<uint32_t>(body.size()));
      b.insert(b.end(), body.begin(), body.end());
      return b;
    }
    default:
      return {byte};
  }
}

void CommandReceiver::RunDue() {
  for (;;) {
    Timed timed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (timers_.empty() || timers_.begin()->first > Clock::now()) return;
      timed = std::move(timers_.begin()->second);
      timers_.erase(timers_.begin());
    }
    const int id = Resolve(timed.connection);
    if (timed.close) {
      LoggedFrame f;
      f.direction = Direction::kOut;
      f.kind = Kind::kClosed;
      f.connection = id;
      log_.Add(std::move(f));
      CloseConnection(id);
      continue;
    }
    Write(id, timed.bytes);
  }
}

void CommandReceiver::Write(int id, const Bytes& bytes) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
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
  size_t sent = 0;
  while (sent < bytes.size()) {
    int n = it->second->socket.Send(bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  log_.Add(std::move(f));
}

void CommandReceiver::CloseConnection(int id) {
  if (connections_.erase(id) == 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  --open_;
}

}  // namespace beamora::sim
