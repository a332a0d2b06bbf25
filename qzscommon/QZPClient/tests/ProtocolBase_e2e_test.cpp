// The channel engine and its connection against the simulated receiver over loopback.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "BlackHolePort.h"
#include "CommandReceiver.h"
#include "ErrorMessageTable.h"
#include "MessagePump.h"
#include "ProtocolBase.h"
#include "TestEnv.h"
#include "ThreadReaper.h"
#include "Watchdog.h"
#include "beamora/base/SystemError.h"

namespace {

using namespace std::chrono_literals;
using beamora::sim::Bytes;
using beamora::sim::BytesOf;
using beamora::sim::ChannelScript;
using beamora::sim::CommandReceiver;
using beamora::sim::LoggedFrame;
using beamora::sim::SimAction;
using Clock = std::chrono::steady_clock;

const Bytes kPrefix = BytesOf(std::string_view("qzpcmd\0\0", 8));
constexpr uint8_t kRequest = 0x10;
constexpr uint8_t kAnswer = 0x11;
constexpr int kAnswerSize = 12;
constexpr uint8_t kOtherRequest = 0x20;
constexpr uint8_t kOtherAnswer = 0x21;
constexpr uint8_t kEvent = 0x50;       // one payload byte
constexpr uint8_t kSizedEvent = 0x51;  // a big-endian 16-bit length, then that many bytes

// A channel as a derived class builds it: a reader for the answer, a handler for one event.
class TestChannel : public ProtocolBase {
 public:
  TestChannel() {
    SetCmdPrefix("qzpcmd\0\0", 8);
    SetCustCmdPrefix("qzpalive");
    SetReader(kAnswer, &TestChannel::ReadAnswer);
    SetReader(kOtherAnswer, &TestChannel::ReadNothing);
    SetReader(kEvent, &TestChannel::ReadEvent);
    SetHandler(kEvent, &TestChannel::OnEvent);
    SetReader(kSizedEvent, &TestChannel::ReadSizedEvent);
    SetHandler(kSizedEvent, &TestChannel::OnSizedEvent);
  }
  ~TestChannel() override { StopThreads(); }
  void JoinThreads() { StopThreads(); }

  int ReadAnswer(Bytes& payload) {
    payload.resize(kAnswerSize);
    int r = channel().Recv(payload.data(), kAnswerSize);
    if (r == kAnswerSize) {
      std::lock_guard<std::mutex> g(mutex);
      answers.push_back(payload);
    }
    return r;
  }
  int ReadNothing(Bytes& payload) { return RecvNoData(payload); }
  int ReadEvent(Bytes& payload) {
    payload.resize(1);
    return channel().Recv(payload.data(), 1);
  }
  // Appends to what it is given, so a payload buffer handed over with old bytes would show.
  int ReadSizedEvent(Bytes& payload) {
    uint8_t length[2];
    if (channel().RecvAll(length, 2, 0, running) != 2) return -1;
    Bytes body(size_t(length[0]) << 8 | length[1]);
    if (!body.empty() &&
        channel().RecvAll(body.data(), int(body.size()), 0, running) != int(body.size()))
      return -1;
    payload.insert(payload.end(), body.begin(), body.end());
    return 1;
  }
  int OnSizedEvent(const Bytes& payload) {
    std::lock_guard<std::mutex> g(mutex);
    sizedEvents.push_back(payload);
    changed.notify_all();
    return -1;
  }
  int OnEvent(const Bytes& payload) {
    std::unique_lock<std::mutex> g(mutex);
    events.push_back(payload[0]);
    handlerThreads.push_back(std::this_thread::get_id());
    changed.notify_all();
    if (payload[0] == blockOn) changed.wait_for(g, 10s, [&] { return released; });
    return -1;
  }
  int Handshake(beamora::net::Socket& socket) override {
    ++handshakes;
    return failHandshake ? -1 : ProtocolBase::Handshake(socket);
  }
  void ResetHandshakes() override { ++resets; }
  void OnConnectClose() override {
    {
      std::lock_guard<std::mutex> g(mutex);
      ++closeNotices;
      closeThread = std::this_thread::get_id();
    }
    changed.notify_all();
    ProtocolBase::OnConnectClose();
  }

