/*
 * Wraps sd-bus in a connection that carries typed Value trees in and out of D-Bus messages, both
 * as a client (calls, properties, signal subscriptions) and as a server (objects, replies, emitted
 * signals). AppendOne and ReadOne walk a Value or a message recursively, and AppendValues and
 * ReadValues are the entry points that Call, EmitSignal, MethodCall::Reply and Describe use. A
 * Connection owns one sd_bus handle. A Slot owns an sd_bus_slot plus a heap Callback whose address
 * the bus keeps as userdata. Handlers run only inside Process or ProcessUntil, on the caller's
 * thread. Most methods return 0 or a negative errno.
 */
#include "beamora/dbus/Connection.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace beamora::dbus {
namespace {

// Interface addressed by GetProperty, GetAllProperties and SetProperty.
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";

// Converts milliseconds to the microseconds sd-bus takes, e.g. 200ms gives 200000. A zero or
// negative timeout becomes 1µs instead of 0, because sd_bus_call reads 0 as "use the default
// timeout".
uint64_t Usec(milliseconds timeout) {
  return timeout.count() <= 0 ? 1 : static_cast<uint64_t>(timeout.count()) * 1000;
}

// Appends one value and returns a negative errno on failure. The Type enumerator's value is used
// directly as the D-Bus type character. Scalars are narrowed from the 64-bit getters to their wire
// width. Containers are opened with their contents signature, filled by recursion and then closed.
int AppendOne(sd_bus_message* m, const Value& v) {
  const char type = static_cast<char>(v.type());
  switch (v.type()) {
    case Value::Type::kByte: {
      const uint8_t x = static_cast<uint8_t>(v.AsUint());
      return sd_bus_message_append_basic(m, type, &x);
    }
    case Value::Type::kBool: {
      // sd-bus stores 'b' as an int, not as a bool.
      const int x = v.AsBool() ? 1 : 0;
      return sd_bus_message_append_basic(m, type, &x);
    }
    case Value::Type::kInt16: {
      const int16_t x = static_cast<int16_t>(v.AsInt());
      return sd_bus_message_append_basic(m, type, &x);
    }
    case Value::Type::kUint16: {
      const uint16_t x = static_cast<uint16_t>(v.AsUint());
      return sd_bus_message_append_basic(m, type, &x);
    }
    case Value::Type::kInt32: {
      const int32_t x = static_cast<int32_t>(v.AsInt());
      return sd_bus_message_append_basic(m, type, &x);
    }
    case Value::Type::kUint32: {
      const uint32_t x = static_cast<uint32_t>(v.AsUint());
      return sd_bus_message_append_basic(m, type, &x);
    }
    case Value::Type::kInt64: {
      const int64_t x = v.AsInt();
      return sd_bus_message_append_basic(m, type, &x);
    }
    case Value::Type::kUint64: {
      const uint64_t x = v.AsUint();
      return sd_bus_message_append_basic(m, type, &x);
    }
    case Value::Type::kDouble: {
      const double x = v.AsDouble();
      return sd_bus_message_append_basic(m, type, &x);
    }
    case Value::Type::kString:
    case Value::Type::kObjectPath:
    case Value::Type::kSignature:
      // String-like types pass the character pointer itself, not its address.
      return sd_bus_message_append_basic(m, type, v.AsString().c_str());
    case Value::Type::kArray:
    case Value::Type::kStruct:
    case Value::Type::kDictEntry:
    case Value::Type::kVariant: {
      // Contents signature for the container. For a variant it is the inner signature, e.g. "i".
      // For the rest it is the full signature minus its wrapper: "as" gives "s", "(su)" gives
      // "su", and "{sv}" gives "sv".
      std::string contents;
      if (v.type() == Value::Type::kVariant) {
        // A variant with no inner value has no signature to open with.
        if (v.items().empty()) return -EINVAL;
        contents = v.items()[0].signature();
      } else {
        const std::string full = v.signature();
        // The element type of an array, the inside of a struct or an entry.
        contents =
            v.type() == Value::Type::kArray ? full.substr(1) : full.substr(1, full.size() - 2);
      }
      // The loop stops at the first failing append; the container is closed only if every item
      // went in.
      int r = sd_bus_message_open_container(m, type, contents.c_str());
      for (size_t i = 0; r >= 0 && i < v.items().size(); ++i) {
        // Every array element must carry exactly the declared element signature, so a mismatched
        // element is refused before the message is sent.
        if (v.type() == Value::Type::kArray && v.items()[i].signature() != contents) return -EINVAL;
        r = AppendOne(m, v.items()[i]);
      }
      return r < 0 ? r : sd_bus_message_close_container(m);
    }
  }
  // Reached only for a type value outside the enumerators handled above.
  return -EINVAL;
}

// Declared ahead because ReadAll and ReadOne recurse into each other.
int ReadOne(sd_bus_message* m, char type, const char* contents, Value* out);

// Reads the values up to the end of the current container (or message).
int ReadAll(sd_bus_message* m, std::vector<Value>* values) {
  // Each pass peeks the next type. A return of 0 from peek marks the end of the container, which
  // ends the loop successfully.
  for (;;) {
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r < 0) return r;
    if (r == 0) return 0;
    Value v;
    if ((r = ReadOne(m, type, contents, &v)) < 0) return r;
    values->push_back(std::move(v));
  }
}

