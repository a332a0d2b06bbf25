#include "MainLayoutTable.h"

// The rows are the skin's data (sender/app/layout/main-window.tsv), which the build turns into
// layout/main-window.h.
#include "layout/main-window.h"

namespace beamora::sender {

std::span<const ui::SkinLayoutRecord> MainLayoutTable() { return ui::layout::kMainWindow; }

}  // namespace beamora::sender
