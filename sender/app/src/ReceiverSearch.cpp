/*
 * Runs receiver discovery through a client, at most one run at a time per object, kept by an
 * atomic busy flag that a guard clears on every return. Run keeps the UI pump going during the
 * search. The records become name and dotted-address entries for display, and chosen entries are
 * mapped back to records by that address.
 */
#include "ReceiverSearch.h"

#include "QZSClient.h"
#include "ReceiverSelection.h"
#include "beamora/base/TickClock.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/ui/MessagePump.h"

namespace {

// Clears the busy flag however the discovery ends.
class BusyGuard {
 public:
  explicit BusyGuard(std::atomic<bool>& busy) : busy_(busy) {}
  ~BusyGuard() { busy_.store(false); }
  BusyGuard(const BusyGuard&) = delete;
  BusyGuard& operator=(const BusyGuard&) = delete;

 private:
  std::atomic<bool>& busy_;
};

}  // namespace

ReceiverSearch::Result ReceiverSearch::FetchReceiverInfo(QZSClient* client) {
  Result result;
  // Check and set in one step: two callers never both get through.
  if (busy_.exchange(true)) {
    result.code = kAlreadyRunning;
    return result;
  }
  BusyGuard guard(busy_);
  // A null client returns the Result as default-constructed, with no records.
  if (client == nullptr) return result;
  client->DeviceDiscover(result.records, &cancel_, false, kDiscoveryFirstPort, kDiscoveryLastPort,
                         kDiscoverySeconds);
  // A cancel drops any records found before it.
  if (cancel_.load()) {
    result.records.clear();
    result.code = kCancelled;
    return result;
  }
  // A positive code is the count: three receivers answering give 3.
  result.code = result.records.empty() ? kNoneAnswered : static_cast<int>(result.records.size());
  return result;
}

ReceiverSearch::Result ReceiverSearch::Run(QZSClient* client) {
  Result result;
  beamora::ui::RunPumped([&] { result = FetchReceiverInfo(client); });
  return result;
}

std::string DottedAddress(const ReceiverRecord& record) {
  return beamora::net::Ipv4ToText(record.Address());
}

std::vector<ReceiverEntry> ReceiverEntries(const std::vector<ReceiverRecord>& records) {
  std::vector<ReceiverEntry> entries;
  entries.reserve(records.size());
  for (const ReceiverRecord& record : records) {
    entries.push_back({ReceiverRecordTexts::Field(record, ReceiverRecordTexts::kNameOffset,
                                                  ReceiverRecordTexts::kNameSize),
                       DottedAddress(record)});
  }
  return entries;
}

// Follows the order of chosen, taking the first record whose address matches; an entry with no
// match is skipped, and a repeated entry gives a repeated record.
std::vector<ReceiverRecord> ChosenRecords(const std::vector<ReceiverRecord>& records,
                                          const std::vector<ReceiverEntry>& chosen) {
  std::vector<ReceiverRecord> table;
  for (const ReceiverEntry& entry : chosen) {
    for (const ReceiverRecord& record : records) {
      if (DottedAddress(record) == entry.address) {
        table.push_back(record);
        break;
      }
    }
  }
  return table;
}
