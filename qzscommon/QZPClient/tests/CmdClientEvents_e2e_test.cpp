// The receiver's events and their exact acknowledgements, and the input frames' version rule.

#include "CmdTestSupport.h"
#include "SimReceiverRecord.h"

namespace cmdtest {
namespace {

class CmdEventTest : public CmdFixture {
 protected:
  void SetUp() override {
    CmdFixture::SetUp();
    OpenLog();
    ASSERT_EQ(Connect(), 0);
  }
  // Waits until every acknowledgement the receiver expects has come.
  void ExpectAcks() {
    for (int i = 0; i < 300 && receiver_->PendingAcks() > 0; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(receiver_->PendingAcks(), 0);
    for (const std::string& d : receiver_->Departures()) ADD_FAILURE() << d;
  }
  // The raw acknowledgement frames in arrival order, as code + payload hex.
  std::vector<std::string> AcksIn() {
    std::vector<std::string> out;
    for (const LoggedFrame& f : receiver_->log().Snapshot()) {
      if (f.direction == LoggedFrame::Direction::kIn && f.kind == LoggedFrame::Kind::kFrame &&
          f.code % 2 == 1) {
        char code[3];
        std::snprintf(code, sizeof code, "%02x", f.code);
        out.push_back(code + beamora::sim::HexOf(f.payload));
      }
    }
    return out;
  }
};

TEST_F(CmdEventTest, AcknowledgementsAreExact) {
  struct Row {
    uint8_t code;
    std::string payload;
    std::string ack;  // code + payload hex
  };
  const std::vector<Row> rows = {
      {0x86, "80", "8780"},
      {0x70, Zeros(15), "7101" + Zeros(14)},  // 24 bytes on the wire
      {0x86, "03", "8703"},                   // the next ack is 10 bytes again
      {0x94, "05", "9505"},
      {0x88, "80", "8901"},
      {0x96, "41" + Zeros(63), "9701"},
      {0x9A, "12", "9b01"},
      {0xA2, "000300" + beamora::sim::HexOf(beamora::sim::BytesOf("abc")) + Zeros(253) + "01020304",
       "a301"},
      {0xC0,
       "00000001"
       "00000002"
       "00" +
           Zeros(23) + "aabb",
       "c1" + Zeros(16)},
  };
  std::vector<std::string> expected;
  for (const Row& r : rows) {
    receiver_->SendEvent(r.code, Hex(r.payload));
    expected.push_back(r.ack);
  }
  ExpectAcks();
  EXPECT_EQ(AcksIn(), expected);
}

TEST_F(CmdEventTest, EventsWithoutAcknowledgement) {
  receiver_->SendEvent(0xC0, Hex("00000001"
                                 "00000001"
                                 "01" +
                                 Zeros(23) + "aa"));  // dontReply
  receiver_->SendEvent(0xC3, Hex("01"));
  receiver_->SendEvent(0xF0, Hex(Zeros(7)));
  receiver_->SendEvent(0xF1, Hex(Zeros(19)));
  receiver_->SendEvent(0xF2, Hex(Zeros(7)));
  receiver_->SendEvent(0xF3, Hex("01000a000b0100"));
  receiver_->SendEvent(0xF5, Hex(Zeros(16)));  // body length 0: only the head is read
  receiver_->SendEvent(0xF5, Hex("00010003" + Zeros(12) + "616263"));
  receiver_->SendEvent(0x86, Hex("07"));  // marks the end: everything before was read in frame
  ExpectAcks();
  EXPECT_EQ(AcksIn(), (std::vector<std::string>{"8707"}));
  EXPECT_NE(LogText().find("OnTouchEvent id:1 x:10 y:11 state:0x01"), std::string::npos);
}

TEST_F(CmdEventTest, PlayStateFollowsTheEvents) {
  receiver_->SendEvent(0x86, Hex("80"));
  ExpectAcks();
  EXPECT_EQ(client_.GetPlayState(), 1);
  receiver_->SendEvent(0x94, Hex("80"));
  ExpectAcks();
  EXPECT_EQ(client_.GetPlayState(), 2);
  receiver_->SendEvent(0x88, Hex("80"));
  ExpectAcks();
  EXPECT_EQ(client_.GetPlayState(), 0);
  client_.SetPlayState(4);
  receiver_->SendEvent(0xA2, Hex("000000" + Zeros(260)));
  ExpectAcks();
  EXPECT_EQ(client_.GetPlayState(), 0);
}

TEST_F(CmdEventTest, StopVideoUrlLengthIsClampedToItsField) {
  // Length 0xFFFF in a 256-byte field: read within the field, and the stream stays in frame.
  receiver_->SendEvent(0xA2, Hex("00ffff" + std::string(512, '6') + Zeros(4)));
  receiver_->SendEvent(0x86, Hex("01"));
  ExpectAcks();
  EXPECT_NE(LogText().find("OnStopVideo 0x00 " + std::string(256, 'f')), std::string::npos);
}

TEST_F(CmdEventTest, OversizedForwardedMessageBreaksTheChannel) {
  receiver_->SendEvent(0xC0,
                       Hex("00000001"
                           "00100001"
                           "00" +
                           Zeros(23)),
                       Bytes{});
  ASSERT_TRUE(client_.WaitFor([&] { return client_.closes > 0; }));
  EXPECT_FALSE(client_.IsConnected());
  EXPECT_EQ(client_.closes, 1);
  // The application learns that the peer broke the protocol, not that it closed politely.
  EXPECT_EQ(client_.GetErrorCode(), kErrMalformedFrame);
}

TEST_F(CmdEventTest, PreBufferDoneBeforeTheWaitStartsNoWait) {
  receiver_->SendEvent(0x9A, Hex("b6"));
  ExpectAcks();
  beamora::sim::AnswerRule rule;
  rule.byte = 1;
  receiver_->SetRule(0xA0, rule);
  // The media request clears "done" before it asks, so the wait runs until the next notice.
  ASSERT_EQ(client_.PlayVideo(0, 3, "u"), 1);
  EXPECT_TRUE(client_.IsWaiting());
  receiver_->SendEvent(0xA2, Hex("000000" + Zeros(260)));  // the receiver stops the medium
  ExpectAcks();
  for (int i = 0; i < 100 && client_.IsWaiting(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(client_.IsWaiting());
}

TEST_F(CmdEventTest, InputFramesNeedVersion298) {
  for (uint16_t version : {297, 298}) {
    SCOPED_TRACE(version);
    beamora::sim::SimReceiverRecord record;
    record.protocol_version = version;
    receiver_->SetRecord(record);
    ReceiverRecord r;
    ASSERT_EQ(client_.ConnectToDeviceThruIP(r), 0);
    const int before = receiver_->log().Count(LoggedFrame::Direction::kIn, 0xF3);
    const int expected = version < 298 ? kErrReceiverTooOld : 0;
    EXPECT_EQ(client_.SendTouchEvent(1, 2, 3, 4), expected);
    EXPECT_EQ(client_.SendMouseEvent(true, false, false, 1, 1, 0), expected);
    EXPECT_EQ(client_.SendInputEvent(1, 2, 3), expected);
    EXPECT_EQ(client_.SetPenAttribute({1, 2, 3}, 4), version < 298 ? kErrReceiverTooOld : 1);
    SyncWithReceiver();
    EXPECT_EQ(receiver_->log().Count(LoggedFrame::Direction::kIn, 0xF3),
              before + (version < 298 ? 0 : 1));
  }
}

}  // namespace
}  // namespace cmdtest