  template <class Pred>
  bool WaitFor(Pred pred, std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> g(mutex);
    return changed.wait_for(g, limit, pred);
  }
  void Release() {
    std::lock_guard<std::mutex> g(mutex);
    released = true;
    changed.notify_all();
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Bytes> answers;
  std::vector<uint8_t> events;
  std::vector<Bytes> sizedEvents;
  std::atomic<bool> running{true};
  std::vector<std::thread::id> handlerThreads;
  int blockOn = -1;
  bool released = false;
  int closeNotices = 0;
  std::thread::id closeThread;
  std::atomic<int> handshakes{0};
  std::atomic<int> resets{0};
  std::atomic<bool> failHandshake{false};
};

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

Bytes AnswerPayload(uint8_t fill) { return Bytes(kAnswerSize, fill); }

// A loopback port that refuses connects: bound but not listening, so it stays ours (a port
// merely closed could be handed to a parallel test's listener).
struct RefusingPort {
  RefusingPort() {
    socket = beamora::net::Socket::Create(beamora::net::SocketType::kTcp);
    socket.Bind({beamora::net::kLoopbackAddress, 0});
    beamora::net::SocketAddress bound;
    socket.LocalAddress(&bound);
    port = bound.port;
  }
  beamora::net::Socket socket;
  uint16_t port = 0;
};

beamora::sim::CommandReceiverOptions SimOptions(std::vector<uint16_t> ports = {0}) {
  beamora::sim::CommandReceiverOptions o;
  o.scripted_only = true;
  o.ports = std::move(ports);
  o.prefix = kPrefix;
  o.custom_prefix = BytesOf("qzpalive");
  return o;
}

class ProtocolBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, logger_.open(logFile_.c_str(), LogLevel::kDebug, false));
    channel_.SetLogger(&logger_);
    server_.EditScript([](ChannelScript& s) {
      s.SetPayloadSize(kRequest, 2);
      s.Answer(kRequest, kAnswer, AnswerPayload(0xAB));
      s.Answer(kOtherRequest, kOtherAnswer);
    });
    ASSERT_EQ(0, server_.Start());
  }
  void Connect() {
    ASSERT_EQ(0, channel_.OpenConnect("127.0.0.1", {server_.Port()}, false, 5));
    ASSERT_TRUE(server_.WaitForAccepted(1, 5s));
  }
  std::string Log() { return ReadFile(logFile_); }

  beamora::test::Watchdog watchdog_{60s, "ProtocolBaseTest"};
  beamora::test::TempDir dir_;
  std::filesystem::path logFile_ = dir_.path() / "channel.log";
  Logger logger_;
  CommandReceiver server_{SimOptions()};
  TestChannel channel_;
};

TEST_F(ProtocolBaseTest, RequestGetsItsAnswer) {
  Connect();
  EXPECT_EQ(0, channel_.RequestCommand(kRequest, kAnswer, L"Test", {1, 2}, true, 5));
  ASSERT_EQ(1u, channel_.answers.size());
  EXPECT_EQ(AnswerPayload(0xAB), channel_.answers[0]);
  auto frames = server_.log().Snapshot();
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(LoggedFrame::Kind::kFrame, frames[0].kind);
  EXPECT_EQ(kRequest, frames[0].code);
  EXPECT_EQ((Bytes{1, 2}), frames[0].payload);
  EXPECT_EQ(kAnswer, frames[1].code);
  EXPECT_EQ(0, channel_.GetErrorCode());
}

TEST_F(ProtocolBaseTest, TimeoutZeroReturnsAtOnceWithoutTheAnswer) {
  server_.EditScript([](ChannelScript& s) { s.NeverAnswer(kRequest); });
  Connect();
  auto start = Clock::now();
  EXPECT_EQ(0, channel_.RequestCommand(kRequest, kAnswer, L"Quick", {1, 2}, false, 0));
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_TRUE(server_.log().WaitForFrame(LoggedFrame::Direction::kIn, kRequest, 5s));
  EXPECT_NE(std::string::npos,
            Log().find("Quick command will not wait for response due to timeout is set to 0 "
                       "second."));
}

