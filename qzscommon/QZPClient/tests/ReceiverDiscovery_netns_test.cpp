// Discovery against simulated receivers inside a pair of network namespaces: the sender in A,
// the receivers in B. No datagram leaves the namespaces.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "DiscoveryResponder.h"
#include "NetnsPair.h"
#include "ReceiverDiscovery.h"
#include "SimReceiverRecord.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/base/BuiltInLoginCode.h"
#include "beamora/base/Text.h"
#include "beamora/net/Ipv4Address.h"

namespace {

using beamora::sim::Bytes;
using beamora::sim::DiscoveryResponder;
using beamora::sim::DiscoveryResponderOptions;
using beamora::sim::SimReceiverRecord;
using beamora::test::NetnsPair;
using beamora::test::NetnsSide;
using namespace std::chrono_literals;

// The text must be a valid address: the parsed optional is dereferenced without a check, so only
// literals are passed.
uint32_t Ip(const char* text) { return *beamora::net::Ipv4FromText(text); }

// A plain error handler that Run reports into; the tests read its error code and text back
// afterwards.
class ErrorOwner : public KVErrorHandler {};

// The sender runs in namespace A and the responders run in B, so every call below picks its side
// through RunIn.
class DiscoveryNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_NETNS();
    net_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(net_->ok()) << net_->error();
    // Two more receiver addresses in B: one in the shared subnet, one outside every subnet of A.
    ASSERT_TRUE(net_->IpIn(NetnsSide::kB, {"addr", "add", "10.77.0.3/24", "dev", "veth-b"}));
    ASSERT_TRUE(net_->IpIn(NetnsSide::kB, {"addr", "add", "10.99.0.5/32", "dev", "veth-b"}));
  }

  void TearDown() override {
    // The responders go first, while the namespace pair they were started in still exists.
    responders_.clear();
    net_.reset();
  }

  // A responder in B that answers from `from` with `reply`.
  DiscoveryResponder& AddResponder(const char* from, Bytes reply,
                                   std::vector<uint16_t> ports = {1047, 1048, 1049}) {
    // The default ports are 1047 to 1049, the same range that Discover searches.
    DiscoveryResponderOptions o;
    o.ports = std::move(ports);
    o.reply_from = Ip(from);
    o.reply = std::move(reply);
    auto r = std::make_unique<DiscoveryResponder>(o);
    // Starting from -1 means a lambda that never ran still fails the check below. Start runs
    // inside B, so the responder's sockets belong to B.
    int started = -1;
    net_->RunIn(NetnsSide::kB, [&] { started = r->Start(); });
    EXPECT_EQ(started, 0);
    responders_.push_back(std::move(r));
    return *responders_.back();
  }

  // Builds a discovery reply with the simulator's builder; only the address and the command port
  // are set here.
  static Bytes Record(const char* address, uint16_t commandPort = 3268) {
    SimReceiverRecord r;
    r.address = Ip(address);
    r.command_port = commandPort;
    return r.ToBytes();
  }

  // Runs the search from A over ports 1047 to 1049 without a stop flag. result starts at 1, so a
  // lambda that never ran cannot pass as success (0). took measures the Run call alone, not the
  // namespace switch.
  int Discover(std::vector<ReceiverRecord>& out, int timeoutSeconds, bool stopAtFirst = false,
               std::chrono::milliseconds* took = nullptr) {
    int result = 1;
    net_->RunIn(NetnsSide::kA, [&] {
      auto start = std::chrono::steady_clock::now();
      result =
          ReceiverDiscovery::Run(owner_, out, nullptr, stopAtFirst, 1047, 1049, timeoutSeconds);
      if (took) {
        *took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
      }
    });
    return result;
  }

  std::unique_ptr<NetnsPair> net_;
  std::vector<std::unique_ptr<DiscoveryResponder>> responders_;
  ErrorOwner owner_;
  // Bounds the whole test at 60 s, so a search or a wait that hangs ends the run instead of
  // blocking it.
  beamora::test::Watchdog watchdog_{60s, "discovery netns test"};
};

