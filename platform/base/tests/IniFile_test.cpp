/*
 * Tests the profile functions GetPrivateProfileString, GetPrivateProfileInt and
 * WritePrivateProfileString, along with IniFile::Load, on a file in a temporary folder that each
 * test rewrites. The fixture writes and reads the file as raw bytes, so line ends, byte-order
 * marks and missing final line ends are compared exactly. Get wraps the string read and checks
 * where the terminator lands. The tests cover lookup rules, defaults and truncation, section and
 * key lists, integer parsing, in-place writes and removals, refused input, file modes, and writers
 * running on several threads.
 */
#include "beamora/base/IniFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestEnv.h"

namespace beamora::base {
namespace {

class IniFileTest : public ::testing::Test {
 protected:
  // Binary mode keeps CR bytes exactly as given.
  std::filesystem::path Write(const std::string& text) {
    std::ofstream(file_, std::ios::binary) << text;
    return file_;
  }
  std::string Read() const {
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string Get(const char* section, const char* key, const char* def = "DEF",
                  uint32_t size = 128) {
    // The buffer is one byte longer than size and filled with 'X', so any write past the reported
    // length, or a missing terminator at buf[n], shows up.
    std::vector<char> buf(size + 1, 'X');
    const uint32_t n = GetPrivateProfileString(section, key, def, buf.data(), size, file_);
    EXPECT_EQ(buf[n], '\0');
    return std::string(buf.data(), n);
  }

  test::TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "qzs.ini";
};

TEST_F(IniFileTest, ReadsValuesWithProfileRules) {
  Write(
      "; comment\r\n"
      "orphan=before any section\r\n"
      "[MDH]\r\n"
      "  MDH_LogLevel =  debug  \r\n"
      "MDH_LogFile=\r\n"
      "Quoted=\"  spaced  \"\r\n"
      "Single='x'\r\n"
      "Half=\"x\r\n"
      "NoEquals\r\n"
      "Eq=a=b\r\n"
      "[ Other ]\r\n"
      "MDH_LogLevel=WARN\r\n"
      "[mdh]\r\n"
      "Late=from a second block\r\n");
  // Lookups ignore case and blanks around names, trim values, strip one pair of matching quotes,
  // take only the first '=' as the split, and merge a section that appears twice.
  struct Case {
    const char* section;
    const char* key;
    std::string want;
  } cases[] = {
      {"MDH", "MDH_LogLevel", "debug"},      // trimmed on both sides
      {"mdh", "mdh_loglevel", "debug"},      // names ignore case
      {" MDH ", " MDH_LogLevel ", "debug"},  // and blanks around the caller's names
      {"MDH", "MDH_LogFile", ""},            // present but empty is not the default
      {"MDH", "Quoted", "  spaced  "},       // matching quotes removed, inner blanks kept
      {"MDH", "Single", "x"},
      {"MDH", "Half", "\"x"},  // unmatched quote stays
      {"MDH", "NoEquals", ""},
      {"MDH", "Eq", "a=b"},  // only the first '=' separates
      {"Other", "MDH_LogLevel", "WARN"},
      {"MDH", "Late", "from a second block"},
      {"MDH", "Missing", "DEF"},
      {"Nope", "MDH_LogLevel", "DEF"},
      {"MDH", "orphan", "DEF"},  // lines before the first section belong to none
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Get(c.section, c.key), c.want) << c.section << "/" << c.key;
  }
}

TEST_F(IniFileTest, DefaultsAndTruncation) {
  Write("[S]\nlong=0123456789\n");
  // size 5 leaves room for four characters and the terminator.
  EXPECT_EQ(Get("S", "long", "", 5), "0123");  // cut to size - 1
  EXPECT_EQ(Get("S", "long", "", 11), "0123456789");
  // The default loses its trailing blanks; a null default reads as empty, and a default is cut to
  // size - 1 like a value.
  EXPECT_EQ(Get("S", "none", "dflt   ", 128), "dflt");  // trailing blanks of the default go
  EXPECT_EQ(Get("S", "none", nullptr, 128), "");
  EXPECT_EQ(Get("S", "none", "abcdef", 3), "ab");
  char one = 'X';
  // A one-byte buffer holds only the terminator, so the length is 0.
  EXPECT_EQ(GetPrivateProfileString("S", "long", "", &one, 1, file_), 0u);
  EXPECT_EQ(one, '\0');
  EXPECT_EQ(GetPrivateProfileString("S", "long", "", nullptr, 10, file_), 0u);

  std::filesystem::remove(file_);
  // With the file gone, the default is returned.
  EXPECT_EQ(Get("S", "long", "missing file"), "missing file");
}

TEST_F(IniFileTest, ListsSectionsAndKeys) {
  Write("[One]\na=1\nB=2\n[two]\nc=3\n[ONE]\nA=dup\nd=4\n");
  char buf[64];
  // A null section lists section names, each ending in a zero, with one more zero after the last;
  // n leaves out that final zero. "One" and "ONE" count as one section under the first spelling.
  uint32_t n = GetPrivateProfileString(nullptr, nullptr, "", buf, sizeof buf, file_);
  EXPECT_EQ(std::string(buf, n + 1), std::string("One\0two\0\0", 9));
  n = GetPrivateProfileString("one", nullptr, "", buf, sizeof buf, file_);
  // The key list merges both blocks of the section, so "A=dup" adds no name and "a" keeps its
  // first spelling.
  EXPECT_EQ(std::string(buf, n + 1), std::string("a\0B\0d\0\0", 7));
  // A list that does not fit ends in two zeros and reports size - 2.
  n = GetPrivateProfileString(nullptr, nullptr, "", buf, 7, file_);
  // In 7 bytes the list is cut to "One" and "t", leaving room for the closing pair of zeros, so 7
  // - 2 = 5 is reported.
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(std::string(buf, 7), std::string("One\0t\0\0", 7));
  n = GetPrivateProfileString("none", nullptr, "", buf, sizeof buf, file_);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(buf[0], '\0');
}

TEST_F(IniFileTest, ReadsIntegers) {
  // Leading digits are read until the first non-digit ("12abc" gives 12); a minus sign, no digits
  // or an empty value give 0; "+5" gives 5; and 99999999999 is clamped to 4294967295.
  Write("[S]\na=42\nb= -7\nc=12abc\nd=abc\ne=+5\nf=99999999999\ng=\n");
  struct Case {
    const char* key;
    unsigned int want;
  } cases[] = {{"a", 42}, {"b", 0},           {"c", 12}, {"d", 0},
               {"e", 5},  {"f", 4294967295u}, {"g", 0},  {"missing", 17}};
  for (const Case& c : cases) {
    EXPECT_EQ(GetPrivateProfileInt("S", c.key, 17, file_), c.want) << c.key;
  }
  // A default of -1 comes back as an unsigned value and casts back to -1.
  EXPECT_EQ(static_cast<int>(GetPrivateProfileInt("S", "missing", -1, file_)), -1);
}

TEST_F(IniFileTest, WritesKeysInPlace) {
  // The expected text shows the written key taking the caller's spelling, a new key placed after
  // the section's last key and before the blank line, a new section appended at the end, and the
  // comment kept.
  Write("; keep me\r\n[MDH]\r\nMDH_LogLevel=INFO\r\nOther=1\r\n\r\n[Next]\r\nx=y\r\n");
  ASSERT_TRUE(WritePrivateProfileString("mdh", "mdh_loglevel", "DEBUG", file_));
  ASSERT_TRUE(WritePrivateProfileString("MDH", "MDH_LogFile", "/tmp/m.log", file_));
  ASSERT_TRUE(WritePrivateProfileString("New", "k", "v", file_));
  EXPECT_EQ(Read(),
            "; keep me\r\n[MDH]\r\nmdh_loglevel=DEBUG\r\nOther=1\r\nMDH_LogFile=/tmp/m.log\r\n"
            "\r\n[Next]\r\nx=y\r\n[New]\r\nk=v\r\n");
  EXPECT_EQ(Get("MDH", "MDH_LogLevel"), "DEBUG");

  ASSERT_TRUE(WritePrivateProfileString("MDH", "Other", nullptr, file_));  // null value: remove
  EXPECT_EQ(Get("MDH", "Other"), "DEF");
  ASSERT_TRUE(WritePrivateProfileString("next", nullptr, nullptr, file_));  // null key: section
  EXPECT_EQ(Get("Next", "x"), "DEF");
  EXPECT_EQ(Get("New", "k"), "v");
}

// A write changes only the line it writes: every other line keeps its end (CR runs included),
// the byte-order mark and a missing final line end survive, added lines follow the first line.
TEST_F(IniFileTest, LineEndsAndByteOrderMarkSurviveAWrite) {
  // after is the whole file expected once key has been written with "X".
  struct Case {
    const char* name;
    std::string before;
    const char* section;
    const char* key;
    std::string after;
  };
  const std::string bom = "\xEF\xBB\xBF";
  // A replaced line keeps its own line end; an added line takes the end of the file's first line;
  // a final "\r" with no LF is completed to "\r\n" before a key is added after it.
  const Case cases[] = {
      {"LF first, CR LF later", "[S]\na=1\r\nb=2\r\n", "S", "a", "[S]\na=X\r\nb=2\r\n"},
      {"LF first, key added", "[S]\na=1\r\n", "S", "c", "[S]\na=1\r\nc=X\n"},
      {"CR LF first, key added", "[S]\r\na=1\n", "S", "c", "[S]\r\na=1\nc=X\r\n"},
      {"two CRs kept", "[S]\r\r\na=1\r\r\nb=2\r\r\n", "S", "b", "[S]\r\r\na=1\r\r\nb=X\r\r\n"},
      {"byte-order mark", bom + "[S]\r\na=1\r\n", "S", "a", bom + "[S]\r\na=X\r\n"},
      {"no final line end, replaced", "[S]\na=1", "S", "a", "[S]\na=X"},
      {"no final line end, added", "[S]\na=1", "S", "b", "[S]\na=1\nb=X\n"},
      {"lone CR at the end", "[S]\na=1\r", "S", "b", "[S]\na=1\r\nb=X\n"},
      {"new section", "[S]\r\na=1\r\n", "T", "k", "[S]\r\na=1\r\n[T]\r\nk=X\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.before);
    ASSERT_TRUE(WritePrivateProfileString(c.section, c.key, "X", file_));
    EXPECT_EQ(Read(), c.after);
    // And a second round trip changes nothing more.
    ASSERT_TRUE(WritePrivateProfileString(c.section, c.key, "X", file_));
    EXPECT_EQ(Read(), c.after);
  }
}

TEST_F(IniFileTest, KeysAfterLinesWithSeveralCRsStayVisible) {
  // Three writes of the same key must leave one line, appended with CR LF, while the key before it
  // stays readable.
  Write("[S]\r\r\nfirst=1\r\r\n");
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(WritePrivateProfileString("S", "later", "2", file_));
    EXPECT_EQ(Get("S", "first"), "1") << round;
    EXPECT_EQ(Get("S", "later"), "2") << round;
  }
  EXPECT_EQ(Read(), "[S]\r\r\nfirst=1\r\r\nlater=2\r\n");
}

TEST_F(IniFileTest, CreatesFileAndRefusesLinesThatWouldBreakIt) {
  EXPECT_FALSE(std::filesystem::exists(file_));
  ASSERT_TRUE(WritePrivateProfileString("S", "k", "v", file_));
  // A file created by a write uses LF line ends.
  EXPECT_EQ(Read(), "[S]\nk=v\n");
  // A write is refused when the section is null or would break a line: a line break in the value,
  // '=' in the key, ']' in the section, or a blank key. A write into a folder path that does not
  // exist is refused too.
  EXPECT_FALSE(WritePrivateProfileString(nullptr, "k", "v", file_));
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "a\nb=c", file_));
  EXPECT_FALSE(WritePrivateProfileString("S", "k=x", "v", file_));
  EXPECT_FALSE(WritePrivateProfileString("S]", "k", "v", file_));
  EXPECT_FALSE(WritePrivateProfileString("S", "  ", "v", file_));
  EXPECT_EQ(Read(), "[S]\nk=v\n");  // nothing changed by the refused writes
  EXPECT_FALSE(WritePrivateProfileString("S", "k", "v", dir_.path() / "no" / "such.ini"));
}

