#include "MappingTable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "StreamUrl.h"
#include "TestEnv.h"
#include "beamora/base/Text.h"

namespace mediahost {
namespace {

TEST(StreamUrlTest, ExtensionComesFromTheBaseName) {
  struct Case {
    const wchar_t* path;
    const char* extension;
  } cases[] = {
      {L"/media/movie.mp4", ".mp4"},
      {L"/media/Movie.MKV", ".MKV"},
      {L"/media/archive.tar.gz", ".gz"},
      {L"/media/noextension", ".mpg"},
      {L"/media/folder.d/file", ".mpg"},  // a dot only in a folder name
      {L"/media/file.", ".mpg"},
      {L"/media/file.abcdefghijklmno", ".abcdefghijklmno"},  // 15 characters
      {L"/media/file.abcdefghijklmnop", ".mpg"},             // 16
      {L"/media/file.mp4?x=1", ".mpg"},
      {L"/media/file.m p4", ".mpg"},
      {L"/media/file.<b>", ".mpg"},
      {L"/media/file.\u00e9t\u00e9", ".mpg"},
      {L"/media/file.mp4/", ".mpg"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(StreamUrl::extensionOf(c.path), c.extension)
        << std::string(c.path, c.path + wcslen(c.path));
  }
  EXPECT_EQ(StreamUrl::checkedSuffix(".ts"), ".ts");
  EXPECT_EQ(StreamUrl::checkedSuffix(""), ".mpg");
  EXPECT_EQ(StreamUrl::checkedSuffix("ts"), ".mpg");
  EXPECT_EQ(StreamUrl::checkedSuffix(".t/s"), ".mpg");
}

TEST(StreamUrlTest, NumbersDifferWithinOneMillisecondAndAcrossThreads) {
  std::set<int32_t> seen;
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(seen.insert(StreamUrl::nextNumber(5000)).second);
  std::vector<std::thread> threads;
  std::mutex mutex;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        const int32_t n = StreamUrl::nextNumber(7000);
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_TRUE(seen.insert(n).second);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(StreamUrl::make(-12, ".mp4"), "/streaming/-12.mp4");
}

TEST(MappingTableTest, GivenUrlIsKeptAndGeneratedOnesAreUnique) {
  MappingTable table;
  std::string chosen = "/my/own/url.ts";
  EXPECT_EQ(table.add(L"/media/a.ts", &chosen, 100), 0);
  EXPECT_EQ(chosen, "/my/own/url.ts");

  std::string first, second;
  EXPECT_EQ(table.add(L"/media/noext", &first, 100), 1);
  EXPECT_EQ(table.add(L"/media/noext", &second, 100), 2);  // same path, same millisecond
  EXPECT_TRUE(first.starts_with("/streaming/")) << first;
  EXPECT_TRUE(first.ends_with(".mpg")) << first;
  EXPECT_NE(first, second);
  ASSERT_TRUE(table.findUrl(first));
  EXPECT_EQ(table.findUrl(first)->index, 1);
  EXPECT_EQ(table.findUrl(second)->index, 2);

  // Deregistering by URL frees exactly that slot.
  ASSERT_TRUE(table.removeUrl(second));
  EXPECT_FALSE(table.findUrl(second));
  EXPECT_TRUE(table.findUrl(first));
}

// The descriptor a request opened serves the slot's next requests only while the path still
// names that file unchanged; whatever happened to the file, the caller gets its current state.
// Here on a path the table does not watch (as on a network filesystem): each request looks at
// the path by name, so every change counts at once.
TEST(MappingTableTest, OpenFileIsKeptWhileThePathNamesTheSameFile) {
  namespace fs = std::filesystem;
  beamora::test::TempDir dir;
  const fs::path path = dir.path() / "clip.mp4";
  const auto write = [](const fs::path& p, const std::string& text, bool append = false) {
    std::ofstream(p, append ? std::ios::binary | std::ios::app : std::ios::binary) << text;
  };
  const auto content = [](const MappingTable::OpenFile& file, int64_t size) {
    std::string text(static_cast<size_t>(size), '\0');
    return ::pread(file.fd.get(), text.data(), text.size(), 0) == size ? text : "<short read>";
  };
  write(path, "first");
  MappingTable table;
  table.setFilesystemCheck([](int64_t) { return false; });
  std::string url;
  const int index = table.add(beamora::base::Utf8ToWide(path.string()), &url, 1);
  ASSERT_EQ(index, 0);
  const std::string pathText = table.findUrl(url)->pathUtf8;

  int64_t size = 0;
  const auto first = table.openFile(index, pathText, &size);
  ASSERT_TRUE(first);
  EXPECT_EQ(size, 5);
  EXPECT_EQ(table.keptOpenCount(), 1);
  EXPECT_EQ(table.openFile(index, pathText, &size), first);  // the same descriptor again
  // A request's lookup hands over the slot's path and kept file at once.
  const std::optional<MappingTable::Served> served = table.findServed(url);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->index, index);
  EXPECT_EQ(served->pathUtf8, pathText);
  EXPECT_EQ(served->file, first);
  EXPECT_EQ(table.openFile(index, pathText, &size, served->file), first);
  EXPECT_FALSE(table.findServed(url + "x"));

  write(path, "-grown", true);  // written in place: opened anew, same file
  const auto grown = table.openFile(index, pathText, &size);
  ASSERT_TRUE(grown);
  EXPECT_EQ(size, 11);
  EXPECT_EQ(content(*grown, size), "first-grown");

  const fs::path other = dir.path() / "other.mp4";
  write(other, "replaced");
  fs::rename(other, path);  // another file under the same name
  const auto replaced = table.openFile(index, pathText, &size);
  ASSERT_TRUE(replaced);
  EXPECT_NE(replaced, grown);
  EXPECT_EQ(content(*replaced, size), "replaced");
  EXPECT_EQ(content(*first, 5), "first");  // a request still sending keeps its own file
  // A lookup made before the file changed does not bring the old descriptor back.
  const auto afterStaleLookup = table.openFile(index, pathText, &size, first);
  ASSERT_TRUE(afterStaleLookup);
  EXPECT_NE(afterStaleLookup, first);
  EXPECT_EQ(content(*afterStaleLookup, size), "replaced");

  fs::remove(path);
  EXPECT_FALSE(table.openFile(index, pathText, &size));
  EXPECT_EQ(size, -1);
  // A pipe under the name is refused without opening it, which would wait for a writer.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  EXPECT_FALSE(table.openFile(index, pathText, &size));
  EXPECT_EQ(size, -1);
  fs::remove(path);
  write(path, "back");
  ASSERT_TRUE(table.openFile(index, pathText, &size));
  EXPECT_EQ(table.keptOpenCount(), 1);

  // Deregistering closes it; a path the slot no longer holds is opened but not kept.
  ASSERT_TRUE(table.removeUrl(url));
  EXPECT_EQ(table.keptOpenCount(), 0);
  EXPECT_TRUE(table.openFile(index, pathText, &size));
  EXPECT_EQ(table.keptOpenCount(), 0);
}

TEST(MappingTableTest, AtMostKKeptOpenSlotsKeepTheirFile) {
  namespace fs = std::filesystem;
  beamora::test::TempDir dir;
  MappingTable table;
  std::vector<std::pair<int, std::string>> slots;
  for (int i = 0; i < MappingTable::kKeptOpen + 3; ++i) {
    const fs::path path = dir.path() / ("f" + std::to_string(i) + ".mp4");
    std::ofstream(path) << i;
    std::string url;
    slots.emplace_back(table.add(beamora::base::Utf8ToWide(path.string()), &url, 1), path.string());
  }
  int64_t size = 0;
  for (const auto& [index, path] : slots) EXPECT_TRUE(table.openFile(index, path, &size));
  EXPECT_EQ(table.keptOpenCount(), MappingTable::kKeptOpen);
  table.clear();
  EXPECT_EQ(table.keptOpenCount(), 0);
}

TEST(MappingTableTest, SamePathTwiceNeedsTwoReleases) {
  MappingTable table;
  std::string u1, u2;
  ASSERT_EQ(table.add(L"/m/x.mp4", &u1, 1), 0);
  ASSERT_EQ(table.add(L"/m/x.mp4", &u2, 1), 1);
  bool removed = false;
  auto r = table.releasePath(L"/m/x.mp4", &removed);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->index, 0);  // the lower index goes first
  EXPECT_TRUE(removed);
  r = table.releasePath(L"/m/x.mp4", &removed);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->index, 1);
  EXPECT_FALSE(table.releasePath(L"/m/x.mp4", &removed));
  EXPECT_FALSE(removed);
}

