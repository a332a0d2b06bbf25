/*
 * Opens a desktop screen cast, optionally with remote keyboard and pointer input, through the
 * desktop portal on the session D-Bus, and falls back to mutter's own session when no portal owns
 * its name. PortalSession keeps all of its state in one State guarded by a mutex. Open runs
 * CreateSession, SelectDevices (input only), SelectSources and Start as portal requests, each of
 * which waits for its Response signal, and then keeps the PipeWire streams that were granted. The
 * public methods read those streams or forward input as Notify calls on the session. A Closed
 * signal from the portal marks the session dead. For cast-only sessions, the restore token is kept
 * in the registry store between runs.
 */
#include "beamora/remotedesktop/PortalSession.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "beamora/base/RegistryStore.h"
#include "beamora/base/SystemError.h"
#include "beamora/dbus/Connection.h"
#include "beamora/remotedesktop/MutterSession.h"

namespace beamora::remotedesktop {
namespace {

using dbus::Connection;
using dbus::Value;

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kScreenCast[] = "org.freedesktop.portal.ScreenCast";
constexpr char kRemoteDesktop[] = "org.freedesktop.portal.RemoteDesktop";
constexpr char kRequest[] = "org.freedesktop.portal.Request";
constexpr char kSession[] = "org.freedesktop.portal.Session";

// ScreenCast source types, cursor modes (bits) and persist modes.
constexpr uint32_t kSourceMonitor = 1;
// These values are single bits, so they can be tested against the AvailableCursorModes mask.
constexpr uint32_t kPortalCursorHidden = 1;
constexpr uint32_t kPortalCursorEmbedded = 2;
constexpr uint32_t kPortalCursorMetadata = 4;
constexpr uint32_t kPersistUntilRevoked = 2;
// RemoteDesktop device types.
constexpr uint32_t kDeviceKeyboard = 1;
constexpr uint32_t kDevicePointer = 2;

// The first version with persist_mode and restore tokens, for both interfaces.
constexpr uint32_t kScreenCastPersistVersion = 4;
// Below these versions, neither persist_mode nor restore_token is sent.
constexpr uint32_t kRemoteDesktopPersistVersion = 2;

// Where the restore token is kept.
constexpr wchar_t kTokenKey[] = L"SOFTWARE\\Beamora\\ScreenCast";
constexpr wchar_t kTokenValue[] = L"RestoreToken";

// Returns true only when the query succeeded and reported an owner; any bus error gives false.
bool PortalOwned(Connection& bus) {
  std::vector<Value> reply;
  // Asking the name's owner, not the portal itself, starts no portal that is not running.
  return bus.Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "NameHasOwner", {Value::String(kPortal)}, &reply, milliseconds(2000)) >= 0 &&
         !reply.empty() && reply[0].AsBool();
}

// 0 means unusable: a failed property read gives 0, and every caller treats that like a missing
// interface.
uint32_t InterfaceVersion(Connection& bus, const char* interface) {
  Value version;
  if (bus.GetProperty(kPortal, kPortalPath, interface, "version", &version, milliseconds(2000)) < 0)
    return 0;
  return static_cast<uint32_t>(version.AsUint());
}

// Tokens of our requests and sessions: unique within this connection.
std::string NewToken() {
  // The pid keeps tokens from two processes apart. For example, the third call in pid 4321 gives
  // "beamora4321_3".
  static std::atomic<unsigned> counter{0};
  return "beamora" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

// kHidden, and any value not listed, maps to the hidden bit.
uint32_t PortalCursor(CursorMode mode) {
  switch (mode) {
    case CursorMode::kEmbedded:
      return kPortalCursorEmbedded;
    case CursorMode::kMetadata:
      return kPortalCursorMetadata;
    case CursorMode::kHidden:
      break;
  }
  return kPortalCursorHidden;
}

}  // namespace

// The connection is a throwaway one, closed when it goes out of scope on return.
bool PortalScreenCastAvailable() {
  Connection bus;
  return Connection::OpenSession(&bus) >= 0 && PortalOwned(bus) &&
         InterfaceVersion(bus, kScreenCast) >= 1;
}

// ScreenCast is required as well, because the streams of a remote-desktop session are chosen
// through ScreenCast.SelectSources.
bool PortalRemoteDesktopAvailable() {
  Connection bus;
  return Connection::OpenSession(&bus) >= 0 && PortalOwned(bus) &&
         InterfaceVersion(bus, kScreenCast) >= 1 && InterfaceVersion(bus, kRemoteDesktop) >= 1;
}

struct PortalSession::State {
  mutable std::mutex mutex;
  Connection bus;
  bool input = false;
  // Empty until CreateSession answers, and cleared again by Stop.
  std::string session;  // the session's object path
  std::vector<CastStream> streams;
  std::string restore_token;
  // Holds the Closed subscription; replacing or resetting it ends that subscription.
  dbus::Slot closed_slot;
  // Set by the Closed signal, or by Alive when processing the bus fails.
  bool closed = false;

