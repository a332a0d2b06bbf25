// Every request's frame byte by byte, every answer reader, and the play-state rules.

#include <functional>

#include "CmdPayload.h"
#include "CmdTestSupport.h"
#include "SimReceiverRecord.h"
#include "beamora/base/BuiltInLoginCode.h"

namespace cmdtest {
namespace {

using beamora::sim::AnswerRule;

// Hex-encodes each byte of s and pads with zero bytes up to field bytes, so s must be no longer
// than field; for example, Text("pw", 20) gives "7077" followed by 36 zero digits.
std::string Text(const std::string& s, size_t field) {
  std::string hex;
  for (unsigned char ch : s) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", ch);
    hex += b;
  }
  return hex + Zeros(field - s.size());
}

// Each test starts on a fresh simulated receiver, connected and past the version exchange, so
// every request below runs on a session at protocol version 298.
class CmdRequestTest : public CmdFixture {
 protected:
  void SetUp() override {
    CmdFixture::SetUp();
    OpenLog();
    ASSERT_EQ(Connect(), 0);
    ReceiverRecord record;
    ASSERT_EQ(client_.ConnectToDeviceThruIP(record), 0);  // version 298
  }
  // Makes the receiver answer every later frame of this request code with this payload, until
  // another rule replaces it.
  void Answer(uint8_t request, const std::string& hex) {
    AnswerRule rule;
    rule.payload = Hex(hex);
    receiver_->SetRule(request, rule);
  }
  // Makes the receiver answer this request code with the single byte given; the tests read this
  // byte back as the call's result.
  void AnswerByte(uint8_t request, uint8_t byte) {
    AnswerRule rule;
    rule.byte = byte;
    receiver_->SetRule(request, rule);
  }
};

// The frame each operation puts on the wire, as the receiver read it.
TEST_F(CmdRequestTest, GoldenRequestFrames) {
  // One request: the call to make, the code the receiver must see, and the expected payload as
  // lowercase hex.
  struct Row {
    const char* name;
    std::function<int(CmdClient&)> call;
    uint8_t code;
    std::string payload;
  };
  // These outputs outlive the rows vector, because the lambdas below capture them by reference.
  std::array<uint8_t, 2> status{};
  std::array<uint8_t, 4> key{};
  std::array<uint8_t, 32> value{};
  // SetFrameBuffer takes these by reference, so the lambda passes variables rather than literals.
  uint16_t w = 1280, h = 720;
  uint8_t abpp = 24, cs = 1, cd = 8;
  DeviceCapRecord caps;
  CmdPayload::Bytes reply;
  const std::vector<Row> rows = {
      {"GetDeviceCap", [&](CmdClient& c) { return c.GetDeviceCap(caps); }, 0x80, ""},
      {"GetDeviceStatus", [&](CmdClient& c) { return c.GetDeviceStatus(status); }, 0x82, ""},
      {"Login", [](CmdClient& c) { return c.Login("alice", "1234"); }, 0x84,
       Text("alice", 48) + "7f000001" + Text("1234", 8)},
      {"LoginEx",
       [](CmdClient& c) {
         // The name is counted in bytes, not characters, so the three UTF-8 bytes leave 45 bytes
         // of zero padding; 130530 goes out as the big-endian word 0001fde2.
         return c.LoginEx("b\xc3\xb6", "12345678", 1, 2, 3, 4, 130530,
                          {'B', 'M', 'R', 'S', 'D', 'K', 0, 0});
       },
       0x92,
       Text("b\xc3\xb6", 48) + "7f000001" + Text("12345678", 8) + "01020304" + "0100" + "0001fde2" +
           "424d5253444b0000" + Zeros(50)},
      {"StartPlayImage", [](CmdClient& c) { return c.StartPlayImage(0x80); }, 0x86, "80"},
      {"StopPlayImage", [](CmdClient& c) { return c.StopPlayImage(0x80, true); }, 0x88, "80"},
      {"CheckNCC", [](CmdClient& c) { return c.CheckNCC(); }, 0x8A, ""},
      {"StartPlayAckImage", [](CmdClient& c) { return c.StartPlayAckImage(0x81); }, 0x8C, "81"},
      {"SetPreBufTime", [](CmdClient& c) { return c.SetPreBufTime(600, true, true); }, 0x8E,
       "02580101" + Zeros(14)},
      {"ConnectToDeviceThruIP",
       [](CmdClient& c) {
         // A record of its own, so the fixture's record from SetUp is not overwritten.
         ReceiverRecord r;
         return c.ConnectToDeviceThruIP(r);
       },
       0x90, ""},
      {"PausePlayImage", [](CmdClient& c) { return c.PausePlayImage(2); }, 0x94, "02"},
      {"ChangeValue",
       [](CmdClient& c) {
         // Each argument fills a 32-byte field: 41 and 31 zero bytes, then 4243 and 30 zero bytes.
         return c.ChangeValue({0x41}, {0x42, 0x43}, 10);
       },
       0x96, "41" + Zeros(31) + "4243" + Zeros(30)},
      {"GetValue", [&](CmdClient& c) { return c.GetValue({0x41}, value, 10); }, 0x98,
       "41" + Zeros(31)},
      {"HideScreen", [](CmdClient& c) { return c.HideScreen(1); }, 0x9C, "01"},
      {"TestPort", [](CmdClient& c) { return c.TestPort(8080); }, 0x9E, "a01f90"},
      {"PlayVideo", [](CmdClient& c) { return c.PlayVideo(1, 3, "http://x/a"); }, 0xA0,
       "01030a00" + Text("http://x/a", 256)},
      {"PauseVideo", [](CmdClient& c) { return c.PauseVideo(2, "ab"); }, 0xA4, "0202006162"},
      {"SetVideoVol", [](CmdClient& c) { return c.SetVideoVol(40); }, 0xA8, "28"},
      {"SeekVideo", [](CmdClient& c) { return c.SeekVideo(1, 0x01020304, "ab"); }, 0xAA,
       "0104030201000000000200"
       "6162"},
      {"StopVideo",
       [](CmdClient& c) {
         // The four bytes after the length-prefixed "u" are copied as given, so the frame ends in
         // 01000000.
         return c.StopVideo(0, "u", {1, 0, 0, 0});
       },
       0xA2, "0001007501000000"},
      {"GetVideoPos", [](CmdClient& c) { return c.GetVideoPos(); }, 0xAC, ""},
      {"PlayAudio", [](CmdClient& c) { return c.PlayAudio("u", 7, true); }, 0xAE,
       "00000007" + Text("u", 256) + "01" + Zeros(31)},
      {"SupervisorLogin", [](CmdClient& c) { return c.SupervisorLogin("pw"); }, 0xB0,
       Text("pw", 20)},
      {"GetKey", [&](CmdClient& c) { return c.GetKey(key); }, 0xB2, ""},
      {"ClearScreen", [](CmdClient& c) { return c.ClearScreen(0x80, 10); }, 0xB6, "80"},
      {"GetVideoDuration", [](CmdClient& c) { return c.GetVideoDuration(); }, 0xB8, Zeros(16)},
      {"SetFrameBuffer",
       [&](CmdClient& c) { return c.SetFrameBuffer(w, h, abpp, cs, true, cd, 1920, 1080, 90); },
       0xBA,
       "050002d0180101080780043"
       "85a" +
           Zeros(8)},
      {"GetSenderCount", [](CmdClient& c) { return c.GetSenderCount(); }, 0xBC, ""},
      {"SetPenAttribute",
       [](CmdClient& c) {
         // The three bytes and the 4 fill 4 bytes of a 32-byte field, followed by 28 zero bytes.
         return c.SetPenAttribute({1, 2, 3}, 4);
       },
       0xBE, "01020304" + Zeros(28)},
      {"ForwardMessage",
       [&](CmdClient& c) {
         // In the expected frame, 7 and the body length 2 are big-endian words, then the false
         // flag as 00, 23 zero bytes and the body aabb.
         return c.ForwardMessage(7, {0xAA, 0xBB}, &reply, false);
       },
       0xC0, "000000070000000200" + Zeros(23) + "aabb"},
      {"SendMouseEvent",
       [](CmdClient& c) { return c.SendMouseEvent(true, false, true, -1, 2, -3); }, 0xF2,
       "05ff02fd"},
      {"SendTouchEvent", [](CmdClient& c) { return c.SendTouchEvent(1, 0x102, 0x304, 0x11); }, 0xF3,
       "010102030411"
       "00"},
      {"SendInputEvent", [](CmdClient& c) { return c.SendInputEvent(1, 2, 0x01020304); }, 0xF6,
       "0001000201020304"},
  };
  // Counting first and then waiting for one more frame of that code makes sure the frame compared
  // is the one this row sent and not an earlier one.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The mixed byte orders checked below come from the rows: 600 as 0258 and 8080 as 1f90 are
    // big-endian, while SeekVideo's 0x01020304 is 04030201 and the string lengths in PlayVideo and
    // PauseVideo are little-endian, such as 0a00 for 10.
    const int before = receiver_->log().Count(LoggedFrame::Direction::kIn, row.code);
    // Only a negative result fails here, because some calls answer 1 or 0 for success.
    EXPECT_GE(row.call(client_), 0);
    // Waits up to 5 s of real time for the receiver to log the frame.
    ASSERT_TRUE(WaitIn(row.code, before + 1));
    EXPECT_EQ(beamora::sim::HexOf(LastIn(row.code)), row.payload);
    // A media request's pre-buffer wait refuses further requests until the receiver is ready.
    if (client_.IsWaiting()) {
      // The event the receiver sends with 0x9A and byte B6 ends the pre-buffer wait, as
      // PreBufferDoneEndsTheWait shows; without it the next row's request would be refused as
      // nested.
      receiver_->SendEvent(0x9A, {0xB6});
      // Polls for up to 2 s of real time (200 × 10 ms).
      for (int i = 0; i < 200 && client_.IsWaiting(); ++i) std::this_thread::sleep_for(10ms);
      ASSERT_FALSE(client_.IsWaiting());
    }
  }
  // gtest evaluates the streamed message only on failure, so front() is called only when the list
  // is not empty.
  EXPECT_TRUE(receiver_->Departures().empty()) << receiver_->Departures().front();
}