// Two responders both answer every probe and the search sees them more than once. Each address
// must still appear once, with its own command port.
TEST_F(DiscoveryNetnsTest, EachReceiverListedOnceWithinOneAndAHalfSeconds) {
  AddResponder("10.77.0.2", Record("10.77.0.2", 4000));
  AddResponder("10.77.0.3", Record("10.77.0.3"));
  std::vector<ReceiverRecord> found;
  ASSERT_EQ(Discover(found, 1), 0);  // 1 s search: probes at 0 and ~0.5 s, on two ports
  ASSERT_EQ(found.size(), 2u);
  std::set<uint32_t> addresses;
  for (const ReceiverRecord& r : found) {
    addresses.insert(r.Address());
    EXPECT_EQ(r.CommandPort(), r.Address() == Ip("10.77.0.2") ? 4000 : 3268);  // host order
  }
  EXPECT_EQ(addresses, (std::set<uint32_t>{Ip("10.77.0.2"), Ip("10.77.0.3")}));
  EXPECT_EQ(owner_.GetErrorCode(), 0);
}

TEST_F(DiscoveryNetnsTest, MalformedAndForeignRepliesAreSkipped) {
  Bytes shortRecord = Record("10.77.0.2");
  shortRecord.pop_back();  // 127 bytes
  Bytes longRecord = Record("10.77.0.2");
  longRecord.resize(200, 0);
  Bytes wrongMagic = Record("10.77.0.2");
  wrongMagic[0] = 'X';
  AddResponder("10.77.0.2", shortRecord);
  AddResponder("10.77.0.2", longRecord);
  AddResponder("10.77.0.2", wrongMagic);
  AddResponder("10.99.0.5", Record("10.99.0.5"));  // outside every subnet of A
  AddResponder("10.77.0.3", Record("10.77.0.3"));
  std::vector<ReceiverRecord> found;
  ASSERT_EQ(Discover(found, 1), 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Address(), Ip("10.77.0.3"));
}

// Port 1048 is held in A, so the search must not probe from it. It must still reach the responder
// from both 1047 and 1049.
TEST_F(DiscoveryNetnsTest, BusyPortIsSkippedAndTheOthersTakeTurns) {
  DiscoveryResponder& r = AddResponder("10.77.0.2", Record("10.77.0.2"));
  // The blocker lives until the end of the test, so 1048 stays bound in A for the whole search.
  beamora::net::Socket blocker;
  net_->RunIn(NetnsSide::kA, [&] {
    blocker = beamora::net::Socket::Create(beamora::net::SocketType::kUdp);
    ASSERT_EQ(blocker.Bind({0, 1048}), 0);
  });
  std::vector<ReceiverRecord> found;
  ASSERT_EQ(Discover(found, 1), 0);  // probes at 0 (1047) and ~0.5 s (1049), perhaps 1 s (1047)
  EXPECT_EQ(found.size(), 1u);
  std::map<uint16_t, int> probes = r.ProbesPerPort();
  EXPECT_EQ(probes.count(1048), 0u);
  EXPECT_GT(probes[1047], 0);
  EXPECT_GT(probes[1049], 0);
}

// With all three ports bound in A, the search must fail with kErrNoBroadcastSocket. The error is
// both returned and stored in the owner, and the owner's text names the searched range.
TEST_F(DiscoveryNetnsTest, NoBindablePortGivesTheRangeError) {
  std::vector<beamora::net::Socket> blockers;
  net_->RunIn(NetnsSide::kA, [&] {
    for (uint16_t p : {1047, 1048, 1049}) {
      blockers.push_back(beamora::net::Socket::Create(beamora::net::SocketType::kUdp));
      ASSERT_EQ(blockers.back().Bind({0, p}), 0);
    }
  });
  std::vector<ReceiverRecord> found(1);
  EXPECT_EQ(Discover(found, 1), kErrNoBroadcastSocket);
  EXPECT_EQ(owner_.GetErrorCode(), kErrNoBroadcastSocket);
  EXPECT_NE(beamora::base::WideToUtf8(owner_.GetErrorText()).find("port range: [1047, 1049]"),
            std::string::npos)
      << beamora::base::WideToUtf8(owner_.GetErrorText());
}

