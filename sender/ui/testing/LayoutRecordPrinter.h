#pragma once
// How a test failure shows a layout record: as its row stands in a layout data file, instead of
// the record's 1.5 KB of bytes. Found by GoogleTest through the record's namespace.

#include <ostream>

#include "SkinLayoutRecord.h"

namespace beamora::sender::ui {

void PrintTo(const SkinLayoutRecord& record, std::ostream* out);

}  // namespace beamora::sender::ui