// Each Answer replaces the earlier rule for its code, so one code can be checked first with a good
// answer and then with a bad one.
TEST_F(CmdRequestTest, AnswerReaders) {
  std::array<uint8_t, 2> status{};
  Answer(0x82, "0102");
  EXPECT_EQ(client_.GetDeviceStatus(status), 0);
  EXPECT_EQ(status, (std::array<uint8_t, 2>{1, 2}));

  // 0x64 = 100; an all-ones position reads as kErrVideoPosition rather than as a number.
  Answer(0xAC, "00000064");
  EXPECT_EQ(client_.GetVideoPos(), 100);
  Answer(0xAC, "ffffffff");
  EXPECT_EQ(client_.GetVideoPos(), kErrVideoPosition);

  // The first four bytes hold the duration: 0x1000 = 4096, and fffffffe maps to kErrVideoDuration.
  Answer(0xB8, "00001000" + Zeros(16));
  EXPECT_EQ(client_.GetVideoDuration(), 4096);
  Answer(0xB8, "fffffffe" + Zeros(16));
  EXPECT_EQ(client_.GetVideoDuration(), kErrVideoDuration);

  Answer(0xBC, "ffffffff");
  EXPECT_EQ(client_.GetSenderCount(), -1);  // passed on unchanged

  std::array<uint8_t, 4> key{};
  Answer(0xB2, "deadbeef");
  EXPECT_EQ(client_.GetKey(key), 0);
  EXPECT_EQ(key, (std::array<uint8_t, 4>{0xDE, 0xAD, 0xBE, 0xEF}));

  std::array<uint8_t, 32> value{};
  // 32 bytes: 07, 30 zero bytes, 09, so the first and the last byte can be checked.
  Answer(0x98, "07" + Zeros(30) + "09");
  EXPECT_EQ(client_.GetValue({1}, value, 10), 0);
  EXPECT_EQ(value[0], 7);
  EXPECT_EQ(value[31], 9);

  // The result is the answer's second byte: a000 gives 0, a003 gives 3.
  Answer(0x9E, "a000");
  EXPECT_EQ(client_.TestPort(1), 0);
  Answer(0x9E, "a003");
  EXPECT_EQ(client_.TestPort(1), 3);

  AnswerByte(0x84, 0);
  EXPECT_EQ(client_.Login("u", "c"), 0);
  // A refusal byte from the receiver is both returned and kept as the client's error code.
  AnswerByte(0x84, 2);
  EXPECT_EQ(client_.Login("u", "c"), 2);
  EXPECT_EQ(client_.GetErrorCode(), 2);

  CmdPayload::Bytes reply;
  EXPECT_EQ(client_.ForwardMessage(9, {1, 2, 3}, &reply, false), 0);
  EXPECT_EQ(reply, (CmdPayload::Bytes{1, 2, 3}));  // the receiver echoes the body
}

