/*
 * Runs a TCP receiver for image records on one or more listening ports, driven by a single
 * background thread that Start creates and Stop joins. Loop waits on the listeners, the open
 * connections and a wake signal, accepts new connections, and hands readable sockets to Read. Read
 * feeds each connection's record reader and decoder, paints decoded rectangles into the shared
 * frame, and sends or schedules acknowledgements. Connections, listeners and the acknowledgement
 * queue are touched only by the loop thread, or by Stop after the join. Statistics, listening
 * ports, the acknowledgement mode and the drop request are guarded by mutex_, and every statistics
 * change notifies changed_ for the WaitFor methods.
 */
#include "ImageChannel.h"

#include <algorithm>

#include "ImageDecoder.h"
#include "ImageRecordReader.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/net/SocketWait.h"

namespace beamora::sim {

namespace {

// Upper bound on the bytes one Read takes from a socket; the buffer lives on the loop thread's
// stack.
constexpr size_t kReadChunk = 64 * 1024;
// Same eight bytes that begin the handshake in Accept; SendAck follows them with a four-byte
// serial.
const uint8_t kAckPrefix[8] = {'q', 'z', 'p', 'i', 'b', 0, 0, 0x10};

}  // namespace

// Per-connection state: the reader keeps partial records buffered between reads, and records
// counts this connection's accepted records for the drop_after_records limit.
struct ImageChannel::Connection {
  Connection(int id, net::Socket s, bool rgb565) : id(id), socket(std::move(s)), decoder(rgb565) {}
  int id;
  net::Socket socket;
  ImageRecordReader reader;
  ImageDecoder decoder;
  int records = 0;
};

ImageChannel::ImageChannel(ImageChannelOptions options)
    : options_(std::move(options)),
      frame_(options_.frame_width, options_.frame_height),
      ack_mode_(options_.ack_mode),
      ack_delay_(options_.ack_delay) {}

ImageChannel::~ImageChannel() { Stop(); }

// Returns 0 when the loop is already running, otherwise the first socket error. Listeners are
// collected in locals, so on failure listeners_ and ports_ are left as they were.
int ImageChannel::Start() {
  if (loop_.joinable()) return 0;
  const std::optional<uint32_t> address = net::Ipv4FromText(options_.address);
  if (!address) return -10022;  // WSAEINVAL
  std::vector<net::Socket> listeners;
  std::vector<uint16_t> ports;
  for (uint16_t port : options_.ports) {
    int error = 0;
    net::Socket s = net::Socket::Create(net::SocketType::kTcp, &error);
    if (!s.valid()) return error;
    s.SetReuseAddress(true);
    if ((error = s.Bind({*address, port})) != 0 || (error = s.Listen(options_.backlog)) != 0)
      return error;
    net::SocketAddress local;
    // Reads back the bound port, so a configured port of 0 is reported as the port actually in
    // use.
    if ((error = s.LocalAddress(&local)) != 0) return error;
    ports.push_back(local.port);
    listeners.push_back(std::move(s));
  }
  listeners_ = std::move(listeners);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ports_ = ports;
  }
  // Cleared before the thread starts, so a restart after Stop runs the loop again.
  stop_ = false;
  loop_ = std::thread(&ImageChannel::Loop, this);
  return 0;
}

void ImageChannel::Stop() {
  if (!loop_.joinable()) return;
  stop_ = true;
  // Wakes WaitSockets, so the loop sees stop_ without waiting for traffic or an acknowledgement
  // deadline.
  wake_.Signal();
  loop_.join();
  connections_.clear();
  listeners_.clear();
  due_acks_.clear();
  // Connections were cleared without Close, so the open count is reset here directly.
  std::lock_guard<std::mutex> lock(mutex_);
  stats_.open = 0;
  changed_.notify_all();
}

std::vector<uint16_t> ImageChannel::Ports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ports_;
}

ImageChannelStats ImageChannel::Stats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stats_;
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
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return stats_.accepted >= count; });
}

// Read copies mode and delay under the lock for each record, so a change applies from the next
// decoded record.
void ImageChannel::SetAckMode(ImageAckMode mode, Millis delay) {
  std::lock_guard<std::mutex> lock(mutex_);
  ack_mode_ = mode;
  ack_delay_ = delay;
}

