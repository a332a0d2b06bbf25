// The D-Bus client against a private dbus-daemon: the bus driver itself as a peer, and a second
// connection serving an object on its own thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "PrivateBus.h"
#include "Watchdog.h"
#include "beamora/dbus/Connection.h"

namespace beamora::dbus {
namespace {

using namespace std::chrono_literals;

constexpr char kBus[] = "org.freedesktop.DBus";
// The service name and interface share one string; the object path is separate.
constexpr char kService[] = "com.beamora.Test";
constexpr char kPath[] = "/com/beamora/Test";
constexpr char kInterface[] = "com.beamora.Test";

// A service on its own connection and thread: Echo gives back its arguments, Fail answers an
// error, Emit sends the signals named by its arguments; one property "Level" (u) can be read
// and written.
class EchoService {
 public:
  // Blocks until the thread has opened, served and requested the name, so a test can call it at
  // once after checking start_result().
  EchoService() {
    thread_ = std::thread([this] { Run(); });
    std::unique_lock lock(mutex_);
    ready_cv_.wait(lock, [this] { return ready_; });
  }
  // Run sees stop_ within one 20ms Process wait, so join returns promptly.
  ~EchoService() {
    stop_ = true;
    thread_.join();
  }
  int start_result() const { return start_result_; }

 private:
  // The connection is created and used only on this thread. The object is served before the name
  // is taken, so no call can arrive without a handler.
  void Run() {
    Connection bus;
    Slot slot;
    int r = Connection::OpenSession(&bus);
    if (r >= 0)
      r = bus.Serve(
          kPath, [&](MethodCall& call) { Handle(bus, call); }, &slot);
    if (r >= 0) r = bus.RequestName(kService);
    {
      std::lock_guard lock(mutex_);
      start_result_ = r;
      ready_ = true;
    }
    ready_cv_.notify_all();
    while (r >= 0 && !stop_) bus.Process(20ms);
  }

  // Dispatches on interface and member. Get ignores which property is asked for and always answers
  // Level. Set takes its third argument, the variant, unwrapped. A member not listed gets no
  // reply, which leaves the call to sd-bus's own error answer.
  void Handle(Connection& bus, MethodCall& call) {
    const Message& m = call.message();
    if (m.interface == "org.freedesktop.DBus.Properties" && m.member == "Get") {
      call.Reply({Value::Variant(Value::Uint32(level_))});
    } else if (m.interface == "org.freedesktop.DBus.Properties" && m.member == "Set") {
      level_ = static_cast<uint32_t>(m.args.at(2).Unwrapped().AsUint());
      call.Reply();
    } else if (m.interface == "org.freedesktop.DBus.Properties" && m.member == "GetAll") {
      call.Reply({Value::Dict({{"Level", Value::Uint32(level_)}})});
    } else if (m.member == "Echo") {
      call.Reply(m.args);
    } else if (m.member == "Fail") {
      call.ReplyError("com.beamora.Error.Refused", "refused on purpose");
    } else if (m.member == "Emit") {
      // The reply goes first, so the client's Call returns before the signals arrive; they are
      // then picked up with ProcessUntil.
      call.Reply();
      for (const Value& name : m.args) {
        bus.EmitSignal(kPath, kInterface, name.AsString(), {Value::String(name.AsString())});
      }
    }
  }

  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  int start_result_ = 0;
  std::atomic<bool> stop_{false};
  // Starts at 3, the value the property test reads first.
  uint32_t level_ = 3;
};

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // bus_ is constructed before client_, so OpenSession reaches the private daemon through the
    // environment. Members are destroyed in reverse, so the client closes before the daemon stops.
    ASSERT_TRUE(bus_.ok());
    ASSERT_EQ(Connection::OpenSession(&client_), 0);
  }

  beamora::test::Watchdog watchdog_{30s, "dbus test"};
  beamora::test::PrivateBus bus_;
  Connection client_;
};