  // One portal request: the call, then its Response on the request object. The request's path
  // follows from our name and the token, so we listen there before calling and miss nothing.
  // 0 with the results, -ECANCELED when the user declined, -EIO when the portal failed it.
  int Request(const char* interface, const char* member, std::vector<Value> args,
              std::vector<std::pair<std::string, Value>> options, milliseconds timeout,
              Value* results) {
    const std::string token = NewToken();
    const std::string handle =
        std::string(kPortalPath) + "/request/" + dbus::PathElement(bus.UniqueName()) + "/" + token;
    bool answered = false;
    // Starts at a value that is neither success (0) nor cancel (1), so it maps to -EIO unless a
    // Response sets it.
    uint32_t response = 2;
    dbus::Slot slot;
    int r = bus.Subscribe(
        {kPortal, handle, kRequest, "Response"},
        [&](const dbus::Message& m) {
          // Only the first Response counts. A signal with fewer than two arguments is ignored, and
          // the wait goes on.
          if (answered || m.args.size() < 2) return;
          response = static_cast<uint32_t>(m.args[0].AsUint());
          *results = m.args[1];
          answered = true;
        },
        &slot);
    if (r < 0) return r;
    // handle_token goes after the caller's options, so the portal builds exactly the handle path
    // subscribed to above.
    options.emplace_back("handle_token", Value::String(token));
    args.push_back(Value::Dict(std::move(options)));
    std::vector<Value> reply;
    // The reply is not read, since the request path was already known. The wait below uses the
    // same timeout again, so a request can take up to twice the timeout.
    r = bus.Call(kPortal, kPortalPath, interface, member, args, &reply, timeout);
    if (r < 0) return r;
    r = bus.ProcessUntil([&answered] { return answered; }, timeout);
    if (r < 0) {
      // A dialog may still be open: end the request, so the portal closes it before we go.
      std::vector<Value> ignored;
      bus.Call(kPortal, handle, kRequest, "Close", {}, &ignored, milliseconds(2000));
      return r;
    }
    // 1 means the user cancelled; any other nonzero code is a portal failure.
    if (response == 1) return -ECANCELED;
    return response == 0 ? 0 : -EIO;
  }

  int Notify(const char* member, std::vector<Value> args) {
    // Returns -ENOTCONN for a cast-only session, before a session exists, or after the portal
    // closed it.
    if (!input || closed || session.empty()) return -ENOTCONN;
    // Every RemoteDesktop Notify method takes the session path and an empty options dict first, so
    // the given arguments follow them.
    args.insert(args.begin(), {Value::ObjectPath(session), Value::Dict({})});
    std::vector<Value> reply;
    return bus.Call(kPortal, kPortalPath, kRemoteDesktop, member, args, &reply);
  }

  void Stop() {
    // Returns at once when no bus is open, so a second Close, or a Close after a failed Open, does
    // nothing. restore_token is kept, so it stays readable after Close.
    if (!bus.IsOpen()) return;
    // The session is closed on the portal only when the portal has not already closed it itself.
    if (!session.empty() && !closed) {
      std::vector<Value> reply;
      bus.Call(kPortal, session, kSession, "Close", {}, &reply, milliseconds(2000));
    }
    closed_slot = dbus::Slot();
    bus = Connection();
    session.clear();
    streams.clear();
    closed = false;
  }