// Only sets a flag; the loop thread closes the connections on its next pass.
void ImageChannel::DropConnections() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    drop_requested_ = true;
  }
  wake_.Signal();
}

void ImageChannel::Loop() {
  while (!stop_) {
    bool drop = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      drop = drop_requested_;
      drop_requested_ = false;
    }
    if (drop) {
      // Ids are copied first because Close erases from connections_, which would invalidate the
      // iteration.
      std::vector<int> ids;
      for (const auto& [id, c] : connections_) ids.push_back(id);
      for (int id : ids) Close(id);
    }
    // Acknowledgements that are due.
    const TimePoint now = std::chrono::steady_clock::now();
    // due_acks_ is ordered by due time, so only the front entries need checking.
    while (!due_acks_.empty() && due_acks_.begin()->first <= now) {
      const auto [id, serial] = due_acks_.begin()->second;
      due_acks_.erase(due_acks_.begin());
      SendAck(id, serial);
    }
    uint32_t timeout = net::kWaitForever;
    if (!due_acks_.empty()) {
      // Example: an acknowledgement due in 2.4 ms truncates to 2, and the +1 gives a 3 ms wait, so
      // the loop wakes after the deadline instead of just before it. A deadline already passed
      // still yields at least 1 ms.
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(due_acks_.begin()->first - now);
      timeout = uint32_t(std::max<int64_t>(1, left.count() + 1));
    }

    std::vector<net::SocketWaitEntry> entries;
    for (net::Socket& l : listeners_) entries.push_back({l.fd(), net::kWaitRead, 0});
    std::vector<int> ids;
    for (const auto& [id, c] : connections_) {
      // Connections beyond the wait limit are left out of this round's wait and are not read in
      // it.
      if (entries.size() >= net::kMaxWaitSockets) break;
      entries.push_back({c->socket.fd(), net::kWaitRead, 0});
      ids.push_back(id);
    }
    const int n = net::WaitSockets(entries, timeout, &wake_);
    // A timeout or a wake-up alone goes straight back to the top, where stop, drop and due
    // acknowledgements are checked.
    if (n <= 0) continue;
    for (size_t i = 0; i < listeners_.size(); ++i) {
      if (entries[i].ready != 0) Accept(listeners_[i]);
    }
    for (size_t i = 0; i < ids.size(); ++i) {
      // Connection entries follow the listener entries in the same order as ids.
      if (entries[listeners_.size() + i].ready == 0) continue;
      // Looked up again because an Accept earlier in this pass does not remove entries, but a
      // failed Read of an earlier id closes only that id.
      auto it = connections_.find(ids[i]);
      if (it != connections_.end() && !Read(*it->second)) Close(ids[i]);
    }
  }
}

void ImageChannel::Accept(net::Socket& listener) {
  net::Socket s;
  if (listener.Accept(&s) != 0) return;
  s.SetNoDelay(true);
  // Ids only grow, so a queued acknowledgement can never reach a later connection that reuses an
  // id.
  const int id = next_id_++;
  if (options_.handshake) {
    const uint8_t hs[12] = {'q', 'z', 'p', 'i', 'b', 0, 0, 0x10, 0, 0, 0, 0};
    // When the handshake send is incomplete, the connection is neither stored nor counted.
    if (s.Send(hs, sizeof hs) != int(sizeof hs)) return;
  }
  connections_[id] = std::make_unique<Connection>(id, std::move(s), options_.rgb565);
  std::lock_guard<std::mutex> lock(mutex_);
  ++stats_.accepted;
  ++stats_.open;
  changed_.notify_all();
}

// Only records the error; the caller returns false so the loop closes the connection.
void ImageChannel::Fail(Connection& c, const std::string& why) {
  std::lock_guard<std::mutex> lock(mutex_);
  stats_.errors.push_back("connection " + std::to_string(c.id) + ": " + why);
  changed_.notify_all();
}

