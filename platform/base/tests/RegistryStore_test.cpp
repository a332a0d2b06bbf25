/*
 * Tests RegistryKey, a store of keys and typed values kept in HKCU.reg under a beamora folder
 * inside the XDG data folder. The fixture points XDG_DATA_HOME at a fresh temporary folder in
 * SetUp and restores it in TearDown, so each test starts with no file and reads back its own
 * writes. The tests cover path and name rules (matching without regard to case, keeping the first
 * spelling, refusing malformed paths and invalid Unicode), byte-exact round trips of each value
 * type, QueryValue's capacity contract, setting corrupt files aside, enumeration and deletion, and
 * writers on several threads. Calls return 0 on success or an error constant.
 */
#include "beamora/base/RegistryStore.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestEnv.h"
#include "beamora/base/SystemError.h"
#include "beamora/base/Text.h"

namespace beamora::base {
namespace {

namespace fs = std::filesystem;

std::string Contents(const fs::path& p) {
  // Read in binary mode so that the bytes compare exactly with what was written.
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each test gets its own XDG data folder, so the store starts empty.
class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An unset variable and an empty one both leave old_ empty, so TearDown unsets the variable in
    // either case.
    if (const char* old = getenv("XDG_DATA_HOME")) old_ = old;
    // Set before any RegistryKey call in the test, so the file that File() names lies inside dir_.
    setenv("XDG_DATA_HOME", dir_.path().c_str(), 1);
  }
  void TearDown() override {
    if (old_.empty()) {
      unsetenv("XDG_DATA_HOME");
    } else {
      setenv("XDG_DATA_HOME", old_.c_str(), 1);
    }
  }
  fs::path File() const { return dir_.path() / "beamora" / "HKCU.reg"; }
  // Returns the raw bytes cut to the size QueryValue reports. Any non-zero result becomes
  // "<missing>", and so does a value that does not fit in 512 bytes.
  std::string Query(const RegistryKey& key, std::wstring_view name, uint32_t* type = nullptr) {
    char buf[512];
    uint32_t size = sizeof buf;
    if (key.QueryValue(name, type, buf, &size) != 0) return "<missing>";
    return std::string(buf, size);
  }

