/*
 * Checks the small text and file helpers against tables of inputs: splitting tokens on a
 * separator, case-blind comparison, splitting paths and extensions, strict decimal parsing,
 * looking up file sizes and narrowing wide strings. Each test stands alone, and only the file size
 * test touches the disk, inside a temporary folder.
 */
#include "QHelpers.h"

#include <gtest/gtest.h>

#include <fstream>

#include "TestEnv.h"

namespace mediahost {
namespace {

// nextToken skips the separators before a token and the ones after it, so "  GET   /a b  " yields
// "GET" with rest "/a b  ", and the last token leaves an empty rest; on empty input the token is
// cleared to "".
TEST(QHelpersTest, NextToken) {
  std::string token;
  std::string_view rest = nextToken("  GET   /a b  ", &token, ' ');
  EXPECT_EQ(token, "GET");
  EXPECT_EQ(rest, "/a b  ");
  rest = nextToken(rest, &token, ' ');
  EXPECT_EQ(token, "/a");
  rest = nextToken(rest, &token, ' ');
  EXPECT_EQ(token, "b");
  EXPECT_EQ(rest, "");
  rest = nextToken(rest, &token, ' ');
  EXPECT_EQ(token, "");
}

TEST(QHelpersTest, StrCaseDiffer) {
  EXPECT_FALSE(strCaseDiffer("Range", "RANGE"));
  // A null on either side counts as differing, even when both are null, while two empty views
  // compare equal.
  EXPECT_TRUE(strCaseDiffer("Range", static_cast<const char*>(nullptr)));
  EXPECT_TRUE(strCaseDiffer(static_cast<const char*>(nullptr), static_cast<const char*>(nullptr)));
  EXPECT_TRUE(strCaseDiffer("Range", "Ranges"));
  EXPECT_FALSE(strCaseDiffer(std::string_view(""), std::string_view("")));
}

// splitPath keeps the separator on the folder part and accepts both backslash and slash; a
// trailing separator leaves the file empty, and no separator leaves the folder empty.
TEST(QHelpersTest, SplitPathAndExtension) {
  struct Case {
    const char* path;
    const char* dir;
    const char* file;
  } paths[] = {{"C:\\media\\a.b.mp4", "C:\\media\\", "a.b.mp4"},
               {"/srv/x/clip.ts", "/srv/x/", "clip.ts"},
               {"/srv/x/", "/srv/x/", ""},
               {"plain", "", "plain"}};
  for (const Case& c : paths) {
    std::string dir, file;
    splitPath(c.path, &dir, &file);
    EXPECT_EQ(dir, c.dir) << c.path;
    EXPECT_EQ(file, c.file) << c.path;
  }
  struct Ext {
    const char* file;
    const char* name;
    const char* ext;
  } exts[] = {{"movie.mp4", "movie", "mp4"},
              {"a..b.c", "a", "b.c"},
              {"noext", "noext", ""},
              {".hidden", "", "hidden"}};
  for (const Ext& c : exts) {
    std::string name, ext;
    splitExtension(c.file, &name, &ext);
    EXPECT_EQ(name, c.name) << c.file;
    EXPECT_EQ(ext, c.ext) << c.file;
  }
}

// Only plain digits up to INT64_MAX parse; one past it, a longer overflow, empty text, a sign, a
// leading space or trailing letters all give nullopt rather than a partial value.
TEST(QHelpersTest, ParseDecimal) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {{"0", 0},
               {"1234", 1234},
               {"9223372036854775807", INT64_MAX},
               {"9223372036854775808", std::nullopt},
               {"99999999999999999999999", std::nullopt},
               {"", std::nullopt},
               {"-1", std::nullopt},
               {"+1", std::nullopt},
               {" 1", std::nullopt},
               {"12a", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(parseDecimal(c.text), c.want) << c.text;
}

TEST(QHelpersTest, FileSizeAndNarrowing) {
  beamora::test::TempDir dir;
  const std::filesystem::path file = dir.path() / "f\xC3\xA9.bin";
  std::ofstream(file, std::ios::binary) << std::string(1234, 'x');
  EXPECT_EQ(fileSize(file.string()), 1234);
  // The wide overload reaches the same file as the narrow path above it.
  EXPECT_EQ(fileSize(std::wstring(L"") + dir.path().wstring() + L"/f\u00e9.bin"), 1234);
  // fileSize gives 0 for a missing path and for a folder, so 0 alone cannot tell an empty file
  // from one that is absent.
  EXPECT_EQ(fileSize((dir.path() / "missing").string()), 0);
  EXPECT_EQ(fileSize(dir.path().string()), 0);  // a folder has no size here
  EXPECT_EQ(wideToNarrow(L".mp4"), ".mp4");
  EXPECT_EQ(wideToNarrow(L"\u0141"), "\x41");  // only the low byte stays
}

}  // namespace
}  // namespace mediahost
