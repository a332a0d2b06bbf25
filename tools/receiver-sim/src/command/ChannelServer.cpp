/*
 * Implements a scripted receiver channel on top of a ConnectionHub, which calls OnAccepted,
 * OnReceived and OnPeerClosed for each connection. Each accepted connection gets a SimFrameParser
 * whose size callbacks read the current script under mutex_. Every parsed item is stamped with its
 * connection id and logged, and the script's actions for a frame are posted to the hub with their
 * delays. Posted actions end in Execute, which looks the connection up again, logs the outgoing
 * entry and then sends, closes or half-closes. Only script_ is shared under mutex_; connections_
 * is used from hub callbacks and posted tasks, and Stop clears it after the hub has stopped.
 */
#include "ChannelServer.h"

#include "beamora/base/SystemError.h"

namespace beamora::sim {

namespace {

using Direction = LoggedFrame::Direction;
using Kind = LoggedFrame::Kind;

// Copies only the listening settings; the prefix and the custom prefix stay with the server, which
// uses them for framing.
ConnectionHubOptions HubOptions(const ChannelServerOptions& o) {
  ConnectionHubOptions h;
  h.address = o.address;
  h.ports = o.ports;
  h.backlog = o.backlog;
  return h;
}

}  // namespace

ChannelServer::ChannelServer(ChannelServerOptions options)
    : options_(std::move(options)), hub_(HubOptions(options_), *this) {}

// Stop runs before any member is destroyed, so no connection or posted task outlives the
// connection map.
ChannelServer::~ChannelServer() { Stop(); }

int ChannelServer::Start() {
  // Checked before the hub binds, so an empty prefix leaves nothing listening.
  if (options_.prefix.empty()) return -base::kWsaEInval;
  return hub_.Start();
}

void ChannelServer::Stop() {
  // The hub is stopped first, so no callback or posted task touches connections_ while it is being
  // cleared.
  hub_.Stop();
  connections_.clear();
}

std::vector<uint16_t> ChannelServer::Ports() const { return hub_.Ports(); }

// edit runs while mutex_ is held; calling back into a locking method of this server from inside it
// would block on the non-recursive std::mutex.
void ChannelServer::EditScript(const std::function<void(ChannelScript&)>& edit) {
  std::lock_guard<std::mutex> lock(mutex_);
  edit(script_);
}

int ChannelServer::AcceptedCount() const { return hub_.AcceptedCount(); }

int ChannelServer::OpenCount() const { return hub_.OpenCount(); }

bool ChannelServer::WaitForAccepted(int count, Millis timeout) const {
  return hub_.WaitForAccepted(count, timeout);
}

void ChannelServer::Perform(SimAction action, int connection) {
  // Read before the move below, because the init-capture that moves action and this call's delay
  // argument have no guaranteed order.
  const Millis delay = action.delay;
  // The latest connection is resolved when the action runs, not when it is asked for.
  hub_.Post(delay, [this, connection, action = std::move(action)] {
    Execute(connection == kLatest ? hub_.LatestOpen() : connection, action);
  });
}

void ChannelServer::Schedule(int connection, const std::vector<SimAction>& actions) {
  for (const SimAction& action : actions) {
    // Each action is posted separately with its own delay, so the delays in a list are not added
    // together here; actions that outlive the connection are dropped in Execute.
    hub_.Post(action.delay, [this, connection, action] { Execute(connection, action); });
  }
}

bool ChannelServer::OnAccepted(int id) {
  std::vector<SimAction> on_connect;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied under the lock, then scheduled only after the connection is in connections_, so that
    // Execute can find it.
    on_connect = script_.ConnectActions();
  }
  // Each call takes the lock and reads the script at that moment, so a size set by a later
  // EditScript applies to the frames sized after it.
  auto payload_size = [this](uint8_t code) {
    std::lock_guard<std::mutex> lock(mutex_);
    return script_.PayloadSize(code);
  };
  auto custom_size = [this] {
    std::lock_guard<std::mutex> lock(mutex_);
    return script_.CustomPayloadSize();
  };
  connections_.emplace(id, Connection{SimFrameParser(options_.prefix, options_.custom_prefix,
                                                     payload_size, custom_size),
                                      false});
  Schedule(id, on_connect);
  return true;
}

void ChannelServer::OnPeerClosed(int id) {
  // A peer close is logged as an incoming kClosed entry, and then the connection's parser is
  // dropped; actions still queued for it are ignored by Execute.
  LoggedFrame closed;
  closed.direction = Direction::kIn;
  closed.kind = Kind::kClosed;
  closed.connection = id;
  log_.Add(std::move(closed));
  connections_.erase(id);
}

bool ChannelServer::OnReceived(int id, std::span<const uint8_t> bytes) {
  auto it = connections_.find(id);
  // An id that has no entry, for example one already closed by a Close action, returns false to
  // the hub.
  if (it == connections_.end()) return false;
  // One read can yield several items; each is stamped with the id, logged, and then has its script
  // actions posted.
  for (LoggedFrame& item : it->second.parser.Feed(bytes.data(), bytes.size())) {
    item.connection = id;
    std::optional<std::vector<SimAction>> actions;
    // Only complete frames look up rules; custom frames, stray bytes and the other kinds are
    // logged with no answer.
    if (item.kind == Kind::kFrame) {
      std::lock_guard<std::mutex> lock(mutex_);
      actions = script_.ActionsFor(item.code);
    }
    // Logged before its actions are posted, so the log entry of any answer comes after the
    // request's entry.
    log_.Add(std::move(item));
    if (actions) Schedule(id, *actions);
  }
  return true;
}

void ChannelServer::Execute(int id, const SimAction& action) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  Connection& c = it->second;
  // Each entry is logged before its bytes leave, so a peer that has seen them finds the entry.
  LoggedFrame out;
  out.direction = Direction::kOut;
  out.connection = id;
  switch (action.kind) {
    case SimAction::Kind::kFrame: {
      // Prefix, then one code byte, then the payload, with no length field: an 8-byte prefix, one
      // code byte and a 3-byte payload make a 12-byte frame.
      Bytes frame = options_.prefix;
      frame.push_back(action.code);
      frame.insert(frame.end(), action.payload.begin(), action.payload.end());
      out.kind = Kind::kFrame;
      out.code = action.code;
      out.payload = action.payload;
      log_.Add(std::move(out));
      // After a half close the entry is still logged, but no bytes are sent.
      if (!c.write_closed) hub_.Send(id, frame);
      return;
    }
    case SimAction::Kind::kRaw:
      out.kind = Kind::kStray;
      out.payload = action.payload;
      log_.Add(std::move(out));
      if (!c.write_closed) hub_.Send(id, action.payload);
      return;
    case SimAction::Kind::kClose:
      out.kind = Kind::kClosed;
      log_.Add(std::move(out));
      CloseConnection(id);
      return;
    case SimAction::Kind::kHalfClose:
      out.kind = Kind::kClosed;
      // Code 1 tells a half close apart from a full close, which leaves code at its default.
      out.code = 1;
      log_.Add(std::move(out));
      hub_.ShutdownSend(id);
      c.write_closed = true;
      return;
  }
}

void ChannelServer::CloseConnection(int id) {
  // Erased before the hub closes the socket, so later actions and reads for this id find no entry.
  connections_.erase(id);
  hub_.Close(id);
}

}  // namespace beamora::sim
