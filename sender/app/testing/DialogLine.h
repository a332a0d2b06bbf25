#pragma once
// How the tests' stand-in windows note a popup they were asked to show (its kind and its title's
// string id), so that expectations name the kind as the code does.

#include <string>

#include "DialogKind.h"

namespace beamora::sender {

inline std::string DialogLine(ui::DialogKind kind, unsigned titleId) {
  return "dialog " + std::to_string(static_cast<int>(kind)) + " " + std::to_string(titleId);
}

}  // namespace beamora::sender
