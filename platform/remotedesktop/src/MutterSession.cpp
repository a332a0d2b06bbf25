#include "beamora/remotedesktop/MutterSession.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "beamora/dbus/Connection.h"

namespace beamora::remotedesktop {
namespace {

using dbus::Connection;
using dbus::Value;

constexpr char kScreenCast[] = "org.gnome.Mutter.ScreenCast";
constexpr char kScreenCastPath[] = "/org/gnome/Mutter/ScreenCast";
constexpr char kScreenCastSession[] = "org.gnome.Mutter.ScreenCast.Session";
constexpr char kScreenCastStream[] = "org.gnome.Mutter.ScreenCast.Stream";
constexpr char kRemoteDesktop[] = "org.gnome.Mutter.RemoteDesktop";
constexpr char kRemoteDesktopPath[] = "/org/gnome/Mutter/RemoteDesktop";
constexpr char kRemoteDesktopSession[] = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr char kDisplayConfig[] = "org.gnome.Mutter.DisplayConfig";
constexpr char kDisplayConfigPath[] = "/org/gnome/Mutter/DisplayConfig";

// Monitor transforms 1, 3, 5 and 7 turn it a quarter.
bool Turned(uint64_t transform) { return transform % 2 == 1; }

}  // namespace

bool WaylandSession() {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  const char* type = std::getenv("XDG_SESSION_TYPE");
  return display != nullptr && *display != '\0' && type != nullptr &&
         std::string_view(type) == "wayland";
}

namespace {

bool NameOwned(Connection& bus, const char* name) {
  std::vector<Value> reply;
  return bus.Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "NameHasOwner", {Value::String(name)}, &reply, milliseconds(2000)) >= 0 &&
         !reply.empty() && reply[0].AsBool();
}

}  // namespace

bool MutterScreenCastAvailable() {
  Connection bus;
  return Connection::OpenSession(&bus) >= 0 && NameOwned(bus, kScreenCast);
}

bool MutterRemoteDesktopAvailable() {
  Connection bus;
  return Connection::OpenSession(&bus) >= 0 && NameOwned(bus, kScreenCast) &&
         NameOwned(bus, kRemoteDesktop);
}

int ListMonitors(std::vector<Monitor>* monitors) {
  monitors->clear();
  Connection bus;
  int r = Connection::OpenSession(&bus);
  if (r < 0) return r;
  std::vector<Value> reply;
  r = bus.Call(kDisplayConfig, kDisplayConfigPath, kDisplayConfig, "GetCurrentState", {}, &reply);
  if (r < 0) return r;
  // (serial, monitors a((ssss)a(siiddada{sv})a{sv}), logical monitors a(iiduba(ssss)a{sv}),
  //  properties a{sv})
  if (reply.size() < 4) return -EBADMSG;
  const Value* layout = reply[3].Find("layout-mode");
  // Layout mode 1 is logical: monitor sizes are their modes divided by their scale.
  const bool logical = layout != nullptr && layout->AsUint() == 1;
  for (const Value& lm : reply[2].items()) {
    const auto& f = lm.items();
    if (f.size() < 6 || f[5].items().empty()) continue;
    Monitor m;
    m.x = static_cast<int>(f[0].AsInt());
    m.y = static_cast<int>(f[1].AsInt());
    const double scale = f[2].AsDouble() > 0 ? f[2].AsDouble() : 1.0;
    const bool turned = Turned(f[3].AsUint());
    m.primary = f[4].AsBool();
    m.connector = f[5].items()[0].items().empty() ? "" : f[5].items()[0].items()[0].AsString();
    // The size is that of the current mode of its (first) physical monitor.
    for (const Value& pm : reply[1].items()) {
      const auto& p = pm.items();
      if (p.size() < 2 || p[0].items().empty() || p[0].items()[0].AsString() != m.connector)
        continue;
      for (const Value& mode : p[1].items()) {
        const auto& mf = mode.items();
        if (mf.size() < 7) continue;
        const Value* current = mf[6].Find("is-current");
        if (current == nullptr || !current->AsBool()) continue;
        int w = static_cast<int>(mf[1].AsInt()), h = static_cast<int>(mf[2].AsInt());
        if (logical) {
          w = static_cast<int>(w / scale + 0.5);
          h = static_cast<int>(h / scale + 0.5);
        }
        m.width = turned ? h : w;
        m.height = turned ? w : h;
      }
    }
    if (m.width > 0 && m.height > 0) monitors->push_back(m);
  }
  return 0;
}