TEST_F(ProtocolBaseTest, UnansweredRequestTimesOutAndTheLateAnswerIsDrained) {
  // The late answer's payload looks like an event frame: read as frame bytes it would be one.
  Bytes tricky = kPrefix;
  tricky.push_back(kEvent);
  tricky.push_back(0x42);
  tricky.resize(kAnswerSize, 0);
  server_.EditScript([&](ChannelScript& s) { s.Answer(kRequest, kAnswer, tricky, 1500ms); });
  Connect();
  EXPECT_EQ(kErrResponseTimeout,
            channel_.RequestCommand(kRequest, kAnswer, L"Login", {1, 2}, true, 1));
  EXPECT_NE(std::wstring::npos,
            std::wstring(channel_.GetErrorText())
                .find(L"Login command failed to receive response packet within 1 seconds."));
  ASSERT_TRUE(server_.log().WaitForFrame(LoggedFrame::Direction::kOut, kAnswer, 5s));
  // The next request and event still work, and the late payload was not taken for an event.
  EXPECT_EQ(0, channel_.RequestCommand(kOtherRequest, kOtherAnswer, L"Next", {}, true, 5));
  server_.SendEvent(kEvent, {0x07});
  ASSERT_TRUE(channel_.WaitFor([&] { return !channel_.events.empty(); }));
  EXPECT_EQ(std::vector<uint8_t>{0x07}, channel_.events);
  EXPECT_EQ(1, CountOf(Log(), "dropped late response 0x11"));
}

TEST_F(ProtocolBaseTest, StrayBytesBeforeAFrameAreSkippedWithOneNotice) {
  Connect();
  server_.SendRaw({'x', 'y', 'z'});
  server_.SendEvent(kEvent, {0x01});
  ASSERT_TRUE(channel_.WaitFor([&] { return !channel_.events.empty(); }));
  EXPECT_EQ(std::vector<uint8_t>{0x01}, channel_.events);
  const std::string log = Log();
  EXPECT_EQ(1, CountOf(log, "NetworkThread unknown prefix data 0x78, skipped 3 bytes"));
}

TEST_F(ProtocolBaseTest, LongGarbageGivesOneNoticePerResync) {
  Connect();
  server_.SendRaw(Bytes(500, 'g'));
  server_.SendEvent(kEvent, {0x01});
  server_.SendRaw(Bytes(20, 'h'));
  server_.SendEvent(kEvent, {0x02});
  ASSERT_TRUE(channel_.WaitFor([&] { return channel_.events.size() == 2; }));
  const std::string log = Log();
  EXPECT_EQ(2, CountOf(log, "NetworkThread unknown prefix data"));
  EXPECT_EQ(1, CountOf(log, "skipped 500 bytes"));
  EXPECT_EQ(1, CountOf(log, "skipped 20 bytes"));
}

