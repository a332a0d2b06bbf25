#include "ImageChannel.h"

#include <algorithm>

#include "ImageDecoder.h"
#include "ImageRecordReader.h"

namespace beamora::sim {

namespace {

const uint8_t kAckPrefix[8] = {'q', 'z', 'p', 'i', 'b', 0, 0, 0x10};

ConnectionHubOptions HubOptions(const ImageChannelOptions& o) {
  ConnectionHubOptions h;
  h.address = o.address;
  h.ports = o.ports;
  h.backlog = o.backlog;
  // Image records are large (a raw band is up to 1.5 MiB): few reads, and few wake-ups of a
  // sender that shares the machine.
  h.read_chunk = 256 * 1024;
  h.receive_buffer = o.receive_buffer;
  return h;
}

}  // namespace

// What the decoding thread keeps of a connection: it may outlive the connection by the records
// still queued.
struct ImageChannel::Stream {
  Stream(int id, bool rgb565) : id(id), decoder(rgb565) {}
  const int id;
  ImageDecoder decoder;
  bool failed = false;  // decoding thread: a record did not decode, the rest are dropped
};

struct ImageChannel::Pending {
  std::shared_ptr<Stream> stream;
  ImageRecordFields record;
  uint32_t acked_before = 0;
  std::chrono::steady_clock::time_point received;
};

struct ImageChannel::Connection {
  Connection(int id, bool rgb565) : id(id), stream(std::make_shared<Stream>(id, rgb565)) {}
  int id;
  ImageRecordReader reader;
  std::shared_ptr<Stream> stream;
  int records = 0;
  std::chrono::steady_clock::time_point received;  // the last bytes read
  // Kept from record to record, so that reading and decoding allocate nothing per record.
  ImageRecordFields record;
};

ImageChannel::ImageChannel(ImageChannelOptions options)
    : options_(std::move(options)),
      frame_(options_.frame_width, options_.frame_height),
      ack_mode_(options_.ack_mode),
      ack_delay_(options_.ack_delay),
      hub_(HubOptions(options_), *this) {}

ImageChannel::~ImageChannel() { Stop(); }

int ImageChannel::Start() {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    stopping_ = false;
  }
  if (!decoder_.joinable()) decoder_ = std::thread([this] { DecodeLoop(); });
  return hub_.Start();
}

void ImageChannel::Stop() {
  // Reading stops first; the decoding thread keeps taking records meanwhile (a reading may wait
  // for room in the queue), then shows what is left, so that the frame holds every record read.
  hub_.Stop();
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    stopping_ = true;
  }
  queued_.notify_all();
  queue_room_.notify_all();
  if (decoder_.joinable()) decoder_.join();
  connections_.clear();
  std::lock_guard<std::mutex> lock(mutex_);
  changed_.notify_all();
}

std::vector<uint16_t> ImageChannel::Ports() const { return hub_.Ports(); }

ImageChannelStats ImageChannel::Stats() const {
  ImageChannelStats stats;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stats = stats_;
  }
  stats.accepted = hub_.AcceptedCount();
  stats.open = hub_.OpenCount();
  return stats;
}

bool ImageChannel::WaitForRecords(int records, Millis timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return stats_.records >= records; });
}

bool ImageChannel::WaitForErrors(int errors, Millis timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return int(stats_.errors.size()) >= errors; });
}

bool ImageChannel::WaitForAccepted(int count, Millis timeout) const {
  return hub_.WaitForAccepted(count, timeout);
}

bool ImageChannel::WaitIdle(Millis timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Read before the queue's lock: the loop thread takes that lock while the hub holds its own.
    // A connection counts as closed only once its last bytes were read and its records queued.
    const bool closed = hub_.OpenCount() == 0;
    std::unique_lock<std::mutex> lock(queue_mutex_);
    if (closed && shown_total_ == queued_total_) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The hub does not say when a connection closes: look again within a short step.
    shown_cv_.wait_for(lock, Millis{10});
  }
}

std::vector<ImageRecordSeen> ImageChannel::Records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return seen_;
}

bool ImageChannel::WaitForRecord(const std::function<bool(const ImageRecordSeen&)>& match,
                                 Millis timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout,
                           [&] { return std::any_of(seen_.begin(), seen_.end(), match); });
}

void ImageChannel::SendToAll(const Bytes& bytes) {
  hub_.Post(Millis{0}, [this, bytes] {
    for (int id : hub_.OpenIds()) hub_.Send(id, bytes);
  });
}

void ImageChannel::SetAckMode(ImageAckMode mode, Millis delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  ack_mode_ = mode;
  ack_delay_ = delay;
}

void ImageChannel::DropConnections() {
  hub_.Post(Millis{0}, [this] {
    for (int id : hub_.OpenIds()) {
      connections_.erase(id);
      hub_.Close(id);
    }
  });
}

bool ImageChannel::OnAccepted(int id) {
  if (options_.handshake) {
    const uint8_t hs[12] = {'q', 'z', 'p', 'i', 'b', 0, 0, 0x10, 0, 0, 0, 0};
    if (!hub_.Send(id, hs)) return false;
  }
  connections_[id] = std::make_unique<Connection>(id, options_.rgb565);
  return true;
}

void ImageChannel::OnPeerClosed(int id) { connections_.erase(id); }

bool ImageChannel::OnReceived(int id, std::span<const uint8_t> bytes) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return false;
  it->second->received = std::chrono::steady_clock::now();
  it->second->reader.Append(bytes);
  if (TakeRecords(*it->second)) return true;
  connections_.erase(it);
  return false;
}