  test::TempDir dir_;
  std::string old_;
};

// Open fails with kErrorFileNotFound until Create makes the key. Create makes any missing parents
// and reports through created whether the key was new.
TEST_F(RegistryStoreTest, OpenNeedsAnExistingKeyCreateMakesParents) {
  RegistryKey key;
  EXPECT_EQ(RegistryKey::Open(L"SOFTWARE\\Korva", &key), kErrorFileNotFound);
  EXPECT_FALSE(key.IsOpen());
  bool created = false;
  ASSERT_EQ(RegistryKey::Create(L"SOFTWARE\\Korva\\Audio", &key, &created), 0);
  EXPECT_TRUE(created);
  // The same path in another case finds the existing key, so created is false.
  ASSERT_EQ(RegistryKey::Create(L"software\\KORVA\\audio", &key, &created), 0);
  EXPECT_FALSE(created);
  for (const wchar_t* path : {L"SOFTWARE", L"software\\korva", L"Software\\Korva\\AUDIO"}) {
    EXPECT_EQ(RegistryKey::Open(path, &key), 0) << WideToUtf8(path);
  }
  // Kor is only a prefix of Korva's name, so it is a different key and is not found.
  EXPECT_EQ(RegistryKey::Open(L"SOFTWARE\\Kor", &key), kErrorFileNotFound);
}

TEST_F(RegistryStoreTest, MalformedPathsAreRefused) {
  RegistryKey key;
  for (const wchar_t* path : {L"", L"\\SOFTWARE", L"SOFTWARE\\", L"A\\\\B", L"A]B"}) {
    // Create and Open refuse these alike: an empty path, a leading or trailing separator, an empty
    // part between doubled separators, and a part holding ']', the character that closes a key
    // line in the file.
    EXPECT_EQ(RegistryKey::Create(path, &key), kErrorInvalidParameter) << WideToUtf8(path);
    EXPECT_EQ(RegistryKey::Open(path, &key), kErrorInvalidParameter) << WideToUtf8(path);
  }
  // Refused paths write nothing, so the file is never even created.
  EXPECT_FALSE(fs::exists(File()));
}

TEST_F(RegistryStoreTest, ValuesKeepTypeAndBytesThroughTheFile) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(L"SOFTWARE\\Korva", &key), 0);
  // A multi-string made of "a", its two-byte UTF-16 terminator, "b", its terminator, and a final
  // empty string's terminator.
  const std::string multi = WideToUtf16Le(L"a") + std::string("\0\0", 2) + WideToUtf16Le(L"b") +
                            std::string("\0\0\0\0", 4);
  const std::string unterminated = WideToUtf16Le(L"true");
  struct Case {
    const wchar_t* name;
    uint32_t type;
    std::string data;
  } cases[] = {
      {L"Text", kRegSz, WideToUtf16Le(L"Line 1 \"x\\y\"\nz") + std::string("\0\0", 2)},
      {L"Umlaut", kRegSz, WideToUtf16Le(L"Lautsprecher \x00e4\x00f6") + std::string("\0\0", 2)},
      {L"Unterminated", kRegSz, unterminated},
      {L"Expand", kRegExpandSz, WideToUtf16Le(L"%HOME%") + std::string("\0\0", 2)},
      {L"Multi", kRegMultiSz, multi},
      {L"Binary", kRegBinary, std::string("\x00\xff\x10", 3)},
      {L"Empty", kRegSz, ""},
      {L"", kRegSz, WideToUtf16Le(L"default") + std::string("\0\0", 2)},
  };
  for (const Case& c : cases) {
    // Among the cases are a string stored without terminator, an empty value of 0 bytes, and the
    // unnamed value L"", each kept exactly as given.
    ASSERT_EQ(key.SetValue(c.name, c.type, c.data.data(), static_cast<uint32_t>(c.data.size())), 0);
  }
  ASSERT_EQ(key.SetDword(L"Score", 0x2a), 0);
  for (const Case& c : cases) {
    // type starts at 99 so that the check proves QueryValue wrote it.
    uint32_t type = 99;
    EXPECT_EQ(Query(key, c.name, &type), c.data) << WideToUtf8(c.name);
    EXPECT_EQ(type, c.type) << WideToUtf8(c.name);
  }
  uint32_t type = 0;
  uint32_t dword = 0;
  uint32_t size = sizeof dword;
  // Looked up as score although set as Score, so value names match without regard to case too.
  ASSERT_EQ(key.QueryValue(L"score", &type, &dword, &size), 0);
  EXPECT_EQ(type, kRegDword);
  EXPECT_EQ(dword, 0x2au);
  // Readable where the bytes allow it.
  const std::string text = Contents(File());
  // In the file a key is a bracketed path line and 0x2a appears as dword:0000002a, eight hex
  // digits. A string is quoted, with its quote, backslash and newline written as escapes.
  EXPECT_NE(text.find("[SOFTWARE\\Korva]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Score\"=dword:0000002a\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\"Text\"=\"Line 1 \\\"x\\\\y\\\"\\nz\"\n"), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(stat(File().c_str(), &st), 0);
  // The file's mode is 0600: read and write for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A second name that differs only in case overwrites the value but keeps the spelling written
// first. This holds for non-ASCII letters too, as Ä and ä show.
TEST_F(RegistryStoreTest, NamesIgnoreCaseAndKeepTheFirstSpelling) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(L"SOFTWARE\\Korva", &key), 0);
  ASSERT_EQ(key.SetString(L"AudioCurrentMute0", L"true"), 0);
  ASSERT_EQ(key.SetString(L"AUDIOCURRENTMUTE0", L"false"), 0);
  ASSERT_EQ(key.SetString(L"\x00c4nderung", L"1"), 0);
  // Query gives UTF-16LE bytes including the stored terminator, hence the trailing L'\0' in the
  // six expected characters.
  EXPECT_EQ(Utf16LeToWide(Query(key, L"audiocurrentmute0")), std::wstring(L"false\0", 6));
  EXPECT_EQ(Utf16LeToWide(Query(key, L"\x00e4NDERUNG")), std::wstring(L"1\0", 2));
  const std::string text = Contents(File());
  EXPECT_NE(text.find("\"AudioCurrentMute0\"=\"false\""), std::string::npos) << text;
  EXPECT_EQ(text.find("AUDIOCURRENTMUTE0"), std::string::npos) << text;
}