// The receiver's bytes reach us in pieces with pauses between them: a frame must be found and
// read whole wherever the cut falls, and a read that finds nothing yet is a wait, not an error.
TEST_F(ProtocolBaseTest, FrameSplitAcrossReadsWithPausesIsFound) {
  const Bytes garbage(20, 'g');
  Bytes frame = kPrefix;
  frame.insert(frame.end(), {kEvent, 0x33});
  auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  auto part = [&](size_t from, size_t to) {
    return Bytes(frame.begin() + from, frame.begin() + to);
  };
  const size_t P = kPrefix.size();
  struct Case {
    const char* name;
    std::vector<Bytes> parts;  // sent 300 ms apart
    int skipped;
  };
  const Case cases[] = {
      {"garbage | frame", {garbage, frame}, 20},
      {"garbage shorter than a prefix | frame",
       {Bytes(P - 1, 'g'), frame},
       static_cast<int>(P - 1)},
      {"garbage + half a prefix | rest", {cat(garbage, part(0, 3)), part(3, P + 2)}, 20},
      {"prefix | code + payload", {part(0, P), part(P, P + 2)}, 0},
      {"prefix + code | payload", {part(0, P + 1), part(P + 1, P + 2)}, 0},
      {"byte by byte", {part(0, 1), part(1, 2), part(2, P), part(P, P + 1), part(P + 1, P + 2)}, 0},
  };
  Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard<std::mutex> g(channel_.mutex);
      channel_.events.clear();
    }
    const std::string notice = "skipped " + std::to_string(c.skipped) + " bytes";
    const int noticesBefore = CountOf(Log(), notice);
    for (size_t i = 0; i < c.parts.size(); ++i) {
      server_.Perform(SimAction::Raw(c.parts[i], std::chrono::milliseconds(300 * i)));
    }
    ASSERT_TRUE(channel_.WaitFor([&] { return !channel_.events.empty(); }, 10s)) << Log();
    EXPECT_EQ(std::vector<uint8_t>{0x33}, channel_.events);
    EXPECT_TRUE(channel_.IsConnected());
    EXPECT_EQ(0, channel_.closeNotices);
    // One notice per resynchronisation, however the garbage was cut.
    if (c.skipped > 0) {
      EXPECT_EQ(noticesBefore + 1, CountOf(Log(), notice));
    }
  }
  EXPECT_EQ(0, channel_.RequestCommand(kRequest, kAnswer, L"After", {1, 2}, true, 5));
}

TEST_F(ProtocolBaseTest, UnknownCodeIsSkipped) {
  Connect();
  server_.SendEvent(0x77, {'a', 'b', 'c'});
  server_.SendEvent(kEvent, {0x05});
  ASSERT_TRUE(channel_.WaitFor([&] { return !channel_.events.empty(); }));
  EXPECT_EQ(std::vector<uint8_t>{0x05}, channel_.events);
  EXPECT_EQ(1, CountOf(Log(), "got exceptional event 0x77"));
}

TEST_F(ProtocolBaseTest, PeerCloseFailsTheWaitingRequestAndNotifiesOnItsOwnThread) {
  server_.EditScript([](ChannelScript& s) { s.OnRequest(kRequest, {SimAction::Close(200ms)}); });
  Connect();
  auto start = Clock::now();
  EXPECT_EQ(kErrGracefullyClosed,
            channel_.RequestCommand(kRequest, kAnswer, L"Test", {1, 2}, true, 10));
  EXPECT_LT(Clock::now() - start, 5s);
  ASSERT_TRUE(channel_.WaitFor([&] { return channel_.closeNotices == 1; }));
  EXPECT_NE(std::this_thread::get_id(), channel_.closeThread);
  // The default hook closed the channel; a request now fails at once.
  ASSERT_TRUE(channel_.WaitFor([&] { return !channel_.IsConnected(); }));
  start = Clock::now();
  EXPECT_LT(channel_.RequestCommand(kRequest, kAnswer, L"Test", {1, 2}, true, 10), 0);
  EXPECT_LT(Clock::now() - start, 1s);
  // Once every thread of the channel is joined no further notice can come.
  channel_.JoinThreads();
  EXPECT_EQ(1, channel_.closeNotices);
}

TEST_F(ProtocolBaseTest, HalfCloseEndsTheChannelOnce) {
  Connect();
  server_.HalfClose();
  ASSERT_TRUE(channel_.WaitFor([&] { return channel_.closeNotices == 1; }));
  EXPECT_EQ(kErrGracefullyClosed, channel_.GetErrorCode());
  channel_.CloseConnect();
  EXPECT_EQ(1, channel_.closeNotices);
}

// A pump that finds one message waiting, which makes a request on the same channel.
TestChannel* g_nested = nullptr;
bool g_nestedRan = false;
int g_nestedResult = 0;
int PumpNestedRequest() {
  if (!g_nestedRan) {
    g_nestedRan = true;
    g_nestedResult = g_nested->RequestCommand(kOtherRequest, kOtherAnswer, L"Nested", {}, true, 1);
  }
  return 0;
}

