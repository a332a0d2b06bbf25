/*
 * Wraps one non-blocking TCP connection on the chain, either connected outward or adopted from an
 * accept. Send may be called from any thread. It writes at once when connected with nothing
 * queued, and otherwise queues the rest, which PostSelect flushes once the handle becomes
 * writable. Received bytes collect in a growable buffer that only the chain thread touches, and
 * Deliver hands them to OnData, which returns how many it consumed and may ask to pause. Every
 * replacement or close of the handle increments generation_ under mutex_. PreSelect records that
 * value so that PostSelect, timers and Deliver can drop results that belong to an earlier handle.
 */
#include "AsyncSocket.h"

#include <algorithm>
#include <cstring>

#include "Chain.h"
#include "LifeTime.h"
#include "beamora/base/SystemError.h"

namespace castlink {

using beamora::base::kWsaEWouldBlock;
using beamora::net::Socket;
using beamora::net::SocketAddress;
using beamora::net::SocketType;

AsyncSocket* AsyncSocket::CreateAsyncSocket(Chain& chain, Callbacks callbacks,
                                            size_t initial_buffer_size, size_t max_buffer_size) {
  return chain.AddToChain(std::make_unique<AsyncSocket>(chain, std::move(callbacks),
                                                        initial_buffer_size, max_buffer_size));
}

AsyncSocket::AsyncSocket(Chain& chain, Callbacks callbacks, size_t initial_buffer_size,
                         size_t max_buffer_size)
    : chain_(chain),
      callbacks_(std::move(callbacks)),
      initial_buffer_size_(std::max(initial_buffer_size, 2 * kMinFreeSpace)),
      max_buffer_size_(max_buffer_size),
      buffer_(initial_buffer_size_) {}

AsyncSocket::~AsyncSocket() = default;

// True while connecting as well; AsyncServerSocket relies on this to count a session as busy only
// while it holds a handle.
bool AsyncSocket::IsOpen() const {
  std::lock_guard lock(mutex_);
  return socket_.valid();
}

bool AsyncSocket::IsConnected() const {
  std::lock_guard lock(mutex_);
  return state_ == State::kConnected;
}

uint64_t AsyncSocket::pending_bytes() const {
  std::lock_guard lock(mutex_);
  return pending_bytes_;
}

uint64_t AsyncSocket::total_sent() const {
  std::lock_guard lock(mutex_);
  return total_sent_;
}

int AsyncSocket::AsyncSocketSend(std::string buffer) {
  Piece piece;
  piece.is_owned = true;
  piece.owned = std::move(buffer);
  return Send(std::move(piece), Ownership::kCallerKeeps);  // the bytes are already ours
}

// A borrowed view is copied only when it has to be queued and ownership is kSocketCopies.
// Otherwise the queued view points at the caller's bytes until they are sent.
int AsyncSocket::AsyncSocketSend(std::string_view buffer, Ownership ownership) {
  Piece piece;
  piece.borrowed = buffer;
  return Send(std::move(piece), ownership);
}

// Returns kSendComplete when every byte was written now, kSendQueued when some remain queued, and
// kSendClosed when there is no handle or the write failed. For example, with 100 bytes of which 60
// are written, offset becomes 60, pending_bytes_ grows by 40 and the remaining 40 are queued.
int AsyncSocket::Send(Piece piece, Ownership ownership) {
  auto keep = [&] {
    // Only the unsent rest is copied, so offset restarts at 0.
    if (ownership == Ownership::kSocketCopies && !piece.is_owned) {
      piece.owned.assign(piece.rest());
      piece.is_owned = true;
      piece.offset = 0;
    }
    queue_.push_back(std::move(piece));
  };
  uint64_t generation = 0;
  {
    std::lock_guard lock(mutex_);
    if (!socket_.valid()) return kSendClosed;
    const size_t length = piece.rest().size();
    pending_bytes_ += length;
    // New bytes wait behind queued ones to keep their order, and nothing is written before the
    // connect completes.
    if (!queue_.empty() || state_ != State::kConnected) {
      keep();
    } else {
      const int sent = socket_.Send(piece.rest().data(), length);
      // Would-block counts as zero bytes taken, so the whole piece is queued.
      if (sent >= 0 || sent == -kWsaEWouldBlock) {
        const size_t taken = sent > 0 ? static_cast<size_t>(sent) : 0;
        total_sent_ += taken;
        pending_bytes_ -= taken;
        if (taken == length) return kSendComplete;
        piece.offset += taken;
        keep();
      } else {
        queue_.clear();
        pending_bytes_ = 0;
        // Connect and accept both increment generation_ before a handle exists, so it is at least
        // 1 here and 0 can stand for "no failure".
        generation = generation_;
      }
    }
  }
  if (generation != 0) {
    ScheduleDisconnect(generation);
    return kSendClosed;
  }
  // The chain's wait must now watch for room to send.
  chain_.ForceUnblockChain();
  return kSendQueued;
}

// The caller holds mutex_. Returns false only on a hard send error, after dropping everything
// queued.
bool AsyncSocket::FlushLocked() {
  while (!queue_.empty()) {
    Piece& piece = queue_.front();
    const std::string_view rest = piece.rest();
    const int sent = socket_.Send(rest.data(), rest.size());
    if (sent == -kWsaEWouldBlock) return true;
    if (sent < 0) {
      queue_.clear();
      pending_bytes_ = 0;
      return false;
    }
    total_sent_ += static_cast<size_t>(sent);
    pending_bytes_ -= static_cast<size_t>(sent);
    piece.offset += static_cast<size_t>(sent);
    // A partial write means the kernel buffer is full, so the loop waits for the next writable
    // round.
    if (piece.offset < (piece.is_owned ? piece.owned.size() : piece.borrowed.size())) return true;
    queue_.pop_front();
  }
  return true;
}

void AsyncSocket::ScheduleDisconnect(uint64_t generation) {
  // Sends may fail on any thread; the close and its callback belong to the chain thread.
  chain_.lifetime().LifeTimeAdd(&disconnect_timer_, 0, [this, generation] {
    bool current;
    {
      std::lock_guard lock(mutex_);
      current = generation_ == generation && socket_.valid();
    }
    if (current) AsyncSocketDisconnect();
  });
}

// Drops any earlier handle and queue before starting. Either FinishConnect or the timer ends the
// connecting state, and only the first of them acts.
void AsyncSocket::AsyncSocketConnect(const SocketAddress& to) {
  uint64_t generation;
  bool failed = false;
  {
    std::lock_guard lock(mutex_);
    socket_.Close();
    queue_.clear();
    pending_bytes_ = 0;
    generation = ++generation_;
    state_ = State::kConnecting;
    peer_address_ = to;
    paused_ = 0;
    socket_ = Socket::Create(SocketType::kTcp);
    if (!socket_.valid() || socket_.SetNonBlocking(true) != 0) {
      failed = true;
    } else {
      socket_.SetKeepAlive(true);
      const int started = socket_.Connect(to);
      failed = started != 0 && started != -kWsaEWouldBlock;
    }
  }
  // The buffer belongs to the chain thread; it is sized back when the connect completes.
  auto report_failure = [this, generation] {
    {
      std::lock_guard lock(mutex_);
      // A connect that has finished or been replaced makes this timer stale.
      if (generation_ != generation || state_ != State::kConnecting) return;
    }
    CloseHandle();
    if (callbacks_.OnConnect) callbacks_.OnConnect(*this, kConnectFailed);
  };
  LifeTime& timers = chain_.lifetime();
  // Removing the timer before adding it keeps only one connect timer pending per socket.
  timers.LifeTimeRemove(&connect_timer_);
  // An immediate failure still reports through a 0 ms timer, so OnConnect always runs on the chain
  // thread.
  timers.LifeTimeAdd(&connect_timer_, failed ? 0 : kConnectTimeoutMs, report_failure);
  chain_.ForceUnblockChain();
}

void AsyncSocket::AsyncSocketUseAccepted(Socket accepted, const SocketAddress& peer) {
  {
    std::lock_guard lock(mutex_);
    socket_ = std::move(accepted);
    socket_.SetNonBlocking(true);
    queue_.clear();
    pending_bytes_ = 0;
    // Incrementing the generation makes the sets of an earlier select refer to a handle this
    // socket no longer has.
    ++generation_;
    state_ = State::kConnected;
    paused_ = 0;
    socket_.LocalAddress(&local_address_);
  }
  peer_address_ = peer;
  ResetBuffer();
}

void AsyncSocket::AsyncSocketResume() {
  // Also when the pause has not been applied yet: OnData may still be returning on the chain.
  paused_ = -1;
  chain_.ForceUnblockChain();
}

void AsyncSocket::AsyncSocketDisconnect() {
  // CloseHandle reports whether a handle was open, so repeated disconnects call OnDisconnect at
  // most once.
  if (CloseHandle() && callbacks_.OnDisconnect) callbacks_.OnDisconnect(*this);
}

bool AsyncSocket::CloseHandle() {
  bool was_open;
  {
    std::lock_guard lock(mutex_);
    was_open = socket_.valid();
    if (was_open) socket_.Shutdown(beamora::net::ShutdownHow::kBoth);
    socket_.Close();
    state_ = State::kClosed;
    queue_.clear();
    pending_bytes_ = 0;
    ++generation_;
    paused_ = 0;
  }
  chain_.lifetime().LifeTimeRemove(&connect_timer_);
  ResetBuffer();
  return was_open;
}

void AsyncSocket::ResetBuffer() {
  begin_ = end_ = 0;
  buffer_too_big_ = false;
  // Reallocates only after growth, bringing memory back to the initial size between connections.
  if (buffer_.size() != initial_buffer_size_) {
    buffer_.assign(initial_buffer_size_, 0);
    buffer_.shrink_to_fit();
  }
}

void AsyncSocket::PreSelect(SelectSets& sets, uint32_t* block_ms) {
  std::lock_guard lock(mutex_);
  // PostSelect compares against this value to tell whether the sets still describe the current
  // handle.
  selected_generation_ = generation_;
  if (!socket_.valid()) return;
  // A pending resume makes the wait return at once, so any buffered bytes are delivered without
  // new input.
  if (paused_ < 0) *block_ms = 0;
  const int fd = socket_.fd();
  if (state_ == State::kConnecting) {
    sets.Add(fd, beamora::net::kWaitWrite | beamora::net::kWaitError);
    return;
  }
  // A paused or resuming socket is not read; bytes stay in the kernel until reading resumes.
  if (paused_ == 0) sets.Add(fd, beamora::net::kWaitRead);
  if (!queue_.empty()) sets.Add(fd, beamora::net::kWaitWrite);
}

void AsyncSocket::PostSelect(int /*select_result*/, const SelectSets& sets) {
  int fd;
  State state;
  {
    std::lock_guard lock(mutex_);
    // The handle the sets speak of is gone: what they say is about another socket.
    if (generation_ != selected_generation_ || !socket_.valid()) return;
    fd = socket_.fd();
    state = state_;
  }
  const bool readable = sets.IsSet(fd, beamora::net::kWaitRead);
  const bool writable = sets.IsSet(fd, beamora::net::kWaitWrite);
  const bool failed = sets.IsSet(fd, beamora::net::kWaitError);
  if (state == State::kConnecting) {
    if (writable || failed) FinishConnect(writable);
    return;
  }
  if (writable) {
    bool ok, emptied;
    uint64_t generation;
    {
      std::lock_guard lock(mutex_);
      ok = FlushLocked();
      emptied = queue_.empty();
      generation = generation_;
    }
    if (!ok) {
      ScheduleDisconnect(generation);
    } else if (emptied && callbacks_.OnSendOK) {
      callbacks_.OnSendOK(*this);
    }
  }
  int resume = -1;
  const bool resumed = paused_.compare_exchange_strong(resume, 0);
  {
    std::lock_guard lock(mutex_);
    // A flush failure or OnSendOK may have replaced the handle, and reading from it then would be
    // about another socket.
    if (generation_ != selected_generation_) return;
  }
  if (readable) {
    Receive();
  } else if (resumed) {
    // After a resume with nothing new to read, bytes already in the buffer are still delivered.
    Deliver();
  }
}

void AsyncSocket::FinishConnect(bool writable) {
  bool connected = false;
  {
    std::lock_guard lock(mutex_);
    // Writability alone does not mean success; ConnectResult must also be 0.
    if (writable && socket_.ConnectResult() == 0) {
      connected = true;
      state_ = State::kConnected;
      paused_ = 0;
      socket_.LocalAddress(&local_address_);
    }
  }
  if (!connected) {
    CloseHandle();
    if (callbacks_.OnConnect) callbacks_.OnConnect(*this, kConnectFailed);
    return;
  }
  // Removing the timer keeps it from reporting a failure for a connect that succeeded.
  chain_.lifetime().LifeTimeRemove(&connect_timer_);
  ResetBuffer();
  if (callbacks_.OnConnect) callbacks_.OnConnect(*this, kConnected);
}

void AsyncSocket::Receive() {
  // Consumed bytes at the front are reclaimed before the buffer grows.
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // With less than kMinFreeSpace free, the buffer grows by kBufferGrowth, capped at a nonzero
  // max_buffer_size_. A buffer already at the cap raises OnBufferTooBig and the connection is
  // closed.
  if (buffer_.size() - end_ < kMinFreeSpace) {
    size_t grown = buffer_.size() + kBufferGrowth;
    if (max_buffer_size_ != 0 && grown > max_buffer_size_) {
      if (buffer_.size() >= max_buffer_size_) {
        buffer_too_big_ = true;
        if (callbacks_.OnBufferTooBig) callbacks_.OnBufferTooBig(*this);
        AsyncSocketDisconnect();
        return;
      }
      grown = max_buffer_size_;
    }
    buffer_.resize(grown);
  }
  int received;
  {
    std::lock_guard lock(mutex_);
    // A connect from another thread may have replaced the handle since the wait.
    if (generation_ != selected_generation_) return;
    received = socket_.Receive(buffer_.data() + end_, buffer_.size() - end_);
  }
  if (received == -kWsaEWouldBlock) return;
  // Zero means the peer closed, and a negative value other than would-block is an error; both
  // disconnect.
  if (received <= 0) {
    AsyncSocketDisconnect();
    return;
  }
  end_ += static_cast<size_t>(received);
  Deliver();
}

// OnData returns the number of bytes it consumed. The loop ends when it consumes none (waiting for
// more bytes), when the buffer runs empty, when the socket pauses, or when the handle changes.
void AsyncSocket::Deliver() {
  uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    generation = generation_;
  }
  auto current = [&] {
    std::lock_guard lock(mutex_);
    return generation_ == generation && socket_.valid();
  };
  // Starts at 1 only so that the loop runs once.
  size_t consumed = 1;
  while (consumed > 0 && begin_ < end_ && paused_ == 0 && current()) {
    bool pause = false;
    consumed = callbacks_.OnData
                   ? callbacks_.OnData(*this, {buffer_.data() + begin_, end_ - begin_}, &pause)
                   : end_ - begin_;
    // The callback may have closed or reconnected the socket: its buffer is not ours any more.
    if (!current()) return;
    begin_ += std::min(consumed, end_ - begin_);
    // A resume that came in while OnData ran wins over its pause.
    int reading = 0;
    // Only 0 becomes 1, so a pending resume (-1) is kept.
    if (pause) paused_.compare_exchange_strong(reading, 1);
  }
  // A fully consumed buffer restarts at 0, so the next Receive has nothing to move.
  if (begin_ == end_) begin_ = end_ = 0;
}

// Closes the handle without calling OnDisconnect and leaves the buffer as it is.
void AsyncSocket::Destroy() {
  std::lock_guard lock(mutex_);
  socket_.Close();
  state_ = State::kClosed;
  queue_.clear();
  pending_bytes_ = 0;
  ++generation_;
}

}  // namespace castlink
