// The main window's discovery against receiver-sim's discovery side, broadcast inside a pair of
// network namespaces of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "DiscoveryResponder.h"
#include "NetnsPair.h"
#include "QZSClient.h"
#include "ReceiverSearch.h"
#include "SimReceiverRecord.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/net/Ipv4Address.h"

namespace {

using beamora::sim::DiscoveryResponder;
using beamora::sim::DiscoveryResponderOptions;
using beamora::sim::SimReceiverRecord;
using beamora::test::NetnsPair;
using beamora::test::NetnsSide;
using namespace std::chrono_literals;

// Responders answer from side B while the search broadcasts from side A.
class ReceiverSearchNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BEAMORA_REQUIRE_NETNS();
    net_ = std::make_unique<NetnsPair>();
    ASSERT_TRUE(net_->ok()) << net_->error();
  }
  // Responders are stopped before the namespaces they run in are removed.
  void TearDown() override {
    responders_.clear();
    net_.reset();
  }
  // The name is written from offset 16 without a terminator; the address must parse, since the
  // optional is dereferenced.
  void AddReceiver(const char* address, const char* name) {
    SimReceiverRecord record;
    record.address = *beamora::net::Ipv4FromText(address);
    for (size_t i = 0; name[i] != '\0'; ++i) record.bytes[16 + i] = static_cast<uint8_t>(name[i]);
    DiscoveryResponderOptions o;
    o.reply = record.ToBytes();
    auto responder = std::make_unique<DiscoveryResponder>(o);
    int started = -1;
    net_->RunIn(NetnsSide::kB, [&] { started = responder->Start(); });
    ASSERT_EQ(started, 0);
    responders_.push_back(std::move(responder));
  }
  // A new client for each search, inside side A; search_ itself lasts for the whole test.
  ReceiverSearch::Result Search() {
    ReceiverSearch::Result result;
    net_->RunIn(NetnsSide::kA, [&] {
      QZSClient client;
      result = search_.Run(&client);
    });
    return result;
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  beamora::test::Watchdog watchdog_{60s, "receiver search netns test"};
  std::unique_ptr<NetnsPair> net_;
  std::vector<std::unique_ptr<DiscoveryResponder>> responders_;
  ReceiverSearch search_;
};

// No responder was started, so the search is expected to report kNoneAnswered with no records.
TEST_F(ReceiverSearchNetnsTest, NobodyAnswersGivesMinusOneAndNoRecords) {
  const ReceiverSearch::Result result = Search();
  EXPECT_EQ(result.code, ReceiverSearch::kNoneAnswered);
  EXPECT_TRUE(result.records.empty());
}

TEST_F(ReceiverSearchNetnsTest, AReceiverAnswersWithItsNameAndAddress) {
  AddReceiver("10.77.0.21", "Room \xE2\x91\xA0");
  const ReceiverSearch::Result result = Search();
  ASSERT_EQ(result.code, 1);
  const std::vector<ReceiverEntry> entries = ReceiverEntries(result.records);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].address, "10.77.0.21");
  EXPECT_EQ(entries[0].name, L"Room \u2460");
}

}  // namespace
