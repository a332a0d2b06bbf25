#pragma once
// The compiled-in skin of the sender: every image of the manifest (SkinManifest.h), the
// program icon, the version resource and the string table, for the resource registry.

#include <span>

#include "beamora/ui/Resources.h"

namespace beamora::ui::skin {

// Registers the default skin, the program icon 128, the version resource 1 and the strings.
void RegisterDefaultSkin();
// Replaces every skin image by the test skin: frame k of each strip is one flat colour
// (TestFrameColor(k)) with its top-left pixel transparent (magenta in bitmaps).
void RegisterTestSkin();

std::span<const ResourceEntry> DefaultSkinResources();
std::span<const ResourceEntry> TestSkinResources();
std::span<const StringEntry> StringTable();

}  // namespace beamora::ui::skin
