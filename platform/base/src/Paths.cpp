#include "beamora/base/Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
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

namespace {

// A user-dirs file is a dozen lines; more than this is not one.
constexpr size_t kMostUserDirsBytes = 64 * 1024;

// The text of a small regular file; empty when there is none, it is something else (a FIFO is
// not waited on) or it is larger than most.
std::string ReadSmallTextFile(const std::string& path, size_t most) {
  const UniqueFd file = UniqueFd::Open(path.c_str(), O_RDONLY | O_NONBLOCK);
  struct stat st {};
  if (!file || fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(file.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
    if (text.size() > most) return {};
  }
  return text;
}

// The value of `key` in one line of a user-dirs file, with $HOME expanded; nullopt when the line
// is not a well-formed entry of that key (it is then skipped, as xdg-user-dirs skips it).
std::optional<std::string> UserDirsValue(std::string_view line, std::string_view key,
                                         const std::string& home) {
  auto skipBlanks = [&line] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skipBlanks();
  if (!line.starts_with(key)) return std::nullopt;
  line.remove_prefix(key.size());
  skipBlanks();
  if (!line.starts_with('=')) return std::nullopt;
  line.remove_prefix(1);
  skipBlanks();
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  std::string value;
  if (line.starts_with("$HOME")) {
    line.remove_prefix(5);
    if (!line.starts_with('/') && !line.starts_with('"')) return std::nullopt;
    if (home.empty()) return std::nullopt;
    value = home;
  } else if (!line.starts_with('/')) {
    return std::nullopt;  // only absolute paths and paths below the home folder are taken
  }
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') return value;
    if (line[i] == '\\' && i + 1 < line.size()) ++i;
    value += line[i];
  }
  return std::nullopt;  // no closing quote
}

}  // namespace

std::string UserDesktopFolder() {
  const std::string home = HomeFolder();
  std::string config;
  if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && c[0] == '/') {
    config = c;
  } else if (!home.empty()) {
    config = home + "/.config";
  }
  std::optional<std::string> desktop;
  if (!config.empty()) {
    const std::string text = ReadSmallTextFile(config + "/user-dirs.dirs", kMostUserDirsBytes);
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      // A later entry wins, as it does where the file is read by a shell.
      if (auto value = UserDirsValue(std::string_view(text).substr(start, end - start),
                                     "XDG_DESKTOP_DIR", home))
        desktop = std::move(value);
      start = end + 1;
    }
  }
  if (!desktop) {
    if (const char* d = std::getenv("XDG_DESKTOP_DIR"); d && d[0] == '/') return d;
    return home.empty() ? std::string() : home + "/Desktop";
  }
  while (desktop->size() > 1 && desktop->back() == '/') desktop->pop_back();
  std::string bareHome = home;
  while (bareHome.size() > 1 && bareHome.back() == '/') bareHome.pop_back();
  return *desktop == bareHome ? std::string() : *desktop;
}

namespace {

// mkdtemp's and mkstemp's six characters.
constexpr size_t kTemplateLength = 6;
bool IsTemplateChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool EndsInTemplate(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kTemplateLength || !name.starts_with(prefix)) return false;
  for (char c : name.substr(prefix.size()))
    if (!IsTemplateChar(c)) return false;
  return true;
}

