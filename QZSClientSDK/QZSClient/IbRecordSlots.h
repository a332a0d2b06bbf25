#pragma once
// Records on their way from the encode thread to the send thread. Two record buffers are used in
// turn: the encode thread builds the next record while the send thread sends the one before it
// and waits for its acknowledgement, so coding never waits on the socket. Records leave in the
// order they were built.
// Threads: one encode thread (WaitFree, Publish), one send thread (WaitReady, Release), the
// controlling thread (Allocate, Reset) while neither runs, and Stop and Pending from any thread.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

class IbRecordSlots {
 public:
  struct Record {
    std::vector<uint8_t> bytes;  // sized once by Allocate
    size_t length = 0;           // bytes of the record
    uint32_t serial = 0;
    uint16_t fragNum = 0;
    uint16_t fragTotal = 0;
  };

  // Both buffers bytes long. Start only.
  void Allocate(size_t bytes);
  // No record waiting, not stopped.
  void Reset();

  // Encode thread: the buffer to build the next record in, once the send thread is done with it;
  // null once stopped.
  Record* WaitFree();
  // The record built in the buffer from WaitFree is ready to send.
  void Publish();

  // Send thread: the oldest record ready to send; null once stopped.
  Record* WaitReady();
  // That record was sent (or given up): its buffer is free again.
  void Release();

  // Both sides' waits return null from now on until Reset.
  void Stop();
  // Records built and not yet released.
  size_t Pending();

 private:
  Record slots_[2];
  size_t built_ = 0;     // records published since Reset
  size_t released_ = 0;  // records released since Reset
  bool stopped_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
};
