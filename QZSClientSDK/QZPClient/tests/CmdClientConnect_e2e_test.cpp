// Connecting with the alive handshake, the keep-alive and the dead-peer rule.

#include "CmdTestSupport.h"

namespace cmdtest {
namespace {

using beamora::sim::HandshakeMode;

// The client must put together a handshake reply that arrives in two reads, and the play state
// starts at 0 after connecting.
TEST_F(CmdFixture, SplitHandshakeReplyIsAccepted) {
  receiver_->SetHandshake(HandshakeMode::kSplit);  // 5 bytes, then 7 bytes 100 ms later
  ASSERT_EQ(Connect(), 0);
  EXPECT_TRUE(client_.IsConnected());
  EXPECT_EQ(client_.GetPlayState(), 0);
}

// The failing receiver comes first in the port list, so the client has to fall through to the
// second one. A working GetDeviceStatus proves the session is live.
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
  EXPECT_EQ(bad.OpenCount(), 0);  // the candidate that failed the handshake was closed
}

// When the only candidate fails the handshake, OpenConnect returns kErrHandshakeFailed rather than
// a generic connect error.
TEST_F(CmdFixture, OnlyAWrongHandshakeGivesTheHandshakeError) {
  receiver_->SetHandshake(HandshakeMode::kWrong);
  EXPECT_EQ(Connect(1), kErrHandshakeFailed);
  EXPECT_FALSE(client_.IsConnected());
}

// DriveClock(5) moves the fake clock 5 ms per real millisecond, so 60 s passes in about 12 s. 60 s
// / 3 s gives 20 keep-alives, and 17..21 leaves slack for timing.
TEST_F(CmdFixture, KeepAliveEvery3SecondsKeepsAnIdleSessionFor60Seconds) {
  DriveClock(5);
  ASSERT_EQ(Connect(), 0);
  const uint64_t start = driver_->NowMs();
  while (driver_->NowMs() - start < 60000) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(client_.IsConnected());
  EXPECT_EQ(client_.closes, 0);
  // One keep-alive per 3 s after the handshake (the first about 0.9 s in).
  EXPECT_GE(receiver_->KeepAlives(), 17);
  EXPECT_LE(receiver_->KeepAlives(), 21);
  std::array<uint8_t, 2> status{};
  EXPECT_EQ(client_.GetDeviceStatus(status), 0);
}

// The receiver ignores keep-alives, so only the dead-peer rule can end the session. It must end
// between 20 and 22.5 s of fake time, with exactly one close notice.
TEST_F(CmdFixture, SilentReceiverIsDeclaredDeadAfter20Seconds) {
  receiver_->SetAnswerKeepAlive(false);
  DriveClock(5);
  ASSERT_EQ(Connect(), 0);
  const uint64_t start = driver_->NowMs();
  while (client_.IsConnected() && driver_->NowMs() - start < 40000) {
    std::this_thread::sleep_for(2ms);
  }
  const uint64_t gone = driver_->NowMs() - start;
  EXPECT_FALSE(client_.IsConnected());
  EXPECT_GE(gone, 20000u);
  EXPECT_LT(gone, 22500u);
  EXPECT_EQ(client_.GetErrorCode(), kErrAlivenessTimeout);
  EXPECT_EQ(client_.closes, 1);
}

// SetAliveTimeout(30) before Connect moves the dead-peer limit from 20 s to 30 s. The 50 s wait
// bounds the loop.
TEST_F(CmdFixture, LongerAliveTimeoutMovesTheLimit) {
  receiver_->SetAnswerKeepAlive(false);
  client_.SetAliveTimeout(30);
  DriveClock(5);
  ASSERT_EQ(Connect(), 0);
  const uint64_t start = driver_->NowMs();
  while (client_.IsConnected() && driver_->NowMs() - start < 50000) {
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_GE(driver_->NowMs() - start, 30000u);
  EXPECT_EQ(client_.GetErrorCode(), kErrAlivenessTimeout);
}

// Keep-alives go unanswered, but a raw "qzpaliveROLL" every 5 s keeps the session up past the 20 s
// limit for 45 s.
TEST_F(CmdFixture, QzpaliveRollAlsoCountsAsAlive) {
  receiver_->SetAnswerKeepAlive(false);
  DriveClock(5);
  ASSERT_EQ(Connect(), 0);
  const uint64_t start = driver_->NowMs();
  uint64_t lastRoll = 0;
  while (driver_->NowMs() - start < 45000) {
    if (driver_->NowMs() - lastRoll > 5000) {
      receiver_->SendRaw(beamora::sim::BytesOf("qzpaliveROLL"));
      lastRoll = driver_->NowMs();
    }
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(client_.IsConnected());
  EXPECT_EQ(client_.closes, 0);
}

// ConnectToDeviceThruIP reads version 298, which the fixture sets. A new Connect must reset the
// version to 0 and clear the capability flags that depend on it.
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

// Calling through a ProtocolBase reference reaches the command client's own connect, which resets
// both the version and the play state.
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