// A file that holds keys is made closed to others, and so are the folders made for it; a file
// or folder that exists keeps its mode.
TEST_F(IniFileTest, NewFilesTakeTheModeTheCallerGives) {
  const auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  // With umask 0, the modes checked are exactly the ones the code asks for.
  const mode_t old_umask = ::umask(0);
  const std::filesystem::path secret = dir_.path() / "a" / "b" / "keys.ini";
  // With kIniSecretFile, a new file is made 0600 and the folders made for it 0700.
  EXPECT_TRUE(WritePrivateProfileString("S", "Key", "v", secret, kIniSecretFile));
  EXPECT_EQ(mode(secret), 0600u);
  EXPECT_EQ(mode(dir_.path() / "a"), 0700u);
  EXPECT_EQ(mode(dir_.path() / "a" / "b"), 0700u);

  ASSERT_TRUE(WritePrivateProfileString("S", "k", "v", file_));
  EXPECT_EQ(mode(file_), 0644u);
  ASSERT_EQ(::chmod(file_.c_str(), 0640), 0);
  // The flag does not change an existing file's 0640, and writing without it does not open up the
  // 0600 secret file.
  EXPECT_TRUE(WritePrivateProfileString("S", "k", "w", file_, kIniSecretFile));
  EXPECT_EQ(mode(file_), 0640u);
  EXPECT_TRUE(WritePrivateProfileString("S", "k", "w", secret));
  EXPECT_EQ(mode(secret), 0600u);
  ::umask(old_umask);
}

// Four threads each write ten distinct keys to one file; finding all 40 shows that no writer's
// save dropped a key another thread had added.
TEST_F(IniFileTest, ConcurrentWritersLoseNoKey) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
        WritePrivateProfileString("S", key.c_str(), "1", file_);
      }
    });
  }
  for (auto& th : threads) th.join();
  const std::optional<IniFile> ini = IniFile::Load(file_);
  ASSERT_TRUE(ini);
  EXPECT_EQ(ini->Keys("S").size(), 40u);
}

}  // namespace
}  // namespace beamora::base
