#pragma once
// The message the main window shows for an error code a client operation returned: always the
// title "Warning" (string 65292) and a string-table text chosen by the code. Pure; any thread.

#include "beamora/ui/Types.h"

inline constexpr beamora::ui::UINT kWarningTitleId = 65292;
inline constexpr beamora::ui::UINT kInfoTitleId = 65291;

// The text id for code; 0 for a code without a message. The media codes read "The media player
// is not ready yet" until a DLNA renderer was found, and the streaming failure after.
beamora::ui::UINT ClientErrorTextId(int code, bool rendererFound);
