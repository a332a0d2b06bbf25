#pragma once
// The discovery of receivers for the main window: one at a time, on a worker thread, while the
// GUI thread waits pumping its messages. The worker hands the records back by value when it ends,
// so the window's receiver table is only ever touched on the GUI thread. A cancel (the user left
// the search) stops the running discovery early; the worker is always joined, never killed.

#include <atomic>
#include <string>
#include <vector>

#include "ReceiverRecord.h"

class QZSClient;

// Where and how long the main window looks.
inline constexpr uint16_t kDiscoveryFirstPort = 1047;
inline constexpr uint16_t kDiscoveryLastPort = 1049;
inline constexpr int kDiscoverySeconds = 5;

// One row of the receiver list: the device name and the dotted address.
struct ReceiverEntry {
  std::wstring name;
  std::string address;
};

class ReceiverSearch {
 public:
  static constexpr int kAlreadyRunning = 0;
  static constexpr int kNoneAnswered = -1;  // also: no client
  static constexpr int kCancelled = -2;

  struct Result {
    int code = kNoneAnswered;  // the number of receivers, or one of the codes above
    std::vector<ReceiverRecord> records;
  };

  // The discovery itself, on the calling thread. kAlreadyRunning, with nothing changed, while
  // another runs. client may be null.
  Result FetchReceiverInfo(QZSClient* client);
  // From the GUI thread: FetchReceiverInfo on a worker, waiting for it while dispatching the
  // thread's messages (a handler that starts a second discovery gets kAlreadyRunning).
  Result Run(QZSClient* client);

  // Any thread. The running discovery ends with kCancelled, and so does every later one until
  // ClearCancel.
  void Cancel() { cancel_.store(true); }
  void ClearCancel() { cancel_.store(false); }
  bool Cancelled() const { return cancel_.load(); }
  bool Busy() const { return busy_.load(); }

 private:
  std::atomic<bool> busy_{false};
  std::atomic<bool> cancel_{false};
};

// The list rows of records: the name (record bytes 16 on, UTF-8, read within its field) and the
// dotted address.
std::vector<ReceiverEntry> ReceiverEntries(const std::vector<ReceiverRecord>& records);
// The records whose dotted address is among chosen, in chosen's order (the first record of each
// address); the others are dropped.
std::vector<ReceiverRecord> ChosenRecords(const std::vector<ReceiverRecord>& records,
                                          const std::vector<ReceiverEntry>& chosen);
// The record's address as dotted text.
std::string DottedAddress(const ReceiverRecord& record);
