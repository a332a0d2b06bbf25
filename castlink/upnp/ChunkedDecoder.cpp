/*
 * Decodes a chunked body across Feed calls. state_ says what comes next, chunk data goes straight
 * into the body while remaining_ counts down, and other lines gather in line_ through TakeLine
 * until their LF arrives, even when a line is split between calls.
 */
#include "ChunkedDecoder.h"

#include <algorithm>

#include "UpnpNumbers.h"

namespace castlink {
namespace {

// Gives the hexadecimal digits of a size line: "1a ; name=x" is cut at ';' to "1a " and trimmed to
// "1a", which is 26.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

void ChunkedDecoder::Reset() {
  state_ = State::kSizeLine;
  remaining_ = 0;
  trailer_bytes_ = 0;
  line_.clear();
}

bool ChunkedDecoder::TakeLine(std::string_view data, size_t* at, std::string_view* line,
                              bool* too_long) {
  const size_t newline = data.find('\n', *at);
  const size_t end = newline == std::string_view::npos ? data.size() : newline;
  line_.append(data.substr(*at, end - *at));
  *at = newline == std::string_view::npos ? data.size() : newline + 1;
  // The line's CR is part of what it may hold.
  if (line_.size() > kMaxLineBytes + 1) {
    *too_long = true;
    return false;
  }
  if (newline == std::string_view::npos) return false;
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  *line = line_;
  return true;
}

ChunkedDecoder::Result ChunkedDecoder::Feed(std::string_view data, std::string* body,
                                            size_t* consumed) {
  size_t at = 0;
  auto result = [&](Result r) {
    *consumed = at;
    return r;
  };
  while (at < data.size()) {
    if (state_ == State::kChunkData) {
      const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, data.size() - at));
      body->append(data.substr(at, take));
      at += take;
      remaining_ -= take;
      if (remaining_ == 0) state_ = State::kChunkEnd;
      continue;
    }
    std::string_view line;
    bool too_long = false;
    const bool complete = TakeLine(data, &at, &line, &too_long);
    if (too_long) return result(Result::kMalformed);
    if (!complete) break;
    switch (state_) {
      case State::kSizeLine: {
        uint64_t size = 0;
        if (ParseHexUnsignedInt(TrimBlanks(line.substr(0, line.find(';'))), &size) != 0) {
          return result(Result::kMalformed);
        }
        // Written so nothing overflows: with max_body 100, a body of 60 and size 0x30 (48), 60 >
        // 100 - 48 gives kTooBig. The first test keeps the subtraction from wrapping.
        if (size > max_body_ || body->size() > max_body_ - size) return result(Result::kTooBig);
        remaining_ = size;
        state_ = size == 0 ? State::kTrailers : State::kChunkData;
        break;
      }
      case State::kChunkEnd:
        // The line after chunk data must be empty; any bytes there mean the chunk was longer than
        // its size line said.
        if (!line.empty()) return result(Result::kMalformed);
        state_ = State::kSizeLine;
        break;
      case State::kTrailers:
        if (line.empty()) {
          // This return skips the clear below. consumed stops right after the empty line, leaving
          // any later bytes to the caller.
          line_.clear();
          return result(Result::kDone);
        }
        // The 2 counts the CR LF stripped from each trailer line.
        trailer_bytes_ += line.size() + 2;
        if (trailer_bytes_ > kMaxTrailerBytes) return result(Result::kMalformed);
        break;
      case State::kChunkData:
        break;
    }
    line_.clear();
  }
  return result(Result::kMore);
}

}  // namespace castlink