TEST_F(ProtocolBaseTest, NestedRequestFromAPumpedMessageIsRefused) {
  server_.EditScript(
      [](ChannelScript& s) { s.Answer(kRequest, kAnswer, AnswerPayload(1), 300ms); });
  Connect();
  g_nested = &channel_;
  SetMessagePumps(&PumpNestedRequest, &PumpNestedRequest);
  EXPECT_EQ(0, channel_.RequestCommand(kRequest, kAnswer, L"Outer", {1, 2}, false, 5));
  SetMessagePumps(nullptr, nullptr);
  EXPECT_TRUE(g_nestedRan);
  EXPECT_EQ(kErrFunctionReentry, g_nestedResult);
  EXPECT_EQ(0, server_.log().Count(LoggedFrame::Direction::kIn, kOtherRequest));
}

TEST_F(ProtocolBaseTest, EventsRunInOrderOneAtATimeWhileAHandlerBlocks) {
  Connect();
  channel_.blockOn = 1;
  for (uint8_t i = 1; i <= 5; ++i) server_.SendEvent(kEvent, {i});
  ASSERT_TRUE(channel_.WaitFor([&] { return channel_.events.size() == 1; }));
  // The network thread keeps reading while the handler blocks.
  EXPECT_EQ(0, channel_.RequestCommand(kRequest, kAnswer, L"During", {1, 2}, true, 5));
  EXPECT_EQ(1u, channel_.events.size());
  channel_.Release();
  ASSERT_TRUE(channel_.WaitFor([&] { return channel_.events.size() == 5; }));
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 4, 5}), channel_.events);
  for (auto id : channel_.handlerThreads) EXPECT_EQ(channel_.handlerThreads[0], id);
  EXPECT_NE(std::this_thread::get_id(), channel_.handlerThreads[0]);
}

TEST_F(ProtocolBaseTest, EventPayloadsOfChangingSizeArriveWhole) {
  // Payload buffers are reused from event to event: each must arrive exactly as sent, whether it
  // follows a larger one, an empty one or one too large to keep.
  Connect();
  std::vector<Bytes> sent;
  for (size_t size : {300, 1, 0, 5, 9000, 2, 4096, 7}) {
    Bytes payload(size);
    for (size_t i = 0; i < size; ++i) payload[i] = uint8_t(i * 7 + size);
    Bytes wire{uint8_t(size >> 8), uint8_t(size)};
    wire.insert(wire.end(), payload.begin(), payload.end());
    server_.SendEvent(kSizedEvent, wire);
    sent.push_back(payload);
  }
  ASSERT_TRUE(channel_.WaitFor([&] { return channel_.sizedEvents.size() == sent.size(); }));
  EXPECT_EQ(sent, channel_.sizedEvents);
  EXPECT_EQ(0, channel_.GetErrorCode());
}

TEST_F(ProtocolBaseTest, EventFloodBeyondTheQueueCapBreaksTheChannel) {
  Connect();
  channel_.blockOn = 0;
  server_.SendEvent(kEvent, {0});
  ASSERT_TRUE(channel_.WaitFor([&] { return channel_.events.size() == 1; }));
  Bytes flood;
  for (size_t i = 0; i < ProtocolBase::kMaxQueuedEvents + 10; ++i) {
    flood.insert(flood.end(), kPrefix.begin(), kPrefix.end());
    flood.push_back(kEvent);
    flood.push_back(1);
  }
  server_.SendRaw(flood);
  ASSERT_TRUE(channel_.WaitFor([&] { return channel_.closeNotices == 1; }));
  EXPECT_EQ(-beamora::base::kWsaENoBufs, channel_.GetErrorCode());
  channel_.Release();
}