  // Runs with the mutex held on a stopped State. On any negative return, Open calls Stop, so
  // partial progress needs no cleanup here.
  int OpenLocked(const SessionOptions& options) {
    int r = Connection::OpenSession(&bus);
    if (r < 0) return r;
    input = options.input;
    // Input sessions are created and started on RemoteDesktop; cast-only sessions are created and
    // started on ScreenCast.
    const char* creator = input ? kRemoteDesktop : kScreenCast;
    const uint32_t cast_version = InterfaceVersion(bus, kScreenCast);
    const uint32_t desktop_version = input ? InterfaceVersion(bus, kRemoteDesktop) : 0;
    if (cast_version == 0 || (input && desktop_version == 0)) return -ENOTSUP;

    const std::string session_token = NewToken();
    Value results;
    // The session's path is known before the answer, so its Closed signal cannot be missed.
    const std::string expected = std::string(kPortalPath) + "/session/" +
                                 dbus::PathElement(bus.UniqueName()) + "/" + session_token;
    r = bus.Subscribe(
        {kPortal, expected, kSession, "Closed"}, [this](const dbus::Message&) { closed = true; },
        &closed_slot);
    if (r < 0) return r;
    r = Request(creator, "CreateSession", {},
                {{"session_handle_token", Value::String(session_token)}}, options.timeout,
                &results);
    if (r < 0) return r;
    const Value* handle = results.Find("session_handle");
    if (handle == nullptr || handle->AsString().empty()) return -EBADMSG;
    session = handle->AsString();
    // When the portal answers with a path other than the predicted one, the Closed subscription is
    // moved to that path. Assigning closed_slot drops the first subscription.
    if (session != expected) {
      r = bus.Subscribe(
          {kPortal, session, kSession, "Closed"}, [this](const dbus::Message&) { closed = true; },
          &closed_slot);
      if (r < 0) return r;
    }

    // Persistence is asked on one interface only, RemoteDesktop for input and ScreenCast
    // otherwise, and only at a version that knows persist_mode.
    const bool persist_desktop =
        input && options.persist && desktop_version >= kRemoteDesktopPersistVersion;
    const bool persist_cast =
        !input && options.persist && cast_version >= kScreenCastPersistVersion;
    if (input) {
      std::vector<std::pair<std::string, Value>> devices{
          {"types", Value::Uint32(kDeviceKeyboard | kDevicePointer)}};
      if (persist_desktop) {
        devices.emplace_back("persist_mode", Value::Uint32(kPersistUntilRevoked));
        if (!options.restore_token.empty())
          devices.emplace_back("restore_token", Value::String(options.restore_token));
      }
      r = Request(kRemoteDesktop, "SelectDevices", {Value::ObjectPath(session)}, std::move(devices),
                  options.timeout, &results);
      if (r < 0) return r;
    }

    // The cursor as asked where the portal offers that mode, else left out.
    uint32_t cursor = PortalCursor(options.cursor);
    Value modes;
    // For example, asking for embedded (2) where the modes are 5 gives 2&5=0, so hidden (1) is
    // sent; with modes of 4 no cursor_mode is sent at all. If the read fails, the mode that was
    // asked for is sent unchecked.
    if (bus.GetProperty(kPortal, kPortalPath, kScreenCast, "AvailableCursorModes", &modes,
                        options.timeout) >= 0 &&
        (modes.AsUint() & cursor) == 0)
      cursor = (modes.AsUint() & kPortalCursorHidden) != 0 ? kPortalCursorHidden : 0;
    std::vector<std::pair<std::string, Value>> sources{
        {"types", Value::Uint32(kSourceMonitor)},
        // Input reaches every monitor only when every one is shared.
        {"multiple", Value::Bool(input || options.every_monitor)}};
    if (cursor != 0) sources.emplace_back("cursor_mode", Value::Uint32(cursor));
    if (persist_cast) {
      sources.emplace_back("persist_mode", Value::Uint32(kPersistUntilRevoked));
      if (!options.restore_token.empty())
        sources.emplace_back("restore_token", Value::String(options.restore_token));
    }
    r = Request(kScreenCast, "SelectSources", {Value::ObjectPath(session)}, std::move(sources),
                options.timeout, &results);
    if (r < 0) return r;

    // Here the user is asked, unless the restore token answers for them.
    r = Request(creator, "Start", {Value::ObjectPath(session), Value::String("")}, {},
                options.dialog_timeout, &results);
    if (r < 0) return r;
    // The Closed callback may have run while the dialog was open.
    if (closed) return -ECONNRESET;
    if (const Value* token = results.Find("restore_token")) restore_token = token->AsString();
    const Value* list = results.Find("streams");
    // Each entry pairs a PipeWire node id with a dict of properties.
    if (list == nullptr || list->items().empty()) return -ENODEV;
    for (const Value& entry : list->items()) {
      const auto& fields = entry.items();
      // Entries without properties, and ones with node 0, are dropped. Position and size keep
      // CastStream's defaults when they are absent or not a pair.
      if (fields.size() < 2) continue;
      CastStream stream;
      stream.node = static_cast<uint32_t>(fields[0].AsUint());
      if (const Value* position = fields[1].Find("position");
          position != nullptr && position->items().size() == 2) {
        stream.x = static_cast<int>(position->items()[0].AsInt());
        stream.y = static_cast<int>(position->items()[1].AsInt());
      }
      if (const Value* size = fields[1].Find("size");
          size != nullptr && size->items().size() == 2) {
        stream.width = static_cast<int>(size->items()[0].AsInt());
        stream.height = static_cast<int>(size->items()[1].AsInt());
      }
      if (stream.node != 0) streams.push_back(stream);
    }
    if (streams.empty()) return -ENODEV;
    if (input) {
      const Value* devices = results.Find("devices");
      // At least one of keyboard or pointer must be granted; otherwise -EACCES, and Open then
      // stops the session.
      if (devices == nullptr || (devices->AsUint() & (kDeviceKeyboard | kDevicePointer)) == 0)
        return -EACCES;
      // As with mutter's own session (the portal passes input on to it): a motion by nothing
      // and a key without a symbol bring the session's pointer and keyboard into the seat
      // before the first real input, which would be lost otherwise.
      Notify("NotifyPointerMotion", {Value::Double(0), Value::Double(0)});
      // Keycode 0 is pressed, then released; neither result is checked.
      Notify("NotifyKeyboardKeycode", {Value::Int32(0), Value::Uint32(1)});
      Notify("NotifyKeyboardKeycode", {Value::Int32(0), Value::Uint32(0)});
    }
    return 0;
  }
};

PortalSession::PortalSession() : state_(std::make_unique<State>()) {}

PortalSession::~PortalSession() { Close(); }

int PortalSession::Open(const SessionOptions& options) {
  // Close takes the lock itself, so it must run before the lock below: std::mutex is not
  // recursive.
  Close();
  std::lock_guard<std::mutex> lock(state_->mutex);
  // Cleared here, so a failed Open never leaves the previous run's token readable.
  state_->restore_token.clear();
  const int r = state_->OpenLocked(options);
  if (r < 0) state_->Stop();
  return r;
}

void PortalSession::Close() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->Stop();
}

