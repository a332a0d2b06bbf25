#include "beamora/base/SharedLibrary.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "TestEnv.h"
#include "beamora/base/Paths.h"

namespace beamora::base {
namespace {

namespace fs = std::filesystem;
using OriginFn = int();

TEST(SharedLibraryTest, LoadsFromTheProgramsLibFolder) {
  SharedLibrary lib = SharedLibrary::Load("beamora_testlib");
  ASSERT_TRUE(lib.IsLoaded()) << lib.error();
  EXPECT_EQ(lib.path(), ProgramLibFolder() + "/libbeamora_testlib.so");
  EXPECT_TRUE(lib.error().empty());
  OriginFn* origin = lib.Function<OriginFn>("BeamoraTestLibOrigin");
  ASSERT_NE(origin, nullptr) << lib.error();
  EXPECT_EQ(origin(), 1);

  SharedLibrary moved = std::move(lib);
  EXPECT_FALSE(lib.IsLoaded());
  EXPECT_TRUE(moved.IsLoaded());
}

TEST(SharedLibraryTest, MissingSymbolIsNullWithAReason) {
  SharedLibrary lib = SharedLibrary::Load("beamora_testlib");
  ASSERT_TRUE(lib.IsLoaded()) << lib.error();
  EXPECT_EQ(lib.Symbol("NoSuchSymbol"), nullptr);
  EXPECT_NE(lib.error().find("NoSuchSymbol"), std::string::npos) << lib.error();

  SharedLibrary none;
  EXPECT_EQ(none.Symbol("BeamoraTestLibOrigin"), nullptr);
  EXPECT_FALSE(none.error().empty());
}

// A library of the asked name in the current folder is never taken: not when the lib folder has
// none, and not in place of the lib folder's own.
TEST(SharedLibraryTest, NeverLoadsFromTheCurrentFolder) {
  test::TempDir cwd;
  for (const char* name : {"libbeamora_only_here.so", "libbeamora_testlib.so"}) {
    fs::copy_file(BEAMORA_FOREIGN_TESTLIB, cwd.path() / name);
  }
  const fs::path before = fs::current_path();
  fs::current_path(cwd.path());

  SharedLibrary planted = SharedLibrary::Load("beamora_only_here");
  SharedLibrary own = SharedLibrary::Load("beamora_testlib");
  fs::current_path(before);

  EXPECT_FALSE(planted.IsLoaded());
  EXPECT_EQ(planted.handle(), nullptr);
  EXPECT_NE(planted.error().find(ProgramLibFolder() + "/libbeamora_only_here.so"),
            std::string::npos)
      << planted.error();
  ASSERT_TRUE(own.IsLoaded()) << own.error();
  EXPECT_EQ(own.Function<OriginFn>("BeamoraTestLibOrigin")(), 1);
}

TEST(SharedLibraryTest, OnlyBareNamesAreAccepted) {
  const std::string foreign_dir = fs::path(BEAMORA_FOREIGN_TESTLIB).parent_path().string();
  const std::string escape = "../tests/foreign/beamora_testlib_foreign";
  for (std::string_view name :
       {std::string_view(""), std::string_view(escape), std::string_view("a/b"),
        std::string_view(".hidden"), std::string_view("x y"), std::string_view("a\0b", 3)}) {
    SharedLibrary lib = SharedLibrary::Load(name);
    EXPECT_FALSE(lib.IsLoaded()) << testing::PrintToString(std::string(name));
    EXPECT_NE(lib.error().find("bare"), std::string::npos) << lib.error();
  }
  // A folder must be absolute, so the current folder cannot sneak in as ".".
  EXPECT_FALSE(SharedLibrary::LoadFrom(".", "beamora_testlib").IsLoaded());
  // LoadFrom takes exactly the folder it is given.
  SharedLibrary foreign = SharedLibrary::LoadFrom(foreign_dir, "beamora_testlib_foreign");
  ASSERT_TRUE(foreign.IsLoaded()) << foreign.error();
  EXPECT_EQ(foreign.Function<OriginFn>("BeamoraTestLibOrigin")(), 2);
}

}  // namespace
}  // namespace beamora::base

// A system library by its soname only: a path or a name that is not a library is refused.
TEST(SharedLibraryTest, SystemLibrariesBySonameOnly) {
  using beamora::base::SharedLibrary;
  SharedLibrary libm = SharedLibrary::LoadSystem("libm.so.6");
  EXPECT_TRUE(libm.IsLoaded()) << libm.error();
  EXPECT_NE(libm.Symbol("cos"), nullptr);
  for (const char* name : {"/lib/x86_64-linux-gnu/libm.so.6", "../libm.so.6", "m.so.6", "",
                           "libdoes-not-exist.so.9"}) {
    SharedLibrary lib = SharedLibrary::LoadSystem(name);
    EXPECT_FALSE(lib.IsLoaded()) << name;
    EXPECT_FALSE(lib.error().empty()) << name;
  }
}
