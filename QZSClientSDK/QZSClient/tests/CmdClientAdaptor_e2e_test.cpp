// The receiver's events reaching the facade's callbacks through its command channel, and the
// answers they send back, against receiver-sim's command side on a loopback port. The channel is
// opened on its own, without a login (which needs the fixed command ports; see the netns tests).

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FacadeSim.h"
#include "MediaPlayer.h"
#include "RecordingClient.h"
#include "Watchdog.h"

namespace {

using beamora::sim::LoggedFrame;
using beamora::sim::MediaPlayer;
using facade_test::Bytes;
using facade_test::CommandReceiver;
using facade_test::RecordingClient;
using facade_test::SimSettings;
using namespace std::chrono_literals;

// An input record of the keyboard event: absolute axis code with value, little-endian fields.
Bytes AbsoluteAxis(uint16_t code, uint16_t value) {
  Bytes p(19, 0);
  p[8] = 3;
  p[10] = static_cast<uint8_t>(code);
  p[12] = static_cast<uint8_t>(value);
  p[13] = static_cast<uint8_t>(value >> 8);
  return p;
}

// A forwarded message: id, body size and the don't-reply byte in the 32-byte head, then body.
Bytes Forward(uint8_t id, bool dontReply, const std::string& body) {
  Bytes p(32, 0);
  p[3] = id;
  p[7] = static_cast<uint8_t>(body.size());
  p[8] = dontReply ? 1 : 0;
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// The reply a forwarded message gets: the body size in a 16-byte head, then the body.
Bytes ForwardReply(const std::string& body) {
  Bytes p{0xC1, 0, 0, 0, static_cast<uint8_t>(body.size())};
  p.resize(1 + 16, 0);
  p.insert(p.end(), body.begin(), body.end());
  return p;
}

// Text input: a 16-byte head whose second big-endian field is the text's length, then the text.
Bytes StringInput(const std::string& text) {
  Bytes p(16, 0);
  p[3] = static_cast<uint8_t>(text.size());
  p.insert(p.end(), text.begin(), text.end());
  return p;
}

struct Event {
  uint8_t code;
  Bytes payload;
  std::optional<Bytes> answer = std::nullopt;  // unset: the one the base client gives
};

class AdaptorEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimSettings s;
    s.record.protocol_version = 298;
    sim_ = facade_test::MakeReceiver(s);
    ASSERT_EQ(sim_->Start(), 0);
    client_ = std::make_unique<RecordingClient>();
    ASSERT_EQ(client_->OpenChannel(sim_->Port()), 0);
  }
  void TearDown() override {
    client_.reset();
    sim_.reset();
  }

  // Sends the events and waits for the callback's line; when an answer is due, also until it
  // has come back (the receiver checks it).
  void Deliver(const std::vector<Event>& events, const std::string& line) {
    for (const Event& e : events) {
      const Bytes answer = e.answer ? *e.answer : CommandReceiver::ExpectedAck(e.code, e.payload);
      const int answersBefore =
          answer.empty() ? 0 : sim_->log().Count(LoggedFrame::Direction::kIn, answer[0]);
      sim_->SendEvent(e.code, e.payload, e.answer);
      if (!answer.empty()) {
        EXPECT_TRUE(sim_->log().WaitForFrames(LoggedFrame::Direction::kIn, answer[0],
                                              answersBefore + 1, 5s))
            << line;
      }
    }
    EXPECT_TRUE(client_->WaitFor(line)) << line;
  }

  beamora::test::Watchdog watchdog_{60s, "adaptor events test"};
  std::unique_ptr<CommandReceiver> sim_;
  std::unique_ptr<RecordingClient> client_;
};