// "false" plus its terminator is 6 UTF-16 units of 2 bytes, so 12 bytes. Every call writes 12 into
// size. With no buffer the call only reports the size; a capacity of 11 gives kErrorMoreData and
// copies nothing; 12 or more succeeds.
TEST_F(RegistryStoreTest, QueryHonoursTheCapacity) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(L"SOFTWARE\\Korva", &key), 0);
  ASSERT_EQ(key.SetString(L"V", L"false"), 0);  // 12 bytes
  struct Case {
    bool with_buffer;
    uint32_t capacity;
    int result;
  } cases[] = {{false, 0, 0}, {true, 11, kErrorMoreData}, {true, 12, 0}, {true, 260, 0}};
  for (const Case& c : cases) {
    // Only buf[0] is '#' and the rest is zero, which suffices to see that a short buffer was not
    // touched.
    char buf[260] = {'#'};
    uint32_t size = c.capacity;
    EXPECT_EQ(key.QueryValue(L"V", nullptr, c.with_buffer ? buf : nullptr, &size), c.result);
    EXPECT_EQ(size, 12u);
    if (c.result == kErrorMoreData) {
      EXPECT_EQ(buf[0], '#');
    }
  }
  uint32_t size = 0;
  // A missing name is kErrorFileNotFound even when only the size is asked for.
  EXPECT_EQ(key.QueryValue(L"Missing", nullptr, nullptr, &size), kErrorFileNotFound);
}

TEST_F(RegistryStoreTest, DeleteValue) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(L"Software\\Photo\\Slideshow", &key), 0);
  ASSERT_EQ(key.SetDword(L"WinSATSCore", 3), 0);
  // DeleteValue matches without regard to case. A second delete finds nothing, and the key itself
  // stays openable.
  EXPECT_EQ(key.DeleteValue(L"winsatscore"), 0);
  EXPECT_EQ(key.DeleteValue(L"WinSATSCore"), kErrorFileNotFound);
  EXPECT_EQ(Query(key, L"WinSATSCore"), "<missing>");
  EXPECT_EQ(RegistryKey::Open(L"Software\\Photo\\Slideshow", &key), 0);
}

// The files set aside beside the store, oldest name first.
std::vector<fs::path> SetAside(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // Files set aside are named HKCU.reg.corrupt- followed by a suffix.
    if (entry.path().filename().string().starts_with("HKCU.reg.corrupt-")) {
      out.push_back(entry.path());
    }
  }
  // Sorting by length before name puts corrupt-9 before corrupt-10, where a plain string order
  // would reverse them.
  std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
    return a.string().size() != b.string().size() ? a.string().size() < b.string().size() : a < b;
  });
  return out;
}

