#pragma once
// The popup dialog kinds that tests and benchmarks open one after another: those whose layout
// table has controls (the empty kinds show nothing to look at).

#include <vector>

#include "DialogKind.h"
#include "SkinLayoutRecord.h"

namespace beamora::sender::ui {

inline std::vector<DialogKind> KindsWithControls() {
  std::vector<DialogKind> kinds;
  for (const DialogKind kind : kDialogKinds)
    if (PopupLayoutTable(kind).size() > 1) kinds.push_back(kind);  // more than the terminator
  return kinds;
}

}  // namespace beamora::sender::ui
