/*
 * Tests the owning wrappers UniqueFd and UniqueFile, together with CreatePipe and WriteAll,
 * against pipes, files and /dev/full. Each test works in a temporary folder that SetUp makes and
 * TearDown removes. Descriptors are checked through fcntl both for being open and for carrying
 * close-on-exec, so a test sees which moves, resets and releases close a descriptor and which
 * leave it open.
 */
#include "beamora/base/File.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

namespace beamora::base {
namespace {

// A descriptor number is open when fcntl can read its flags.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) >= 0; }

// The process's umask, read without changing it for long.
mode_t ProcessUmask() {
  // umask can only be read by setting it, so the old mask is put back at once.
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep parallel runs and separate tests out of each other's folders.
    folder_ = std::filesystem::temp_directory_path() /
              ("beamora-file-test-" + std::to_string(getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(FileTest, UniqueFdClosesOnResetMoveAndEnd) {
  UniqueFd a;
  UniqueFd b;
  ASSERT_TRUE(CreatePipe(&a, &b));
  const int ra = a.get();
  const int wb = b.get();
  // Both pipe ends are expected to carry close-on-exec.
  EXPECT_TRUE(fcntl(ra, F_GETFD) & FD_CLOEXEC);
  EXPECT_TRUE(fcntl(wb, F_GETFD) & FD_CLOEXEC);

  // Moving hands over the descriptor without closing it and leaves the source empty.
  UniqueFd moved(std::move(a));
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(moved.get(), ra);
  EXPECT_TRUE(IsOpen(ra));

  moved = std::move(b);  // the old descriptor goes, the moved-in one stays
  EXPECT_FALSE(IsOpen(ra));
  EXPECT_EQ(moved.get(), wb);

  // Release gives up ownership without closing: wb stays open until a new owner's scope ends.
  const int released = moved.Release();
  EXPECT_EQ(released, wb);
  EXPECT_FALSE(moved.valid());
  EXPECT_TRUE(IsOpen(wb));
  { UniqueFd owner(released); }
  EXPECT_FALSE(IsOpen(wb));
}

TEST_F(FileTest, ResetToTheSameDescriptorKeepsItOpen) {
  UniqueFd fd = UniqueFd::Open("/dev/null", O_RDONLY);
  ASSERT_TRUE(fd);
  const int raw = fd.get();
  // Resetting to the descriptor already held must not close it.
  fd.Reset(raw);
  EXPECT_TRUE(IsOpen(raw));
  EXPECT_EQ(fd.get(), raw);
}

TEST_F(FileTest, OpenFailuresLeaveEmptyHoldersAndErrno) {
  struct Case {
    std::filesystem::path path;
    int err;
  };
  // A missing file and a missing parent folder both give ENOENT; errno is zeroed before each call
  // so a value left by an earlier call cannot pass the check.
  const Case cases[] = {{folder_ / "missing", ENOENT}, {folder_ / "no/such/folder", ENOENT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    errno = 0;
    EXPECT_FALSE(UniqueFd::Open(c.path, O_RDONLY).valid());
    EXPECT_EQ(errno, c.err);
    errno = 0;
    EXPECT_FALSE(UniqueFd::Open(c.path.c_str(), O_RDONLY).valid());
    EXPECT_EQ(errno, c.err);
    errno = 0;
    EXPECT_FALSE(UniqueFile::Open(c.path, "rb").valid());
    EXPECT_EQ(errno, c.err);
  }
}

TEST_F(FileTest, UniqueFileWritesAreFlushedByCloseAndStreamsAreCloseOnExec) {
  const std::filesystem::path path = folder_ / "out.txt";
  UniqueFile file = UniqueFile::Open(path, "wb");
  ASSERT_TRUE(file);
  EXPECT_TRUE(fcntl(fileno(file.get()), F_GETFD) & FD_CLOEXEC);
  ASSERT_EQ(std::fputs("hello", file.get()), 1);
  UniqueFile moved(std::move(file));
  EXPECT_FALSE(file.valid());
  // The moved-from holder closes as a no-op and returns 0.
  EXPECT_EQ(file.Close(), 0);  // empty: nothing to close
  EXPECT_EQ(moved.Close(), 0);
  // The five bytes reach the file once Close has flushed the stream.
  EXPECT_EQ(std::filesystem::file_size(path), 5u);
}

TEST_F(FileTest, OpenFromTextIsCloseOnExecAndHonoursFlagsAndMode) {
  const std::string path = (folder_ / "made.bin").string();
  UniqueFd fd = UniqueFd::Open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0640);
  ASSERT_TRUE(fd);
  EXPECT_TRUE(fcntl(fd.get(), F_GETFD) & FD_CLOEXEC);
  // The requested 0640 is masked by the process umask; with a umask of 0077, for example, the file
  // ends up 0600.
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0640) & ~std::filesystem::perms(ProcessUmask()));
  errno = 0;
  // O_EXCL on a file that now exists fails with EEXIST.
  EXPECT_FALSE(UniqueFd::Open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL));
  EXPECT_EQ(errno, EEXIST);
}

// A pipe takes 64 KiB at a time, so a larger write goes through in several short writes.
TEST_F(FileTest, WriteAllGoesOnAfterShortWrites) {
  UniqueFd read_end;
  UniqueFd write_end;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end));
  // The 1 MiB pattern changes from byte to byte, so a lost or repeated chunk fails the comparison.
  std::string data(1 << 20, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
  std::string got;
  // The reader drains the pipe while WriteAll runs; without it the writer would block once the
  // pipe filled.
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = read(read_end.get(), buffer, sizeof buffer)) > 0) got.append(buffer, n);
  });
  const bool written = WriteAll(write_end.get(), data);
  // Closing the write end makes the reader's read return 0, which ends its loop so join can
  // return.
  write_end.Reset();
  reader.join();
  EXPECT_TRUE(written);
  EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes";
}

TEST_F(FileTest, WriteAllReportsAFailedWrite) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  UniqueFd fd = UniqueFd::Open("/dev/full", O_WRONLY);
  ASSERT_TRUE(fd);
  errno = 0;
  // Writes to /dev/full fail with ENOSPC, and WriteAll must report it and leave errno set.
  EXPECT_FALSE(WriteAll(fd.get(), "data that cannot land"));
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_TRUE(WriteAll(fd.get(), ""));  // nothing to write is no failure
}

TEST_F(FileTest, CloseReportsAWriteThatCouldNotBeFlushed) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  UniqueFile file = UniqueFile::Open("/dev/full", "wb");
  ASSERT_TRUE(file);
  std::fputs("data that cannot land", file.get());
  // fputs only buffers, so the failure appears when Close flushes, reported as EOF.
  EXPECT_EQ(file.Close(), EOF);
}

}  // namespace
}  // namespace beamora::base
