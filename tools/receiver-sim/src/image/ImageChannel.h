#pragma once
// The receiver's image channel: listens on the image port(s), sends the 12-byte handshake to
// each new connection when configured, reads the optional "SenderId" record and the image
// records strictly (ImageRecordReader), acknowledges each as it is taken in as the flow-control
// setting says (every record, only the last fragment of a frame, or never; optionally late),
// then decodes its payload (ImageDecoder) into the frame buffer at the header's position. Any
// protocol fault is recorded with its reason and closes that connection.
//
// The connections are read on a ConnectionHub's loop; the records they bring are decoded and
// painted in order on a thread of the channel's own, a few records behind at most (the reading
// waits when that many are queued), so that a record is read, stamped and acknowledged when it
// comes even while the one before still decodes. Public calls may come from any thread.

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ConnectionHub.h"
#include "FrameBuffer.h"
#include "SimTypes.h"

namespace beamora::sim {

enum class ImageAckMode {
  kEveryRecord,   // acknowledge each record once it is taken in
  kLastFragment,  // acknowledge only records that end a frame
  kNever,         // a receiver that never acknowledges
};

struct ImageChannelOptions {
  std::string address = "127.0.0.1";
  std::vector<uint16_t> ports{0};  // 0 takes a free port (see Ports())
  bool handshake = false;          // send the acknowledgement of block 0 on every new connection
  ImageAckMode ack_mode = ImageAckMode::kEveryRecord;
  Millis ack_delay{0};  // acknowledgements leave this long after the record came
  int frame_width = 1920;
  int frame_height = 1080;
  bool rgb565 = true;          // 16-bit raw pixels are r5g6b5 (else x1r5g5b5)
  int drop_after_records = 0;  // close a connection after this many records; 0 never
  // False: records are read, checked and acknowledged but not decoded (a receiver as fast as
  // the sender's benchmarks need).
  bool decode = true;
  int backlog = 8;
  int receive_buffer = 0;  // SO_RCVBUF of the connections; 0 keeps the system's
  // Read from the frame buffer right after each record is painted, on the channel's thread (a
  // benchmark's time code in the picture); kept in the record's mark.
  std::function<uint32_t(const FrameBuffer&)> mark;
};

// One record as the receiver saw it, in arrival order: what tests assert gaps and flow control
// on.
struct ImageRecordSeen {
  int connection = 0;
  uint32_t serial = 0;
  uint16_t fragment_number = 0;
  uint16_t fragment_total = 0;
  uint8_t format = 0;
  uint16_t left = 0, top = 0, right = 0, bottom = 0;
  uint32_t payload_size = 0;
  uint32_t time_stamp = 0;
  bool painted = false;
  bool serial_gap = false;
  bool fragment_gap = false;
  uint32_t acked_before = 0;  // highest serial acknowledged to this connection before it came
  uint32_t mark = 0;          // ImageChannelOptions::mark after the paint, when set
  std::chrono::steady_clock::time_point received;  // the bytes that completed it were read
  std::chrono::steady_clock::time_point at;        // decoded and painted (or dropped)
};

struct ImageChannelStats {
  int accepted = 0;
  int open = 0;
  int records = 0;        // valid records read
  int painted = 0;        // records that produced a picture in the frame buffer
  int by_coding[8] = {};  // records per coding byte (2, 4, 7)
  uint32_t last_serial = 0;
  uint32_t last_time_stamp = 0;
  uint8_t last_position = 0;
  bool has_sender_id = false;
  std::array<uint8_t, 4> sender_id{};
  std::vector<uint32_t> acks_sent;
  std::vector<std::string> errors;  // one line per connection closed for a fault
  int serial_gaps = 0;
  int fragment_gaps = 0;
};

class ImageChannel : private ConnectionHandler {
 public:
  explicit ImageChannel(ImageChannelOptions options);
  ~ImageChannel();
  ImageChannel(const ImageChannel&) = delete;
  ImageChannel& operator=(const ImageChannel&) = delete;

  // Starts the decoding thread, binds and listens on every port and starts the loop (both
  // threads take the caller's CPU affinity): 0, or the negated Winsock number of the first
  // failure (nothing is left listening then).
  int Start();
  // Closes every connection and listener, joins the loop, then the decoding thread once it has
  // shown every record read. Idempotent.
  void Stop();

  std::vector<uint16_t> Ports() const;
  uint16_t Port(size_t index = 0) const { return Ports().at(index); }

  FrameBuffer& frame() { return frame_; }
  ImageChannelStats Stats() const;
  // Waits until at least `records` valid records (or `errors` faults) have been seen.
  bool WaitForRecords(int records, Millis timeout) const;
  bool WaitForErrors(int errors, Millis timeout) const;
  bool WaitForAccepted(int count, Millis timeout) const;
  // Waits until no connection is open and every record read from those that were has been
  // shown: a sender that went leaves nothing in the queue to hold up the next one's records.
  bool WaitIdle(Millis timeout) const;
  // Every record seen so far, in arrival order.
  std::vector<ImageRecordSeen> Records() const;
  // Waits until some record satisfies match.
  bool WaitForRecord(const std::function<bool(const ImageRecordSeen&)>& match,
                     Millis timeout) const;
  // Writes bytes on every open connection (a receiver sending a frame the sender does not
  // expect).
  void SendToAll(const Bytes& bytes);

  // Flow control and faults on demand; they apply to what is read afterwards.
  void SetAckMode(ImageAckMode mode, Millis delay = Millis{0});
  // Reads every connection at most this many bytes per second from now on; 0 stops reading
  // (a receiver that hangs), ConnectionHub::kUnlimited reads at full speed again.
  void SetReadRate(int bytes_per_second) { hub_.SetReadRate(bytes_per_second); }
  // Closes every open connection (the receiver drops the sender).
  void DropConnections();

  bool WritePng(const std::string& path, std::string* error) const {
    return frame_.WritePng(path, error);
  }

 private:
  struct Connection;
  struct Stream;
  struct Pending;
  // Records read and not yet decoded, at most this many; then the reading waits.
  static constexpr size_t kMaxQueued = 8;

  bool OnAccepted(int id) override;
  bool OnReceived(int id, std::span<const uint8_t> bytes) override;
  void OnPeerClosed(int id) override;
  // False when the connection must close.
  bool TakeRecords(Connection& c);
  void SendAck(int id, uint32_t serial);
  void Fail(int id, const std::string& why);
  // The decoding thread: takes the queued records in order and shows each.
  void DecodeLoop();
  void Show(Pending& p);

  const ImageChannelOptions options_;
  FrameBuffer frame_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  ImageChannelStats stats_;  // accepted and open are the hub's
  std::vector<ImageRecordSeen> seen_;
  std::map<int, uint32_t> acked_;  // highest acknowledgement sent, by connection
  ImageAckMode ack_mode_;
  Millis ack_delay_;

  mutable std::mutex queue_mutex_;
  std::condition_variable queued_;            // a record came, or stopping
  std::condition_variable queue_room_;        // a record left the queue, or stopping
  mutable std::condition_variable shown_cv_;  // a record was shown
  std::deque<Pending> queue_;
  uint64_t queued_total_ = 0, shown_total_ = 0;
  std::vector<Bytes> spare_payloads_;  // decoded records' payloads, for the next records to fill
  bool stopping_ = false;
  std::thread decoder_;

  std::map<int, std::unique_ptr<Connection>> connections_;  // loop thread
  ConnectionHub hub_;                                       // last: stopped before the rest goes
};

}  // namespace beamora::sim
