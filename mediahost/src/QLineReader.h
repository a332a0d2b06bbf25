#pragma once
// The buffered reader of one connection: lines and bodies come out of one receive buffer that
// is refilled from the socket a piece at a time, so bytes read past the end of one request (a
// pipelined next request) stay for the next read. The buffer never holds more than its fixed
// capacity, whatever the peer sends.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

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
  };

  // Reads one line ended by LF or by CR; a CR takes the next byte with it whatever it is (as
  // the LF of CR LF). The line holds at most maxChars characters.
  Result readLine(std::string& line, size_t maxChars);
  // Moves up to n buffered bytes into out; returns how many.
  size_t take(char* out, size_t n);
  // Receives once more into the empty part of the buffer; the source's result.
  int fill();
  size_t buffered() const { return end_ - begin_; }

 private:
  // One byte, refilling the buffer when it is empty; false with *result set when none came.
  bool nextByte(char* c, Result* result);

  Source source_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace mediahost
