#pragma once
// Everything that lives on a chain: its sockets go into the round's sets before the wait
// (PreSelect, which may also shorten the wait) and it handles what the wait reported
// (PostSelect). All three operations run on the chain thread.

#include <cstdint>

#include "SelectSets.h"

namespace castlink {

class ChainObject {
 public:
  virtual ~ChainObject() = default;
  ChainObject() = default;
  ChainObject(const ChainObject&) = delete;
  ChainObject& operator=(const ChainObject&) = delete;

  // Adds the object's sockets to sets and may lower *block_ms (milliseconds the wait may last).
  virtual void PreSelect(SelectSets& /*sets*/, uint32_t* /*block_ms*/) {}
  // select_result: the number of ready sockets, 0 on time-out or wake-up, negative on a failed
  // wait (the sets then report nothing).
  virtual void PostSelect(int /*select_result*/, const SelectSets& /*sets*/) {}
  // Called exactly once when the chain ends (or is freed without running): release resources,
  // report pending work as ended. No other object of the chain is freed yet.
  virtual void Destroy() {}
};

}  // namespace castlink
