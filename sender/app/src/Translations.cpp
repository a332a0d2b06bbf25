#include "Translations.h"

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <mutex>

#include "beamora/base/LibraryTable.h"
#include "beamora/base/Paths.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Resources.h"

namespace {

constexpr char kDomain[] = "QZS";
constexpr char kCodeset[] = "utf-8";

using GettextFn = char*(const char*);
using TextdomainFn = char*(const char*);
using BindtextdomainFn = char*(const char*, const char*);
using BindCodesetFn = char*(const char*, const char*);

// The library and its entry point, bound once for the process. gettext is set before the other
// entry points are looked up, so a library with gettext alone still translates (in its default
// domain).
struct Binding {
  std::once_flag once;
  int result = 0;
  beamora::base::SharedLibrary library;
  GettextFn* gettext = nullptr;  // written once under `once`, read after it
};

Binding& TheBinding() {
  static Binding binding;
  return binding;
}

// Set only once InitGettext's work is done, so readers never see a half-made binding.
std::atomic<GettextFn*> bound_gettext{nullptr};

std::string CatalogueFolder(const std::string& folder) {
  // The tests' own catalogues, which are no user's.
  if (const char* tests = std::getenv("BEAMORA_CATALOGUE_FOLDER"); tests && tests[0] == '/')
    return tests;
  std::string base = folder;
  if (base.empty() || base.front() != '/') {
    const std::string program = beamora::base::ProgramFolder();
    base = base.empty() ? program : program + "/" + base;
  }
  return base + "/Language/locale";
}

int Bind(Binding& b, const std::string& folder) {
  // gettext follows LANGUAGE only outside the C locale; nothing else of the locale changes.
  std::setlocale(LC_MESSAGES, "");
  std::setlocale(LC_CTYPE, "");
  b.library = beamora::base::LoadLibraryByName("libintl.dll");
  if (!b.library.IsLoaded()) return 0;
  b.gettext = b.library.Function<GettextFn>("gettext");
  if (!b.gettext) return 0;
  auto* textdomain = b.library.Function<TextdomainFn>("textdomain");
  auto* bindtextdomain = b.library.Function<BindtextdomainFn>("bindtextdomain");
  if (!textdomain || !bindtextdomain) return 0;
  auto* bind_codeset = b.library.Function<BindCodesetFn>("bind_textdomain_codeset");
  if (!bind_codeset) return 0;
  bindtextdomain(kDomain, CatalogueFolder(folder).c_str());
  textdomain(kDomain);
  bind_codeset(kDomain, kCodeset);
  return 1;
}

std::wstring Translate(const std::string& utf8) {
  GettextFn* gettext = bound_gettext.load(std::memory_order_acquire);
  if (!gettext) return beamora::base::Utf8ToWide(utf8);
  // gettext answers with its argument or with the catalogue's text; either is read at once.
  return beamora::base::Utf8ToWide(gettext(utf8.c_str()));
}

}  // namespace

int InitGettext(const std::string& folder) {
  Binding& b = TheBinding();
  std::call_once(b.once, [&] {
    b.result = Bind(b, folder);
    bound_gettext.store(b.gettext, std::memory_order_release);
  });
  return b.result;
}

std::wstring TranslateString(beamora::ui::UINT stringId) {
  const std::wstring text = beamora::ui::LoadString(stringId);
  if (!bound_gettext.load(std::memory_order_acquire) || text.empty()) return text;
  return Translate(beamora::base::WideToUtf8(text));
}

std::wstring TranslateWide(std::wstring_view text) {
  if (!bound_gettext.load(std::memory_order_acquire) || text.empty()) return std::wstring(text);
  return Translate(beamora::base::WideToUtf8(text));
}

std::optional<std::wstring> Utf8ToWide(const char* text) {
  if (!text) return std::nullopt;
  return beamora::base::Utf8ToWide(text);
}

std::optional<std::string> WideToAnsi(const wchar_t* text) {
  if (!text) return std::nullopt;
  return beamora::base::WideToUtf8(text);
}
