// The layout table generator: what a data file says reaches the compiled tables exactly (the
// build generated layout/generator-cases.h from tests/layout/generator-cases.tsv), and a
// malformed data file stops the build with its file and line and leaves no header behind.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "ChildProgram.h"
#include "SkinLayoutRecord.h"
#include "TestEnv.h"
#include "layout/generator-cases.h"

namespace beamora::sender::ui {
namespace {

namespace fs = std::filesystem;

TEST(LayoutTableGenerator, CarriesTextsAndNumbersToTheCompiledTables) {
  ASSERT_EQ(std::size(layout::kNamedTable), 4u);
  const SkinLayoutRecord& quoted = layout::kNamedTable[0];
  EXPECT_EQ(std::u16string_view(quoted.szName), u"A\"B\\C");
  EXPECT_EQ(std::u16string_view(quoted.szClass), u"C?\?=");
  EXPECT_EQ(std::u16string_view(quoted.szCaption), u"Who?\?=?");
  EXPECT_EQ(std::u16string_view(quoted.szImageType), u"");
  // The whole-number columns arrive unchanged, including both ends of the 32-bit range.
  EXPECT_EQ((std::array{quoted.nId, quoted.x, quoted.y, quoted.w, quoted.h, quoted.nImageId,
                        quoted.nFrames, quoted.nTooltipId, quoted.nVisible}),
            (std::array{1, -5, INT32_MIN, 0, INT32_MAX, 0, 0, 7, 0}));

  // Texts that fill their arrays, the last character outside the Basic Multilingual Plane.
  const SkinLayoutRecord& full = layout::kNamedTable[1];
  // Each text fills its array to the limit the generator enforces: 127 characters for name and
  // class, 5 for the image type. The caption is 509 'a' plus one character written as a UTF-16
  // surrogate pair, 511 code units in all.
  EXPECT_EQ(full.nId, INT32_MAX);
  EXPECT_EQ(std::u16string_view(full.szName), std::u16string(127, u'N'));
  EXPECT_EQ(std::u16string_view(full.szClass), std::u16string(127, u'K'));
  EXPECT_EQ(std::u16string_view(full.szImageType), u"PNG12");
  std::u16string caption(509, u'a');
  caption += u"\U0001F600";
  EXPECT_EQ(std::u16string_view(full.szCaption), caption);

  const SkinLayoutRecord& accented = layout::kNamedTable[2];
  EXPECT_EQ(std::u16string_view(accented.szName), u"Gr\u00F6\u00DFe");
  EXPECT_EQ(std::u16string_view(accented.szClass), u"\u2713");
  // Caption() reads the UTF-16 caption back as a wide string.
  EXPECT_EQ(accented.Caption(), L"\u00DCbernehmen \u2713");
  EXPECT_TRUE(layout::kNamedTable[3].IsTerminator());

  // A table with no rows still compiles, to its terminator alone.
  ASSERT_EQ(std::size(layout::kEmpty), 1u);
  EXPECT_TRUE(layout::kEmpty[0].IsTerminator());

  // A numbered family lists its tables in the file's order, each with its terminator.
  ASSERT_EQ(std::size(layout::kCaseTables), 2u);
  // The family list keeps file order (7 before 2), not numeric order. Table 7 holds one row plus
  // its terminator; table 2 holds only its terminator.
  EXPECT_EQ(layout::kCaseTables[0].number, 7);
  ASSERT_EQ(layout::kCaseTables[0].table.size(), 2u);
  // The row's name is "SEVEN" without the trailing carriage return of a CR LF line end.
  EXPECT_TRUE(layout::kCaseTables[0].table[0].NameIs(u"SEVEN")) << "a CR LF line end is no text";
  // The family entry points at the named array kCase7 itself.
  EXPECT_EQ(layout::kCaseTables[0].table.data(), layout::kCase7);
  EXPECT_EQ(layout::kCaseTables[1].number, 2);
  EXPECT_EQ(layout::kCaseTables[1].table.size(), 1u);
}

// The exact column line the generator accepts; the same names in any other order are rejected.
constexpr char kHeader[] =
    "id\tname\tclass\tx\ty\tw\th\timage_type\timage\tframes\tcaption\ttooltip\tvisible\n";
// A good row; the cases below change one thing in it.
constexpr char kRow[] = "10\tOK_BUTTON\tCKVButton\t1\t2\t3\t4\tPNG\t5162\t4\tOK\t0\t1\n";

// Replaces the first occurrence only. from must occur in row: otherwise find gives npos and
// replace throws std::out_of_range.
std::string Replace(std::string row, std::string_view from, std::string_view to) {
  return row.replace(row.find(from), from.size(), to);
}

TEST(LayoutTableGenerator, AMalformedFileFailsNamingFileAndLine) {
  const std::string good = kRow;
  const struct {
    const char* what;
    std::string data;
    const char* where;    // ":line" after the file name, or "" for the file as a whole
    std::string message;  // what it says, or a part of it
  } cases[] = {
      {"a column short", std::string("# c\n") + kHeader + "[t]\n" + Replace(good, "\tOK\t", "\t"),
       ":4",
       "a row has 13 tab-separated columns (id\tname\tclass\tx\ty\tw\th\timage_type\timage"
       "\tframes\tcaption\ttooltip\tvisible), this one 12"},
      {"a column too many", std::string(kHeader) + "[t]\n" + good + Replace(good, "\n", "\t\n"),
       ":4", "this one 14"},
      {"a letter in a number", std::string(kHeader) + "[t]\n" + Replace(good, "\t1\t2", "\t1a\t2"),
       ":3", "column x: \"1a\" is not a whole number from -2147483648 to 2147483647"},
      {"an empty number", std::string(kHeader) + "[t]\n" + Replace(good, "\t5162\t", "\t\t"), ":3",
       "column image: \"\" is not a whole number from 0 to 2147483647"},
      {"a space before a number", std::string(kHeader) + "[t]\n" + Replace(good, "\t3\t", "\t 3\t"),
       ":3", "column w: \" 3\" is not a whole number"},
      {"a number past 32 bits",
       std::string(kHeader) + "[t]\n" + Replace(good, "\t4\tPNG", "\t4294967300\tPNG"), ":3",
       "column h: \"4294967300\" is not a whole number from 0 to 2147483647"},
      {"id 0, which ends a table", std::string(kHeader) + "[t]\n" + Replace(good, "10\t", "0\t"),
       ":3", "column id: \"0\" is not a whole number from 1 to 2147483647"},
      {"visible past 1", std::string(kHeader) + "[t]\n" + Replace(good, "\t0\t1\n", "\t0\t2\n"),
       ":3", "column visible: \"2\" is not a whole number from 0 to 1"},
      {"a name past its array",
       std::string(kHeader) + "[t]\n" + Replace(good, "OK_BUTTON", std::string(128, 'N')), ":3",
       "column name: longer than its 127 characters"},
      {"an image type past its array",
       std::string(kHeader) + "[t]\n" + Replace(good, "PNG", "PNGPNG"), ":3",
       "column image_type: longer than its 5 characters"},
      {"a caption that is not UTF-8",
       std::string(kHeader) + "[t]\n" + Replace(good, "\tOK\t", "\tO\xC3\x28\t"), ":3",
       "column caption: not UTF-8 text"},
      {"a control character",
       std::string(kHeader) + "[t]\n" + Replace(good, "\tOK\t", "\tO\x01K\t"), ":3",
       "column caption: a control character"},
      {"the columns in another order", Replace(kHeader, "x\ty", "y\tx") + "[t]\n" + good, ":1",
       "the first line that is not a comment names the columns: id\tname"},
      {"a row before any table", std::string(kHeader) + good, ":2",
       "a row before the first \"[table]\" line"},
      {"a table twice", std::string(kHeader) + "[kind 1]\n" + good + "[kind 1]\n", ":4",
       "[kind 1] stands twice in the file"},
      {"a table of the family list's name", std::string(kHeader) + "[kind tables]\n[kind 1]\n",
       ":3", "[kind 1]: its family's list kKindTables has the name of a table"},
      {"a table number that does not parse", std::string(kHeader) + "[kind 1x]\n", ":2",
       "\"1x\" in [kind 1x] is not a table number"},
      {"a table name with a digit", std::string(kHeader) + "[k1nd]\n", ":2",
       "[k1nd]: a table name is letters only, and a number at its end"},
      {"an unclosed table line", std::string(kHeader) + "[kind 1\n", ":2",
       "a table starts with a line \"[name]\" or \"[name N]\""},
      {"no header at all", "# only a comment\n\n", "", "no line naming the columns"},
  };
  // The generator's path comes from the BEAMORA_LAYOUT_GENERATOR macro.
  const std::string generator = BEAMORA_LAYOUT_GENERATOR;
  test::TempDir dir;
  const fs::path data = dir.path() / "bad.tsv";
  const fs::path header = dir.path() / "bad.h";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Binary mode with truncation, so each case's bytes, including any invalid UTF-8, reach the
    // generator exactly and nothing of the previous case is left.
    std::ofstream(data, std::ios::binary | std::ios::trunc) << c.data;
    // What an earlier good run left: a failed run must not leave it for the build to compile.
    std::ofstream(header) << "// stale\n";
    // Standard error is merged into the output, where the generator's message appears.
    test::ChildProgram run({generator, data.string(), header.string()}, /*with_stderr=*/true);
    ASSERT_TRUE(run.started());
    const std::string output = run.ReadAll(std::chrono::seconds(20));
    const auto status = run.WaitExit(std::chrono::seconds(20));
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    // A malformed file must end with exit code 1, not with a signal or any other code.
    EXPECT_EQ(status->code, 1);
    // A prefix test: rfind anchored at position 0 returns 0 only when the output starts with
    // "<data path><where>: ".
    EXPECT_EQ(output.rfind(data.string() + c.where + ": ", 0), 0u) << output;
    EXPECT_NE(output.find(c.message), std::string::npos) << output;
    // The only newline is the last character, so the message is exactly one line.
    EXPECT_EQ(output.find('\n'), output.size() - 1) << "one line: " << output;
    EXPECT_FALSE(fs::exists(header));
    // No ".partial" working file may remain beside the header either.
    EXPECT_FALSE(fs::exists(header.string() + ".partial"));
  }

  // The good row itself goes through, so the cases above fail for what they change.
  std::ofstream(data, std::ios::binary | std::ios::trunc) << kHeader << "[t]\n" << good;
  // The unchanged row must pass with no output at all. It must appear in the header as one
  // initializer, in the same column order as the data file, with its texts as u"" literals.
  test::ChildProgram run({generator, data.string(), header.string()}, true);
  EXPECT_EQ(run.ReadAll(std::chrono::seconds(20)), "");
  const auto status = run.WaitExit(std::chrono::seconds(20));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->success());
  EXPECT_NE(test::ReadFileText(header).find("{10, u\"OK_BUTTON\", u\"CKVButton\", 1, 2, 3, 4, "
                                            "u\"PNG\", 5162, 4, u\"OK\", 0, 1},"),
            std::string::npos);
}

}  // namespace
}  // namespace beamora::sender::ui