TEST_F(ProtocolBaseTest, ConnectSkipsARefusedPort) {
  RefusingPort refused;
  ASSERT_EQ(0, channel_.OpenConnect("127.0.0.1", {refused.port, server_.Port()}, false, 5));
  EXPECT_NE(std::string::npos,
            Log().find("OpenConnect use port# " + std::to_string(server_.Port())));
  EXPECT_EQ(0, channel_.RequestCommand(kRequest, kAnswer, L"Test", {1, 2}, true, 5));
}

TEST_F(ProtocolBaseTest, OnlyRefusedPortsGiveNoConnection) {
  RefusingPort a, b;
  std::vector<uint16_t> ports{a.port, b.port};
  EXPECT_EQ(kErrNoTcpConnection, channel_.OpenConnect("127.0.0.1", ports, false, 1));
  std::wstring expected = L"No TCP connection could be built to IP:127.0.0.1 Port:" +
                          std::to_wstring(ports[0]) + L" " + std::to_wstring(ports[1]) + L" ";
  EXPECT_TRUE(std::wstring(channel_.GetErrorText()).starts_with(expected))
      << channel_.GetErrorText();
}

TEST_F(ProtocolBaseTest, TwoAcceptingPortsPickTheEarlier) {
  CommandReceiver second(SimOptions());
  ASSERT_EQ(0, second.Start());
  ASSERT_EQ(0, channel_.OpenConnect("127.0.0.1", {server_.Port(), second.Port()}, false, 5));
  EXPECT_NE(std::string::npos,
            Log().find("OpenConnect use port# " + std::to_string(server_.Port())));
  EXPECT_EQ(0, channel_.RequestCommand(kRequest, kAnswer, L"Test", {1, 2}, true, 5));
  EXPECT_EQ(1, server_.log().Count(LoggedFrame::Direction::kIn, kRequest));
  // The loser was closed.
  EXPECT_TRUE(second.log().WaitFor(
      [](const LoggedFrame& f) { return f.kind == LoggedFrame::Kind::kClosed; }, 5s));
}

TEST_F(ProtocolBaseTest, FailedHandshakeGivesItsOwnCode) {
  channel_.failHandshake = true;
  EXPECT_EQ(kErrHandshakeFailed, channel_.OpenConnect("127.0.0.1", {server_.Port()}, false, 1));
  EXPECT_GT(channel_.handshakes.load(), 1);  // offered again on later passes
  EXPECT_FALSE(channel_.IsConnected());
}

TEST_F(ProtocolBaseTest, EveryConnectAttemptResetsHandshakeState) {
  Connect();
  EXPECT_EQ(1, channel_.resets.load());
  Connect();
  EXPECT_EQ(2, channel_.resets.load());
}

TEST_F(ProtocolBaseTest, CloseConnectStopsAConnectToABlackHole) {
  beamora::sim::BlackHolePort hole;
  ASSERT_EQ(0, hole.Open());
  int result = 0;
  std::thread connect(
      [&] { result = channel_.OpenConnect("127.0.0.1", {hole.port()}, false, 10); });
  std::this_thread::sleep_for(300ms);
  auto start = Clock::now();
  channel_.CloseConnect();
  connect.join();
  // Typically a few ms; the bound only keeps slow sanitizer runs from flaking.
  EXPECT_LT(Clock::now() - start, 1s);
  EXPECT_EQ(kErrNoTcpConnection, result);
}

TEST_F(ProtocolBaseTest, ConnectRefusals) {
  EXPECT_EQ(kErrEmptyPortList, channel_.OpenConnect("127.0.0.1", {}, false, 1));
  EXPECT_EQ(kErrInitObject, channel_.ReConnect());
  EXPECT_TRUE(std::wstring(channel_.GetErrorText())
                  .starts_with(L"Failed to init object: Invalid m_Socket ["));
  EXPECT_EQ(kErrNoTcpConnection, channel_.OpenConnect("127.0.0.1", {server_.Port()}, false, 0));
}

