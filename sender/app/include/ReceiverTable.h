#pragma once
// The receivers the last search found, and the one picked among them for the next login. The
// discovery runs through the table's own ReceiverSearch; its records replace the table only when
// it ran to its end (a second search, or one the user left, leaves the table as it is). GUI
// thread; Cancel from any thread.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "ReceiverRecord.h"
#include "ReceiverSearch.h"

class QZSClient;

class ReceiverTable {
 public:
  // A discovery while the GUI thread pumps: the number of receivers, or one of ReceiverSearch's
  // codes. A table that was replaced has its first receiver picked. client may be null.
  int Fetch(QZSClient* client);
  // The receiver list's refresh: Fetch, then servers holds what answered (device name, address
  // text), empty when none did; a search already running or left changes nothing.
  void Query(QZSClient* client, std::vector<std::pair<std::wstring, std::string>>& servers);
  // The records a profile connect's discovery found; the first is picked.
  void Replace(std::vector<ReceiverRecord> records);
  // Only the records among chosen stay, in chosen's order; the pick is left alone.
  void Keep(const std::vector<ReceiverEntry>& chosen);
  // False, with the pick unchanged, for an index outside the table.
  bool Pick(int index);
  // The picked receiver; null when the pick lies outside the table.
  const ReceiverRecord* Picked() const;

  std::vector<ReceiverEntry> Entries() const { return ReceiverEntries(records_); }
  const std::vector<ReceiverRecord>& Records() const { return records_; }
  ReceiverSearch& Search() { return search_; }
  // Leaving the search: a running discovery ends, and so does every later one.
  void Cancel() { search_.Cancel(); }
  bool Cancelled() const { return search_.Cancelled(); }

 private:
  ReceiverSearch search_;
  std::vector<ReceiverRecord> records_;
  size_t picked_ = 0;
};