// Reads one value of the type already peeked. Containers are entered, their items are read with
// ReadAll, and then they are exited. Basic types are read into a union whose members match the
// storage sd-bus writes for each type character.
int ReadOne(sd_bus_message* m, char type, const char* contents, Value* out) {
  union {
    uint8_t y;
    int b;
    int16_t n;
    uint16_t q;
    int32_t i;
    uint32_t u;
    int64_t x;
    uint64_t t;
    double d;
    const char* s;
  } basic{};
  switch (type) {
    case 'a':
    case 'r':
    case 'e':
    case 'v': {
      // For 'a', contents is the element signature, so "as" yields Array("s", ...) and an empty
      // array keeps its type.
      int r = sd_bus_message_enter_container(m, type, contents);
      if (r < 0) return r;
      std::vector<Value> items;
      if ((r = ReadAll(m, &items)) < 0) return r;
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
      if (type == 'a') {
        *out = Value::Array(contents, std::move(items));
      } else if (type == 'r') {
        *out = Value::Struct(std::move(items));
      } else if (type == 'e') {
        // A dict entry must hold exactly a key and a value; a variant must hold exactly one value.
        if (items.size() != 2) return -EBADMSG;
        *out = Value::DictEntry(std::move(items[0]), std::move(items[1]));
      } else {
        if (items.size() != 1) return -EBADMSG;
        *out = Value::Variant(std::move(items[0]));
      }
      return 0;
    }
    case 'h':
      return -EOPNOTSUPP;  // descriptors are not carried here
    default:
      break;
  }
  // For 's', 'o' and 'g' the pointer refers into the message, so the text is copied into a Value
  // right away.
  const int r = sd_bus_message_read_basic(m, type, &basic);
  if (r < 0) return r;
  switch (type) {
    case 'y':
      *out = Value::Byte(basic.y);
      break;
    case 'b':
      *out = Value::Bool(basic.b != 0);
      break;
    case 'n':
      *out = Value::Int16(basic.n);
      break;
    case 'q':
      *out = Value::Uint16(basic.q);
      break;
    case 'i':
      *out = Value::Int32(basic.i);
      break;
    case 'u':
      *out = Value::Uint32(basic.u);
      break;
    case 'x':
      *out = Value::Int64(basic.x);
      break;
    case 't':
      *out = Value::Uint64(basic.t);
      break;
    case 'd':
      *out = Value::Double(basic.d);
      break;
    case 's':
      *out = Value::String(basic.s ? basic.s : "");
      break;
    case 'o':
      *out = Value::ObjectPath(basic.s ? basic.s : "");
      break;
    case 'g':
      *out = Value::Signature(basic.s ? basic.s : "");
      break;
    // Any type character not listed is treated as a malformed message.
    default:
      return -EBADMSG;
  }
  return 0;
}