TEST_F(ProtocolBaseTest, ReConnectFromTheCloseNotice) {
  // Replace the default hook: reconnect instead of closing.
  struct Hook : TestChannel {
    void OnConnectClose() override {
      result = ReConnect();
      done = true;
    }
    ~Hook() override { StopThreads(); }
    std::atomic<int> result{1};
    std::atomic<bool> done{false};
  } hook;
  hook.SetLogger(&logger_);
  ASSERT_EQ(0, hook.OpenConnect("127.0.0.1", {server_.Port()}, false, 5));
  ASSERT_TRUE(server_.WaitForAccepted(1, 5s));
  server_.Close(1);
  ASSERT_TRUE(server_.WaitForAccepted(2, 5s));
  for (int i = 0; i < 200 && !hook.done; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(0, hook.result.load());
  EXPECT_EQ(0, hook.RequestCommand(kRequest, kAnswer, L"Again", {1, 2}, true, 5));
}

// A close notice that runs late: the owner has closed the broken connection itself and opened a
// new one (which the system likely gave the same descriptor number) before the notice's hook
// got to close or reconnect. The notice must leave the new connection alone.
TEST_F(ProtocolBaseTest, LateCloseNoticeLeavesTheNextConnectionAlone) {
  enum class Act { kClose, kReConnect };
  for (Act act : {Act::kClose, Act::kReConnect}) {
    SCOPED_TRACE(act == Act::kClose ? "close" : "reconnect");
    // Made before the channel, so the channel is closed before the server goes.
    CommandReceiver server{SimOptions()};
    server.EditScript([](ChannelScript& s) {
      s.SetPayloadSize(kRequest, 2);
      s.Answer(kRequest, kAnswer, AnswerPayload(0xAB));
    });
    ASSERT_EQ(0, server.Start());
    struct Late : TestChannel {
      void OnConnectClose() override {
        {
          std::unique_lock<std::mutex> g(mutex);
          ++closeNotices;
          changed.notify_all();
          changed.wait_for(g, 10s, [&] { return released; });
        }
        // Not the hook of the base class: the calls it makes are what is checked.
        const int r = reconnect ? ReConnect() : (CloseConnect(), 0);
        std::lock_guard<std::mutex> g(mutex);
        result = r;
        noticeDone = true;
        changed.notify_all();
      }
      ~Late() override { StopThreads(); }
      bool reconnect = false;
      bool noticeDone = false;
      int result = 1;
    } late;
    late.reconnect = (act == Act::kReConnect);
    late.SetLogger(&logger_);
    ASSERT_EQ(0, late.OpenConnect("127.0.0.1", {server.Port()}, false, 5));
    ASSERT_TRUE(server.WaitForAccepted(1, 5s));
    server.Close(1);
    ASSERT_TRUE(late.WaitFor([&] { return late.closeNotices == 1; }));

    late.CloseConnect();
    ASSERT_EQ(0, late.OpenConnect("127.0.0.1", {server.Port()}, false, 5));
    ASSERT_TRUE(server.WaitForAccepted(2, 5s));
    late.Release();
    ASSERT_TRUE(late.WaitFor([&] { return late.noticeDone; }));

    if (late.reconnect) {
      EXPECT_EQ(kErrInitObject, late.result);
    }
    EXPECT_TRUE(late.IsConnected());
    EXPECT_EQ(0, late.RequestCommand(kRequest, kAnswer, L"Still", {1, 2}, true, 5));
    EXPECT_EQ(2, server.AcceptedCount());  // no reconnect was made for the stale notice
    EXPECT_EQ(1, server.OpenCount());
    std::lock_guard<std::mutex> g(late.mutex);
    EXPECT_EQ(1, late.closeNotices);
  }
}

TEST_F(ProtocolBaseTest, CloseNoticeMayDestroyTheChannel) {
  struct SelfDeleting : TestChannel {
    void OnConnectClose() override {
      std::atomic<bool>* flag = deleted;
      // Stop the engine's threads before the object goes (this one is let go, not joined).
      StopThreads();
      delete this;
      flag->store(true);
    }
    std::atomic<bool>* deleted = nullptr;
  };
  std::atomic<bool> deleted{false};
  auto* doomed = new SelfDeleting;
  doomed->deleted = &deleted;
  ASSERT_EQ(0, doomed->OpenConnect("127.0.0.1", {server_.Port()}, false, 5));
  ASSERT_TRUE(server_.WaitForAccepted(1, 5s));
  server_.Close();
  for (int i = 0; i < 500 && !deleted; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(deleted);
}

// A handler that destroys its own channel: the dispatcher must not call HandleRetVal or read the
// object's state after the handler returns (freed memory), and the dispatcher thread it ran on
// is joined by the reaper, not left detached.
TEST_F(ProtocolBaseTest, EventHandlerMayDestroyTheChannel) {
  // What the channel saw lives outside it: after the handler nothing of the object may be read.
  struct Seen {
    std::atomic<bool> deleted{false};
    std::atomic<bool> destroyed{false};
    std::atomic<int> retvals{0};
    Bytes payload;
  };
  struct SelfDeleting : TestChannel {
    explicit SelfDeleting(Seen* seen) : seen(seen) {
      SetHandler(kEvent, &SelfDeleting::OnDoomedEvent);
    }
    ~SelfDeleting() override { seen->destroyed = true; }
    int OnDoomedEvent(const Bytes& payload) {
      Seen* outside = seen;
      outside->payload = payload;
      StopThreads();
      delete this;
      outside->deleted.store(true);
      return 7;  // a result that HandleRetVal would act on
    }
    // Reached only through the freed object; its vtable still in place, the count shows it.
    void HandleRetVal(uint8_t, int) override { ++seen->retvals; }
    Seen* seen;
  };
  const size_t reaped_before = ThreadReaper::Pending();
  Seen seen;
  auto* doomed = new SelfDeleting(&seen);
  ASSERT_EQ(0, doomed->OpenConnect("127.0.0.1", {server_.Port()}, false, 5));
  ASSERT_TRUE(server_.WaitForAccepted(1, 5s));
  server_.SendEvent(kEvent, {0x01});
  while (!seen.deleted) std::this_thread::sleep_for(1ms);  // the watchdog bounds the wait
  // Handed over and joined: the reaper holds no more threads than before.
  while (ThreadReaper::Pending() > reaped_before) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(seen.destroyed);
  EXPECT_EQ(seen.payload, (Bytes{0x01}));
  EXPECT_EQ(seen.retvals.load(), 0) << "the dispatcher acted on the result of a freed channel";
}

TEST_F(ProtocolBaseTest, InitSocketAdoptsAConnectedSocket) {
  int error = 0;
  auto s = beamora::net::Socket::Create(beamora::net::SocketType::kTcp, &error);
  ASSERT_TRUE(s.valid());
  ASSERT_EQ(0, s.Connect({beamora::net::kLoopbackAddress, server_.Port()}));
  ASSERT_EQ(0, channel_.InitSocket(std::move(s), false));
  EXPECT_EQ(0, channel_.RequestCommand(kRequest, kAnswer, L"Adopted", {1, 2}, true, 5));
}

TEST_F(ProtocolBaseTest, CustomPrefixFramesGoToTheHook) {
  struct Alive : TestChannel {
    int OnCustCommand() override {
      Bytes body(4);
      int r = channel().Recv(body.data(), 4);
      if (r == 4) alive = body;
      return r;
    }
    ~Alive() override { StopThreads(); }
    Bytes alive;
  } alive;
  alive.SetLogger(&logger_);
  ASSERT_EQ(0, alive.OpenConnect("127.0.0.1", {server_.Port()}, false, 5));
  ASSERT_TRUE(server_.WaitForAccepted(1, 5s));
  Bytes frame = BytesOf("qzpalive");
  frame.insert(frame.end(), {'p', 'o', 'n', 'g'});
  server_.SendRaw(frame);
  server_.SendEvent(kEvent, {9});
  ASSERT_TRUE(alive.WaitFor([&] { return !alive.events.empty(); }));
  EXPECT_EQ(BytesOf("pong"), alive.alive);
}

}  // namespace
