#include "beamora/base/Paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "beamora/base/File.h"
#include "beamora/base/SystemError.h"

namespace beamora::base {
namespace {

int FileError() { return LastSystemError(ErrorDomain::kFile); }

std::string Parent(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home && home[0] == '/') return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

}  // namespace

std::string ProgramFolder() {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path().string();
}

std::string ProgramLibFolder() {
  const std::string program = ProgramFolder();
  if (program.empty()) return {};
  return (std::filesystem::path(program).parent_path() / "lib").lexically_normal().string();
}

std::string LocalAppDataFolder() {
  // Relative values are invalid by the XDG rules and must be ignored.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/') return data;
  const std::string home = HomeFolder();
  return home.empty() ? std::string() : home + "/.local/share";
}

std::string RuntimeFolder(std::string* why) {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') return run;
  const uid_t uid = getuid();
  const std::string folder = "/tmp/beamora-runtime-" + std::to_string(uid);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    if (why) *why = "cannot create " + folder + ": errno " + std::to_string(errno);
    return {};
  }
  // /tmp is shared: someone else may have made this name first, as a folder or a link.
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) {
    if (why) *why = folder + " is not a folder owned by this user";
    return {};
  }
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    if (why) *why = folder + " is open to other users and cannot be closed";
    return {};
  }
  return folder;
}

int CreateFolderTree(const std::string& path, mode_t mode) {
  if (path.empty()) return kErrorPathNotFound;
  struct stat st {};
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : kErrorAlreadyExists;
  if (errno != ENOENT) return FileError();
  const std::string parent = Parent(path);
  if (parent != path) {
    if (int err = CreateFolderTree(parent, mode)) return err;
  }
  if (mkdir(path.c_str(), mode) != 0) {
    if (errno == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return FileError();
  }
  // The umask may have taken bits away; the caller asked for exactly this mode.
  if (chmod(path.c_str(), mode) != 0) return FileError();
  return 0;
}

int ReplaceFileAtomically(const std::string& path, std::string_view contents, mode_t mode,
                          FileFlush flush) {
  if (path.empty() || path.back() == '/') return kErrorPathNotFound;
  std::string temp = path + ".tmp-XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return FileError();
  int err = 0;
  const bool to_disk = flush == FileFlush::kToDisk;
  if (!WriteAll(fd, contents) || fchmod(fd, mode) != 0 || (to_disk && fsync(fd) != 0)) {
    err = FileError();
  }
  if (close(fd) != 0 && err == 0) err = FileError();
  if (err == 0 && rename(temp.c_str(), path.c_str()) != 0) err = FileError();
  if (err != 0) {
    unlink(temp.c_str());
    return err;
  }
  if (!to_disk) return 0;
  // Make the rename itself durable.
  const int dir = open(Parent(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return 0;
}

}  // namespace beamora::base