// Each body has one malformed line in front of a valid key holding Good. The store rejects the
// whole file, keeps a copy of it aside and starts empty.
TEST_F(RegistryStoreTest, CorruptFileIsSetAsideWholeAndTheStoreStartsEmpty) {
  const char* bodies[] = {
      "\"Orphan\"=\"value before any key\"\n",
      "[SOFTWARE\\Korva]\n\"Cut\"=\"no closing quote\n",
      "[SOFTWARE\\Korva]\n\"Bad\"=dword:12\n",
      "[SOFTWARE\\Korva]\n\"Bad\"=hex(1):4g,00\n",
      "[SOFTWARE\\Korva\n",
  };
  fs::create_directories(File().parent_path());
  std::vector<std::string> kept;
  for (const char* body : bodies) {
    { std::ofstream(File(), std::ios::binary) << body << "[SOFTWARE\\Korva]\n\"Good\"=\"1\"\n"; }
    // The bytes as written, to compare later with the copies set aside.
    kept.push_back(Contents(File()));
    RegistryKey key;
    // Nothing of the corrupt file is read, not even its good lines.
    EXPECT_EQ(RegistryKey::Open(L"SOFTWARE\\Korva", &key), kErrorFileNotFound) << body;
    // Create then starts a fresh store file, which the next pass overwrites with the next corrupt
    // body.
    ASSERT_EQ(RegistryKey::Create(L"SOFTWARE\\Korva", &key), 0) << body;
    ASSERT_EQ(key.SetDword(L"Fresh", 7), 0);
    uint32_t v = 0, size = 4;
    EXPECT_EQ(key.QueryValue(L"Fresh", nullptr, &v, &size), 0);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(Query(key, L"Good"), "<missing>");
  }
  // Each corrupt file is kept byte for byte, several within one second too.
  const std::vector<fs::path> aside = SetAside(File().parent_path());
  ASSERT_EQ(aside.size(), kept.size());
  std::vector<std::string> found;
  for (const fs::path& p : aside) found.push_back(Contents(p));
  // Both lists are sorted because the order of the copies need not match the order of writing.
  std::sort(found.begin(), found.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(found, kept);
}

// Builds Audio with child Mixer and Devices with child Card0 under Software\Korva, reaching Audio
// a second time in other case, then gives Korva two values.
TEST_F(RegistryStoreTest, EnumerationAndDeletionRoundTrip) {
  RegistryKey top;
  ASSERT_EQ(RegistryKey::Create(L"Software\\Korva\\Audio", &top), 0);
  ASSERT_EQ(RegistryKey::Create(L"Software\\Korva\\Devices\\Card0", &top), 0);
  ASSERT_EQ(RegistryKey::Create(L"software\\korva\\AUDIO\\Mixer", &top), 0);
  ASSERT_EQ(RegistryKey::Open(L"Software\\Korva", &top), 0);
  ASSERT_EQ(top.SetDword(L"B", 2), 0);
  ASSERT_EQ(top.SetString(L"A", L"x"), 0);

  std::vector<std::wstring> names;
  ASSERT_EQ(top.SubkeyNames(&names), 0);
  // Audio is listed once with its first spelling; the path in other case added no new key.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Audio", L"Devices"}));
  ASSERT_EQ(top.ValueNames(&names), 0);
  // Values list in the order they were set, B before A, not by name.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"B", L"A"}));
  std::wstring name;
  uint32_t type = 0;
  // Indices are zero-based and follow the name lists. One past the end gives kErrorNoMoreItems.
  EXPECT_EQ(top.EnumKey(1, &name), 0);
  EXPECT_EQ(name, L"Devices");
  EXPECT_EQ(top.EnumKey(2, &name), kErrorNoMoreItems);
  EXPECT_EQ(top.EnumValue(1, &name, &type), 0);
  EXPECT_EQ(name, L"A");
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(top.EnumValue(2, &name), kErrorNoMoreItems);

  RegistryKey leaf;
  ASSERT_EQ(RegistryKey::Open(L"Software\\Korva\\Audio\\Mixer", &leaf), 0);
  ASSERT_EQ(leaf.ValueNames(&names), 0);
  EXPECT_TRUE(names.empty());

  // The steps depend on their order. Audio cannot go while Mixer exists; a relative path deletes
  // Mixer, after which Audio is empty and goes. DeleteTree removes Devices along with Card0, a
  // second DeleteTree finds nothing, and a trailing separator is refused.
  struct Step {
    const wchar_t* name;
    bool tree;
    int result;
  } steps[] = {
      {L"audio", false, kErrorAccessDenied},  // still has Mixer
      {L"Nothing", false, kErrorFileNotFound},
      {L"Audio\\MIXER", false, 0},
      {L"Audio", false, 0},
      {L"Devices", true, 0},
      {L"Devices", true, kErrorFileNotFound},
      {L"bad\\", false, kErrorInvalidParameter},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(step.tree ? top.DeleteTree(step.name) : top.DeleteKey(step.name), step.result)
        << WideToUtf8(step.name);
  }
  RegistryKey gone;
  EXPECT_EQ(RegistryKey::Open(L"Software\\Korva\\Devices\\Card0", &gone), kErrorFileNotFound);
  // leaf was opened on Mixer before the deletion; afterwards its queries fail with
  // kErrorFileNotFound.
  EXPECT_EQ(leaf.ValueNames(&names), kErrorFileNotFound);
  ASSERT_EQ(top.SubkeyNames(&names), 0);
  EXPECT_TRUE(names.empty());
  ASSERT_EQ(top.ValueNames(&names), 0);
  // Deleting every subkey left Korva's own values A and B in place.
  EXPECT_EQ(names.size(), 2u);

  // A key that existed only through its subkeys stays when they go.
  RegistryKey parent;
  ASSERT_EQ(RegistryKey::Create(L"Software\\Other\\Only", &parent), 0);
  ASSERT_EQ(RegistryKey::Open(L"Software\\Other", &parent), 0);
  ASSERT_EQ(parent.DeleteKey(L"Only"), 0);
  EXPECT_EQ(RegistryKey::Open(L"Software\\Other", &parent), 0);
  EXPECT_EQ(RegistryKey::Open(L"Software\\Other\\Only", &parent), kErrorFileNotFound);
}

// Names and string data that are not valid Unicode are refused with kErrorInvalidParameter by each
// call: code points past U+10FFFF, lone surrogates and a reversed pair.
TEST_F(RegistryStoreTest, InvalidUnicodeNamesAreRefusedAtTheDoor) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(L"SOFTWARE\\Korva", &key), 0);
  ASSERT_EQ(key.SetDword(L"Kept", 1), 0);
  const std::string before = Contents(File());
  const std::wstring bad[] = {
      std::wstring(1, static_cast<wchar_t>(0x110000)),
      std::wstring(L"a") + static_cast<wchar_t>(0x7FFFFFFF),
      std::wstring(1, static_cast<wchar_t>(0xD800)),      // lone high surrogate
      std::wstring(L"x") + static_cast<wchar_t>(0xDC00),  // lone low surrogate
      std::wstring{static_cast<wchar_t>(0xDE00), static_cast<wchar_t>(0xD83D)},  // reversed pair
  };
  for (const std::wstring& name : bad) {
    uint32_t size = 0;
    EXPECT_EQ(key.SetDword(name, 1), kErrorInvalidParameter);
    EXPECT_EQ(key.SetString(name, L"v"), kErrorInvalidParameter);
    EXPECT_EQ(key.SetString(L"Good", name), kErrorInvalidParameter);
    EXPECT_EQ(key.QueryValue(name, nullptr, nullptr, &size), kErrorInvalidParameter);
    EXPECT_EQ(key.DeleteValue(name), kErrorInvalidParameter);
    RegistryKey sub;
    EXPECT_EQ(RegistryKey::Create(L"SOFTWARE\\" + name, &sub), kErrorInvalidParameter);
    EXPECT_EQ(RegistryKey::Open(L"SOFTWARE\\" + name, &sub), kErrorInvalidParameter);
    EXPECT_EQ(key.DeleteKey(name), kErrorInvalidParameter);
  }
  // Unchanged bytes show that no refused call wrote anything.
  EXPECT_EQ(Contents(File()), before);

  // A pair of UTF-16 units in two wchar_t is the character it encodes, found either way.
  const std::wstring pair{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
  ASSERT_EQ(key.SetDword(pair, 5), 0);
  uint32_t v = 0, size = 4;
  // The two units set above and the single wchar_t U+1F600 name the same value.
  EXPECT_EQ(key.QueryValue(L"\U0001F600", nullptr, &v, &size), 0);
  EXPECT_EQ(v, 5u);
  std::vector<std::wstring> names;
  ASSERT_EQ(key.ValueNames(&names), 0);
  // The listing gives back the single code point, not the two units the value was set with.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"Kept", L"\U0001F600"}));
  EXPECT_EQ(key.DeleteValue(pair), 0);
}

// Four threads each open their own handle and set ten DWORDs with distinct names. All forty must
// then read back through the first handle, so writes from several threads do not drop each other's
// entries.
TEST_F(RegistryStoreTest, WritersFromSeveralThreadsLoseNothing) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(L"SOFTWARE\\Korva", &key), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // An ASSERT inside the lambda ends only that thread's function; the failure is still recorded
    // for the test.
    threads.emplace_back([t] {
      RegistryKey mine;
      ASSERT_EQ(RegistryKey::Open(L"SOFTWARE\\Korva", &mine), 0);
      for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(mine.SetDword(L"T" + std::to_wstring(t) + L"_" + std::to_wstring(i), i), 0);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < 10; ++i) {
      // v starts at 99 so that a value never written cannot pass as i.
      uint32_t v = 99, size = 4;
      EXPECT_EQ(
          key.QueryValue(L"T" + std::to_wstring(t) + L"_" + std::to_wstring(i), nullptr, &v, &size),
          0);
      EXPECT_EQ(v, static_cast<uint32_t>(i));
    }
  }
}

}  // namespace
}  // namespace beamora::base