TEST_F(AdaptorEventsTest, ReceiverEventsReachTheCallbacksAndTheirAnswersGoBack) {
  const std::string address = "http://127.0.0.1:8080/clip.ts";
  const struct {
    const char* name;
    std::function<void(RecordingClient&)> setup;
    std::vector<Event> events;
    std::string line;
  } cases[] = {
      {"value changed", nullptr, {{0x96, Bytes(64, 'k')}}, "value kkk"},
      {"device notice", nullptr, {{0x9A, {5}}}, "notice 5"},
      {"relay command", nullptr, {{0xF0, {1, 2, 3, 4, 5, 6, 7}}}, "relay 01020304050607"},
      {"mouse command", nullptr, {{0xF2, Bytes(7, 1)}}, "mouse 7"},
      {"pointer from two absolute axes",
       nullptr,
       {{0xF1, AbsoluteAxis(0, 100)}, {0xF1, AbsoluteAxis(1, 200)}},
       "pointer 100 200"},
      {"touch", nullptr, {{0xF3, {1, 0x01, 0x2C, 0x01, 0x90, 2, 0}}}, "touch 1 300 400 2"},
      {"sidebar", nullptr, {{0xC3, {1}}}, "sidebar 1"},
      {"string input", nullptr, {{0xF5, StringInput("hi there")}}, "string 8 hi there"},
      {"forwarded message answered with the callback's reply",
       nullptr,
       {{0xC0, Forward(9, false, "abc"), ForwardReply("cba")}},
       "forward 9 3"},
      {"forwarded message that wants no reply",
       nullptr,
       {{0xC0, Forward(10, true, "xyz")}},
       "forward 10 3"},
      // Without a served file a repeat is never announced: the stop gets the usual answer.
      {"media ended, repeat off",
       nullptr,
       {{0xA2, MediaPlayer::StopEvent(address, {0, 0, 0, 0})}},
       "stop " + address + " 00000000"},
      {"media ended, repeat on but the address not served",
       [](RecordingClient& c) { c.SetVideoFileRepeat(true); },
       {{0xA2, MediaPlayer::StopEvent(address, {0, 0, 0, 0})}},
       "stop " + address + " 00000000"},
      {"media stopped with an error, repeat on",
       [](RecordingClient& c) { c.SetVideoFileRepeat(true); },
       {{0xA2, MediaPlayer::StopEvent(address, {3, 1, 0, 0})}},
       "stop " + address + " 03010000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client_->ClearLines();
    if (c.setup) c.setup(*client_);
    Deliver(c.events, c.line);
    client_->SetVideoFileRepeat(false);
  }
  // Each answer was the expected one, and none came unasked (a reply to the message that wanted
  // none would have arrived before the stop event's answer).
  EXPECT_EQ(sim_->PendingAcks(), 0);
  EXPECT_EQ(sim_->Departures(), std::vector<std::string>{});
  EXPECT_TRUE(client_->ChannelOpen());
}

// Every start begins a new pair of pointer axes: an X that came before it is not paired with a Y
// that comes after it (the start itself fails here, for want of an image port).
TEST_F(AdaptorEventsTest, StartForgetsAPendingPointerAxis) {
  Deliver({{0xF1, AbsoluteAxis(0, 100)}, {0x9A, {1}}}, "notice 1");
  EXPECT_LT(client_->StartPlayImage(0x80), 0);
  client_->ClearLines();
  Deliver({{0xF1, AbsoluteAxis(1, 200)}, {0x9A, {2}}}, "notice 2");
  EXPECT_EQ(client_->Lines(), std::vector<std::string>{"notice 2"});
  Deliver({{0xF1, AbsoluteAxis(0, 300)}}, "pointer 300 200");
}

// A client deleted inside one of its own callbacks would wait in its destructor for that very
// callback, with the API lock held: it stops the program with a clear message instead.
class SelfDeletingClient : public QZSClient {
 public:
  int OpenChannel(uint16_t port) { return cmd().OpenConnect("127.0.0.1", {port}, 5); }
  void OnDeviceNotice(uint8_t) override { delete this; }
};

TEST(AdaptorDeathTest, DeletingTheClientInsideItsOwnCallbackIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        SimSettings s;
        s.record.protocol_version = 298;
        auto sim = facade_test::MakeReceiver(s);
        if (sim->Start() == 0) {
          auto* client = new SelfDeletingClient;
          if (client->OpenChannel(sim->Port()) == 0) {
            sim->SendEvent(0x9A, {5});
            std::this_thread::sleep_for(20s);
          }
        }
      },
      "QZSClient deleted inside its own callback");
}

}  // namespace