struct MutterSession::State {
  mutable std::mutex mutex;
  Connection bus;
  bool input = false;
  std::string rd_session;  // remote-desktop session path (input sessions only)
  std::string sc_session;  // screen-cast session path
  std::vector<CastStream> streams;
  std::vector<dbus::Slot> slots;
  bool closed = false;

  int CallSession(const std::string& path, const char* interface, const char* member,
                  const std::vector<Value>& args) {
    if (path.empty()) return -ENOTCONN;
    std::vector<Value> reply;
    const bool rd = std::string_view(interface) == kRemoteDesktopSession;
    return bus.Call(rd ? kRemoteDesktop : kScreenCast, path, interface, member, args, &reply);
  }

  int Notify(const char* member, const std::vector<Value>& args) {
    if (!input || closed) return -ENOTCONN;
    return CallSession(rd_session, kRemoteDesktopSession, member, args);
  }

  void Stop() {
    if (!bus.IsOpen()) return;
    if (!closed) {
      if (input) {
        CallSession(rd_session, kRemoteDesktopSession, "Stop", {});
      } else {
        CallSession(sc_session, kScreenCastSession, "Stop", {});
      }
    }
    slots.clear();
    bus = Connection();
    streams.clear();
    rd_session.clear();
    sc_session.clear();
    closed = false;
  }
};

MutterSession::MutterSession() : state_(std::make_unique<State>()) {}

MutterSession::~MutterSession() { Close(); }

int MutterSession::Open(const SessionOptions& options) {
  Close();
  std::lock_guard<std::mutex> lock(state_->mutex);
  State& s = *state_;
  int r = Connection::OpenSession(&s.bus);
  if (r < 0) return r;
  s.input = options.input;
  std::vector<Value> reply;
  std::vector<std::pair<std::string, Value>> cast_properties;
  if (options.input) {
    r = s.bus.Call(kRemoteDesktop, kRemoteDesktopPath, kRemoteDesktop, "CreateSession", {}, &reply,
                   options.timeout);
    if (r < 0 || reply.empty()) return s.Stop(), r < 0 ? r : -EBADMSG;
    s.rd_session = reply[0].AsString();
    Value id;
    r = s.bus.GetProperty(kRemoteDesktop, s.rd_session, kRemoteDesktopSession, "SessionId", &id,
                          options.timeout);
    if (r < 0) return s.Stop(), r;
    cast_properties.emplace_back("remote-desktop-session-id", Value::String(id.AsString()));
  }
  r = s.bus.Call(kScreenCast, kScreenCastPath, kScreenCast, "CreateSession",
                 {Value::Dict(cast_properties)}, &reply, options.timeout);
  if (r < 0 || reply.empty()) return s.Stop(), r < 0 ? r : -EBADMSG;
  s.sc_session = reply[0].AsString();

  // The compositor may end the session at any time (its monitor went, it is shutting down).
  dbus::Slot closed_slot;
  r = s.bus.Subscribe(
      {kScreenCast, s.sc_session, kScreenCastSession, "Closed"},
      [&s](const dbus::Message&) { s.closed = true; }, &closed_slot);
  if (r < 0) return s.Stop(), r;
  s.slots.push_back(std::move(closed_slot));

  const std::vector<std::string> connectors =
      options.connectors.empty() ? std::vector<std::string>{""} : options.connectors;
  for (const std::string& connector : connectors) {
    std::vector<std::pair<std::string, Value>> properties{
        {"cursor-mode", Value::Uint32(static_cast<uint32_t>(options.cursor))}};
    // An empty connector records the primary monitor.
    r = s.bus.Call(kScreenCast, s.sc_session, kScreenCastSession, "RecordMonitor",
                   {Value::String(connector), Value::Dict(properties)}, &reply, options.timeout);
    if (r < 0 || reply.empty()) return s.Stop(), r < 0 ? r : -EBADMSG;
    CastStream stream;
    stream.path = reply[0].AsString();
    s.streams.push_back(stream);
  }
  for (size_t i = 0; i < s.streams.size(); ++i) {
    dbus::Slot slot;
    r = s.bus.Subscribe(
        {kScreenCast, s.streams[i].path, kScreenCastStream, "PipeWireStreamAdded"},
        [&s, i](const dbus::Message& m) {
          if (!m.args.empty()) s.streams[i].node = static_cast<uint32_t>(m.args[0].AsUint());
        },
        &slot);
    if (r < 0) return s.Stop(), r;
    s.slots.push_back(std::move(slot));
  }
  if (options.input) {
    r = s.CallSession(s.rd_session, kRemoteDesktopSession, "Start", {});
  } else {
    r = s.CallSession(s.sc_session, kScreenCastSession, "Start", {});
  }
  if (r < 0) return s.Stop(), r;
  r = s.bus.ProcessUntil(
      [&s] {
        if (s.closed) return true;
        for (const CastStream& stream : s.streams)
          if (stream.node == 0) return false;
        return true;
      },
      options.timeout);
  if (r < 0) return s.Stop(), r;
  if (s.closed) return s.Stop(), -ECONNRESET;
  if (options.input) {
    // A seat gains the session's pointer and keyboard with their first events, and a window
    // learns of them only after that: events sent at once are lost to it (the first key of a
    // session on a desktop without a keyboard). A motion by nothing and a key without a symbol
    // (KEY_RESERVED) bring both in before the first real input.
    s.Notify("NotifyPointerMotionRelative", {Value::Double(0), Value::Double(0)});
    s.Notify("NotifyKeyboardKeycode", {Value::Uint32(0), Value::Bool(true)});
    s.Notify("NotifyKeyboardKeycode", {Value::Uint32(0), Value::Bool(false)});
  }
  for (CastStream& stream : s.streams) {
    Value parameters;
    if (s.bus.GetProperty(kScreenCast, stream.path, kScreenCastStream, "Parameters", &parameters,
                          options.timeout) < 0)
      continue;
    if (const Value* position = parameters.Find("position");
        position != nullptr && position->items().size() == 2) {
      stream.x = static_cast<int>(position->items()[0].AsInt());
      stream.y = static_cast<int>(position->items()[1].AsInt());
    }
    if (const Value* size = parameters.Find("size"); size != nullptr && size->items().size() == 2) {
      stream.width = static_cast<int>(size->items()[0].AsInt());
      stream.height = static_cast<int>(size->items()[1].AsInt());
    }
  }
  return 0;
}