// Null-safe conversion, since sd-bus getters return null for header fields a message lacks.
std::string Text(const char* s) { return s ? s : ""; }

// Builds a Message from the headers and arguments. If the arguments cannot be read, the Message is
// returned with empty args instead of failing.
Message Describe(sd_bus_message* m) {
  Message message;
  message.sender = Text(sd_bus_message_get_sender(m));
  message.path = Text(sd_bus_message_get_path(m));
  message.interface = Text(sd_bus_message_get_interface(m));
  message.member = Text(sd_bus_message_get_member(m));
  // Another handler may have read this message already.
  if (sd_bus_message_rewind(m, 1) < 0 || ReadValues(m, &message.args) < 0) message.args.clear();
  return message;
}

// Copies the error name and text. A null destination means the caller wants no detail.
void Fill(Error* error, const sd_bus_error& e) {
  if (!error) return;
  error->name = Text(e.name);
  error->message = Text(e.message);
}

// A match rule's value in quotes ("'" cannot appear inside one; such text matches nothing).
bool AddRule(std::string* rule, const char* key, const std::string& value) {
  // An empty value adds no key, so that field matches anything. E.g. sender "" and path
  // "/com/beamora/Test" give "type='signal',path='/com/beamora/Test'".
  if (value.empty()) return true;
  if (value.find('\'') != std::string::npos) return false;
  *rule += std::string(",") + key + "='" + value + "'";
  return true;
}

}  // namespace

// Appends the values in order and stops at the first failure, which can leave the message partly
// filled.
int AppendValues(sd_bus_message* message, const std::vector<Value>& values) {
  for (const Value& v : values) {
    if (int r = AppendOne(message, v); r < 0) return r;
  }
  return 0;
}

// Clears first, so old contents never mix with what this message holds.
int ReadValues(sd_bus_message* message, std::vector<Value>* values) {
  values->clear();
  return ReadAll(message, values);
}

// Makes text usable as one object-path element. A leading ':' is dropped and every character
// outside A-Z, a-z and 0-9 becomes '_', so ":1.42" gives "1_42". Empty text stays empty.
std::string PathElement(std::string_view text) {
  if (!text.empty() && text.front() == ':') text.remove_prefix(1);
  std::string out;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    out += plain ? c : '_';
  }
  return out;
}

// --- Slot ---

struct Slot::Callback {
  // Subscribe sets only signal and Serve sets only method. The struct lives on the heap, so its
  // address, held by the bus as userdata, survives moves of the Slot.
  std::function<void(const Message&)> signal;
  std::function<void(MethodCall&)> method;
};

Slot::Slot() = default;

// Unreferencing the slot removes the match or object from the bus, so dropping a Slot ends the
// subscription.
Slot::~Slot() {
  if (slot_) sd_bus_slot_unref(slot_);
}

// Takes over both the slot and the callback and leaves other empty, so only one Slot ever
// unreferences the sd-bus slot.
Slot::Slot(Slot&& other) noexcept
    : slot_(std::exchange(other.slot_, nullptr)), callback_(std::move(other.callback_)) {}

Slot& Slot::operator=(Slot&& other) noexcept {
  if (this != &other) {
    // The old slot is released before the old callback is destroyed, so the bus never holds a
    // pointer to a freed Callback.
    if (slot_) sd_bus_slot_unref(slot_);
    slot_ = std::exchange(other.slot_, nullptr);
    callback_ = std::move(other.callback_);
  }
  return *this;
}

// --- MethodCall ---