TEST(MappingTableTest, LookupsAreExactAndCaseSensitive) {
  MappingTable table;
  std::string url = "/streaming/Movie.mp4";
  ASSERT_EQ(table.add(L"/m/Movie.mp4", &url, 1), 0);
  EXPECT_FALSE(table.removeUrl("/streaming/movie.mp4"));
  EXPECT_FALSE(table.findUrl("/streaming/Movie.mp4?x"));
  bool removed;
  EXPECT_FALSE(table.releasePath(L"/m/movie.mp4", &removed));
  EXPECT_EQ(table.progress(L"/m/movie.mp4"), -1);
  EXPECT_EQ(table.progress(L"/m/Movie.mp4"), 0);
}

TEST(MappingTableTest, FullTableRefusesAndReusesTheLowestFreedSlot) {
  MappingTable table;
  for (int i = 0; i < MappingTable::kSlots; ++i) {
    std::string url;
    ASSERT_EQ(table.add(L"/m/f" + std::to_wstring(i) + L".mp4", &url, 9), i);
  }
  std::string url;
  EXPECT_EQ(table.add(L"/m/one-more.mp4", &url, 9), -1);
  bool removed;
  ASSERT_TRUE(table.releasePath(L"/m/f700.mp4", &removed));
  ASSERT_TRUE(table.releasePath(L"/m/f300.mp4", &removed));
  url.clear();
  EXPECT_EQ(table.add(L"/m/one-more.mp4", &url, 9), 300);
  EXPECT_EQ(table.add(L"/m/two-more.mp4", &url, 9), 700);
}

