#pragma once
// Registered window messages: a name shared by cooperating programs maps to one message number
// in this process, in the range 0xC000 to 0xFFFF. Other processes number their names on their
// own; the cross-process registry (WindowRegistry.h) carries the name, so a registered message
// posted to another process arrives there under that process's number for the same name.
//
// Threads: any thread.

#include <string>
#include <string_view>

#include "beamora/ui/Types.h"

namespace beamora::ui {

inline constexpr UINT kFirstRegisteredMessage = 0xC000;
inline constexpr UINT kLastRegisteredMessage = 0xFFFF;

// The number of name (compared without regard to case); the same name gives the same number for
// the life of the process. 0 for an empty name or when every number is taken.
UINT RegisterWindowMessage(std::wstring_view name);
// The name registered under message, or empty when message is not a registered message.
std::wstring GetRegisteredMessageName(UINT message);

}  // namespace beamora::ui
