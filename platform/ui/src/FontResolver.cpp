#include "FontResolver.h"

#include <fontconfig/fontconfig.h>

#include <cmath>
#include <mutex>

#include "beamora/base/Text.h"

namespace beamora::ui::detail {
namespace {

// The Windows faces the system names, each as a fontconfig alias of metric-compatible or
// look-alike families that Debian ships (fonts-liberation2, fonts-dejavu-core and -extra).
// Tahoma is the narrow cut of its family, so it takes DejaVu's condensed cut: the plain one
// is a good fifth wider and cuts the captions laid out for Tahoma.
constexpr char kAliases[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <alias binding="same"><family>Arial</family>
    <prefer><family>Liberation Sans</family><family>DejaVu Sans</family></prefer></alias>
  <alias binding="same"><family>Microsoft Sans Serif</family>
    <prefer><family>Liberation Sans</family><family>DejaVu Sans</family></prefer></alias>
  <alias binding="same"><family>MS Shell Dlg</family>
    <prefer><family>Liberation Sans</family><family>DejaVu Sans</family></prefer></alias>
  <alias binding="same"><family>Tahoma</family>
    <prefer><family>DejaVu Sans Condensed</family><family>DejaVu Sans</family><family>Liberation Sans</family></prefer></alias>
  <alias binding="same"><family>Segoe UI</family>
    <prefer><family>DejaVu Sans</family><family>Liberation Sans</family></prefer></alias>
</fontconfig>
)";

}  // namespace

void EnsureFontAliases() {
  static std::once_flag once;
  std::call_once(once, [] {
    FcInit();
    FcConfigParseAndLoadFromMemory(FcConfigGetCurrent(), reinterpret_cast<const FcChar8*>(kAliases),
                                   FcTrue);
  });
}

FontDescription DescribeFont(const std::wstring& face, double pixel_size, int weight, bool italic) {
  EnsureFontAliases();
  FontDescription d(pango_font_description_new());
  const std::string family =
      face.empty() ? std::string("Microsoft Sans Serif") : base::WideToUtf8(face);
  pango_font_description_set_family(d.get(), family.c_str());
  pango_font_description_set_absolute_size(d.get(), std::max(1.0, pixel_size) * PANGO_SCALE);
  pango_font_description_set_weight(d.get(), static_cast<PangoWeight>(weight <= 0 ? 400 : weight));
  pango_font_description_set_style(d.get(), italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  return d;
}

double EmPixelsOf(const LOGFONT& font) {
  if (font.lfHeight < 0) return -font.lfHeight;
  if (font.lfHeight == 0) return 11;  // the dialog font's size at 96 dpi
  return font.lfHeight / 1.15;
}

std::string ResolvedFamily(const std::wstring& face) {
  EnsureFontAliases();
  const std::string name = base::WideToUtf8(face);
  FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name.c_str()));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  std::string family;
  FcChar8* value = nullptr;
  if (match && FcPatternGetString(match, FC_FAMILY, 0, &value) == FcResultMatch)
    family = reinterpret_cast<const char*>(value);
  if (match) FcPatternDestroy(match);
  FcPatternDestroy(pattern);
  return family;
}

}  // namespace beamora::ui::detail
