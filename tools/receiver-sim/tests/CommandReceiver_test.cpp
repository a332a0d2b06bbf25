// The simulated receiver's command channel against a plain socket client on loopback: as a bare
// scripted channel and as the receiver with its own answers.

#include "CommandReceiver.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "CommandLayout.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/base/File.h"
#include "beamora/base/Process.h"

namespace beamora::sim {
namespace {

using namespace std::chrono_literals;
// The explicit length 8 keeps the two trailing zero bytes that the bare literal would lose; every
// frame written or expected starts with these 8 bytes.
const Bytes kPrefix = BytesOf(std::string_view("qzpcmd\0\0", 8));

// Loops because one Receive may return fewer bytes than asked; a result of 0 or less (end of
// stream, error or timeout) stops it, and the buffer shrinks to what arrived.
Bytes ReadSome(net::Socket& s, size_t n) {
  Bytes out(n);
  size_t got = 0;
  while (got < n) {
    int r = s.Receive(out.data() + got, n - got);
    if (r <= 0) break;
    got += r;
  }
  out.resize(got);
  return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A frame has no length field: the prefix, the code, then the payload, whose length the receiver
// takes from the code's layout or from the script.
Bytes Frame(uint8_t code, Bytes payload = {}) {
  Bytes f = kPrefix;
  f.push_back(code);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// Connects and waits until the receiver has accepted its nth connection.
net::Socket ConnectTo(CommandReceiver& server, int nth) {
  // The checks use EXPECT rather than ASSERT, since gtest's ASSERT macros work only in functions
  // returning void; a failed connect still returns the socket and the test goes on.
  net::Socket client = net::Socket::Create(net::SocketType::kTcp);
  client.SetReceiveTimeout(5000);
  EXPECT_EQ(0, client.Connect({net::kLoopbackAddress, server.Port()}));
  EXPECT_TRUE(server.WaitForAccepted(nth, 5s));
  return client;
}

void SendAll(net::Socket& s, const Bytes& bytes) {
  // A failing ASSERT here leaves only this helper; the calling test carries on.
  ASSERT_EQ(static_cast<int>(bytes.size()), s.Send(bytes.data(), bytes.size()));
}

TEST(CommandReceiverTest, BareChannelAnswersLogsAndClosesAsScripted) {
  test::Watchdog watchdog(30s, "CommandReceiverTest");
  CommandReceiverOptions options;
  // Scripted-only mode with no custom prefix makes the receiver a bare scripted channel, so the
  // script and expectations below match the ChannelServer test.
  options.scripted_only = true;
  options.custom_prefix.clear();
  options.ports = {0, 0};
  CommandReceiver server(options);
  server.EditScript([](ChannelScript& s) {
    s.SetPayloadSize(0x10, 1);
    s.OnRequest(0x10, {SimAction::Frame(0x11, {7}), SimAction::Raw({'!'}, 50ms),
                       SimAction::HalfClose(60ms)});
  });
  ASSERT_EQ(0, server.Start());
  ASSERT_EQ(2u, server.Ports().size());
  EXPECT_NE(server.Port(0), server.Port(1));

  net::Socket client = net::Socket::Create(net::SocketType::kTcp);
  client.SetReceiveTimeout(5000);
  ASSERT_EQ(0, client.Connect({net::kLoopbackAddress, server.Port(1)}));
  ASSERT_TRUE(server.WaitForAccepted(1, 5s));
  Bytes request = kPrefix;
  request.insert(request.end(), {0x10, 0x05});
  ASSERT_EQ(static_cast<int>(request.size()), client.Send(request.data(), request.size()));

  Bytes expected = kPrefix;
  expected.insert(expected.end(), {0x11, 7, '!'});
  // 12 bytes are asked for; 11 arrive before the half-close ends the stream.
  EXPECT_EQ(expected, ReadSome(client, expected.size() + 1));  // then the half-close's end
  auto log = server.log().Snapshot();
  ASSERT_EQ(4u, log.size());
  EXPECT_EQ("in  #1 frame 0x10 05", log[0].Describe());
  EXPECT_EQ("out #1 frame 0x11 07", log[1].Describe());
  EXPECT_EQ("out #1 stray 0x00 21", log[2].Describe());
  // No payload, hence the trailing space.
  EXPECT_EQ("out #1 closed 0x01 ", log[3].Describe());
  client.Close();
  EXPECT_TRUE(server.log().WaitFor(
      [](const LoggedFrame& f) {
        // The close reaches the server later, so the log is polled for up to 5 s.
        return f.direction == LoggedFrame::Direction::kIn && f.kind == LoggedFrame::Kind::kClosed;
      },
      5s));
}

// What the receiver answers to what a sender writes on a fresh connection, and the departures
// it records on the way.
TEST(CommandReceiverTest, AnswersAsTheReceiver) {
  // Each of the fifteen cases below starts its own receiver and connection.
  test::Watchdog watchdog(60s, "CommandReceiverTest");
  const Bytes alive = BytesOf("llirwfuuGFXO");
  const Bytes reply = BytesOf("puxctyjcDWTM");
  // A 0xC0 frame with 32 zero payload bytes; PutBe32 writes kMaxBody + 1 big-endian into payload
  // bytes 4-7, past the 8-byte prefix and the code byte, the field the 0xC0 layout rows read a
  // length from.
  Bytes oversized = Frame(0xC0, Bytes(32, 0));
  PutBe32(oversized.data() + kPrefix.size() + 1 + 4, CommandLayout::kMaxBody + 1);
  // answer is exactly what the client reads after its writes; departures is the whole ordered list
  // the receiver records; keepalives is the count it reports.
  struct Case {
    const char* name;
    std::function<void(CommandReceiver&)> setup;
    std::vector<Bytes> writes;
    Bytes answer;  // then the connection stays open, or closes when closes is set
    bool closes;
    std::vector<std::string> departures;
    int keepalives;
  };
  // In the first case, the first alive is answered as the handshake and the next two as
  // keep-alives, hence three replies and a count of 2. With keep-alive answers turned off, only
  // the handshake is answered, yet the second alive still counts.
  const Case kCases[] = {
      {"handshake, then keep-alives",
       nullptr,
       {alive, alive, alive},
       Concat({reply, reply, reply}),
       false,
       {},
       2},
      {"keep-alives unanswered when told",
       [](CommandReceiver& r) { r.SetAnswerKeepAlive(false); },
       {alive, alive, Frame(0x82)},
       Concat({reply, Frame(0x83, {0, 0})}),
       false,
       {},
       1},
      {"handshake in two pieces",
       [](CommandReceiver& r) { r.SetHandshake(HandshakeMode::kSplit); },
       {alive},
       reply,
       false,
       {},
       0},
      {"wrong handshake",
       [](CommandReceiver& r) { r.SetHandshake(HandshakeMode::kWrong); },
       {alive},
       BytesOf("puxctyjcDWTX"),
       false,
       {},
       0},
      {"early handshake comes unasked",
       [](CommandReceiver& r) { r.SetHandshake(HandshakeMode::kEarly); },
       {},
       reply,
       false,
       {},
       0},
      {"request gets its built-in answer",
       nullptr,
       {Frame(0x82)},
       Frame(0x83, {0, 0}),
       false,
       {},
       0},
      {"answer rule sets the byte",
       [](CommandReceiver& r) {
         AnswerRule rule;
         // Sets the one byte of the 0x9D answer to 0.
         rule.byte = 0;
         r.SetRule(0x9C, rule);
       },
       {Frame(0x9C, {1})},
       Frame(0x9D, {0}),
       false,
       {},
       0},
      {"answer rule closes",
       [](CommandReceiver& r) {
         AnswerRule rule;
         // The receiver then closes on 0x82 instead of answering, which the case checks through
         // the empty answer and closes.
         rule.close = true;
         r.SetRule(0x82, rule);
       },
       {Frame(0x82)},
       {},
       true,
       {},
       0},
      {"script comes before the built-in answer",
       [](CommandReceiver& r) {
         // The scripted answer replaces the built-in 0x83 00 00.
         r.EditScript([](ChannelScript& s) { s.Answer(0x82, 0x83, {9, 9}); });
       },
       {Frame(0x82)},
       Frame(0x83, {9, 9}),
       false,
       {},
       0},
      {"script sends on connect",
       [](CommandReceiver& r) {
         // Sent on the new connection before the client writes anything.
         r.EditScript([](ChannelScript& s) { s.OnConnect({SimAction::Frame(0x70, {1})}); });
       },
       {},
       Frame(0x70, {1}),
       false,
       {},
       0},
      {"stray bytes are a departure",
       nullptr,
       {BytesOf("xyz"), Frame(0x82)},
       Frame(0x83, {0, 0}),
       false,
       {"stray bytes: 3"},
       0},
      {"unknown code is a departure, answered all the same",
       nullptr,
       {Frame(0x42), Frame(0x82)},
       Concat({Frame(0x43, {1}), Frame(0x83, {0, 0})}),
       false,
       {"0x42 unknown code"},
       0},
      {"layout departure",
       nullptr,
       {Frame(0x9E, {0x00, 0x1F, 0x90})},
       Frame(0x9F, {0xA0, 1}),
       false,
       {"0x9E TestPort: byte 0 is not 0xA0"},
       0},
      {"a payload the script made shorter than its layout is a departure, not answered",
       [](CommandReceiver& r) {
         // These payload sizes are below the layouts' own: 0x9E gets none and 0xA0 gets two bytes.
         // Each frame is recorded as a departure and left unanswered.
         r.EditScript([](ChannelScript& s) {
           s.SetPayloadSize(0x9E, 0);
           s.SetPayloadSize(0xA0, 2);
         });
       },
       {Frame(0x9E), Frame(0xA0, {0xFF, 0xFF})},
       {},
       false,
       {"0x9E TestPort: payload shorter than its layout",
        "0xA0 PlayVideo: payload shorter than its layout"},
       0},
      {"body over the cap closes",
       nullptr,
       {oversized},
       {},
       true,
       {"0xC0 body larger than 1048576"},
       0},
  };
  // A fresh receiver with default options for each case; setup runs before Start, so rules and
  // scripts are in place for the first byte.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    CommandReceiver receiver(CommandReceiverOptions{});
    if (c.setup) c.setup(receiver);
    ASSERT_EQ(0, receiver.Start());
    net::Socket client = ConnectTo(receiver, 1);
    for (const Bytes& w : c.writes) SendAll(client, w);
    // For an empty answer nothing is read.
    EXPECT_EQ(c.answer, ReadSome(client, c.answer.size()));
    if (c.closes) {
      // A 1-byte read returning nothing shows the receiver ended the connection.
      EXPECT_EQ(Bytes{}, ReadSome(client, 1));
    } else {
      // A last request whose answer arrives shows every earlier write has been read.
      SendAll(client, Frame(0xBC));
      // The answer's code is the request code plus one: 0xBD with 00 00 00 01, 8 + 1 + 4 = 13
      // bytes.
      EXPECT_EQ(Frame(0xBC + 1, {0, 0, 0, 1}), ReadSome(client, kPrefix.size() + 5));
    }
    // The whole list is compared in order, so an extra departure also fails the case.
    EXPECT_EQ(c.departures, receiver.Departures());
    EXPECT_EQ(c.keepalives, receiver.KeepAlives());
  }
}

// A fuzzer's input: a script that gives TestPort an empty payload, then the sender's bytes,
// which hold a TestPort frame. The receiver read the layout's fields past that payload; now the
// frame is a departure and the connection ends when the sender closes.
TEST(CommandReceiverTest, FuzzerInputWithAnEmptyTestPortPayload) {
  test::Watchdog watchdog(30s, "CommandReceiverTest");
  CommandReceiver receiver(CommandReceiverOptions{});
  receiver.EditScript([](ChannelScript& s) {
    s.SetPayloadSize(0x9E, 0);
    s.SetPayloadSize(0x69, 28);
    s.SetPayloadSize(0x00, 53);
  });
  ASSERT_EQ(0, receiver.Start());
  net::Socket client = ConnectTo(receiver, 1);
  SendAll(client, {0x08, 0x90, 0x71, 0x7a, 0x70, 0x63, 0x6d, 0x64, 0x00, 0x00, 0x9e,
                   0x9e, 0x9e, 0x9e, 0x9e, 0x9e, 0x9e, 0x9e, 0x9e, 0x71, 0x86, 0x8f,
                   0x9c, 0x92, 0x9b, 0xff, 0xff, 0x60, 0x9e, 0x9e, 0x90});
  // Shutting only the sending side gives the receiver end of stream while the client can still
  // read; the empty 1-byte read then shows the receiver closed its side.
  client.Shutdown(net::ShutdownHow::kSend);
  EXPECT_EQ(Bytes{}, ReadSome(client, 1));
  // Other departures may come from the rest of the bytes, so only this one's presence is checked.
  const std::vector<std::string> departures = receiver.Departures();
  EXPECT_NE(std::find(departures.begin(), departures.end(),
                      "0x9E TestPort: payload shorter than its layout"),
            departures.end());
}

// Events go to the newest open connection, and the acknowledgements that come back are checked.
TEST(CommandReceiverTest, ChecksEventAcknowledgements) {
  test::Watchdog watchdog(30s, "CommandReceiverTest");
  CommandReceiver receiver(CommandReceiverOptions{});
  ASSERT_EQ(0, receiver.Start());
  net::Socket first = ConnectTo(receiver, 1);
  net::Socket second = ConnectTo(receiver, 2);

  // Goes to second, the newer connection; the event now waits for an acknowledgement, so
  // PendingAcks reads 1.
  receiver.SendEvent(0x86, {0x80});
  EXPECT_EQ(Frame(0x86, {0x80}), ReadSome(second, kPrefix.size() + 2));
  EXPECT_EQ(1, receiver.PendingAcks());
  SendAll(second, Frame(0x87, {0x81}));  // the wrong byte
  SendAll(second, Frame(0x89, {1}));     // not asked for
  second.Close();
  // Waits until the receiver has logged the close, so it no longer counts second as open when the
  // next event is sent.
  ASSERT_TRUE(receiver.log().WaitFor(
      [](const LoggedFrame& f) {
        return f.direction == LoggedFrame::Direction::kIn && f.kind == LoggedFrame::Kind::kClosed;
      },
      5s));

  receiver.SendEvent(0x94, {0x01});  // now the first connection is the newest open one
  EXPECT_EQ(Frame(0x94, {0x01}), ReadSome(first, kPrefix.size() + 2));
  SendAll(first, Frame(0x95, {0x01}));
  // Waits for the 0x95 to be logged, so that PendingAcks is read after the receiver has handled
  // it.
  ASSERT_TRUE(receiver.log().WaitForFrame(LoggedFrame::Direction::kIn, 0x95, 5s));
  EXPECT_EQ(0, receiver.PendingAcks());
  // An acknowledgement has the event's code plus one and echoes the event's byte: 0x87 brought 81
  // where 80 was expected, and 0x89 answered no event.
  EXPECT_EQ((std::vector<std::string>{"0x87 acknowledgement 81 expected 80",
                                      "0x89 acknowledgement nobody asked for"}),
            receiver.Departures());
}

// Runs the built program with --help, its standard output sent to a file in a temporary directory.
TEST(ReceiverSimProgramTest, HelpDocumentsTheOptions) {
  std::string program = (test::BinaryDir() / "bin" / "receiver-sim").string();
  test::TempDir dir;
  std::string out = (dir.path() / "help.txt").string();
  {
    // The block waits for the process and drops the output descriptor before the file is read
    // back.
    base::UniqueFd output = base::UniqueFd::Open(out, O_WRONLY | O_CREAT | O_TRUNC);
    ASSERT_TRUE(output);
    base::SpawnOptions options;
    options.stdout_to = base::StdioTarget::Fd(output.get());
    base::Process process = base::Process::Spawn({program, "--help"}, options);
    ASSERT_TRUE(process.running());
    const std::optional<base::ExitStatus> status = process.Wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success());
  }
  std::ifstream in(out);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* option : {"--address", "--port", "--prefix", "--answer", "--silent",
                             "--on-connect", "--payload-size", "--custom-prefix"}) {
    // Streaming the option names the missing one on failure.
    EXPECT_NE(std::string::npos, text.find(option)) << option;
  }
}

}  // namespace
}  // namespace beamora::sim
