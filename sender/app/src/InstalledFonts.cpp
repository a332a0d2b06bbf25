#include "InstalledFonts.h"

#include <fontconfig/fontconfig.h>

#include "beamora/base/Text.h"

void InstalledFonts::EnumerateFonts() {
  FcPattern* pattern = FcPatternCreate();
  FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* set = FcFontList(nullptr, pattern, objects);
  if (set) {
    for (int i = 0; i < set->nfont; ++i) {
      // A family may carry several names (one per language); each is a face name of its own.
      FcChar8* family = nullptr;
      for (int n = 0; FcPatternGetString(set->fonts[i], FC_FAMILY, n, &family) == FcResultMatch;
           ++n) {
        list_.push_back(beamora::base::Utf8ToWide(reinterpret_cast<const char*>(family)));
      }
    }
    FcFontSetDestroy(set);
  }
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);

  // Walk from the end, dropping an entry equal to the last one kept.
  std::wstring kept;
  for (size_t i = list_.size(); i-- > 0;) {
    if (list_[i] == kept) {
      list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      kept = list_[i];
    }
  }
}

bool InstalledFonts::IsFontInstalled(const std::wstring& faceName) {
  EnumerateFonts();
  bool found = false;
  for (const std::wstring& name : list_) {
    if (name == faceName) {
      found = true;
      break;
    }
  }
  list_.clear();
  return found;
}
