#pragma once
// What the parts of the main window share of its popups: the dialog kinds they open (the
// toolkit's) and, with the client errors that every message of the window goes through, the
// title string ids of its messages.

#include "ClientErrors.h"
#include "DialogKind.h"

namespace beamora::sender {

using ui::DialogKind;

}  // namespace beamora::sender