// The answer is 21 bytes: width 0400 (1024), height 0300 (768), 10 (16), 02, then byte 6 as the
// status and byte 7 as the depth, then 13 zero bytes.
TEST_F(CmdRequestTest, SetFrameBufferTakesTheAcceptedValuesOnlyWhenAccepted) {
  uint16_t w = 1280, h = 720;
  uint8_t abpp = 24, cs = 1, cd = 8;
  Answer(0xBA,
         "040003001002"
         "0300" +
             Zeros(13));  // byte 6 = 3: refused
  // The status 3 is returned and none of the by-reference values change.
  EXPECT_EQ(client_.SetFrameBuffer(w, h, abpp, cs, false, cd, 0, 0, 0), 3);
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
  Answer(0xBA,
         "040003001002"
         "0000" +
             Zeros(13));  // byte 7 zero: depth unchanged
  // The status is zero, so width, height, abpp and cs are replaced, while cd stays 8 because byte
  // 7 is zero.
  EXPECT_EQ(client_.SetFrameBuffer(w, h, abpp, cs, false, cd, 0, 0, 0), 0);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 768);
  EXPECT_EQ(abpp, 16);
  EXPECT_EQ(cs, 2);
  EXPECT_EQ(cd, 8);
  Answer(0xBA,
         "040003001002"
         "0010" +
             Zeros(13));
  // A nonzero byte 7 (0x10) replaces the depth with 16.
  EXPECT_EQ(client_.SetFrameBuffer(w, h, abpp, cs, false, cd, 0, 0, 0), 0);
  EXPECT_EQ(cd, 16);
}