bool PortalSession::IsOpen() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->bus.IsOpen();
}

// Pumps pending messages without waiting, so a queued Closed signal is seen. A processing error
// also counts as closed.
bool PortalSession::Alive() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (!state_->bus.IsOpen()) return false;
  if (state_->bus.Process(milliseconds(0)) < 0) state_->closed = true;
  return !state_->closed;
}

std::vector<CastStream> PortalSession::Streams() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->streams;
}

int PortalSession::OpenPipeWireRemote() {
  std::lock_guard<std::mutex> lock(state_->mutex);
  State& s = *state_;
  if (!s.bus.IsOpen() || s.session.empty() || s.closed) return -ENOTCONN;
  int fd = -1;
  const int r = s.bus.CallForDescriptor(kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote",
                                        {Value::ObjectPath(s.session), Value::Dict({})}, &fd);
  // Returns the descriptor itself on success, or the negative error.
  return r < 0 ? r : fd;
}

std::string PortalSession::RestoreToken() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->restore_token;
}

// stream indexes Streams() in the portal's order, not in InLayoutOrder.
int PortalSession::PointerMotionAbsolute(size_t stream, double x, double y) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (stream >= state_->streams.size()) return -EINVAL;
  return state_->Notify("NotifyPointerMotionAbsolute", {Value::Uint32(state_->streams[stream].node),
                                                        Value::Double(x), Value::Double(y)});
}

int PortalSession::PointerMotionRelative(double dx, double dy) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->Notify("NotifyPointerMotion", {Value::Double(dx), Value::Double(dy)});
}

int PortalSession::PointerButton(int32_t button, bool pressed) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  // pressed is sent as 1 or 0.
  return state_->Notify("NotifyPointerButton", {Value::Int32(button), Value::Uint32(pressed)});
}

int PortalSession::PointerAxisDiscrete(uint32_t axis, int32_t steps) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->Notify("NotifyPointerAxisDiscrete", {Value::Uint32(axis), Value::Int32(steps)});
}

int PortalSession::KeyboardKeycode(uint32_t keycode, bool pressed) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->Notify("NotifyKeyboardKeycode",
                        {Value::Int32(static_cast<int32_t>(keycode)), Value::Uint32(pressed)});
}

int PortalSession::KeyboardKeysym(uint32_t keysym, bool pressed) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->Notify("NotifyKeyboardKeysym",
                        {Value::Int32(static_cast<int32_t>(keysym)), Value::Uint32(pressed)});
}

