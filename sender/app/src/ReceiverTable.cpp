/*
 * Holds the records of the last discovery and the index of the one picked; Fetch and Query refresh
 * them through the search, while Keep and Pick narrow or choose.
 */
#include "ReceiverTable.h"

int ReceiverTable::Fetch(QZSClient* client) {
  ReceiverSearch::Result found = search_.Run(client);
  if (found.code == ReceiverSearch::kAlreadyRunning || found.code == ReceiverSearch::kCancelled)
    return found.code;
  // No receiver answering also replaces the table, leaving it empty.
  Replace(std::move(found.records));
  return found.code;
}

void ReceiverTable::Query(QZSClient* client,
                          std::vector<std::pair<std::wstring, std::string>>& servers) {
  const int found = Fetch(client);
  // Busy or cancelled leaves servers as it was; otherwise it is cleared and refilled, even when
  // empty.
  if (found == ReceiverSearch::kAlreadyRunning || found == ReceiverSearch::kCancelled) return;
  servers.clear();
  for (ReceiverEntry& e : Entries()) servers.emplace_back(std::move(e.name), std::move(e.address));
}

void ReceiverTable::Replace(std::vector<ReceiverRecord> records) {
  records_ = std::move(records);
  picked_ = 0;
}

void ReceiverTable::Keep(const std::vector<ReceiverEntry>& chosen) {
  // picked_ is kept, so it may now point past the end; Picked then gives null.
  records_ = ChosenRecords(records_, chosen);
}

bool ReceiverTable::Pick(int index) {
  if (index < 0 || static_cast<size_t>(index) >= records_.size()) return false;
  picked_ = static_cast<size_t>(index);
  return true;
}

const ReceiverRecord* ReceiverTable::Picked() const {
  // Null when the table is empty or the index is past its end.
  return picked_ < records_.size() ? &records_[picked_] : nullptr;
}
