// Files served again from a kept descriptor without a look at their path while nothing on the
// path changes, and looked at again as soon as something does: each kind of change, through the
// server over loopback, serves the new truth at the next answer once the watcher has seen it;
// paths that cannot be watched are looked at per answer; watches and descriptors go with their
// files.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HttpTestPeer.h"
#include "MappingTable.h"
#include "PathWatcher.h"
#include "ServedFiles.h"
#include "TestEnv.h"
#include "Watchdog.h"

namespace mediahost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::RawClient;

std::string get(const std::string& url) {
  return "GET " + url + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

size_t openDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

class PathWatchTest : public ::testing::Test {
 protected:
  void start() {
    QHttpServer::Limits limits;
    limits.waitSets = 1;
    served_.start(limits);
  }

  // One answer on a connection of its own.
  std::optional<test::HttpAnswer> ask(const std::string& url) {
    RawClient client(served_.port());
    if (!client.connected() || !client.send(get(url))) return std::nullopt;
    return client.read();
  }

  // Waits for the watcher to have seen a change after before: the marker a test waits on
  // before its next request.
  bool watcherSawChange(uint64_t before) {
    return test::eventually([&] { return served_.mapping().watchChanges() > before; }, 10s);
  }

  std::shared_ptr<const MappingTable::OpenFile> kept(size_t file) {
    const auto served = served_.mapping().findServed(served_.urls[file]);
    return served ? served->file : nullptr;
  }

  beamora::test::Watchdog dog_{60s, "path watch"};
  test::ServedFiles served_;
};

TEST_F(PathWatchTest, TheNextAnswerAfterAChangeOnThePathServesTheNewTruth) {
  const std::string before = "the bytes served first";
  const std::string after = "other bytes, and more of them than before";
  struct Case {
    std::string what;
    std::function<void(const fs::path& file)> change;
    int status;        // of the next answer
    std::string body;  // when 200
  };
  const bool rootReads = ::geteuid() == 0;  // root reads a file without read rights
  const std::vector<Case> cases = {
      {"bytes rewritten in place, another size", [&](const fs::path& f) { write(f, after); }, 200,
       after},
      {"file renamed away, another put at its name",
       [&](const fs::path& f) {
         fs::rename(f, f.parent_path() / "away.mp4");
         write(f, after);
       },
       200, after},
      {"folder on the path renamed away, another with another file at its name",
       [&](const fs::path& f) {
         const fs::path folder = f.parent_path();
         fs::rename(folder, folder.parent_path() / "away");
         fs::create_directory(folder);
         write(f, after);
       },
       200, after},
      {"read rights taken away", [](const fs::path& f) { fs::permissions(f, fs::perms::none); },
       rootReads ? 200 : 404, before},
      {"file deleted", [](const fs::path& f) { fs::remove(f); }, 404, ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    served_.addAt(fs::path("c" + std::to_string(i)) / "sub" / "clip.mp4", before);
  }
  start();

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const auto first = ask(served_.urls[i]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(first->body, before);
    // Served again from the kept descriptor, the path not looked at.
    const uint64_t looks = served_.mapping().pathLooks();
    const auto again = ask(served_.urls[i]);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, before);
    EXPECT_EQ(served_.mapping().pathLooks(), looks);

    const auto keptBefore = kept(i);
    ASSERT_TRUE(keptBefore);
    const uint64_t changes = served_.mapping().watchChanges();
    c.change(served_.folder() / ("c" + std::to_string(i)) / "sub" / "clip.mp4");
    ASSERT_TRUE(watcherSawChange(changes));

    const auto next = ask(served_.urls[i]);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(next->body, c.body);
      EXPECT_NE(kept(i), keptBefore) << "not opened anew";
    }
  }
}

// Something on the path changed and changed back (or a writer closed without writing): one look
// by name finds the same file, and the next answers need none again.
TEST_F(PathWatchTest, AChangeThatLeavesTheSameFileCostsOneLook) {
  served_.addAt("same/clip.mp4", "unchanged");
  start();
  ASSERT_TRUE(ask(served_.urls[0]));
  const auto keptBefore = kept(0);
  const fs::path file = served_.folder() / "same" / "clip.mp4";
  const uint64_t changes = served_.mapping().watchChanges();
  { std::ofstream(file, std::ios::binary | std::ios::app); }  // opened for writing, closed
  ASSERT_TRUE(watcherSawChange(changes));
  const uint64_t looks = served_.mapping().pathLooks();
  for (int i = 0; i < 3; ++i) {
    const auto answer = ask(served_.urls[0]);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "unchanged");
  }
  EXPECT_EQ(served_.mapping().pathLooks(), looks + 1);
  EXPECT_EQ(kept(0), keptBefore);
}