void ImageChannel::Close(int id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  connections_.erase(it);
  // Drops this connection's pending acknowledgements so the queue keeps no entries for a closed
  // id.
  for (auto a = due_acks_.begin(); a != due_acks_.end();) {
    a = a->second.first == id ? due_acks_.erase(a) : std::next(a);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  --stats_.open;
  changed_.notify_all();
}

void ImageChannel::SendAck(int id, uint32_t serial) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  uint8_t frame[12];
  std::copy(std::begin(kAckPrefix), std::end(kAckPrefix), frame);
  // Serial is written big-endian: 0x01020304 becomes bytes 01 02 03 04.
  frame[8] = uint8_t(serial >> 24);
  frame[9] = uint8_t(serial >> 16);
  frame[10] = uint8_t(serial >> 8);
  frame[11] = uint8_t(serial);
  // Twelve bytes always fit an empty enough send buffer; a sender that stopped reading for so
  // long that they do not is gone.
  if (it->second->socket.Send(frame, sizeof frame) != int(sizeof frame)) return;
  // Only acknowledgements sent in full are recorded.
  std::lock_guard<std::mutex> lock(mutex_);
  stats_.acks_sent.push_back(serial);
}

// Returns false when the connection must be closed: end of stream, receive error, malformed
// record, undecodable or out-of-frame record, or the drop_after limit. It returns true once the
// buffered data holds no further complete record.
bool ImageChannel::Read(Connection& c) {
  uint8_t chunk[kReadChunk];
  const int got = c.socket.Receive(chunk, sizeof chunk);
  if (got <= 0) return false;  // the sender closed, or the connection broke
  c.reader.Append(std::span<const uint8_t>(chunk, size_t(got)));
  std::vector<uint8_t> pixels;
  for (;;) {
    ImageRecordFields record;
    std::array<uint8_t, 4> sender_id{};
    switch (c.reader.Next(&record, &sender_id)) {
      case ImageRecordReader::Result::kNeedMore:
        return true;
      case ImageRecordReader::Result::kError:
        Fail(c, c.reader.error());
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
    std::string error;
    const ImageDecoder::Result decoded = c.decoder.Decode(record, &pixels, &error);
    if (decoded == ImageDecoder::Result::kError) {
      Fail(c, "serial " + std::to_string(record.serial) + ": " + error);
      return false;
    }
    // A decoder result other than kPicture counts as a record but paints nothing.
    const bool painted = decoded == ImageDecoder::Result::kPicture;
    if (painted &&
        !frame_.Paint(record.left, record.top, record.Width(), record.Height(), pixels)) {
      Fail(c, "serial " + std::to_string(record.serial) + ": rectangle (" +
                  std::to_string(record.left) + "," + std::to_string(record.top) + ")-(" +
                  std::to_string(record.right) + "," + std::to_string(record.bottom) +
                  ") lies outside the " + std::to_string(frame_.width()) + "x" +
                  std::to_string(frame_.height()) + " frame");
      return false;
    }
    ++c.records;
    ImageAckMode mode;
    Millis delay;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++stats_.records;
      if (painted) ++stats_.painted;
      // The low three bits of format pick one of eight counters.
      ++stats_.by_coding[record.format & 7];
      stats_.last_serial = record.serial;
      stats_.last_time_stamp = record.time_stamp;
      stats_.last_position = record.position;
      mode = ack_mode_;
      delay = ack_delay_;
      changed_.notify_all();
    }
    // In last-fragment mode only a record whose fragment number has reached the fragment total is
    // acknowledged, for example fragment 3 of 3.
    const bool ack =
        mode == ImageAckMode::kEveryRecord ||
        (mode == ImageAckMode::kLastFragment && record.fragment_number >= record.fragment_total);
    if (ack) {
      if (delay.count() <= 0) {
        SendAck(c.id, record.serial);
      } else {
        // Delayed acknowledgements are sent by Loop; Close discards them if the connection goes
        // first.
        due_acks_.emplace(std::chrono::steady_clock::now() + delay,
                          std::make_pair(c.id, record.serial));
      }
    }
    // The limit is checked after the acknowledgement, so the final record is still acknowledged or
    // queued before the close.
    if (options_.drop_after_records > 0 && c.records >= options_.drop_after_records) return false;
  }
}

}  // namespace beamora::sim
