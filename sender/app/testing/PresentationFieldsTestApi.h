#pragma once
// Puts a presentation record where a test starts from: a state word, a started mark or a split
// position that the record's own operations reach only through a whole scenario. Tests only; the
// program changes the record through its operations.

#include <cstdint>

#include "PresentationFields.h"

namespace beamora::sender {

struct PresentationFieldsTestApi {
  static void SetWord(PresentationFields& f, uint32_t word) { f.state_.Set(word); }
  static void SetStarted(PresentationFields& f, bool started) { f.started_ = started; }
  static void SetSplitPosition(PresentationFields& f, int position) { f.splitPosition_ = position; }
};

}  // namespace beamora::sender
