/*
 * Tests the SOAP action invokers against a RendererSim. SetUp starts the sim and a CpHarness,
 * announces the sim's device, waits for it to be added and looks up its AVTransport,
 * RenderingControl and ConnectionManager services. Action and Query build handlers that write into
 * a shared Outcome, and Wait blocks until one has fired. Header and Body rebuild the exact request
 * text the invokers are expected to send, and Answer wraps the sim's SOAP answer in a 200 response
 * for scripted replies. The tests cover request text, out-argument parsing, how answers map to
 * result codes, no-answer and removal reasons, and a null service.
 */
#include "SoapActions.h"

#include <gtest/gtest.h>

#include "CpHarness.h"
#include "RendererSim.h"
#include "Watchdog.h"

namespace castlink {
namespace {

using namespace std::chrono_literals;
using beamora::sim::RendererSim;
using beamora::sim::SimRecord;
using beamora::sim::SimReply;
using test::CpHarness;
using test::Shared;

constexpr char kAvt[] = "urn:schemas-upnp-org:service:AVTransport:1";
constexpr char kRc[] = "urn:schemas-upnp-org:service:RenderingControl:1";
constexpr char kCm[] = "urn:schemas-upnp-org:service:ConnectionManager:1";

// done is what Wait blocks on. calls lets a test check that a handler fired exactly once. result
// starts at 99, a value no case expects.
struct Outcome {
  bool done = false;
  int calls = 0;
  int result = 99;
  std::vector<std::string> values;  // texts ("<null>" for null) and numbers as text
};

// Null out-strings become "<null>", so an absent value and an empty one compare differently.
std::string Text(const char* text) { return text ? text : "<null>"; }

class SoapTest : public ::testing::Test {
 protected:
  beamora::test::Watchdog watchdog_{60s, "soap test"};

  void SetUp() override {
    // The announcement points the harness at sim_.Location(), so the sim must be serving first.
    // WaitAdded yields null if the device never appears.
    ASSERT_TRUE(sim_.Start());
    harness_.Start();
    harness_.Announce(sim_.config().udn, true, sim_.Location());
    device_ = harness_.WaitAdded(sim_.config().udn);
    ASSERT_NE(device_, nullptr);
    // A service the device lacks comes back null, and the tests use the pointers as they are.
    avt_ = MediaRendererCP::FindServiceByType(device_, kAvt);
    rc_ = MediaRendererCP::FindServiceByType(device_, kRc);
    cm_ = MediaRendererCP::FindServiceByType(device_, kCm);
  }