// Entries coming and going beside the path in its folders are no change of the path: a file
// created, renamed and deleted next to it, and a folder next to one of its folders, cost the
// next answers no look. The change made to another served file afterwards is the marker that the
// watcher has handled every event before it.
TEST_F(PathWatchTest, ChangesBesideThePathCostNoLook) {
  served_.addAt("side/sub/clip.mp4", "watched");
  served_.addAt("side/sub/marker.mp4", "marker");
  start();
  ASSERT_TRUE(ask(served_.urls[0]));
  ASSERT_TRUE(ask(served_.urls[1]));
  const fs::path sub = served_.folder() / "side" / "sub";
  const uint64_t changes = served_.mapping().watchChanges();
  write(sub / "other.mp4", "beside");
  fs::rename(sub / "other.mp4", sub / "renamed.mp4");
  fs::remove(sub / "renamed.mp4");
  fs::create_directory(served_.folder() / "side" / "next");
  fs::permissions(sub / "marker.mp4", fs::perms::owner_read);
  ASSERT_TRUE(watcherSawChange(changes));
  const uint64_t looks = served_.mapping().pathLooks();
  const auto answer = ask(served_.urls[0]);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "watched");
  EXPECT_EQ(served_.mapping().pathLooks(), looks);
}

// A path on a filesystem the watcher does not trust (as a network or FUSE one), and one whose
// last part is a symbolic link, keep being looked at per answer, and a change counts at once.
TEST_F(PathWatchTest, PathsThatAreNotWatchedAreLookedAtPerAnswer) {
  served_.addAt("plain/clip.mp4", "first");
  served_.addAt("linked/target.mp4", "link's target");
  const fs::path link = served_.folder() / "linked" / "clip.mp4";
  fs::create_symlink("target.mp4", link);
  std::string linkUrl;
  ASSERT_GE(served_.mapping().add(link.wstring(), &linkUrl, 99), 0);
  start();

  // The link, on a watched filesystem.
  ASSERT_TRUE(ask(linkUrl));
  const size_t watchesBefore = served_.mapping().watchCount();
  uint64_t looks = served_.mapping().pathLooks();
  for (int i = 0; i < 3; ++i) {
    const auto answer = ask(linkUrl);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "link's target");
  }
  EXPECT_EQ(served_.mapping().pathLooks(), looks + 3);
  EXPECT_EQ(watchesBefore, 0u);

  served_.mapping().setFilesystemCheck([](int64_t) { return false; });
  const fs::path file = served_.folder() / "plain" / "clip.mp4";
  ASSERT_TRUE(ask(served_.urls[0]));
  EXPECT_EQ(served_.mapping().watchCount(), 0u);
  looks = served_.mapping().pathLooks();
  fs::rename(file, file.parent_path() / "away.mp4");
  write(file, "second, longer");
  const auto answer = ask(served_.urls[0]);  // no wait: the answer looks at the path itself
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "second, longer");
  EXPECT_EQ(served_.mapping().pathLooks(), looks + 1);
}

// Many files served, each in a folder of its own, then deregistered, several times over: the
// kernel watches and the descriptors go with the files.
TEST_F(PathWatchTest, WatchesAndDescriptorsGoWithTheirFiles) {
  start();
  constexpr int kFiles = MappingTable::kKeptOpen + 36;  // some beyond those kept
  size_t baseline = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const size_t first = served_.urls.size();
    for (int i = 0; i < kFiles; ++i) {
      served_.addAt(fs::path("r" + std::to_string(round)) / ("d" + std::to_string(i)) / "f.mp4",
                    "file " + std::to_string(i));
    }
    for (size_t i = first; i < served_.urls.size(); ++i) {
      const auto answer = ask(served_.urls[i]);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->body, served_.files[i]);
    }
    EXPECT_EQ(served_.mapping().keptOpenCount(), MappingTable::kKeptOpen);
    // A watch per kept file and per folder of its path, the shared ones once.
    EXPECT_GE(served_.mapping().watchCount(), 2u * MappingTable::kKeptOpen);
    for (size_t i = first; i < served_.urls.size(); ++i) {
      ASSERT_TRUE(served_.mapping().removeUrl(served_.urls[i]));
    }
    EXPECT_TRUE(test::eventually([&] { return served_.server().connectionCount() == 0; }));
    EXPECT_EQ(served_.mapping().keptOpenCount(), 0);
    EXPECT_EQ(served_.mapping().watchCount(), 0u);
    if (round == 0) {
      baseline = openDescriptors();
    } else {
      EXPECT_EQ(openDescriptors(), baseline);
    }
  }
}

