/*
 * Tests loading shared libraries by their Windows DLL names through a name table. A row maps a
 * name to a Linux library or marks it absent, and absent or unknown names load as missing with an
 * error that names them. Scoped overrides can make a name missing or point it at a test library;
 * they nest, and when an override ends, the one outside it or the table applies again.
 */
#include "beamora/base/LibraryTable.h"

#include <gtest/gtest.h>

#include <string>

#include "beamora/base/Paths.h"

namespace beamora::base {
namespace {

using GettextFn = char*(const char*);
using OriginFn = int();

// libintl.dll is expected to resolve to the C library's gettext; with no catalog bound, gettext
// returns its argument unchanged.
TEST(LibraryTableTest, TranslationLibraryIsGlibcsOwnGettext) {
  SharedLibrary intl = LoadLibraryByName("libintl.dll");
  ASSERT_TRUE(intl.IsLoaded()) << intl.error();
  for (const char* entry : {"gettext", "textdomain", "bindtextdomain", "bind_textdomain_codeset"})
    EXPECT_NE(intl.Symbol(entry), nullptr) << intl.error();
  GettextFn* gettext = intl.Function<GettextFn>("gettext");
  ASSERT_NE(gettext, nullptr);
  EXPECT_STREQ(gettext("Warning"), "Warning");
  // Windows compares file names without regard to case.
  EXPECT_TRUE(LoadLibraryByName("LIBINTL.DLL").IsLoaded());
}

TEST(LibraryTableTest, AbsentAndUnknownNamesLoadAsMissingWithAReason) {
  for (const char* name : {"dwmapi.dll", "powrprof.dll", "no-such.dll"}) {
    SharedLibrary lib = LoadLibraryByName(name);
    EXPECT_FALSE(lib.IsLoaded()) << name;
    // The error text must name the library that failed.
    EXPECT_NE(lib.error().find(name), std::string::npos) << lib.error();
    EXPECT_EQ(lib.Symbol("DwmIsCompositionEnabled"), nullptr);
  }
  ASSERT_NE(FindLibraryName("dwmapi.dll"), nullptr);
  // dwmapi.dll is listed in the table as absent, while no-such.dll has no row at all.
  EXPECT_EQ(FindLibraryName("dwmapi.dll")->home, LibraryHome::kAbsent);
  EXPECT_EQ(FindLibraryName("no-such.dll"), nullptr);
}

TEST(LibraryTableTest, EveryRowIsWellFormed) {
  for (const LibraryNameRow& row : LibraryNameTable()) {
    EXPECT_TRUE(row.windows_name.ends_with(".dll")) << row.windows_name;
    EXPECT_EQ(row.linux_name.empty(), row.home == LibraryHome::kAbsent) << row.windows_name;
    // FindLibraryName must return this very row, so a name listed twice would resolve to its first
    // row and fail here.
    EXPECT_EQ(FindLibraryName(row.windows_name), &row) << "listed twice: " << row.windows_name;
  }
}

TEST(LibraryTableTest, OverridesMakeANameMissingOrLoadADoubleAndEnd) {
  {
    ScopedLibraryOverride missing("libintl.dll");
    SharedLibrary intl = LoadLibraryByName("libintl.dll");
    EXPECT_FALSE(intl.IsLoaded());
    EXPECT_NE(intl.error().find("missing"), std::string::npos) << intl.error();
    {
      // The inner override loads the test library in place of the outer "missing" one, and the
      // mixed-case name still matches.
      ScopedLibraryOverride double_lib("libintl.dll", ProgramLibFolder(), "beamora_testlib");
      SharedLibrary lib = LoadLibraryByName("LibIntl.dll");
      ASSERT_TRUE(lib.IsLoaded()) << lib.error();
      ASSERT_NE(lib.Function<OriginFn>("BeamoraTestLibOrigin"), nullptr);
      // The test library's origin function returning 1 shows the double was loaded and not the
      // real library.
      EXPECT_EQ(lib.Function<OriginFn>("BeamoraTestLibOrigin")(), 1);
    }
    // With the inner override gone, the outer "missing" one applies again.
    EXPECT_FALSE(LoadLibraryByName("libintl.dll").IsLoaded());
    ScopedLibraryOverride present("dwmapi.dll", ProgramLibFolder(), "beamora_testlib");
    EXPECT_TRUE(LoadLibraryByName("dwmapi.dll").IsLoaded());
  }
  // With every override ended, the table applies again: libintl.dll loads, and dwmapi.dll is
  // absent.
  EXPECT_TRUE(LoadLibraryByName("libintl.dll").IsLoaded());
  EXPECT_FALSE(LoadLibraryByName("dwmapi.dll").IsLoaded());
}

}  // namespace
}  // namespace beamora::base