void MutterSession::Close() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->Stop();
}

bool MutterSession::IsOpen() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->bus.IsOpen();
}

bool MutterSession::Alive() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->bus.IsOpen()) return false;
  if (state_->bus.Process(milliseconds(0)) < 0) state_->closed = true;
  return !state_->closed;
}

std::vector<CastStream> MutterSession::Streams() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->streams;
}

int MutterSession::PointerMotionAbsolute(size_t stream, double x, double y) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (stream >= state_->streams.size()) return -EINVAL;
  return state_->Notify("NotifyPointerMotionAbsolute", {Value::String(state_->streams[stream].path),
                                                        Value::Double(x), Value::Double(y)});
}

int MutterSession::PointerMotionRelative(double dx, double dy) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->Notify("NotifyPointerMotionRelative", {Value::Double(dx), Value::Double(dy)});
}

int MutterSession::PointerButton(int32_t button, bool pressed) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->Notify("NotifyPointerButton", {Value::Int32(button), Value::Bool(pressed)});
}

int MutterSession::PointerAxisDiscrete(uint32_t axis, int32_t steps) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->Notify("NotifyPointerAxisDiscrete", {Value::Uint32(axis), Value::Int32(steps)});
}

int MutterSession::KeyboardKeycode(uint32_t keycode, bool pressed) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->Notify("NotifyKeyboardKeycode", {Value::Uint32(keycode), Value::Bool(pressed)});
}

int MutterSession::KeyboardKeysym(uint32_t keysym, bool pressed) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->Notify("NotifyKeyboardKeysym", {Value::Uint32(keysym), Value::Bool(pressed)});
}

int MutterSession::ReadLockKeys(LockKeyStates* states) {
  *states = {};
  std::lock_guard<std::mutex> lock(state_->mutex);
  State& s = *state_;
  if (!s.input || s.closed || s.rd_session.empty()) return -ENOTCONN;
  // The session keeps the states of its own keyboard, which the compositor's keyboard state
  // (every keyboard's lock keys) is copied into. Mutter tells nothing of Scroll Lock.
  const struct {
    const char* name;
    std::optional<bool>* out;
  } keys[] = {{"NumLockState", &states->num}, {"CapsLockState", &states->caps}};
  int result = -ENOTSUP;
  for (const auto& key : keys) {
    Value value;
    const int r =
        s.bus.GetProperty(kRemoteDesktop, s.rd_session, kRemoteDesktopSession, key.name, &value);
    if (r == -ETIMEDOUT || r == -ECONNRESET || r == -ENOTCONN) return r;
    if (r < 0) continue;
    *key.out = value.AsBool();
    result = 0;
  }
  return result;
}

}  // namespace beamora::remotedesktop