int MethodCall::Reply(const std::vector<Value>& values) {
  // A call can be answered once; later Reply or ReplyError calls return -EALREADY.
  if (answered_) return -EALREADY;
  sd_bus_message* reply = nullptr;
  int r = sd_bus_message_new_method_return(call_, &reply);
  if (r >= 0) r = AppendValues(reply, values);
  // A null bus makes sd-bus send on the bus the message belongs to.
  if (r >= 0) r = sd_bus_send(nullptr, reply, nullptr);
  sd_bus_message_unref(reply);
  // Marked answered only when sending succeeded, so a failed reply can be retried.
  if (r >= 0) answered_ = true;
  return r < 0 ? r : 0;
}

int MethodCall::ReplyError(const std::string& name, const std::string& text) {
  if (answered_) return -EALREADY;
  // The error borrows the two string buffers, which stay alive for the whole reply call.
  sd_bus_error e = SD_BUS_ERROR_MAKE_CONST(name.c_str(), text.c_str());
  const int r = sd_bus_reply_method_error(call_, &e);
  if (r >= 0) answered_ = true;
  return r < 0 ? r : 0;
}

// --- Connection ---

Connection::~Connection() {
  // Flushing first writes out replies and signals still queued before the connection closes.
  if (bus_) sd_bus_flush_close_unref(bus_);
}

Connection::Connection(Connection&& other) noexcept : bus_(std::exchange(other.bus_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (bus_) sd_bus_flush_close_unref(bus_);
    bus_ = std::exchange(other.bus_, nullptr);
  }
  return *this;
}

// Opens the user bus named by the environment, which is how tests reach a private daemon. On
// failure out is left as it was.
int Connection::OpenSession(Connection* out) {
  sd_bus* bus = nullptr;
  const int r = sd_bus_open_user(&bus);
  if (r < 0) return r;
  *out = Connection(bus);
  return 0;
}

int Connection::OpenSystem(Connection* out) {
  sd_bus* bus = nullptr;
  const int r = sd_bus_open_system(&bus);
  if (r < 0) return r;
  *out = Connection(bus);
  return 0;
}

// Connects to an explicit address as a bus client, so the connection is registered and gets a
// unique name. If any step fails, the half-built bus is released and out is untouched.
int Connection::OpenAddress(const std::string& address, Connection* out) {
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  if (r >= 0) r = sd_bus_start(bus);
  if (r < 0) {
    sd_bus_unref(bus);
    return r;
  }
  *out = Connection(bus);
  return 0;
}

std::string Connection::UniqueName() const {
  const char* name = nullptr;
  // Empty when the connection is closed or no unique name is known.
  if (!bus_ || sd_bus_get_unique_name(bus_, &name) < 0) return {};
  return Text(name);
}

// Sends a method call and blocks until the reply arrives or the timeout ends. An empty service or
// interface is passed as null, so that header is left out. Error and reply are reset first, so
// after a failure reply is empty and error holds what sd-bus reported. A null reply ignores the
// answer's values.
int Connection::Call(const std::string& service, const std::string& path,
                     const std::string& interface, const std::string& member,
                     const std::vector<Value>& args, std::vector<Value>* reply,
                     milliseconds timeout, Error* error) {
  if (error) *error = {};
  if (reply) reply->clear();
  if (!bus_) return -ENOTCONN;
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(
      bus_, &call, service.empty() ? nullptr : service.c_str(), path.c_str(),
      interface.empty() ? nullptr : interface.c_str(), member.c_str());
  if (r >= 0) r = AppendValues(call, args);
  sd_bus_message* answer = nullptr;
  sd_bus_error e = SD_BUS_ERROR_NULL;
  if (r >= 0) r = sd_bus_call(bus_, call, Usec(timeout), &e, &answer);
  // Errors raised before sd_bus_call leave e as SD_BUS_ERROR_NULL, so error gets empty strings.
  if (r < 0) Fill(error, e);
  if (r >= 0 && reply) r = ReadValues(answer, reply);
  // Everything is released on every path; freeing an empty error or unreferencing a null message
  // does nothing.
  sd_bus_error_free(&e);
  sd_bus_message_unref(answer);
  sd_bus_message_unref(call);
  return r < 0 ? r : 0;
}