// A filesystem mounted over a folder on the path changes what the path names without any event
// on the watched folders; taking it away (lazily, as the old file is held open) changes it back.
// Run in a mount namespace of its own, so nothing outside the test sees the mount.
TEST(PathWatchMountTest, AMountOverAFolderOnThePathAndItsUnmountAreSeen) {
  // Before any thread of the test: a new mount namespace needs a process that shares its
  // filesystem context with no other thread.
  if (::unshare(CLONE_NEWNS) != 0) GTEST_SKIP() << "no mount namespace: " << std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "mounts not private: " << std::strerror(errno);
  }
  beamora::test::Watchdog dog(60s, "path watch mount");
  test::ServedFiles served;
  served.addAt("m/sub/clip.mp4", "under the mount");
  QHttpServer::Limits limits;
  limits.waitSets = 1;
  served.start(limits);
  const auto ask = [&] {
    RawClient client(served.port());
    EXPECT_TRUE(client.send(get(served.urls[0])));
    const auto answer = client.read();
    return answer ? answer->body : "<no answer>";
  };
  ASSERT_EQ(ask(), "under the mount");
  ASSERT_EQ(ask(), "under the mount");

  const fs::path folder = served.folder() / "m" / "sub";
  // Taken away before the folder is removed, whatever the test's outcome.
  struct Unmount {
    const fs::path& folder;
    bool mounted = false;
    ~Unmount() {
      if (mounted) ::umount2(folder.c_str(), MNT_DETACH);
    }
  } unmount{folder};
  uint64_t changes = served.mapping().watchChanges();
  ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m"), 0) << std::strerror(errno);
  unmount.mounted = true;
  write(folder / "clip.mp4", "on the mount");
  ASSERT_TRUE(test::eventually([&] { return served.mapping().watchChanges() > changes; }, 10s));
  EXPECT_EQ(ask(), "on the mount");
  EXPECT_EQ(ask(), "on the mount");

  changes = served.mapping().watchChanges();
  ASSERT_EQ(::umount2(folder.c_str(), MNT_DETACH), 0) << std::strerror(errno);
  unmount.mounted = false;
  ASSERT_TRUE(test::eventually([&] { return served.mapping().watchChanges() > changes; }, 10s));
  EXPECT_EQ(ask(), "under the mount");
}

// Which paths get a watch at all: only absolute ones without "." or "..", through no symbolic
// link, wholly on filesystems the watcher trusts.
TEST(PathWatcherTest, WatchesOnlyPathsItCanVouchFor) {
  beamora::test::TempDir dir;
  fs::create_directories(dir.path() / "real");
  write(dir.path() / "real" / "f.mp4", "x");
  fs::create_directory_symlink("real", dir.path() / "link");
  const std::string real = (dir.path() / "real" / "f.mp4").string();
  struct Case {
    std::string path;
    bool watched;
  };
  const Case cases[] = {
      {real, true},
      {dir.path().string() + "//real///f.mp4", true},
      {"real/f.mp4", false},                              // relative
      {(dir.path() / "link" / "f.mp4").string(), false},  // a folder that is a link
      {(dir.path() / "real" / ".." / "real" / "f.mp4").string(), false},
      {(dir.path() / "real" / "." / "f.mp4").string(), false},
      {(dir.path() / "real" / "missing.mp4").string(), false},
      {"/proc/version", false},  // not a local filesystem
      {"/", false},
  };
  PathWatcher watcher;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(watcher.watch(c.path) != nullptr, c.watched);
  }
  EXPECT_EQ(watcher.watchCount(), 0u);  // every ticket dropped again
  PathWatcher none([](int64_t) { return false; });
  EXPECT_FALSE(none.watch(real));
}

}  // namespace
}  // namespace mediahost
