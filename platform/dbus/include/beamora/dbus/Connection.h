#pragma once
// A small D-Bus client over sd-bus (libsystemd), shared by the code that talks to desktop and
// system services (the file-chooser portal, Wi-Fi, power): method calls with a time-out,
// properties, signals, and just enough of the serving side (a name, an object, a signal) for a
// program or a test to stand in for a service.
//
// Results are 0 (or a count) or a negative errno as sd-bus gives it: -ETIMEDOUT when no answer
// came in time; a peer's error reply gives the errno sd-bus maps its name to (-EIO for names it
// does not know), with the name and text in *error. A connection is used by one thread at a time;
// each thread that needs the bus opens its own. Handlers run inside Process, on the thread that
// calls it.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "beamora/dbus/Value.h"

struct sd_bus;
struct sd_bus_message;
struct sd_bus_slot;

namespace beamora::dbus {

using std::chrono::milliseconds;

// A peer's error reply: its D-Bus error name ("org.freedesktop.DBus.Error.ServiceUnknown") and
// text; empty when the failure was local (the errno says what).
struct Error {
  std::string name;
  std::string message;
};

// A received message: a signal, or a method call for an object this connection serves.
struct Message {
  std::string sender;
  std::string path;
  std::string interface;
  std::string member;
  std::vector<Value> args;
};

// What a signal subscription matches; empty fields match anything.
struct SignalMatch {
  std::string sender;
  std::string path;
  std::string interface;
  std::string member;
};

// Keeps a subscription or a served object alive; dropping it ends either.
class Slot {
 public:
  Slot();
  ~Slot();
  Slot(Slot&& other) noexcept;
  Slot& operator=(Slot&& other) noexcept;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  explicit operator bool() const { return slot_ != nullptr; }

 private:
  friend class Connection;
  struct Callback;
  sd_bus_slot* slot_ = nullptr;
  std::unique_ptr<Callback> callback_;
};

// A method call that a served object receives; the handler answers it once.
class MethodCall {
 public:
  const Message& message() const { return message_; }
  int Reply(const std::vector<Value>& values = {});
  int ReplyError(const std::string& name, const std::string& text);

 private:
  friend class Connection;
  MethodCall(sd_bus_message* call, Message message) : call_(call), message_(std::move(message)) {}
  sd_bus_message* call_;
  Message message_;
  bool answered_ = false;
};

class Connection {
 public:
  static constexpr milliseconds kDefaultTimeout{5000};

  Connection() = default;
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The user's session bus (DBUS_SESSION_BUS_ADDRESS, else the runtime folder's bus), the
  // system bus, or a bus at an address ("unix:path=/run/...").
  static int OpenSession(Connection* out);
  static int OpenSystem(Connection* out);
  static int OpenAddress(const std::string& address, Connection* out);

  bool IsOpen() const { return bus_ != nullptr; }
  // This connection's unique name (":1.42").
  std::string UniqueName() const;

  // Calls service's method and waits at most timeout for the answer.
  int Call(const std::string& service, const std::string& path, const std::string& interface,
           const std::string& member, const std::vector<Value>& args, std::vector<Value>* reply,
           milliseconds timeout = kDefaultTimeout, Error* error = nullptr);

  // A method whose answer is one Unix descriptor (an inhibitor, say): *fd receives a copy of it
  // (close-on-exec) that the caller closes.
  int CallForDescriptor(const std::string& service, const std::string& path,
                        const std::string& interface, const std::string& member,
                        const std::vector<Value>& args, int* fd,
                        milliseconds timeout = kDefaultTimeout, Error* error = nullptr);

  // org.freedesktop.DBus.Properties: one property (its variant unwrapped), all of an interface
  // (a{sv}), or a new value (wrapped in a variant here).
  int GetProperty(const std::string& service, const std::string& path, const std::string& interface,
                  const std::string& name, Value* value, milliseconds timeout = kDefaultTimeout,
                  Error* error = nullptr);
  int GetAllProperties(const std::string& service, const std::string& path,
                       const std::string& interface, Value* values,
                       milliseconds timeout = kDefaultTimeout, Error* error = nullptr);
  int SetProperty(const std::string& service, const std::string& path, const std::string& interface,
                  const std::string& name, const Value& value,
                  milliseconds timeout = kDefaultTimeout, Error* error = nullptr);

  // Calls handler for every signal that matches, from Process, until the slot goes. The match
  // is in place on the bus when this returns, so a signal sent after it is never missed.
  int Subscribe(const SignalMatch& match, std::function<void(const Message&)> handler, Slot* slot);

  // Handles what has arrived, waiting at most timeout for something. The number of messages
  // handled (0 when the time ran out), or a negative errno (the connection was lost).
  int Process(milliseconds timeout);
  // Processes until done() holds or the time has run out (then -ETIMEDOUT); idle (when given)
  // runs between waits of at most 50 ms, so a caller can keep its windows alive.
  int ProcessUntil(const std::function<bool()>& done, milliseconds timeout,
                   const std::function<void()>& idle = {});

  // The serving side: own a well-known name, answer the method calls made on an object path,
  // send a signal.
  int RequestName(const std::string& name);
  int Serve(const std::string& path, std::function<void(MethodCall&)> handler, Slot* slot);
  int EmitSignal(const std::string& path, const std::string& interface, const std::string& member,
                 const std::vector<Value>& args);

 private:
  explicit Connection(sd_bus* bus) : bus_(bus) {}
  sd_bus* bus_ = nullptr;
};

// Appends values to, and reads every remaining value of, an sd-bus message.
int AppendValues(sd_bus_message* message, const std::vector<Value>& values);
int ReadValues(sd_bus_message* message, std::vector<Value>* values);

// Text made fit for one element of an object path: a leading ':' dropped, every character
// outside [A-Za-z0-9_] made '_' (the portal's request paths hold the caller's unique name so:
// ":1.42" gives "1_42").
std::string PathElement(std::string_view text);

}  // namespace beamora::dbus