// A timeout of 0 must give exactly one probe cycle from the first port, 1047, and no move to 1048.
TEST_F(DiscoveryNetnsTest, TimeoutZeroProbesOnceOnTheFirstPort) {
  DiscoveryResponder& r = AddResponder("10.77.0.2", Record("10.77.0.2"));
  std::vector<ReceiverRecord> found;
  std::chrono::milliseconds took{};
  ASSERT_EQ(Discover(found, 0, false, &took), 0);
  EXPECT_LT(took, 1500ms);  // no second cycle: that would need 501 ms and probe port 1048
  // Waits up to 2 s for the first probe, then 200 ms more so late probes are counted before the
  // totals are read.
  ASSERT_TRUE(r.WaitForProbes(1, 2s));
  std::this_thread::sleep_for(200ms);
  std::map<uint16_t, int> probes = r.ProbesPerPort();
  EXPECT_EQ(probes.size(), 1u);
  EXPECT_GT(probes[1047], 0);
  // One probe per broadcast target (255.255.255.255 and 10.77.0.255), one cycle only.
  EXPECT_LE(r.Probes(), 2);
}

// With stopAtFirst the 5 s search must return as soon as one record is in, well under 2 s,
// although two receivers answer.
TEST_F(DiscoveryNetnsTest, StopAtFirstReturnsWithOneRecord) {
  AddResponder("10.77.0.2", Record("10.77.0.2"));
  AddResponder("10.77.0.3", Record("10.77.0.3"));
  std::vector<ReceiverRecord> found;
  std::chrono::milliseconds took{};
  ASSERT_EQ(Discover(found, 5, true, &took), 0);
  EXPECT_EQ(found.size(), 1u);
  EXPECT_LT(took, 2s);
}

// The stop flag is already set before Run starts, so the 10 s search must end with success in
// under 1 s.
TEST_F(DiscoveryNetnsTest, StopFlagEndsTheSearch) {
  std::atomic<bool> stop{true};
  std::vector<ReceiverRecord> found;
  int result = 1;
  auto start = std::chrono::steady_clock::now();
  net_->RunIn(NetnsSide::kA, [&] {
    result = ReceiverDiscovery::Run(owner_, found, &stop, false, 1047, 1049, 10);
  });
  EXPECT_EQ(result, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

}  // namespace

#include "CmdClient.h"
#include "SimProcess.h"

namespace {

// The receiver-sim program in namespace B answers a discovery from A and takes a login.
TEST_F(DiscoveryNetnsTest, ReceiverSimProgramAnswersDiscoveryAndLogin) {
  SimProcess sim(
      "[command]\naddress = 10.77.0.2\nports = 3268\n"
      "[discovery]\nenabled = yes\nports = 1047-1049\n"
      "[record]\nvendor = KORVA\nversion = 290\nbuilt_in_code = 1\n",
      net_->name(NetnsSide::kB));
  ASSERT_TRUE(sim.started());
  std::string rest;
  // Discovery starts only after the program reports it listens on 1049, so the probes are not sent
  // before its sockets exist.
  ASSERT_TRUE(sim.WaitLine("discovery listening 1049", &rest));
  std::vector<ReceiverRecord> found;
  ASSERT_EQ(Discover(found, 1, true), 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].Address(), Ip("10.77.0.2"));
  EXPECT_EQ(found[0].CommandPort(), 3268);
  EXPECT_TRUE(found[0].UsesBuiltInCode());
  // The connection is made from A, using only the address and command port taken from the
  // discovered record.
  net_->RunIn(NetnsSide::kA, [&] {
    CmdClient client;
    ASSERT_EQ(client.OpenConnectByAddr(found[0].Address(), {found[0].CommandPort()}, 5), 0);
    ReceiverRecord record;
    ASSERT_EQ(client.ConnectToDeviceThruIP(record), 0);
    // The record says version 290, one below the 291 at which SupportsLoginEx holds in the
    // capability tests, so the client must use the plain login.
    EXPECT_FALSE(client.SupportsLoginEx());
    EXPECT_EQ(client.Login("tester", beamora::base::kBuiltInLoginCode), 1);
    client.CloseConnect();
  });
}

}  // namespace
