// Translations through glibc's gettext and the catalogues the build makes. The binding is
// process-wide and made once, so each case that binds runs in a child process of its own.
#include "Translations.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SettingsMenu.h"
#include "TestEnv.h"
#include "beamora/base/LibraryTable.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Menu.h"
#include "beamora/ui/Resources.h"
#include "beamora/ui/skin/Skin.h"

namespace {

namespace fs = std::filesystem;

// The program folder of the build: the catalogues are under bin/Language/locale.
std::string ProgramDataFolder() { return (beamora::test::BinaryDir() / "bin").string(); }

// Runs check in a child; the child ends 0 when check found nothing wrong, else prints why.
#define EXPECT_IN_CHILD(...)                                           \
  EXPECT_EXIT(                                                         \
      {                                                                \
        const std::string why_ = (__VA_ARGS__)();                      \
        if (!why_.empty()) std::fprintf(stderr, "%s\n", why_.c_str()); \
        std::exit(why_.empty() ? 0 : 1);                               \
      },                                                               \
      ::testing::ExitedWithCode(0), "")

std::string Utf8(const std::wstring& w) { return beamora::base::WideToUtf8(w); }

class TranslationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    beamora::ui::RegisterStrings(beamora::ui::skin::StringTable());
  }
};

TEST_F(TranslationsTest, WithoutTheLibraryEveryTextIsTheTablesOwn) {
  EXPECT_IN_CHILD([] {
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("LANGUAGE", "de", 1);
    beamora::base::ScopedLibraryOverride missing("libintl.dll");
    if (InitGettext(ProgramDataFolder()) != 0) return std::string("bound without a library");
    for (const beamora::ui::StringEntry& e : beamora::ui::skin::StringTable()) {
      if (TranslateString(e.id) != e.text) return "string " + std::to_string(e.id) + " changed";
    }
    if (TranslateWide(L"Warning") != L"Warning") return std::string("TranslateWide changed it");
    if (!TranslateString(1).empty()) return std::string("an id without text gave text");
    return std::string();
  });
}

TEST_F(TranslationsTest, GermanCatalogueWhateverTheCurrentFolder) {
  EXPECT_IN_CHILD([] {
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("LANGUAGE", "de", 1);
    beamora::test::TempDir elsewhere;
    fs::current_path(elsewhere.path());
    if (InitGettext(ProgramDataFolder()) != 1) return std::string("not bound");
    if (InitGettext("/nowhere") != 1) return std::string("a second call bound again");
    const std::pair<beamora::ui::UINT, std::wstring> expected[] = {
        {65292, L"Warnung"},
        {65291, L"Hinweis"},
        {65206, L"Schlie\u00dfen"},
        {65212, L"Presentation Mode"},  // not in the catalogue: stays English
        {65305,
         L"Projektion l\u00e4uft!!\nM\u00f6chten Sie diese Anwendung wirklich schlie\u00dfen?"},
    };
    for (const auto& [id, text] : expected) {
      const std::wstring got = TranslateString(id);
      if (got != text) return std::to_string(id) + " gave \"" + Utf8(got) + "\"";
    }
    if (TranslateWide(L"Info") != L"Hinweis") return std::string("TranslateWide(Info)");
    if (TranslateWide(L"") != L"") return std::string("the empty text gave the header");
    return std::string();
  });
}

// The menu's sub-menus and their entries in German, down to the nested resolution sizes.
TEST_F(TranslationsTest, MenuGroupsInGerman) {
  EXPECT_IN_CHILD([] {
    namespace bui = beamora::ui;
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("LANGUAGE", "de", 1);
    if (InitGettext(ProgramDataFolder()) != 1) return std::string("not bound");
    beamora::sender::SettingsMenuState state;
    state.clientState = 0;
    bui::HMENU menu = beamora::sender::BuildSettingsMenu(state);
    // Each entry's text, sub-menus after their entry in brackets.
    std::function<std::string(bui::HMENU)> texts = [&](bui::HMENU m) {
      std::string out;
      for (int i = 0; i < bui::GetMenuItemCount(m); ++i) {
        bui::MENUITEMINFO info;
        bui::GetMenuItemInfo(m, static_cast<bui::UINT>(i), true, &info);
        if (info.fType & bui::MFT_SEPARATOR) continue;
        out += "|" + Utf8(info.dwTypeData);
        if (info.hSubMenu) out += "(" + texts(info.hSubMenu) + ")";
      }
      return out;
    };
    const std::string got = texts(menu);
    bui::DestroyMenu(menu);
    for (const char* want :
         {"|Empf\xC3\xA4nger(|Anmeldecode zeigen|Empf\xC3\xA4ngerverwaltung...|AP-Client "
          "einrichten|Firmware aktualisieren)",
          "|Anzeige(|Aufl\xC3\xB6sung(|Gro\xC3\x9F|Mittel|Klein)|Schnellmodus|Bedienfeld "
          "ausblenden)",
          "|Werkzeuge(|Medien wiederholen|Plivon-Token erstellen|Auf den Desktop kopieren)"})
      if (got.find(want) == std::string::npos) return "missing " + std::string(want) + " in " + got;
    return std::string();
  });
}

// Dialogs bind and translate from their own threads while the main window does the same.
TEST_F(TranslationsTest, ThreadsBindOnceAndKeepTheirOwnResults) {
  EXPECT_IN_CHILD([] {
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("LANGUAGE", "de", 1);
    std::vector<std::thread> threads;
    std::vector<std::string> errors(4);
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([t, &errors] {
        if (InitGettext(ProgramDataFolder()) != 1) errors[t] = "not bound";
        for (int i = 0; i < 200 && errors[t].empty(); ++i) {
          const std::wstring first = TranslateString(65292);
          const std::wstring second = TranslateString(65249);
          if (first != L"Warnung" || second != L"Beenden")
            errors[t] = Utf8(first) + " / " + Utf8(second);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& e : errors)
      if (!e.empty()) return e;
    return std::string();
  });
}

TEST(TranslationTextTest, ConversionsAnswerNullForNull) {
  EXPECT_FALSE(Utf8ToWide(nullptr).has_value());
  EXPECT_FALSE(WideToAnsi(nullptr).has_value());
  EXPECT_EQ(Utf8ToWide("Schlie\xC3\x9F"
                       "en"),
            std::wstring(L"Schlie\u00dfen"));
  EXPECT_EQ(WideToAnsi(L"\u00dc"), std::string("\xC3\x9C"));
  EXPECT_EQ(Utf8ToWide("a\xFF"
                       "b"),
            std::wstring(L"a\uFFFDb"));
}

// Every message the German catalogue translates is a text of the string table, so no
// translation is left behind by a changed text.
TEST(TranslationTextTest, CatalogueIdsAreAllInTheTemplate) {
  const auto ids = [](const fs::path& file) {
    std::set<std::string> found;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("msgid \"", 0) == 0) found.insert(line.substr(6));
    }
    return found;
  };
  const std::set<std::string> pot = ids(fs::path(ProgramDataFolder()) / "Language" / "QZS.pot");
  const std::set<std::string> de = ids(beamora::test::SourceDir() / "sender/app/data/de.po");
  ASSERT_GT(pot.size(), 70u);
  ASSERT_GT(de.size(), 10u);
  for (const std::string& id : de) EXPECT_TRUE(pot.count(id)) << id << " is not in QZS.pot";
}

}  // namespace