void ImageChannel::Fail(int id, const std::string& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  stats_.errors.push_back("connection " + std::to_string(id) + ": " + why);
  changed_.notify_all();
}

void ImageChannel::SendAck(int id, uint32_t serial) {
  uint8_t frame[12];
  std::copy(std::begin(kAckPrefix), std::end(kAckPrefix), frame);
  PutBe32(frame + 8, serial);
  // Counted before it leaves: a record the sender sends once it has read this acknowledgement
  // must never be seen as coming before it.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    uint32_t& acked = acked_[id];
    acked = std::max(acked, serial);
  }
  // Twelve bytes always fit an empty enough send buffer; a sender that stopped reading for so
  // long that they do not is gone.
  if (!hub_.Send(id, frame)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  stats_.acks_sent.push_back(serial);
}

bool ImageChannel::TakeRecords(Connection& c) {
  ImageRecordFields& record = c.record;
  for (;;) {
    std::array<uint8_t, 4> sender_id{};
    switch (c.reader.Next(&record, &sender_id)) {
      case ImageRecordReader::Result::kNeedMore:
        return true;
      case ImageRecordReader::Result::kError:
        Fail(c.id, c.reader.error());
        return false;
      case ImageRecordReader::Result::kSenderId: {
        std::lock_guard<std::mutex> lock(mutex_);
        stats_.has_sender_id = true;
        stats_.sender_id = sender_id;
        changed_.notify_all();
        continue;
      }
      case ImageRecordReader::Result::kRecord:
        break;
    }
    // A record is acknowledged once it is taken in, before it is decoded: the acknowledgement
    // tells the sender how far the stream has come, and a key frame that takes the receiver
    // long to decode must not hold back the pictures behind it in the sender's window.
    ImageAckMode mode;
    Millis delay;
    uint32_t acked_before;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      mode = ack_mode_;
      delay = ack_delay_;
      acked_before = acked_[c.id];
    }
    const bool ack =
        mode == ImageAckMode::kEveryRecord ||
        (mode == ImageAckMode::kLastFragment && record.fragment_number >= record.fragment_total);
    if (ack) {
      if (delay.count() <= 0) {
        SendAck(c.id, record.serial);
      } else {
        hub_.Post(delay, [this, id = c.id, serial = record.serial] { SendAck(id, serial); });
      }
    }
    ++c.records;
    Pending pending{c.stream, std::move(record), acked_before, c.received};
    {
      std::unique_lock<std::mutex> lock(queue_mutex_);
      queue_room_.wait(lock, [&] { return stopping_ || queue_.size() < kMaxQueued; });
      if (stopping_) return false;
      queue_.push_back(std::move(pending));
      ++queued_total_;
      // The next record reads into a payload the decoding is done with.
      record = ImageRecordFields{};
      if (!spare_payloads_.empty()) {
        record.payload = std::move(spare_payloads_.back());
        spare_payloads_.pop_back();
      }
    }
    queued_.notify_one();
    if (options_.drop_after_records > 0 && c.records >= options_.drop_after_records) return false;
  }
}

void ImageChannel::DecodeLoop() {
  for (;;) {
    Pending p;
    {
      std::unique_lock<std::mutex> lock(queue_mutex_);
      queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and every record read is shown
      p = std::move(queue_.front());
      queue_.pop_front();
    }
    queue_room_.notify_one();
    Show(p);
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      if (spare_payloads_.size() < kMaxQueued)
        spare_payloads_.push_back(std::move(p.record.payload));
      ++shown_total_;
    }
    shown_cv_.notify_all();
  }
}

void ImageChannel::Show(Pending& p) {
  Stream& stream = *p.stream;
  if (stream.failed) return;
  const ImageRecordFields& record = p.record;
  std::string error;
  const ImageDecoder::Result decoded = options_.decode
                                           ? stream.decoder.DecodeInto(record, frame_, &error)
                                           : ImageDecoder::Result::kNoPicture;
  if (decoded == ImageDecoder::Result::kError) {
    stream.failed = true;
    Fail(stream.id, "serial " + std::to_string(record.serial) + ": " + error);
    hub_.Post(Millis{0}, [this, id = stream.id] {
      connections_.erase(id);
      hub_.Close(id);
    });
    return;
  }
  const bool painted = decoded == ImageDecoder::Result::kPicture;
  const uint32_t mark = painted && options_.mark ? options_.mark(frame_) : 0;
  std::lock_guard<std::mutex> lock(mutex_);
  ++stats_.records;
  if (painted) ++stats_.painted;
  ++stats_.by_coding[record.format & 7];
  stats_.last_serial = record.serial;
  stats_.last_time_stamp = record.time_stamp;
  stats_.last_position = record.position;
  if (record.serial_gap) ++stats_.serial_gaps;
  if (record.fragment_gap) ++stats_.fragment_gaps;
  ImageRecordSeen seen;
  seen.connection = stream.id;
  seen.serial = record.serial;
  seen.fragment_number = record.fragment_number;
  seen.fragment_total = record.fragment_total;
  seen.format = record.format;
  seen.left = record.left, seen.top = record.top;
  seen.right = record.right, seen.bottom = record.bottom;
  seen.payload_size = uint32_t(record.payload.size());
  seen.time_stamp = record.time_stamp;
  seen.painted = painted;
  seen.serial_gap = record.serial_gap;
  seen.fragment_gap = record.fragment_gap;
  seen.acked_before = p.acked_before;
  seen.mark = mark;
  seen.received = p.received;
  seen.at = std::chrono::steady_clock::now();
  seen_.push_back(seen);
  changed_.notify_all();
}

}  // namespace beamora::sim