  // A handler for an action without out-arguments.
  ActionHandler Action(std::shared_ptr<Shared<Outcome>> outcome) {
    // The handler holds the Outcome through its own shared_ptr copy, so a call that arrives late
    // still writes to a live object.
    return [outcome](CpService*, int result) {
      outcome->Update([&](Outcome& o) {
        ++o.calls;
        o.done = true;
        o.result = result;
      });
    };
  }
  template <typename Out>
  QueryHandler<Out> Query(std::shared_ptr<Shared<Outcome>> outcome,
                          std::function<std::vector<std::string>(const Out&)> values) {
    // values turns the out-struct into text inside the update, so the strings are taken while the
    // out reference is valid.
    return [outcome, values](CpService*, int result, const Out& out) {
      outcome->Update([&](Outcome& o) {
        ++o.calls;
        o.done = true;
        o.result = result;
        o.values = values(out);
      });
    };
  }
  static Outcome Wait(Shared<Outcome>& outcome) {
    // If the wait times out, the expectation fails and the current snapshot is returned all the
    // same.
    EXPECT_TRUE(outcome.WaitFor([](const Outcome& o) { return o.done; }));
    return outcome.Get();
  }
  std::string Header(const std::string& path, const std::string& type, const std::string& action,
                     size_t length) {
    // Host carries the sim's port, and Content-Length must equal the size of the body that follows
    // for the comparison to hold.
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(sim_.port()) +
           "\r\nUser-Agent: WINDOWS UPnP/1.0 Castlink UPnP Stack/1.0.2244\r\nSOAPACTION: \"" +
           type + "#" + action +
           "\"\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n";
  }
  static std::string Body(const std::string& type, const std::string& action,
                          const std::string& arguments) {
    // arguments goes in verbatim, so callers pass it already XML-escaped.
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?><s:Envelope "
           "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\" "
           "xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:" +
           action + " xmlns:u=\"" + type + "\">" + arguments + "</u:" + action +
           "></s:Body></s:Envelope>";
  }
  static std::string Answer(const std::string& type, const std::string& action,
                            const std::string& arguments) {
    // The Content-Length is taken from the generated body, so scripted answers stay well framed.
    const std::string body = RendererSim::SoapAnswer(type, action, arguments);
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  RendererSim sim_;
  CpHarness harness_;
  CpDevice* device_ = nullptr;
  CpService *avt_ = nullptr, *rc_ = nullptr, *cm_ = nullptr;
};

TEST_F(SoapTest, EveryRequestTextIsExact) {
  const std::string avt = "/ctl/AVTransport", rc = "/ctl/RenderingControl",
                    cm = "/ctl/ConnectionManager";
  // Action cases pass ignore as their handler, while query cases pass nullptr.
  auto ignore = [](CpService*, int) {};
  struct Case {
    std::string action, path, type, arguments;
    std::function<void()> invoke;
  } cases[] = {
      {"GetDeviceCapabilities", avt, kAvt, "<InstanceID>0</InstanceID>",
       [&] { InvokeGetDeviceCapabilities(avt_, nullptr, 0); }},
      {"GetMediaInfo", avt, kAvt, "<InstanceID>4294967295</InstanceID>",
       [&] { InvokeGetMediaInfo(avt_, nullptr, 4294967295u); }},
      {"GetPositionInfo", avt, kAvt, "<InstanceID>0</InstanceID>",
       [&] { InvokeGetPositionInfo(avt_, nullptr, 0); }},
      {"GetTransportInfo", avt, kAvt, "<InstanceID>0</InstanceID>",
       [&] { InvokeGetTransportInfo(avt_, nullptr, 0); }},
      {"GetTransportSettings", avt, kAvt, "<InstanceID>0</InstanceID>",
       [&] { InvokeGetTransportSettings(avt_, nullptr, 0); }},
      {"Pause", avt, kAvt, "<InstanceID>0</InstanceID>", [&] { InvokePause(avt_, ignore, 0); }},
      {"Play", avt, kAvt, "<InstanceID>0</InstanceID><Speed>1</Speed>",
       [&] { InvokePlay(avt_, ignore, 0); }},
      {"Seek", avt, kAvt,
       "<InstanceID>0</InstanceID><Unit>REL_TIME</Unit><Target>00:01:02</Target>",
       [&] { InvokeSeek(avt_, ignore, 0, "00:01:02"); }},
      {"SetAVTransportURI", avt, kAvt,
       "<InstanceID>0</InstanceID><CurrentURI>http://10.0.0.1:80/streaming/1.mp4?a=1&amp;b=2"
       "</CurrentURI><CurrentURIMetaData>&lt;DIDL-Lite "
       "id=&quot;x&quot;&gt;it&apos;s&lt;/DIDL-Lite&gt;</CurrentURIMetaData>",
       [&] {
         // The expected text shows &, the quotes, the apostrophe and the angle brackets escaped as
         // entities inside the argument element. The InstanceID case above expects 4294967295
         // printed as an unsigned number.
         InvokeSetAVTransportURI(avt_, ignore, 0, "http://10.0.0.1:80/streaming/1.mp4?a=1&b=2",
                                 "<DIDL-Lite id=\"x\">it's</DIDL-Lite>");
       }},
      {"Stop", avt, kAvt, "<InstanceID>0</InstanceID>", [&] { InvokeStop(avt_, ignore, 0); }},
      {"GetCurrentConnectionIDs", cm, kCm, "",
       [&] { InvokeGetCurrentConnectionIDs(cm_, nullptr); }},
      {"GetCurrentConnectionInfo", cm, kCm, "<ConnectionID>-1</ConnectionID>",
       [&] { InvokeGetCurrentConnectionInfo(cm_, nullptr, -1); }},
      {"GetProtocolInfo", cm, kCm, "", [&] { InvokeGetProtocolInfo(cm_, nullptr); }},
      {"GetMute", rc, kRc, "<InstanceID>0</InstanceID><Channel>Master</Channel>",
       [&] { InvokeGetMute(rc_, nullptr, 0, "Master"); }},
      {"GetVolume", rc, kRc, "<InstanceID>0</InstanceID><Channel>L&amp;R</Channel>",
       [&] { InvokeGetVolume(rc_, nullptr, 0, "L&R"); }},
      {"SetMute", rc, kRc,
       "<InstanceID>0</InstanceID><Channel>Master</Channel><DesiredMute>1</DesiredMute>",
       [&] { InvokeSetMute(rc_, ignore, 0, true); }},
      {"SetVolume", rc, kRc,
       "<InstanceID>2</InstanceID><Channel>Master</Channel><DesiredVolume>65535</DesiredVolume>",
       [&] { InvokeSetVolume(rc_, ignore, 2, 65535); }},
  };
  // Pins the table at 17 entries, so a dropped case fails here.
  ASSERT_EQ(std::size(cases), 17u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    // Requests are sent one at a time, so the first growth past before is this case's request, and
    // back() is that request.
    const size_t before = sim_.Record().requests.size();
    c.invoke();
    ASSERT_TRUE(sim_.WaitFor([&](const SimRecord& r) { return r.requests.size() > before; }));
    const std::string body = Body(c.type, c.action, c.arguments);
    EXPECT_EQ(sim_.Record().requests.back().text,
              Header(c.path, c.type, c.action, body.size()) + body);
  }
}

// The answers come from the sim's default state. Here TrackMetaData comes back null and AbsCount
// comes back -1.
TEST_F(SoapTest, QueriesDeliverTheirOutArguments) {
  auto outcome = std::make_shared<Shared<Outcome>>();
  InvokeGetPositionInfo(
      avt_,
      Query<GetPositionInfoOut>(outcome,
                                [](const GetPositionInfoOut& o) {
                                  return std::vector<std::string>{
                                      std::to_string(o.Track),    Text(o.TrackDuration),
                                      Text(o.TrackMetaData),      Text(o.RelTime),
                                      std::to_string(o.RelCount), std::to_string(o.AbsCount)};
                                }),
      0);
  Outcome got = Wait(*outcome);
  EXPECT_EQ(got.result, kActionOk);
  EXPECT_EQ(got.values,
            (std::vector<std::string>{"1", "00:01:00", "<null>", "00:00:05", "5", "-1"}));

  auto volume = std::make_shared<Shared<Outcome>>();
  auto set = std::make_shared<Shared<Outcome>>();
  // The set and the get are issued back to back. Reading 42 shows the set was applied before the
  // get was answered.
  InvokeSetVolume(rc_, Action(set), 0, 42);
  InvokeGetVolume(
      rc_,
      Query<GetVolumeOut>(volume,
                          [](const GetVolumeOut& o) {
                            return std::vector<std::string>{std::to_string(o.CurrentVolume)};
                          }),
      0, "Master");
  EXPECT_EQ(Wait(*set).result, kActionOk);
  got = Wait(*volume);
  EXPECT_EQ(got.result, kActionOk);
  EXPECT_EQ(got.values, std::vector<std::string>{"42"});

  auto info = std::make_shared<Shared<Outcome>>();
  InvokeGetCurrentConnectionInfo(
      cm_,
      Query<GetCurrentConnectionInfoOut>(info,
                                         [](const GetCurrentConnectionInfoOut& o) {
                                           return std::vector<std::string>{
                                               std::to_string(o.PeerConnectionID),
                                               Text(o.Direction), Text(o.ProtocolInfo)};
                                         }),
      0);
  got = Wait(*info);
  EXPECT_EQ(got.result, kActionOk);
  // A ConnectionInfo field absent from the answer shows as "<null>".
  EXPECT_EQ(got.values, (std::vector<std::string>{"-1", "Input", "<null>"}));
}

TEST_F(SoapTest, AnswersAreJudgedAsTheRulesSay) {
  const std::string fault_body =
      "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<s:Body><s:Fault><faultcode>s:Client</faultcode><faultstring>UPnPError</faultstring>"
      "<detail><UPnPError><errorCode>701</errorCode></UPnPError></detail></s:Fault></s:Body>"
      "</s:Envelope>";
  const std::string fault =
      "HTTP/1.1 500 Internal Server Error\r\nContent-Length: " + std::to_string(fault_body.size()) +
      "\r\n\r\n" + fault_body;
  const std::string header_first_body =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Header><h/>"
      "</s:Header><s:Body><u:GetVolumeResponse><CurrentVolume>5</CurrentVolume>"
      "</u:GetVolumeResponse></s:Body></s:Envelope>";
  const std::string header_first =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(header_first_body.size()) +
      "\r\n\r\n" + header_first_body;
  auto volume = [&](const std::string& value) {
    return Answer(kRc, "GetVolume", "<CurrentVolume>" + value + "</CurrentVolume>");
  };
  auto mute = [&](const std::string& value) {
    return Answer(kRc, "GetMute", "<CurrentMute>" + value + "</CurrentMute>");
  };
  // value is what the handler saw. Failing cases expect the out-argument left at zero.
  struct Case {
    const char* name;
    std::string key;
    SimReply reply;
    int result;
    std::string value;
  } cases[] = {
      {"volume past 16 bits keeps the low bits", "GetVolume", SimReply::Raw(volume("70000")),
       kActionOk, "4464"},
      {"negative volume reads 0", "GetVolume", SimReply::Raw(volume("-3")), kActionOk, "0"},
      {"volume missing", "GetVolume", SimReply::Raw(Answer(kRc, "GetVolume", "<Other>1</Other>")),
       kMalformedAnswer, "0"},
      {"not well-formed", "GetVolume",
       SimReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\n<a></b>"), kMalformedAnswer, "0"},
      {"SOAP fault", "GetVolume", SimReply::Raw(fault), kActionFailed, "0"},
      {"500 with an empty body", "GetVolume",
       SimReply::Raw("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"),
       kActionFailed, "0"},
      {"SOAP Header ahead of the Body", "GetVolume", SimReply::Raw(header_first), kMalformedAnswer,
       "0"},
      {"chunked", "GetVolume", SimReply::With(SimReply::Mode::kChunked), kActionOk, "30"},
      {"100 Continue first", "GetVolume", SimReply::With(SimReply::Mode::kContinue100), kActionOk,
       "30"},
      {"HTTP/1.0", "GetVolume", SimReply::With(SimReply::Mode::kHttp10), kActionOk, "30"},
      {"late", "GetVolume", SimReply::Raw(volume("7"), 300), kActionOk, "7"},
      {"mute No", "GetMute", SimReply::Raw(mute("No")), kActionOk, "false"},
      {"mute FALSE", "GetMute", SimReply::Raw(mute("FALSE")), kActionOk, "false"},
      {"mute 0", "GetMute", SimReply::Raw(mute("0")), kActionOk, "false"},
      {"mute 1", "GetMute", SimReply::Raw(mute("1")), kActionOk, "true"},
      {"mute yes", "GetMute", SimReply::Raw(mute("yes")), kActionOk, "true"},
  };
  // Each case scripts the sim's next answer for its action. Worked numbers: 70000 keeps its low 16
  // bits (70000 − 65536 = 4464), -3 reads 0, "No", "FALSE" and "0" read false, and "1" and "yes"
  // read true.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.Script(c.key, c.reply);
    auto outcome = std::make_shared<Shared<Outcome>>();
    if (c.key == "GetVolume") {
      InvokeGetVolume(
          rc_,
          Query<GetVolumeOut>(outcome,
                              [](const GetVolumeOut& o) {
                                return std::vector<std::string>{std::to_string(o.CurrentVolume)};
                              }),
          0, "Master");
    } else {
      InvokeGetMute(
          rc_,
          Query<GetMuteOut>(outcome,
                            [](const GetMuteOut& o) {
                              return std::vector<std::string>{o.CurrentMute ? "true" : "false"};
                            }),
          0, "Master");
    }
    const Outcome got = Wait(*outcome);
    // Failures too must reach the handler exactly once.
    EXPECT_EQ(got.calls, 1);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.values, std::vector<std::string>{c.value});
  }
}

// A missing AbsCount makes the whole answer malformed and resets every field, even ones that were
// present, so Track reads 0. An unparseable RelCount only reads 0, and the call stays kActionOk.
// The metadata and the URI come back unescaped.
TEST_F(SoapTest, PositionInfoEdgeCases) {
  auto position = [&](const std::string& rel_count, bool with_abs_count) {
    return Answer(kAvt, "GetPositionInfo",
                  "<Track>1</Track><TrackDuration>0:00:10</TrackDuration><TrackMetaData>"
                  "&lt;DIDL-Lite/&gt;</TrackMetaData><TrackURI>http://x/a?b=1&amp;c=2</TrackURI>"
                  "<RelTime>0:00:01</RelTime><AbsTime>0:00:01</AbsTime><RelCount>" +
                      rel_count + "</RelCount>" + (with_abs_count ? "<AbsCount>3</AbsCount>" : ""));
  };
  struct Case {
    const char* name;
    std::string answer;
    int result;
    std::vector<std::string> values;
  } cases[] = {
      {"missing AbsCount",
       position("1", false),
       kMalformedAnswer,
       {"0", "<null>", "<null>", "0", "0"}},
      {"RelCount abc",
       position("abc", true),
       kActionOk,
       {"1", "<DIDL-Lite/>", "http://x/a?b=1&c=2", "0", "3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.Script("GetPositionInfo", SimReply::Raw(c.answer));
    auto outcome = std::make_shared<Shared<Outcome>>();
    InvokeGetPositionInfo(avt_,
                          Query<GetPositionInfoOut>(outcome,
                                                    [](const GetPositionInfoOut& o) {
                                                      return std::vector<std::string>{
                                                          std::to_string(o.Track),
                                                          Text(o.TrackMetaData), Text(o.TrackURI),
                                                          std::to_string(o.RelCount),
                                                          std::to_string(o.AbsCount)};
                                                    }),
                          0);
    const Outcome got = Wait(*outcome);
    EXPECT_EQ(got.result, c.result);
    EXPECT_EQ(got.values, c.values);
  }
}

// Actions with no out-arguments never parse the body: a broken body on a 200 still succeeds, while
// 500 and 404 both give kActionFailed.
TEST_F(SoapTest, ActionsWithoutOutArgumentsReadNoBody) {
  struct Case {
    const char* name;
    SimReply reply;
    int result;
  } cases[] = {
      {"200 with a broken body", SimReply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n<a>"),
       kActionOk},
      {"SOAP fault",
       SimReply::Raw("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"),
       kActionFailed},
      {"404", SimReply::Raw("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"), kActionFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim_.Script("Play", c.reply);
    auto outcome = std::make_shared<Shared<Outcome>>();
    InvokePlay(avt_, Action(outcome), 0);
    EXPECT_EQ(Wait(*outcome).result, c.result);
  }
}

TEST_F(SoapTest, NoAnswerGivesTheReasonOrMinusOne) {
  // The renderer closes without answering, also on the retry.
  sim_.Script("Stop", SimReply::With(SimReply::Mode::kClose));
  sim_.Script("Stop", SimReply::With(SimReply::Mode::kClose));
  auto stop = std::make_shared<Shared<Outcome>>();
  InvokeStop(avt_, Action(stop), 0);
  EXPECT_EQ(Wait(*stop).result, kNoAnswer);

  sim_.Script("GetTransportInfo", SimReply::With(SimReply::Mode::kClose));
  sim_.Script("GetTransportInfo", SimReply::With(SimReply::Mode::kClose));
  auto info = std::make_shared<Shared<Outcome>>();
  InvokeGetTransportInfo(
      avt_,
      Query<GetTransportInfoOut>(info,
                                 [](const GetTransportInfoOut& o) {
                                   return std::vector<std::string>{Text(o.CurrentTransportState)};
                                 }),
      0);
  const Outcome got = Wait(*info);
  EXPECT_EQ(got.result, kReasonGivenUp);
  EXPECT_EQ(got.values, std::vector<std::string>{"<null>"});
}

TEST_F(SoapTest, RemovedRendererEndsItsSilentRequestAndGivesTheReferenceBack) {
  sim_.Script("GetMediaInfo", SimReply::With(SimReply::Mode::kSilent));
  auto outcome = std::make_shared<Shared<Outcome>>();
  InvokeGetMediaInfo(
      avt_,
      Query<GetMediaInfoOut>(outcome,
                             [](const GetMediaInfoOut& o) {
                               return std::vector<std::string>{std::to_string(o.NrTracks)};
                             }),
      0);
  ASSERT_TRUE(sim_.WaitFor([](const SimRecord& r) {
    return !r.requests.empty() && r.requests.back().action == "GetMediaInfo";
  }));
  // Checks the device's reference count while the silent request is still waiting.
  EXPECT_EQ(harness_.ReferenceCount(device_), 3);
  // Announcing the device as gone ends the pending request with kReasonDeleted and a zeroed
  // out-struct.
  harness_.Announce(sim_.config().udn, false, {});
  const Outcome got = Wait(*outcome);
  EXPECT_EQ(got.result, kReasonDeleted);
  EXPECT_EQ(got.values, std::vector<std::string>{"0"});
}

TEST_F(SoapTest, NoServiceSendsNothing) {
  auto outcome = std::make_shared<Shared<Outcome>>();
  const size_t before = sim_.Record().requests.size();
  // A null service sends nothing and never calls the handler, with or without one given.
  InvokePlay(nullptr, Action(outcome), 0);
  InvokeGetVolume(nullptr, nullptr, 0, "Master");
  // A request behind them is the marker that nothing went out before it.
  auto marker = std::make_shared<Shared<Outcome>>();
  // Requests go out in order, so once Stop is recorded, anything sent before it would already be
  // recorded too.
  InvokeStop(avt_, Action(marker), 0);
  Wait(*marker);
  EXPECT_EQ(sim_.Record().requests.size(), before + 1);
  EXPECT_EQ(outcome->Get().calls, 0);
}

}  // namespace
}  // namespace castlink
