#pragma once
// "CopyDeskTop@<folder>": puts a launcher of the sender, the program beside this one, into the
// user's desktop folder, as the sender's menu command "copy to desktop" asks.

#include <string>

namespace fobwriter {

inline constexpr char kCopyDesktopPrefix[] = "CopyDeskTop@";

// The launcher's text for the program at programPath.
std::string DesktopEntry(const std::string& programPath);

// Writes <desktopFolder>/beamora-sender.desktop (0755, replaced whole) for the program at
// programPath. False when the folder is not an absolute path to an existing folder or the file
// cannot be written.
bool WriteDesktopLauncher(const std::string& desktopFolder, const std::string& programPath);

}  // namespace fobwriter