// Like Call, but the reply's first argument must be a Unix descriptor, which is handed back as a
// duplicate the caller owns. fd stays -1 unless everything succeeds.
int Connection::CallForDescriptor(const std::string& service, const std::string& path,
                                  const std::string& interface, const std::string& member,
                                  const std::vector<Value>& args, int* fd, milliseconds timeout,
                                  Error* error) {
  if (error) *error = {};
  *fd = -1;
  if (!bus_) return -ENOTCONN;
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(
      bus_, &call, service.empty() ? nullptr : service.c_str(), path.c_str(),
      interface.empty() ? nullptr : interface.c_str(), member.c_str());
  if (r >= 0) r = AppendValues(call, args);
  sd_bus_message* answer = nullptr;
  sd_bus_error e = SD_BUS_ERROR_NULL;
  if (r >= 0) r = sd_bus_call(bus_, call, Usec(timeout), &e, &answer);
  if (r < 0) Fill(error, e);
  int received = -1;
  if (r >= 0) r = sd_bus_message_read_basic(answer, 'h', &received);
  // The message owns its descriptor and closes it with the message.
  if (r > 0) *fd = fcntl(received, F_DUPFD_CLOEXEC, 3);
  // A return of 0 means the reply had no argument left to read.
  if (r == 0) r = -EBADMSG;
  // fcntl failed, so its errno is reported. The duplicate is numbered 3 or above and is
  // close-on-exec.
  if (r > 0 && *fd < 0) r = -errno;
  sd_bus_error_free(&e);
  sd_bus_message_unref(answer);
  sd_bus_message_unref(call);
  return r < 0 ? r : 0;
}

// Calls Properties.Get(interface, name). The reply must be exactly one variant, and value gets its
// innermost value, e.g. v(u 3) gives Uint32(3).
int Connection::GetProperty(const std::string& service, const std::string& path,
                            const std::string& interface, const std::string& name, Value* value,
                            milliseconds timeout, Error* error) {
  std::vector<Value> reply;
  int r = Call(service, path, kProperties, "Get", {Value::String(interface), Value::String(name)},
               &reply, timeout, error);
  if (r < 0) return r;
  if (reply.size() != 1 || reply[0].type() != Value::Type::kVariant) return -EBADMSG;
  *value = reply[0].Unwrapped();
  return 0;
}

// Calls Properties.GetAll(interface). The reply must be exactly one a{sv}, which is moved whole
// into values for lookup with Value::Find.
int Connection::GetAllProperties(const std::string& service, const std::string& path,
                                 const std::string& interface, Value* values, milliseconds timeout,
                                 Error* error) {
  std::vector<Value> reply;
  int r = Call(service, path, kProperties, "GetAll", {Value::String(interface)}, &reply, timeout,
               error);
  if (r < 0) return r;
  if (reply.size() != 1 || reply[0].signature() != "a{sv}") return -EBADMSG;
  *values = std::move(reply[0]);
  return 0;
}

// Calls Properties.Set, wrapping the value in the variant the method requires. No reply values are
// read.
int Connection::SetProperty(const std::string& service, const std::string& path,
                            const std::string& interface, const std::string& name,
                            const Value& value, milliseconds timeout, Error* error) {
  return Call(service, path, kProperties, "Set",
              {Value::String(interface), Value::String(name), Value::Variant(value)}, nullptr,
              timeout, error);
}

