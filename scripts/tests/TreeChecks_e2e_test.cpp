// The tree's own checks (scripts/check-constants, check-format, check-layers, check-setup) where
// a newcomer runs them: as root in a tree another user owns, where git refuses to read the
// repository ("dubious ownership"), and in a copy without a repository (an unpacked archive).
// Each still reads the tree and passes. The tree is a copy of the source tree (build trees aside)
// that belongs to another user; in a mount namespace of the test's own it stands where the source
// tree is, with the build tree at its place inside, so the paths the build recorded name its files.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ChildProgram.h"
#include "TestEnv.h"

namespace {

namespace fs = std::filesystem;

// The user the copy belongs to: nobody.
constexpr uid_t kOtherUser = 65534;

// Copies the source tree less its build trees and its repository, and gives it to kOtherUser.
void CopyTree(const fs::path& source, const fs::path& build, const fs::path& copy) {
  fs::create_directories(copy);
  for (auto it = fs::recursive_directory_iterator(source); it != fs::end(it); ++it) {
    const fs::path& from = it->path();
    const fs::path rel = from.lexically_relative(source);
    const std::string top = rel.begin()->string();
    if (from == build || top == ".git" || top == "build" || top.starts_with("build-")) {
      it.disable_recursion_pending();
      continue;
    }
    if (fs::is_directory(it->symlink_status()))
      fs::create_directory(copy / rel, from);
    else
      fs::copy(from, copy / rel, fs::copy_options::copy_symlinks);
  }
}

void GiveAway(const fs::path& tree) {
  ASSERT_EQ(lchown(tree.c_str(), kOtherUser, kOtherUser), 0) << tree;
  for (const auto& entry : fs::recursive_directory_iterator(tree))
    ASSERT_EQ(lchown(entry.path().c_str(), kOtherUser, kOtherUser), 0) << entry.path();
}

TEST(TreeChecks, PassInATreeAnotherUserOwns) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a tree to another user";
  for (const char* tool : {"/usr/bin/unshare", "/usr/bin/mount", "/usr/bin/python3"})
    if (!fs::exists(tool)) GTEST_SKIP() << tool << " is missing";
  // A chroot whose root is no mount point cannot have mounts of its own that stay out of the
  // machine's (there the tests' own checks run in the user's tree as they are).
  int probe = -1;
  const std::string why = beamora::test::RunProgram(
      {"/bin/sh", "-c", "exec /usr/bin/unshare --mount --propagation private /bin/true 2>&1"},
      &probe);
  if (probe != 0) GTEST_SKIP() << "no mount namespace of its own here: " << why;
  const fs::path source = fs::canonical(beamora::test::SourceDir());
  const fs::path build = fs::canonical(beamora::test::BinaryDir());
  const fs::path build_inside = build.lexically_relative(source);
  const bool inside = !build_inside.empty() && *build_inside.begin() != "..";
  struct Case {
    const char* what;
    bool repository;
  } cases[] = {
      {"a repository another user owns", true},
      {"a copy without a repository", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    beamora::test::TempDir dir;
    const fs::path copy = dir.path() / "tree";
    CopyTree(source, build, copy);
    if (c.repository) {
      // What git takes for a repository (HEAD, objects and refs), which it will not read for
      // root, who does not own it.
      fs::create_directories(copy / ".git" / "objects");
      fs::create_directories(copy / ".git" / "refs");
      std::ofstream(copy / ".git" / "HEAD") << "ref: refs/heads/main\n";
    }
    if (inside) fs::create_directories(copy / build_inside);
    GiveAway(copy);
    const std::string script =
        "exec 2>&1; set -e\n"
        "[ -z \"$3\" ] || mount --bind \"$2\" \"$4/$3\"\n"
        "mount --rbind \"$4\" \"$1\"\n"
        "cd /\n"
        "\"$1/scripts/check-constants\" \"$1\" && echo 'check-constants: passed'\n"
        "\"$1/scripts/check-format\" \"$1\" && echo 'check-format: passed'\n"
        "\"$1/scripts/check-layers\" \"$1\" \"$2\" >/dev/null && echo 'check-layers: passed'\n"
        "\"$1/scripts/check-setup\" \"$1\" \"$2\" >/dev/null && echo 'check-setup: passed'\n";
    int status = -1;
    const std::string output = beamora::test::RunProgram(
        {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script, "sh",
         source.string(), build.string(), inside ? build_inside.string() : "", copy.string()},
        &status);
    EXPECT_EQ(status, 0) << output;
    EXPECT_EQ(output,
              "check-constants: passed\ncheck-format: passed\ncheck-layers: passed\n"
              "check-setup: passed\n");
  }
}

}  // namespace
