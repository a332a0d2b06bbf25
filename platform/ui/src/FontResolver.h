#pragma once
// Fonts of the drawing layer (internal): the face names the system uses are fontconfig aliases
// of installed families, and a LOGFONT or a GDI+ font becomes a Pango description.

#include <pango/pango.h>

#include <memory>
#include <string>

#include "beamora/ui/Gdi.h"

namespace beamora::ui::detail {

struct PangoFontDescriptionDeleter {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
using FontDescription = std::unique_ptr<PangoFontDescription, PangoFontDescriptionDeleter>;

// Loads the aliases into fontconfig once, before the first layout.
void EnsureFontAliases();
// pixel_size is the em height in pixels.
FontDescription DescribeFont(const std::wstring& face, double pixel_size, int weight, bool italic);
// A LOGFONT's em height in pixels (a positive lfHeight is a cell height, which includes the
// internal leading).
double EmPixelsOf(const LOGFONT& font);
// The family fontconfig picks for a face name (for tests and the contact sheet).
std::string ResolvedFamily(const std::wstring& face);

}  // namespace beamora::ui::detail
