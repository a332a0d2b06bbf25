// Connecting with the alive handshake, the keep-alive and the dead-peer rule.

#include "CmdTestSupport.h"

namespace cmdtest {
namespace {

using beamora::sim::HandshakeMode;

constexpr uint64_t kTickMs = KeepAlivePolicy::kTickMs;

TEST_F(CmdFixture, SplitHandshakeReplyIsAccepted) {
  receiver_->SetHandshake(HandshakeMode::kSplit);  // 5 bytes, then 7 bytes 100 ms later
  ASSERT_EQ(Connect(), 0);
  EXPECT_TRUE(client_.IsConnected());
  EXPECT_EQ(client_.GetPlayState(), 0);
}

TEST_F(CmdFixture, WrongHandshakeReplyMovesOnToTheNextPort) {
  CommandReceiverOptions wrong;
  wrong.handshake = HandshakeMode::kWrong;
  CommandReceiver bad(wrong);
  ASSERT_EQ(bad.Start(), 0);
  ASSERT_EQ(client_.OpenConnect("127.0.0.1", {bad.Port(), receiver_->Port()}, 5), 0);
  // The good receiver won; its first keep-alive comes from the alive thread.
  EXPECT_EQ(receiver_->AcceptedCount(), 1);
  std::array<uint8_t, 2> status{};
  EXPECT_EQ(client_.GetDeviceStatus(status), 0);
  // The candidate that failed the handshake was closed.
  EXPECT_TRUE(bad.log().WaitFor(
      [](const LoggedFrame& f) {
        return f.direction == LoggedFrame::Direction::kIn && f.kind == LoggedFrame::Kind::kClosed;
      },
      5s));
}

TEST_F(CmdFixture, OnlyAWrongHandshakeGivesTheHandshakeError) {
  receiver_->SetHandshake(HandshakeMode::kWrong);
  EXPECT_EQ(Connect(1), kErrHandshakeFailed);
  EXPECT_FALSE(client_.IsConnected());
}

TEST_F(CmdFixture, KeepAliveEvery3SecondsKeepsAnIdleSessionFor60Seconds) {
  StepClock();
  ASSERT_EQ(Connect(), 0);
  const int answersBefore = client_.customFrames;
  const uint64_t start = stepper_->NowMs();
  int keepAlives = 0;
  uint64_t lastKeepAlive = 0;
  for (int look = 1; stepper_->NowMs() - start + 3000 <= 60000; ++look) {
    stepper_->Tick();
    ASSERT_TRUE(stepper_->Continues()) << "look " << look;
    // The alive thread wakes only to send: one tick after the connect, then every 3 s. The
    // answer, seen by the client, is the marker that the receiver has it.
    const uint64_t now = stepper_->NowMs();
    EXPECT_EQ(now - start, keepAlives == 0 ? kTickMs : lastKeepAlive - start + 3000) << look;
    ++keepAlives;
    lastKeepAlive = now;
    ASSERT_TRUE(client_.WaitFor([&] { return client_.customFrames - answersBefore >= keepAlives; }))
        << "look " << look;
  }
  EXPECT_EQ(client_.ticks, keepAlives);  // no wake-up without a keep-alive
  EXPECT_TRUE(client_.IsConnected());
  EXPECT_EQ(client_.closes, 0);
  SyncWithReceiver();  // every keep-alive sent has arrived
  EXPECT_EQ(receiver_->KeepAlives(), keepAlives);
}

// A receiver that answers no keep-alive is given up the first millisecond past the time-out.
class SilentReceiverTest : public CmdFixture {
 protected:
  void ExpectGivenUpAfter(uint64_t limitMs) {
    receiver_->SetAnswerKeepAlive(false);
    StepClock(static_cast<int>(limitMs / 1000));
    ASSERT_EQ(Connect(), 0);
    const uint64_t start = stepper_->NowMs();
    do {
      stepper_->Tick();
      ASSERT_LE(stepper_->NowMs() - start, limitMs + kTickMs) << "still connected";
    } while (stepper_->Continues());
    const uint64_t gone = stepper_->NowMs() - start;
    EXPECT_EQ(gone, limitMs + 1);
    EXPECT_FALSE(client_.IsConnected());
    EXPECT_EQ(client_.GetErrorCode(), kErrAlivenessTimeout);
    EXPECT_EQ(client_.closes, 1);
  }
};

TEST_F(SilentReceiverTest, GivenUpAfter20SecondsByDefault) { ExpectGivenUpAfter(20000); }

TEST_F(SilentReceiverTest, LongerAliveTimeoutMovesTheLimit) {
  client_.SetAliveTimeout(30);
  ExpectGivenUpAfter(30000);
}

TEST_F(CmdFixture, QzpaliveRollAlsoCountsAsAlive) {
  receiver_->SetAnswerKeepAlive(false);
  StepClock();
  ASSERT_EQ(Connect(), 0);
  const uint64_t start = stepper_->NowMs();
  uint64_t lastRoll = start;
  while (stepper_->NowMs() - start < 45000) {
    stepper_->Tick();
    ASSERT_TRUE(stepper_->Continues());
    if (stepper_->NowMs() - lastRoll >= 5000) {
      const int before = client_.customFrames;
      receiver_->SendRaw(beamora::sim::BytesOf("qzpaliveROLL"));
      ASSERT_TRUE(client_.WaitFor([&] { return client_.customFrames > before; }));
      lastRoll = stepper_->NowMs();
    }
  }
  EXPECT_TRUE(client_.IsConnected());
  EXPECT_EQ(client_.closes, 0);
}

TEST_F(CmdFixture, ReconnectForgetsTheVersion) {
  ASSERT_EQ(Connect(), 0);
  ReceiverRecord record;
  ASSERT_EQ(client_.ConnectToDeviceThruIP(record), 0);
  EXPECT_EQ(client_.GetProtocolVersion(), 298);
  EXPECT_TRUE(client_.SupportsRemoteInput());
  ASSERT_EQ(Connect(), 0);
  EXPECT_EQ(client_.GetProtocolVersion(), 0);
  EXPECT_FALSE(client_.SupportsStartPlayAck());
}

TEST_F(CmdFixture, EngineConnectFormTakesTheCommandClientsConnect) {
  ASSERT_EQ(Connect(), 0);
  ReceiverRecord record;
  ASSERT_EQ(client_.ConnectToDeviceThruIP(record), 0);
  client_.SetPlayState(1);
  ProtocolBase& engine = client_;
  ASSERT_EQ(engine.OpenConnect("127.0.0.1", {receiver_->Port()}, true, 5), 0);
  EXPECT_EQ(client_.GetProtocolVersion(), 0);
  EXPECT_EQ(client_.GetPlayState(), 0);
}

}  // namespace
}  // namespace cmdtest