// Uses the bus driver as a peer, so no service is needed for calls and properties.
TEST_F(ConnectionTest, TheBusDriverAnswersCallsAndProperties) {
  std::vector<Value> reply;
  ASSERT_EQ(client_.Call(kBus, "/org/freedesktop/DBus", kBus, "ListNames", {}, &reply), 0);
  ASSERT_EQ(reply.size(), 1u);
  ASSERT_EQ(reply[0].signature(), "as");
  const std::string me = client_.UniqueName();
  ASSERT_TRUE(me.starts_with(":"));
  EXPECT_TRUE(std::any_of(reply[0].items().begin(), reply[0].items().end(),
                          [&](const Value& v) { return v.AsString() == me; }));

  ASSERT_EQ(client_.Call(kBus, "/org/freedesktop/DBus", kBus, "GetNameOwner", {Value::String(kBus)},
                         &reply),
            0);
  EXPECT_EQ(reply, std::vector<Value>{Value::String(kBus)});

  Value interfaces;
  ASSERT_EQ(client_.GetProperty(kBus, "/org/freedesktop/DBus", kBus, "Interfaces", &interfaces), 0);
  EXPECT_EQ(interfaces.signature(), "as");

  Error error;
  EXPECT_LT(client_.Call("com.beamora.Nobody", "/", "com.beamora.Nobody", "Hello", {}, &reply, 2s,
                         &error),
            0);
  // The private configuration names no service folders, so the unknown name is not activated and
  // fails at once.
  EXPECT_EQ(error.name, "org.freedesktop.DBus.Error.ServiceUnknown");
  EXPECT_TRUE(reply.empty());
}

// Values sit at the edges of their ranges so that narrowing or a sign error would show. Entry 13
// is the Dict, which is used for lookups after the round trip.
TEST_F(ConnectionTest, EveryValueTypeGoesThereAndBack) {
  EchoService service;
  ASSERT_EQ(service.start_result(), 0);
  const std::vector<Value> args = {
      Value::Byte(0xfe),
      Value::Bool(true),
      Value::Int16(-2),
      Value::Uint16(65535),
      Value::Int32(-70000),
      Value::Uint32(4000000000u),
      Value::Int64(-5000000000LL),
      Value::Uint64(18000000000000000000ULL),
      Value::Double(2.5),
      Value::String("Wi-Fi \xc3\xa9"),
      Value::ObjectPath("/org/freedesktop/portal/desktop"),
      Value::Signature("a{sv}"),
      Value::Array("s"),
      Value::Dict({{"modal", Value::Bool(true)}, {"handle_token", Value::String("t1")}}),
      // a(sa(us)): the portal's file filters
      Value::Array(
          "(sa(us))",
          {Value::Struct(
              {Value::String("Media"),
               Value::Array("(us)", {Value::Struct({Value::Uint32(0), Value::String("*")})})})}),
      Value::Variant(Value::Variant(Value::Int32(7))),
  };
  std::vector<Value> reply;
  ASSERT_EQ(client_.Call(kService, kPath, kInterface, "Echo", args, &reply), 0);
  EXPECT_EQ(reply, args);
  EXPECT_EQ(reply[13].Find("handle_token")->AsString(), "t1");
  EXPECT_EQ(reply[13].Find("missing"), nullptr);

  // An array whose element does not have the array's type is refused before sending.
  EXPECT_EQ(client_.Call(kService, kPath, kInterface, "Echo",
                         {Value::Array("s", {Value::Int32(1)})}, &reply),
            -EINVAL);

  Error error;
  EXPECT_LT(client_.Call(kService, kPath, kInterface, "Fail", {}, &reply, 2s, &error), 0);
  EXPECT_EQ(error.name, "com.beamora.Error.Refused");
  EXPECT_EQ(error.message, "refused on purpose");
}

TEST_F(ConnectionTest, PropertiesAreReadAndWritten) {
  EchoService service;
  ASSERT_EQ(service.start_result(), 0);
  Value level;
  ASSERT_EQ(client_.GetProperty(kService, kPath, kInterface, "Level", &level), 0);
  EXPECT_EQ(level, Value::Uint32(3));
  ASSERT_EQ(client_.SetProperty(kService, kPath, kInterface, "Level", Value::Uint32(9)), 0);
  Value all;
  ASSERT_EQ(client_.GetAllProperties(kService, kPath, kInterface, &all), 0);
  ASSERT_NE(all.Find("Level"), nullptr);
  EXPECT_EQ(all.Find("Level")->AsUint(), 9u);
}

