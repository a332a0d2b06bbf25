#pragma once
// The outcome of reading one framed item (header, block, record, acknowledgement) from bytes
// that arrived on the image channel. Readers never look past the span they are given.

#include <cstddef>

struct IbParseResult {
  enum Status {
    kOk,         // the item is complete and valid; `size` bytes were used
    kNeedMore,   // the item is incomplete; at least `size` bytes are needed in total
    kMalformed,  // the bytes can never form a valid item; `reason` says why
  };
  Status status = kMalformed;
  size_t size = 0;
  const char* reason = "";  // static text, never null

  static IbParseResult Ok(size_t used) { return {kOk, used, ""}; }
  static IbParseResult NeedMore(size_t total) { return {kNeedMore, total, ""}; }
  static IbParseResult Malformed(const char* why) { return {kMalformed, 0, why}; }
  bool ok() const { return status == kOk; }
};
