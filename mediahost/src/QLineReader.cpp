/*
 * Keeps one connection's unread bytes in the window [begin_, end_) of a heap buffer. readLine and
 * take consume from begin_, while fill appends at end_ through the source. Before each fill, room
 * makes space: it resets an empty window, then moves unread bytes to the front, then doubles the
 * buffer up to limit_. The buffer is allocated on the first room() and dropped by release() once
 * empty, so memory is held only while bytes are pending.
 */
#include "QLineReader.h"

#include <algorithm>
#include <cstring>

namespace mediahost {

QLineReader::QLineReader(Source source) : source_(std::move(source)) {}

size_t QLineReader::room() {
  // An empty window restarts at 0, so a full buffer that was fully read needs no copy.
  if (begin_ == end_) begin_ = end_ = 0;
  if (!buffer_) {
    buffer_.reset(new char[kCapacity]);
    size_ = kCapacity;
  }
  // Example: size 8192, begin_ 100, end_ 8192 moves 8092 bytes to the front and leaves room for
  // 100.
  if (end_ == size_ && begin_ > 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Growth happens only once the unread bytes fill the whole buffer. With limit_ 32768, a full
  // 8192 buffer grows to 16384 and then to 32768, after which room() returns 0.
  if (end_ == size_ && size_ < limit_) {
    const size_t grown = std::min(limit_, size_ * 2);
    std::unique_ptr<char[]> bigger(new char[grown]);
    std::memcpy(bigger.get(), buffer_.get(), end_);
    buffer_ = std::move(bigger);
    size_ = grown;
  }
  return size_ - end_;
}

void QLineReader::release() {
  if (begin_ != end_) return;
  begin_ = end_ = 0;
  buffer_.reset();
  size_ = 0;
}

int QLineReader::fill() {
  // A full buffer of unread bytes is not refilled (the caller consumes first).
  if (room() == 0) return static_cast<int>(buffered());
  const int n = source_(buffer_.get() + end_, size_ - end_);
  if (n > 0) end_ += static_cast<size_t>(n);
  return n;
}

bool QLineReader::nextByte(char* c, Result* result) {
  if (begin_ == end_) {
    const int n = fill();
    if (n <= 0) {
      *result = n == 0 ? Result::kClosed : Result::kError;
      return false;
    }
  }
  *c = buffer_[begin_++];
  return true;
}

QLineReader::Result QLineReader::readLine(std::string& line, size_t maxChars) {
  line.clear();
  Result result = Result::kLine;
  char c;
  while (nextByte(&c, &result)) {
    if (c == '\r') {
      char lf;
      if (!nextByte(&lf, &result)) return result;
      if (lf == '\n') return Result::kLine;
      --begin_;  // the byte after the CR stays unread
      return Result::kBareCr;
    }
    if (c == '\n') return Result::kLine;
    if (line.size() == maxChars) {
      --begin_;  // leave the byte that did not fit unread
      return Result::kTooLong;
    }
    line.push_back(c);
  }
  return result;
}

size_t QLineReader::take(char* out, size_t n) {
  const size_t count = std::min(n, buffered());
  if (count == 0) return 0;
  std::memcpy(out, buffer_.get() + begin_, count);
  begin_ += count;
  return count;
}

}  // namespace mediahost