TEST(MappingTableTest, ProgressAddsRangeStartAndBytesSentLow32Bits) {
  MappingTable table;
  std::string url;
  const int i = table.add(L"/m/big.mkv", &url, 1);
  table.setRangeStart(i, 1000);
  table.setBytesSent(i, 234);
  EXPECT_EQ(table.progress(L"/m/big.mkv"), 1234);
  table.setRangeStart(i, (int64_t{1} << 32) + 5);
  table.setBytesSent(i, 5);
  EXPECT_EQ(table.progress(L"/m/big.mkv"), 10);
  table.setBytesSent(-1, 5);    // ignored
  table.setBytesSent(5000, 5);  // ignored
}

TEST(MappingTableTest, ListingStopsAtTheFirstFreeSlot) {
  MappingTable table;
  std::string u0, u1, u2;
  table.add(L"/m/0.mp4", &u0, 1);
  table.add(L"/m/1.mp4", &u1, 1);
  table.add(L"/m/2.mp4", &u2, 1);
  ASSERT_TRUE(table.removeUrl(u1));
  const auto list = table.listing();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].url, u0);
  table.clear();
  EXPECT_TRUE(table.listing().empty());
  EXPECT_FALSE(table.findUrl(u2));
}

}  // namespace
}  // namespace mediahost