// The deaf connection never processes, so the call waits the full 200ms. The 5s bound shows the
// given timeout was used instead of sd-bus's default.
TEST_F(ConnectionTest, ACallWithoutAnAnswerTimesOut) {
  // A service that owns its name but never reads its messages.
  Connection deaf;
  ASSERT_EQ(Connection::OpenSession(&deaf), 0);
  ASSERT_EQ(deaf.RequestName("com.beamora.Deaf"), 0);
  const auto start = std::chrono::steady_clock::now();
  Error error;
  EXPECT_EQ(client_.Call("com.beamora.Deaf", "/", "com.beamora.Deaf", "Hello", {}, nullptr, 200ms,
                         &error),
            -ETIMEDOUT);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(ConnectionTest, SignalsReachOnlyMatchingSubscriptionsWhileTheyLast) {
  EchoService service;
  ASSERT_EQ(service.start_result(), 0);
  std::vector<std::string> heard;
  Slot slot;
  ASSERT_EQ(client_.Subscribe(
                {"", kPath, kInterface, "Changed"},
                [&](const Message& m) {
                  EXPECT_EQ(m.path, kPath);
                  heard.push_back(m.member + ":" + m.args.at(0).AsString());
                },
                &slot),
            0);
  // A signal of the bus driver itself: a name appearing.
  std::vector<std::string> owners;
  Slot owner_slot;
  ASSERT_EQ(client_.Subscribe(
                {kBus, "", kBus, "NameOwnerChanged"},
                [&](const Message& m) {
                  if (m.args.at(0).AsString() == "com.beamora.Late") {
                    // NameOwnerChanged carries name, old owner and new owner; the new owner is the
                    // one recorded.
                    owners.push_back(m.args.at(2).AsString());
                  }
                },
                &owner_slot),
            0);

  // Of the two signals emitted, only "Changed" passes the member filter, hence a single
  // "Changed:Changed".
  ASSERT_EQ(client_.Call(kService, kPath, kInterface, "Emit",
                         {Value::String("Other"), Value::String("Changed")}, nullptr),
            0);
  ASSERT_EQ(client_.ProcessUntil([&] { return !heard.empty(); }, 5s), 0);
  EXPECT_EQ(heard, std::vector<std::string>{"Changed:Changed"});

  Connection late;
  ASSERT_EQ(Connection::OpenSession(&late), 0);
  ASSERT_EQ(late.RequestName("com.beamora.Late"), 0);
  ASSERT_EQ(client_.ProcessUntil([&] { return !owners.empty(); }, 5s), 0);
  EXPECT_EQ(owners, std::vector<std::string>{late.UniqueName()});

  // Dropped: the next signal is not heard; the owner subscription still sees the name go.
  slot = Slot{};
  ASSERT_EQ(client_.Call(kService, kPath, kInterface, "Emit", {Value::String("Changed")}, nullptr),
            0);
  // Closing the late connection releases its name, so the second record is an empty new owner.
  late = Connection{};
  ASSERT_EQ(client_.ProcessUntil([&] { return owners.size() == 2; }, 5s), 0);
  EXPECT_EQ(owners.back(), "");
  EXPECT_EQ(heard.size(), 1u);

  int idles = 0;
  // With idle set, waits are capped at 50ms, so 120ms gives at least two idle calls.
  EXPECT_EQ(client_.ProcessUntil([] { return false; }, 120ms, [&] { ++idles; }), -ETIMEDOUT);
  EXPECT_GE(idles, 2);
}

TEST(ConnectionWithoutBusTest, ABusThatIsNotThereFailsToOpen) {
  test::TempDir dir;
  Connection c;
  // Nothing listens at that socket, so opening fails, c stays closed and later calls give
  // -ENOTCONN.
  EXPECT_LT(Connection::OpenAddress("unix:path=" + (dir.path() / "none").string(), &c), 0);
  EXPECT_FALSE(c.IsOpen());
  std::vector<Value> reply;
  EXPECT_EQ(c.Call(kBus, "/", kBus, "ListNames", {}, &reply), -ENOTCONN);
}

}  // namespace
}  // namespace beamora::dbus