// Builds a signal match rule from the non-empty match fields and registers handler for it. Text
// containing a quote gives -EINVAL. slot is replaced only on success, and the handler runs from
// Process while the slot lives.
int Connection::Subscribe(const SignalMatch& match, std::function<void(const Message&)> handler,
                          Slot* slot) {
  if (!bus_) return -ENOTCONN;
  std::string rule = "type='signal'";
  if (!AddRule(&rule, "sender", match.sender) || !AddRule(&rule, "path", match.path) ||
      !AddRule(&rule, "interface", match.interface) || !AddRule(&rule, "member", match.member)) {
    return -EINVAL;
  }
  Slot made;
  made.callback_ = std::make_unique<Slot::Callback>();
  made.callback_->signal = std::move(handler);
  // A capture-free lambda converts to the C callback type. Returning 0 lets other matches see the
  // same message.
  auto on_signal = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
    static_cast<Slot::Callback*>(data)->signal(Describe(m));
    return 0;
  };
  // Synchronous: the bus has the rule before this returns.
  const int r = sd_bus_add_match(bus_, &made.slot_, rule.c_str(), on_signal, made.callback_.get());
  if (r < 0) return r;
  *slot = std::move(made);
  return 0;
}

// Dispatches everything already queued. If nothing was queued, it waits once for up to timeout and
// then dispatches what arrived. It returns the number of messages handled, so an idle bus after a
// 20ms wait returns 0. EINTR counts as a finished wait.
int Connection::Process(milliseconds timeout) {
  if (!bus_) return -ENOTCONN;
  int handled = 0;
  bool waited = false;
  for (;;) {
    const int r = sd_bus_process(bus_, nullptr);
    if (r < 0) return r;
    if (r > 0) {
      ++handled;
      continue;
    }
    // Returns after any work or after one wait, so a single Process never blocks more than once.
    if (handled > 0 || waited) return handled;
    const int w = sd_bus_wait(bus_, Usec(timeout));
    if (w < 0 && w != -EINTR) return w;
    waited = true;
  }
}

// Calls Process until done() holds, against one deadline fixed at entry. done() is checked first,
// so a condition already met returns 0 at once. With idle set, each wait is capped at 50ms and
// idle runs after every pass. A 120ms run therefore calls it at least twice before -ETIMEDOUT.
int Connection::ProcessUntil(const std::function<bool()>& done, milliseconds timeout,
                             const std::function<void()>& idle) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    const auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -ETIMEDOUT;
    const int r = Process(idle ? std::min(left, milliseconds(50)) : left);
    if (r < 0) return r;
    if (idle) idle();
  }
  return 0;
}

int Connection::RequestName(const std::string& name) {
  if (!bus_) return -ENOTCONN;
  // Flags 0 ask for the name with no replacing or queueing options. Any non-negative result is
  // reported as 0.
  const int r = sd_bus_request_name(bus_, name.c_str(), 0);
  return r < 0 ? r : 0;
}

// Registers handler for every method call addressed to path, including Properties calls, which the
// handler must answer itself. slot is replaced only on success.
int Connection::Serve(const std::string& path, std::function<void(MethodCall&)> handler,
                      Slot* slot) {
  if (!bus_) return -ENOTCONN;
  Slot made;
  made.callback_ = std::make_unique<Slot::Callback>();
  made.callback_->method = std::move(handler);
  auto on_call = [](sd_bus_message* m, void* data, sd_bus_error*) -> int {
    MethodCall call(m, Describe(m));
    static_cast<Slot::Callback*>(data)->method(call);
    // A handler that gave no answer leaves the call to sd-bus's own handling (an error reply).
    return call.answered_ ? 1 : 0;
  };
  const int r = sd_bus_add_object(bus_, &made.slot_, path.c_str(), on_call, made.callback_.get());
  if (r < 0) return r;
  *slot = std::move(made);
  return 0;
}

// Sends a signal with no destination. sd_bus_send only queues it, and later processing or the
// flush on close writes it out.
int Connection::EmitSignal(const std::string& path, const std::string& interface,
                           const std::string& member, const std::vector<Value>& args) {
  if (!bus_) return -ENOTCONN;
  sd_bus_message* signal = nullptr;
  int r = sd_bus_message_new_signal(bus_, &signal, path.c_str(), interface.c_str(), member.c_str());
  if (r >= 0) r = AppendValues(signal, args);
  if (r >= 0) r = sd_bus_send(bus_, signal, nullptr);
  sd_bus_message_unref(signal);
  return r < 0 ? r : 0;
}

}  // namespace beamora::dbus