// Width, height and pixel format come from simulator fields this test leaves unset; only the
// counts and the flag bytes are varied.
TEST_F(CmdRequestTest, DeviceCapWithZeroAndNonzeroCounts) {
  beamora::sim::SimCapabilities caps;
  caps.codings = {};
  caps.entries = 0;
  // 0x81 has bit 7 set, 0x10 has bit 4 and 0x01 has bit 0, which are the three flags checked
  // below.
  caps.flags1 = 0x81;
  caps.flags2 = 0x10;
  caps.flags3 = 0x01;
  receiver_->SetCaps(caps);
  DeviceCapRecord rec;
  ASSERT_EQ(client_.GetDeviceCap(rec), 0);
  EXPECT_TRUE(rec.codings.empty());
  EXPECT_TRUE(rec.entries.empty());
  EXPECT_EQ(rec.Width(), 1920);
  EXPECT_EQ(rec.Height(), 1080);
  EXPECT_EQ(rec.PixelFormat(), "888");
  EXPECT_TRUE(client_.HasCapFlag1Bit7());
  EXPECT_TRUE(client_.HasCapFlag2Bit4());
  EXPECT_TRUE(client_.HasRemoteInputFlag3Bit0());

  // Three coding bytes and two entries make the reply longer, so the reader must consume exactly
  // the counted bytes.
  caps.codings = {2, 4, 7};
  caps.entries = 2;
  receiver_->SetCaps(caps);
  ASSERT_EQ(client_.GetDeviceCap(rec), 0);
  EXPECT_EQ(rec.codings, (std::vector<uint8_t>{2, 4, 7}));
  ASSERT_EQ(rec.entries.size(), 2u);
  EXPECT_EQ(rec.entries[1][19], 1);
  std::array<uint8_t, 2> status{};
  // If the reader had read too many or too few bytes, this next answer would be misread.
  EXPECT_EQ(client_.GetDeviceStatus(status), 0);  // the stream is still in frame
}