std::string TempRoot() {
  std::string root = "/tmp";
  if (const char* tmp = std::getenv("TMPDIR"); tmp && tmp[0] == '/') root = tmp;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

// Flocks fd exclusively, waiting; false on failure.
bool LockExclusive(int fd) {
  int rc;
  while ((rc = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  return rc == 0;
}

// Empty when folder can serve as this user's runtime folder (it is closed to others first when
// needed), else why not.
std::string WhyNotPrivate(const std::string& folder, uid_t uid) {
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0)
    return folder + " cannot be read (errno " + std::to_string(errno) + ")";
  if (!S_ISDIR(st.st_mode)) return folder + " is not a folder";
  if (st.st_uid != uid)
    return folder + " belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0)
    return folder + " is open to other users and cannot be closed";
  return {};
}

// The file in the user's data folder that names the private runtime folder of this machine.
std::string PrivateFolderRecord() {
  const std::string data = LocalAppDataFolder();
  if (data.empty()) return {};
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::string name;
  for (const char* c = host; *c; ++c)
    name += IsTemplateChar(*c) || *c == '.' || *c == '-' ? *c : '_';
  if (name.empty() || name[0] == '.') name = "localhost";
  return data + "/beamora/runtime-folder-" + name;
}

// The private runtime folder that stands in for a shared name someone else holds. Every process
// of the user asks the record under its lock, so two starts at the same moment cannot make two.
std::string PrivateRuntimeFolder(const std::string& shared, const std::string& reason,
                                 std::string* why) {
  static std::mutex mutex;
  static std::string chosen;  // this process's choice, checked again on every use
  std::lock_guard<std::mutex> hold(mutex);
  const uid_t uid = getuid();
  const std::string prefix = shared + ".";
  if (chosen.starts_with(prefix) && WhyNotPrivate(chosen, uid).empty()) return chosen;

  UniqueFd record;
  const std::string record_path = PrivateFolderRecord();
  if (!record_path.empty() && CreateFolderTree(Parent(record_path), 0700) == 0) {
    record = UniqueFd::Open(record_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW, 0600);
    if (record && !LockExclusive(record.get())) record.Reset();
  }
  std::string folder;
  if (record) {
    char text[PATH_MAX] = {};
    const ssize_t n = pread(record.get(), text, sizeof text - 1, 0);
    std::string named(text, n > 0 ? static_cast<size_t>(n) : 0);
    while (!named.empty() && named.back() == '\n') named.pop_back();
    // Only a folder of the expected name that this user made and keeps private is taken.
    if (EndsInTemplate(named, prefix) && WhyNotPrivate(named, uid).empty()) folder = named;
  }
  if (folder.empty()) {
    std::string made = prefix + "XXXXXX";
    if (mkdtemp(made.data()) == nullptr) {
      if (why)
        *why = reason + "; cannot make a private folder (errno " + std::to_string(errno) + ")";
      return {};
    }
    folder = made;
    if (record) {
      const std::string line = folder + "\n";
      if (ftruncate(record.get(), 0) != 0 ||
          pwrite(record.get(), line.data(), line.size(), 0) != static_cast<ssize_t>(line.size())) {
        // Still usable by this process; other starts will not find it.
        std::fprintf(stderr, "%s: cannot record %s in %s\n", program_invocation_short_name,
                     folder.c_str(), record_path.c_str());
      }
    }
  }
  std::fprintf(stderr, "%s: %s; using the private runtime folder %s\n",
               program_invocation_short_name, reason.c_str(), folder.c_str());
  chosen = folder;
  return folder;
}

}  // namespace

std::string RuntimeFolder(std::string* why) {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') return run;
  const uid_t uid = getuid();
  const std::string folder = TempRoot() + "/beamora-runtime-" + std::to_string(uid);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    if (why) *why = "cannot create " + folder + ": errno " + std::to_string(errno);
    return {};
  }
  // The temporary folder is shared: someone else may have made this name first, as a folder or
  // a link. Going on there would leave single instance and the hand-over silently broken.
  const std::string reason = WhyNotPrivate(folder, uid);
  if (reason.empty()) return folder;
  return PrivateRuntimeFolder(folder, reason, why);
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

std::string ResolveFileLink(const std::string& path) {
  // The kernel's own limit on links followed in one lookup.
  constexpr int kMostLinks = 40;
  std::string current = path;
  for (int hops = 0; hops < kMostLinks; ++hops) {
    struct stat st {};
    if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string target(PATH_MAX, '\0');
    const ssize_t n = readlink(current.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size()) return current;
    target.resize(static_cast<size_t>(n));
    current = target.front() == '/' ? target : Parent(current) + "/" + target;
  }
  return path;
}

namespace {

std::string TemporaryPrefix(const std::string& file) {
  return file.substr(file.find_last_of('/') + 1) + ".tmp-";
}

// A temporary file of ours, flock'd for as long as the writer lives. A cleaner may have taken
// a fresh one away before the lock (it saw a file nobody held): then there is another try.
int MakeLockedTemporary(const std::string& path, std::string* temp) {
  constexpr int kTries = 8;
  for (int i = 0; i < kTries; ++i) {
    *temp = path + ".tmp-XXXXXX";
    UniqueFd fd(mkostemp(temp->data(), O_CLOEXEC));
    if (!fd) return -1;
    struct stat st {};
    if (!LockExclusive(fd.get()) || fstat(fd.get(), &st) != 0) {
      unlink(temp->c_str());
      return -1;
    }
    if (st.st_nlink > 0) return fd.Release();
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

int ReplaceFileAtomically(const std::string& given, std::string_view contents, mode_t mode,
                          FileFlush flush) {
  if (given.empty() || given.back() == '/') return kErrorPathNotFound;
  // Through a link: replacing the link itself would cut it from the file it names.
  const std::string path = ResolveFileLink(given);
  std::string temp;
  const int fd = MakeLockedTemporary(path, &temp);
  if (fd < 0) return FileError();
  int err = 0;
  const bool to_disk = flush == FileFlush::kToDisk;
  if (!WriteAll(fd, contents) || fchmod(fd, mode) != 0 || (to_disk && fsync(fd) != 0)) {
    err = FileError();
  }
  // The rename comes before the close, so the name is never there unlocked.
  if (err == 0 && rename(temp.c_str(), path.c_str()) != 0) err = FileError();
  if (err != 0) unlink(temp.c_str());
  if (close(fd) != 0 && err == 0) err = FileError();
  if (err != 0) return err;
  if (!to_disk) return 0;
  // Make the rename itself durable.
  const int dir = open(Parent(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return 0;
}

int RemoveStaleTemporaries(const std::string& path) {
  if (path.empty() || path.back() == '/') return 0;
  const std::string file = ResolveFileLink(path);
  const std::string folder = Parent(file);
  const std::string prefix = TemporaryPrefix(file);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  std::vector<std::string> names;
  while (const dirent* entry = readdir(dir)) {
    if (EndsInTemplate(entry->d_name, prefix)) names.emplace_back(entry->d_name);
  }
  closedir(dir);
  int removed = 0;
  for (const std::string& name : names) {
    const std::string temp = folder + "/" + name;
    // O_NOFOLLOW and the checks on the open file: a link or someone else's file is left alone.
    UniqueFd fd = UniqueFd::Open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
      continue;
    }
    int rc;
    while ((rc = flock(fd.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) continue;  // a live writer's
    // Still the file that was checked (a writer may have renamed it into place meanwhile).
    struct stat now {};
    if (lstat(temp.c_str(), &now) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev)
      continue;
    if (unlink(temp.c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace beamora::base
