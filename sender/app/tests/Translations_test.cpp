// Translations through glibc's gettext, the tests' German catalogue (a part of the texts, found
// through BEAMORA_CATALOGUE_FOLDER) and the template the build makes of every text the program
// shows. The binding is process-wide and made once, so each case that binds runs in a child
// process of its own.
#include "Translations.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DialogKind.h"
#include "MainLayoutTable.h"
#include "SettingsMenu.h"
#include "SkinLayoutRecord.h"
#include "TestEnv.h"
#include "TranslatedTexts.h"
#include "beamora/base/LibraryTable.h"
#include "beamora/base/Text.h"
#include "beamora/ui/Menu.h"
#include "beamora/ui/Resources.h"
#include "beamora/ui/skin/Skin.h"

namespace {

namespace fs = std::filesystem;

// The program folder of the build: the template is bin/Language/QZS.pot, catalogues would be
// under bin/Language/locale.
std::string ProgramDataFolder() { return (beamora::test::BinaryDir() / "bin").string(); }

// In a child: German, from the tests' catalogue.
void UseGermanTestCatalogue() {
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("LANGUAGE", "de", 1);
  setenv("BEAMORA_CATALOGUE_FOLDER", (beamora::test::BinaryDir() / "tests" / "catalogue").c_str(),
         1);
}

// The message ids of a .po or .pot file, unescaped (one msgid a line, as the build writes them).
std::set<std::string> MessageIds(const fs::path& file) {
  std::set<std::string> found;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("msgid \"", 0) != 0 || line.size() < 8 || line.back() != '"') continue;
    std::string id;
    for (size_t i = 7; i + 1 < line.size(); ++i) {
      if (line[i] == '\\' && i + 2 < line.size()) {
        const char e = line[++i];
        id += e == 'n' ? '\n' : e == 't' ? '\t' : e;
      } else {
        id += line[i];
      }
    }
    if (!id.empty()) found.insert(id);
  }
  return found;
}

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

// The message ids of a compiled catalogue (GNU .mo: magic, revision, count, then the table of
// the original strings' lengths and offsets).
std::set<std::string> MoMessageIds(const fs::path& file) {
  const std::string mo = beamora::test::ReadFileText(file);
  auto word = [&](size_t at) -> uint32_t {
    if (at + 4 > mo.size()) return 0;
    uint32_t v = 0;
    std::memcpy(&v, mo.data() + at, 4);
    return v;
  };
  std::set<std::string> ids;
  if (word(0) != 0x950412de) return ids;  // this machine's byte order, as msgfmt writes it
  const uint32_t count = word(8), table = word(12);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t length = word(table + i * 8), offset = word(table + i * 8 + 4);
    if (length > 0 && static_cast<size_t>(offset) + length <= mo.size())
      ids.insert(mo.substr(offset, length));
  }
  return ids;
}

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
    UseGermanTestCatalogue();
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
    UseGermanTestCatalogue();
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
    UseGermanTestCatalogue();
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

// Every message the tests' German catalogue translates is a text of the template, so no
// translation is left behind by a changed text.
TEST(TranslationTextTest, CatalogueIdsAreAllInTheTemplate) {
  const std::set<std::string> pot =
      MessageIds(fs::path(ProgramDataFolder()) / "Language" / "QZS.pot");
  const std::set<std::string> de =
      MessageIds(beamora::test::SourceDir() / "sender/app/tests/catalogue/de.po");
  ASSERT_GT(pot.size(), 70u);
  ASSERT_GT(de.size(), 10u);
  for (const std::string& id : de) EXPECT_TRUE(pot.count(id)) << id << " is not in QZS.pot";
}

// The template holds every text the program shows through its translation functions: the
// string table, the window title, the captions of every layout table and each text the sources
// (all of them, wherever they are) hand to a translation function as it stands or through a
// constant of theirs.
TEST(TranslationTextTest, TheTemplateHoldsEveryTextTheProgramShows) {
  const std::set<std::string> pot =
      MessageIds(fs::path(ProgramDataFolder()) / "Language" / "QZS.pot");
  std::map<std::string, std::string> shown;  // text -> where it comes from
  for (const beamora::ui::StringEntry& e : beamora::ui::skin::StringTable())
    shown.emplace(Utf8(e.text), "string " + std::to_string(e.id));
  shown.emplace("Beamora Sender", "the windows' title");
  for (const auto& r : beamora::sender::MainLayoutTable())
    if (!r.Caption().empty()) shown.emplace(Utf8(r.Caption()), "main window " + r.Name());
  for (const beamora::sender::ui::DialogKind kind : beamora::sender::ui::kDialogKinds)
    for (const auto& r : beamora::sender::ui::PopupLayoutTable(kind))
      if (!r.Caption().empty())
        shown.emplace(Utf8(r.Caption()),
                      "dialog kind " + std::to_string(static_cast<int>(kind)) + " " + r.Name());
  size_t literals = 0;
  for (const char* root : {"sender", "platform", "QZSClientSDK"}) {
    for (auto it = fs::recursive_directory_iterator(beamora::test::SourceDir() / root);
         it != fs::recursive_directory_iterator(); ++it) {
      const std::string name = it->path().filename().string();
      if (it->is_directory() && (name == "tests" || name == "testing" || name == "fuzz")) {
        it.disable_recursion_pending();
        continue;
      }
      const std::string ext = it->path().extension().string();
      if (!it->is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      const std::string text = beamora::test::ReadFileText(it->path());
      for (const auto& t : beamora::sender::tools::TranslatedLiterals(text)) {
        if (t.text.empty()) continue;
        ++literals;
        shown.emplace(t.text, it->path().filename().string() + ":" + std::to_string(t.line));
      }
    }
  }
  // The scan finds what it must: the menu's browser message, in the sources only, and a message
  // the sources translate through a constant.
  EXPECT_TRUE(shown.count("No web browser could be started to open this address:"));
  EXPECT_TRUE(shown.count("The profile file cannot be read. It is left as it is."));
  EXPECT_GT(literals, 10u);
  for (const auto& [text, where] : shown)
    EXPECT_TRUE(pot.count(text)) << "\"" << text << "\" (" << where << ") is not in QZS.pot";
}

// No catalogue that translates only a part of the texts is installed where a user's locale finds
// it: each catalogue in the program's folder holds every message of the template.
TEST_F(TranslationsTest, EveryInstalledCatalogueIsWhole) {
  const std::set<std::string> pot =
      MessageIds(fs::path(ProgramDataFolder()) / "Language" / "QZS.pot");
  const fs::path installed = fs::path(ProgramDataFolder()) / "Language" / "locale";
  size_t catalogues = 0;
  if (fs::exists(installed)) {
    for (const auto& e : fs::recursive_directory_iterator(installed)) {
      if (e.path().extension() != ".mo") continue;
      ++catalogues;
      const std::set<std::string> ids = MoMessageIds(e.path());
      for (const std::string& id : pot)
        EXPECT_TRUE(ids.count(id)) << e.path() << " does not translate \"" << id << "\"";
    }
  }
  // And a German user meets the program's own texts, not the tests' catalogue.
  EXPECT_IN_CHILD([] {
    setenv("LC_ALL", "C.UTF-8", 1);
    setenv("LANGUAGE", "de", 1);
    unsetenv("BEAMORA_CATALOGUE_FOLDER");
    if (InitGettext(ProgramDataFolder()) != 1) return std::string("not bound");
    if (TranslateString(65292) != L"Warning") return "65292 gave " + Utf8(TranslateString(65292));
    return std::string();
  });
  RecordProperty("installed catalogues", static_cast<int>(catalogues));
}

}  // namespace