TEST_F(CmdRequestTest, CapRecordCountOf128BreaksTheChannel) {
  // The last two bytes give a count of 0x0080 = 128. The client rejects the reply with a negative
  // result, and the capability flags stay unset.
  Answer(0x80, Zeros(41) + "00" + "0080");
  DeviceCapRecord rec;
  EXPECT_LT(client_.GetDeviceCap(rec), 0);
  EXPECT_FALSE(client_.HasCapFlag1Bit7());
}

TEST_F(CmdRequestTest, ConnectToDeviceThruIPConvertsAndStoresTheVersion) {
  beamora::sim::SimReceiverRecord sim;
  sim.address = 0x0A000063;  // announced address: replaced by the connection's peer
  sim.command_port = 3268;
  sim.protocol_version = 295;
  // Only the low seven bits are kept: 0xFF gives 0x7F.
  sim.flags = 0xFF;
  sim.vendor = std::string(30, 'V');
  // With no terminator in it, the vendor text is cut to 22 characters, the length the client
  // reads.
  sim.bytes[77] = 'V';  // no terminator inside its field
  receiver_->SetRecord(sim);
  ReceiverRecord record;
  ASSERT_EQ(client_.ConnectToDeviceThruIP(record), 0);
  EXPECT_EQ(record.Address(), 0x7F000001u);
  EXPECT_EQ(record.CommandPort(), 3268);
  EXPECT_EQ(record.Flags(), 0x7F);
  EXPECT_EQ(record.VendorText(), std::string(22, 'V'));
  EXPECT_EQ(client_.GetProtocolVersion(), 295);
  // At version 295 the client reports no remote input.
  EXPECT_FALSE(client_.SupportsRemoteInput());
}

// Requests the receiver leaves unanswered, on a clock stepped from alive tick to alive tick.
class CmdTimeoutTest : public CmdRequestTest {
 protected:
  // CmdRequestTest::SetUp is skipped so that StepClock installs the fake clock before Connect; the
  // alive thread must start on that clock.
  void SetUp() override {
    CmdFixture::SetUp();
    OpenLog();
    StepClock();
    ASSERT_EQ(Connect(), 0);
    ReceiverRecord record;
    ASSERT_EQ(client_.ConnectToDeviceThruIP(record), 0);  // version 298
  }
  // The request gave up: the time-out is recorded before anything else is sent.
  bool TimedOut() { return client_.GetErrorCode() == kErrResponseTimeout; }
  // The receiver still reads and logs the request but never answers it.
  void Silence(uint8_t request) {
    AnswerRule silent;
    silent.silent = true;
    receiver_->SetRule(request, silent);
  }
};

TEST_F(CmdTimeoutTest, FailedVersionRequestKeepsTheVersionUnset) {
  // Reconnecting resets the stored version to 0, so the check below can see whether a failed
  // request set it.
  ASSERT_EQ(Connect(), 0);  // fresh connection: version 0
  Silence(0x90);
  const auto [r, took] = StepUntilGivenUp(
      [&] {
        ReceiverRecord record;
        return client_.ConnectToDeviceThruIP(record);
      },
      [&] { return TimedOut(); });
  EXPECT_EQ(r, kErrResponseTimeout);
  EXPECT_EQ(client_.GetProtocolVersion(), 0);
  client_.CloseConnect();
}

