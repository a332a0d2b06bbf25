#pragma once
// The buffered reader of one connection: lines and bodies come out of one receive buffer that
// is refilled from the socket a piece at a time, so bytes read past the end of one request (a
// pipelined next request) stay for the next read. The buffer never holds more than its fixed
// capacity, whatever the peer sends.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace mediahost {

class QLineReader {
 public:
  // Receives up to len bytes into buffer: the count, 0 when the peer closed, or a negative
  // error. Called only from the reading thread.
  using Source = std::function<int(char* buffer, size_t len)>;

  static constexpr size_t kCapacity = 8192;

  explicit QLineReader(Source source);
  QLineReader(const QLineReader&) = delete;
  QLineReader& operator=(const QLineReader&) = delete;

  enum class Result {
    kLine,     // a whole line, without its end
    kTooLong,  // more than maxChars characters before the end; the rest of the line is unread
    kClosed,   // the peer closed before the line ended
    kError,    // the receive failed
    kBareCr,   // a CR not followed by LF; the byte after it is left unread
  };

  // Reads one line ended by CR LF or by LF alone. A CR followed by anything else is refused
  // (kBareCr) rather than taken as a line end: read as one, it would swallow the next byte and
  // let a peer hide one header inside another. The line holds at most maxChars characters.
  Result readLine(std::string& line, size_t maxChars);
  // Moves up to n buffered bytes into out; returns how many.
  size_t take(char* out, size_t n);
  // Receives once more into the empty part of the buffer; the source's result.
  int fill();
  size_t buffered() const { return end_ - begin_; }
  // The unread bytes, without consuming them.
  std::string_view peek() const { return {buffer_.get() + begin_, end_ - begin_}; }
  // Room for fill() to receive into, moving the unread rest to the front when needed.
  size_t room();
  // Allows the buffer to grow up to this many bytes when it is full of unread bytes (a request
  // head larger than kCapacity); never below kCapacity.
  void setLimit(size_t limit) { limit_ = limit < kCapacity ? kCapacity : limit; }
  // Gives the memory of an empty buffer back; the next fill() takes it again. An idle
  // keep-alive connection then costs no buffer.
  void release();

 private:
  // One byte, refilling the buffer when it is empty; false with *result set when none came.
  bool nextByte(char* c, Result* result);

  Source source_;
  // Not a vector: a buffer taken again for every request of a busy connection is not zeroed.
  std::unique_ptr<char[]> buffer_;
  size_t size_ = 0;
  size_t begin_ = 0;
  size_t end_ = 0;
  size_t limit_ = kCapacity;
};

}  // namespace mediahost