std::string StoredRestoreToken() {
  base::RegistryKey key;
  // A missing key, a missing value, a read error or a type other than kRegSz all give an empty
  // token. At most 4096 bytes are read.
  if (base::RegistryKey::Open(kTokenKey, &key) != 0) return {};
  std::vector<char> data(4096);
  uint32_t type = 0, size = static_cast<uint32_t>(data.size());
  if (key.QueryValue(kTokenValue, &type, data.data(), &size) != 0 || type != base::kRegSz)
    return {};
  // UTF-16LE with its terminator; a token is plain ASCII.
  std::string token;
  // Byte pairs are read little-endian, and an odd trailing byte is dropped. For example,
  // 'a',0,'b',0,0,0 gives "ab". Any character outside 0x20..0x7E discards the whole token.
  for (uint32_t i = 0; i + 1 < size; i += 2) {
    const unsigned c =
        static_cast<unsigned char>(data[i]) | (static_cast<unsigned char>(data[i + 1]) << 8);
    if (c == 0) break;
    if (c > 0x7E || c < 0x20) return {};
    token += static_cast<char>(c);
  }
  return token;
}

int StoreRestoreToken(const std::string& token) {
  base::RegistryKey key;
  int r = base::RegistryKey::Create(kTokenKey, &key);
  if (r != 0) return r;
  // An empty token deletes the value; a value that is already missing counts as success.
  if (token.empty()) {
    r = key.DeleteValue(kTokenValue);
    return r == base::kErrorFileNotFound ? 0 : r;
  }
  std::string bytes;
  // Each char gets a zero high byte, then a two-byte terminator follows, so "ab" becomes 6 bytes.
  for (char c : token) {
    bytes += c;
    bytes += '\0';
  }
  bytes.append(2, '\0');
  return key.SetValue(kTokenValue, base::kRegSz, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

std::unique_ptr<CastSession> OpenDesktopSession(const SessionOptions& options, int* result) {
  const bool portal = options.input ? PortalRemoteDesktopAvailable() : PortalScreenCastAvailable();
  if (portal) {
    auto session = std::make_unique<PortalSession>();
    SessionOptions asked = options;
    // Only cast-only sessions persist. Input sessions never ask for persistence, whatever
    // options.persist says, and never read or store the token.
    asked.persist = !options.input;
    // A token the caller passes in takes precedence over the stored one.
    if (!options.input && asked.restore_token.empty()) asked.restore_token = StoredRestoreToken();
    int r = session->Open(asked);
    // A token the portal no longer knows (revoked, another monitor set) fails the request on
    // some portals: ask the user afresh once.
    if (r == -EIO && !asked.restore_token.empty()) {
      asked.restore_token.clear();
      r = session->Open(asked);
    }
    *result = r;
    if (r < 0) return nullptr;
    // Each run's token replaces the last: the portal forgets the old one once it gave a new.
    if (!options.input) StoreRestoreToken(session->RestoreToken());
    return session;
  }
  // Without a portal, mutter's own API is used, with the options unchanged.
  if (options.input ? !MutterRemoteDesktopAvailable() : !MutterScreenCastAvailable()) {
    *result = -ENOTSUP;
    return nullptr;
  }
  auto session = std::make_unique<MutterSession>();
  *result = session->Open(options);
  if (*result < 0) return nullptr;
  return session;
}

std::vector<CastStream> InLayoutOrder(std::vector<CastStream> streams) {
  // Streams of unknown size (width or height ≤ 0) go after all known ones. Known ones sort by y,
  // then by x. The stable sort keeps the portal's order among ties and among the unknown ones.
  std::stable_sort(streams.begin(), streams.end(), [](const CastStream& a, const CastStream& b) {
    const bool a_known = a.width > 0 && a.height > 0, b_known = b.width > 0 && b.height > 0;
    if (a_known != b_known) return a_known;
    return a.y != b.y ? a.y < b.y : a.x < b.x;
  });
  return streams;
}

// Opens a cast-only session on every monitor just to read the geometry. This may show the dialog,
// and it stores the restore token through OpenDesktopSession.
int PortalMonitors(std::vector<Monitor>* monitors, const SessionOptions& options) {
  monitors->clear();
  if (!PortalScreenCastAvailable()) return -ENOTSUP;
  SessionOptions asked = options;
  asked.input = false;
  asked.every_monitor = true;
  int r = 0;
  std::unique_ptr<CastSession> session = OpenDesktopSession(asked, &r);
  if (!session) return r < 0 ? r : -EIO;
  for (const CastStream& s : InLayoutOrder(session->Streams())) {
    if (s.width <= 0 || s.height <= 0) continue;
    // The first monitor kept, the top-left one, is marked primary; names are left empty.
    monitors->push_back({"", s.x, s.y, s.width, s.height, monitors->empty()});
  }
  session->Close();
  // Returns -ENODEV when no stream had a known size.
  return monitors->empty() ? -ENODEV : 0;
}

}  // namespace beamora::remotedesktop