// The play states 0 to 4 are set directly and each request is checked against them; a refused
// request must leave the state as it was, and an accepted StartPlayImage moves 0 to 1.
TEST_F(CmdRequestTest, PlayStateRollsBackWhenTheReceiverRefuses) {
  struct Case {
    const char* name;
    uint8_t request;
    uint8_t answer;
    int before;
    std::function<int(CmdClient&)> call;
    int after;
  };
  const std::vector<Case> cases = {
      {"StartPlayImage refused", 0x86, 0, 0, [](CmdClient& c) { return c.StartPlayImage(0x80); },
       0},
      {"StartPlayImage accepted", 0x86, 1, 0, [](CmdClient& c) { return c.StartPlayImage(0x80); },
       1},
      {"PausePlayImage refused", 0x94, 0, 1, [](CmdClient& c) { return c.PausePlayImage(0x80); },
       1},
      {"StopPlayImage refused", 0x88, 0, 2,
       [](CmdClient& c) { return c.StopPlayImage(0x80, false); }, 2},
      {"PlayVideo answered 2", 0xA0, 2, 0, [](CmdClient& c) { return c.PlayVideo(0, 3, "u"); }, 0},
      {"PauseVideo refused", 0xA4, 0, 3, [](CmdClient& c) { return c.PauseVideo(0, "u"); }, 3},
      {"StopVideo refused", 0xA2, 0, 4,
       [](CmdClient& c) {
         return c.StopVideo(0, "u", {0, 0, 0, 0});
       },
       4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerByte(c.request, c.answer);
    client_.SetPlayState(c.before);
    // The receiver's answer byte is returned as the result in every case, including PlayVideo's 2.
    EXPECT_EQ(c.call(client_), c.answer);
    EXPECT_EQ(client_.GetPlayState(), c.after);
  }
}

// When nothing is playing, these stop and pause calls, and CheckNCC while NCC is ignored, return 1
// without sending any frame.
TEST_F(CmdRequestTest, StopWithoutPlayingSendsNothing) {
  client_.SetPlayState(0);
  EXPECT_EQ(client_.StopPlayImage(0x80, false), 1);
  EXPECT_EQ(client_.StopVideo(0, "u", {0, 0, 0, 0}), 1);
  EXPECT_EQ(client_.PauseVideo(0, "u"), 1);
  client_.SetIgnoreNCC(true);
  EXPECT_EQ(client_.CheckNCC(), 1);
  // Once this answered request returns, any frame sent earlier is in the receiver's log, so the
  // zero counts below are conclusive.
  SyncWithReceiver();
  for (uint8_t code : {0x88, 0xA2, 0xA4, 0x8A}) {
    EXPECT_EQ(receiver_->log().Count(LoggedFrame::Direction::kIn, code), 0) << int(code);
  }
}

// Each PauseVideo flips the state between 3 and 4 and returns 1.
TEST_F(CmdRequestTest, PauseVideoTogglesBetween3And4) {
  client_.SetPlayState(3);
  EXPECT_EQ(client_.PauseVideo(0, "u"), 1);
  EXPECT_EQ(client_.GetPlayState(), 4);
  EXPECT_EQ(client_.PauseVideo(0, "u"), 1);
  EXPECT_EQ(client_.GetPlayState(), 3);
}

TEST_F(CmdTimeoutTest, PlayVideoTimeoutSendsStopVideoAndRestoresTheState) {
  Silence(0xA0);
  // After the time-out, state 1 is restored, and a StopVideo frame whose last four bytes are
  // 01000000 is sent to the receiver.
  client_.SetPlayState(1);
  const auto [r, took] = StepUntilGivenUp(
      [&] { return client_.PlayVideo(0, 3, "http://127.0.0.1:80/m"); }, [&] { return TimedOut(); });
  EXPECT_EQ(r, kErrResponseTimeout);
  EXPECT_EQ(client_.GetErrorCode(), kErrResponseTimeout);
  EXPECT_EQ(client_.GetPlayState(), 1);
  ASSERT_TRUE(WaitIn(0xA2));
  const Bytes stop = LastIn(0xA2);
  ASSERT_GE(stop.size(), 4u);
  EXPECT_EQ(beamora::sim::HexOf(Bytes(stop.end() - 4, stop.end())), "01000000");
  client_.CloseConnect();
}

TEST_F(CmdTimeoutTest, PlayAudioTimeoutFollowsTheAliveTimeout) {
  Silence(0xAE);
  // With a 30 s alive time-out, the request gives up 5 s before it, at 25000 ms on the stepped
  // clock.
  client_.SetAliveTimeout(30);
  const auto [r, took] = StepUntilGivenUp([&] { return client_.PlayAudio("u", 0, false); },
                                          [&] { return TimedOut(); });
  EXPECT_EQ(r, kErrResponseTimeout);
  // Five seconds inside the alive time-out, given up at the first tick past it.
  EXPECT_GE(took, 25000u);
  EXPECT_LT(took, 25000u + KeepAlivePolicy::kTickMs);
  ASSERT_TRUE(WaitIn(0xA2));
  const Bytes stop = LastIn(0xA2);
  // Unlike the PlayVideo time-out, this StopVideo ends in four zero bytes.
  EXPECT_EQ(beamora::sim::HexOf(Bytes(stop.end() - 4, stop.end())), "00000000");
  client_.CloseConnect();
}

TEST_F(CmdRequestTest, PreBufferDoneEndsTheWait) {
  client_.SetPlayState(0);
  // PlayVideo from state 0 returns 1, moves to state 3 and starts waiting for the pre-buffer
  // event.
  ASSERT_EQ(client_.PlayVideo(0, 3, "u"), 1);
  EXPECT_EQ(client_.GetPlayState(), 3);
  EXPECT_TRUE(client_.IsWaiting());
  receiver_->SendEvent(0x9A, {0xB6});
  for (int i = 0; i < 200 && client_.IsWaiting(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(client_.IsWaiting());
}

TEST_F(CmdRequestTest, RequestDuringThePreBufferWaitIsRefusedAsNested) {
  client_.SetPlayState(0);
  ASSERT_EQ(client_.PlayVideo(0, 3, "u"), 1);
  ASSERT_TRUE(client_.IsWaiting());
  const int before = receiver_->log().Count(LoggedFrame::Direction::kIn, 0xAC);
  // The nested request fails locally with kErrFunctionReentry, and the count below shows that no
  // 0xAC frame reached the receiver.
  EXPECT_EQ(client_.GetVideoPos(), kErrFunctionReentry);
  EXPECT_EQ(receiver_->log().Count(LoggedFrame::Direction::kIn, 0xAC), before);
  receiver_->SendEvent(0x9A, {0xB6});
  for (int i = 0; i < 200 && client_.IsWaiting(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(client_.IsWaiting());
  EXPECT_GE(client_.GetVideoPos(), 0);
}

TEST_F(CmdRequestTest, MuteToggle) {
  // The result of each toggle equals the new mute state: 1 means sound is on and 0 means muted.
  EXPECT_EQ(client_.GetMuteState(), 1);
  client_.SetPlayState(0);
  EXPECT_EQ(client_.MuteUnmuteVolume(), 0);  // not playing: no frame, flag flips
  EXPECT_EQ(client_.GetMuteState(), 0);
  EXPECT_EQ(receiver_->log().Count(LoggedFrame::Direction::kIn, 0xA8), 0);
  client_.SetPlayState(3);
  // While playing, a toggle sends 255 (ff); a second toggle sends ff again.
  EXPECT_EQ(client_.MuteUnmuteVolume(), 1);  // toggles on the receiver with 255
  EXPECT_EQ(beamora::sim::HexOf(LastIn(0xA8)), "ff");
  EXPECT_EQ(client_.MuteUnmuteVolume(), 0);
  // A volume while muted unmutes first: 255, then the volume.
  EXPECT_EQ(client_.SetVideoVol(30), 1);
  // Four frames: two toggles, then ff and 1e (30) for the volume.
  EXPECT_EQ(receiver_->log().Count(LoggedFrame::Direction::kIn, 0xA8), 4);
  EXPECT_EQ(beamora::sim::HexOf(LastIn(0xA8)), "1e");
  EXPECT_EQ(client_.GetMuteState(), 1);
  AnswerByte(0xA8, 0);
  // A refusal from the receiver gives kErrSetVideoVolume and leaves the mute state unchanged.
  EXPECT_EQ(client_.MuteUnmuteVolume(), kErrSetVideoVolume);
  EXPECT_EQ(client_.GetMuteState(), 1);
}

TEST_F(CmdRequestTest, RepeatedPreBufTimeIsSkipped) {
  // The first call sends and returns 1; the same value again is skipped and returns 0 unless force
  // is set.
  EXPECT_EQ(client_.SetPreBufTime(600, false, false), 1);
  EXPECT_EQ(client_.SetPreBufTime(600, false, false), 0);
  EXPECT_EQ(receiver_->log().Count(LoggedFrame::Direction::kIn, 0x8E), 1);
  EXPECT_EQ(client_.SetPreBufTime(600, true, false), 1);  // force sends again
  EXPECT_EQ(receiver_->log().Count(LoggedFrame::Direction::kIn, 0x8E), 2);
  EXPECT_EQ(client_.GetPreBufTime(), 600);
}

TEST_F(CmdRequestTest, ForwardMessageWithoutReplyDoesNotWait) {
  CmdPayload::Bytes reply{9};
  // With the last argument true, the reply is left untouched and the client only logs that it will
  // not wait; the following request must still succeed.
  EXPECT_EQ(client_.ForwardMessage(1, {5}, &reply, true), 0);
  EXPECT_EQ(reply, (CmdPayload::Bytes{9}));
  EXPECT_NE(LogText().find("will not wait for response"), std::string::npos);
  std::array<uint8_t, 2> status{};
  EXPECT_EQ(client_.GetDeviceStatus(status), 0);
}

TEST_F(CmdRequestTest, OversizedForwardMessageIsRefusedBeforeSending) {
  // One byte over kMaxForwardBody is refused before any frame is sent, and the connection stays
  // open.
  CmdPayload::Bytes body(CmdClient::kMaxForwardBody + 1, 1);
  EXPECT_LT(client_.ForwardMessage(1, body, nullptr, false), 0);
  EXPECT_EQ(receiver_->log().Count(LoggedFrame::Direction::kIn, 0xC0), 0);
  EXPECT_TRUE(client_.IsConnected());
}

TEST_F(CmdRequestTest, OversizedForwardReplyBreaksTheChannel) {
  // The receiver's answer is malformed for this request: the client returns kErrMalformedFrame and
  // then drops the connection.
  Answer(0xC0, "00100001" + Zeros(12));
  CmdPayload::Bytes reply;
  EXPECT_EQ(client_.ForwardMessage(1, {1}, &reply, false), kErrMalformedFrame);
  for (int i = 0; i < 200 && client_.IsConnected(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(client_.IsConnected());
}

TEST_F(CmdRequestTest, TooLongPlayVideoUrlIsRefused) {
  // A URL as long as its 256-byte field is refused, and neither a frame nor a state change
  // follows.
  EXPECT_LT(client_.PlayVideo(0, 3, std::string(256, 'u')), 0);
  EXPECT_EQ(receiver_->log().Count(LoggedFrame::Direction::kIn, 0xA0), 0);
  EXPECT_EQ(client_.GetPlayState(), 0);
}

// Every code and password passed here, including the built-in login code, must be absent from the
// log file, whether the login is answered or not; the log shows the name followed by ****.
TEST_F(CmdRequestTest, NoLoginCodeOrPasswordInTheLog) {
  client_.Login("alice", "9417");
  client_.Login("alice", beamora::base::kBuiltInLoginCode);
  client_.LoginEx("alice", "5582", 1, 2, 3, 4, 130530, {'B', 'M', 'R', 'S', 'D', 'K', 0, 0});
  client_.SupervisorLogin("s3cr3tpw");
  AnswerByte(0x84, 0);
  client_.Login("alice", "7731");
  const std::string log = LogText();
  for (const char* secret : {"9417", "3170", "5582", "s3cr3tpw", "7731"}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  }
  EXPECT_NE(log.find("Login alice ****"), std::string::npos);
  EXPECT_NE(log.find("SupervisorLogin ****"), std::string::npos);
}

}  // namespace
}  // namespace cmdtest
