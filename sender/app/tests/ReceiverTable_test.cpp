// The window's receiver table: what a search puts in, what the list dialog's choice keeps, and
// which receiver the next login takes.
#include "ReceiverTable.h"

#include <gtest/gtest.h>

#include <cstring>

#include "RecordingClient.h"
#include "beamora/net/Ipv4Address.h"

namespace {

// The name is copied from offset 16 with no length cap.
ReceiverRecord Record(const char* address, const char* name) {
  ReceiverRecord record;
  std::memcpy(record.bytes.data(), "KVPP", 4);
  record.SetAddress(*beamora::net::Ipv4FromText(address));
  std::memcpy(record.bytes.data() + 16, name, std::strlen(name));
  return record;
}

// Returns found at once and never looks at the stop flag.
class FindingClient : public RecordingClient {
 public:
  int DeviceDiscover(std::vector<ReceiverRecord>& records, const std::atomic<bool>*, bool, uint16_t,
                     uint16_t, int) override {
    records = found;
    return 0;
  }
  std::vector<ReceiverRecord> found;
};

// Gives "none" when Picked returns null.
std::string PickedAddress(const ReceiverTable& table) {
  const ReceiverRecord* picked = table.Picked();
  return picked ? DottedAddress(*picked) : "none";
}

// After Replace the pick is index 0. Pick(2) is made, then Keep leaves two records, so index 2
// lies outside and indexes -1, 2 and 100 are refused.
TEST(ReceiverTableTest, TheListsChoiceKeepsItsOrderAndThePickStaysInside) {
  ReceiverTable table;
  table.Replace({Record("10.0.0.1", "a"), Record("10.0.0.2", "b"), Record("10.0.0.3", "c")});
  EXPECT_EQ(PickedAddress(table), "10.0.0.1");
  ASSERT_TRUE(table.Pick(2));
  table.Keep({{L"c", "10.0.0.3"}, {L"a", "10.0.0.1"}});
  ASSERT_EQ(table.Records().size(), 2u);
  EXPECT_EQ(DottedAddress(table.Records()[0]), "10.0.0.3");
  // The pick made before the choice now lies past the end: no receiver is taken from it.
  EXPECT_EQ(PickedAddress(table), "none");
  for (int outside : {-1, 2, 100}) EXPECT_FALSE(table.Pick(outside)) << outside;
  ASSERT_TRUE(table.Pick(1));
  EXPECT_EQ(PickedAddress(table), "10.0.0.1");
}

// A query replaces the server list with the found name and address and puts the pick back on the
// first record, even though index 1 was picked. After Cancel, a query leaves both the list and the
// pick unchanged.
TEST(ReceiverTableTest, AQueryReplacesTheTableUnlessTheSearchWasLeft) {
  FindingClient client;
  client.found = {Record("10.0.0.7", "seven")};
  ReceiverTable table;
  table.Replace({Record("10.0.0.1", "a"), Record("10.0.0.2", "b")});
  table.Pick(1);
  std::vector<std::pair<std::wstring, std::string>> servers{{L"old", "1.2.3.4"}};
  table.Query(&client, servers);
  ASSERT_EQ(servers.size(), 1u);
  EXPECT_EQ(servers[0].first, L"seven");
  EXPECT_EQ(PickedAddress(table), "10.0.0.7");

  table.Cancel();
  client.found = {};
  table.Query(&client, servers);
  EXPECT_EQ(servers.size(), 1u);
  EXPECT_EQ(PickedAddress(table), "10.0.0.7");
}

}  // namespace
