#pragma once
// Reads an HTTP chunked body: size lines in hexadecimal (an extension after ';' is skipped),
// chunk data, the CR LF after each chunk, and trailer lines up to the empty line. Every line and
// the body are bounded: nothing a peer sends can make it hold more than its caps.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace castlink {

class ChunkedDecoder {
 public:
  // Longest size line (with its extension) and all trailer lines together.
  static constexpr size_t kMaxLineBytes = 1024;
  static constexpr size_t kMaxTrailerBytes = 3072;

  enum class Result {
    kMore,       // everything given was taken; more is needed
    kDone,       // the body ended (after the trailers); *consumed tells where
    kMalformed,  // a size that is not hexadecimal or overflows, a missing CR LF, an endless line
    kTooBig,     // the body would pass max_body
  };

  explicit ChunkedDecoder(size_t max_body) : max_body_(max_body) {}

  // Decodes from data and appends chunk bytes to *body (which counts toward max_body);
  // *consumed gets the bytes taken from data. After kDone, kMalformed or kTooBig call Reset
  // before the next body.
  Result Feed(std::string_view data, std::string* body, size_t* consumed);
  void Reset();

 private:
  enum class State { kSizeLine, kChunkData, kChunkEnd, kTrailers };
  // Collects a line; true with the line (without CR LF) once it is complete.
  bool TakeLine(std::string_view data, size_t* at, std::string_view* line, bool* too_long);

  const size_t max_body_;
  State state_ = State::kSizeLine;
  uint64_t remaining_ = 0;
  size_t trailer_bytes_ = 0;
  std::string line_;
};

}  // namespace castlink
