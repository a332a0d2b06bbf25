#pragma once
// Ids of the standard controls of dialog template 146 that more than one source of the popup
// dialog names.

namespace beamora::sender::ui {

// The report list of the list kinds.
inline constexpr int kIdList = 1009;

}  // namespace beamora::sender::ui
