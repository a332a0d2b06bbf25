#pragma once
// The main window's compiled layout: one row per skinned control, in the order the controls are
// created and listed, so that control i of the window's list and row i describe the same
// control. The drawing reads rectangles back from the rows: the table is never reordered.

#include <span>

#include "SkinLayoutRecord.h"

namespace beamora::sender {

// 33 rows and the terminator (control id 0).
std::span<const beamora::sender::ui::SkinLayoutRecord> MainLayoutTable();

}  // namespace beamora::sender
