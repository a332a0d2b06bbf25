#pragma once
// The translation of every user-visible text. The English texts (the string table's, the layout
// tables' captions and the texts the sources translate as they stand) are the message ids of
// the gettext domain "QZS", all of them in the template <program folder>/Language/QZS.pot;
// catalogues live in <program folder>/Language/locale in gettext's own layout
// (de/LC_MESSAGES/QZS.mo). The translation library is optional: loaded as
// "libintl.dll" through the platform's load-by-name table (glibc here), and when it is missing
// every text is the string table's own.
//
// Catalogues are installed only once they translate every text: a partial one would show a
// user half the program in their language. The tests' partial catalogues are found through
// BEAMORA_CATALOGUE_FOLDER (an absolute folder in gettext's layout, in place of
// <program folder>/Language/locale), which only tests set.
//
// Which language: gettext's own rules (LANGUAGE, LC_ALL, LC_MESSAGES, LANG). So that those rules
// apply at all, the first InitGettext takes LC_MESSAGES and LC_CTYPE from the environment (in
// the C locale glibc would ignore LANGUAGE); every other category stays C, so numbers are
// written and read as before.
//
// Results are returned by value, so callers on any thread may keep them. Any thread.

#include <optional>
#include <string>
#include <string_view>

#include "beamora/ui/Types.h"

// Binds the domain "QZS" to <folder>/Language/locale with the codeset UTF-8. folder is the
// program folder (a relative one is taken from the program folder, never the current one;
// empty means the program folder). The first call does the work; later calls return its result.
// 1 bound, 0 not (library or an entry point missing: texts then stay as they are, or go through
// gettext's default domain when only "gettext" was found).
int InitGettext(const std::string& folder);

// The string-table text of stringId (empty when the table has none), translated when bound.
std::wstring TranslateString(beamora::ui::UINT stringId);
// A text in hand, translated when bound; unchanged otherwise.
std::wstring TranslateWide(std::wstring_view text);

// UTF-8 to wide text; nullopt for a null text. Broken sequences become U+FFFD.
std::optional<std::wstring> Utf8ToWide(const char* text);
// Wide text to the 8-bit text of this system, which is UTF-8; nullopt for a null text.
std::optional<std::string> WideToAnsi(const wchar_t* text);
