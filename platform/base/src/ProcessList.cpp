/*
 * Lists running processes by walking the numeric entries of /proc and naming each one, then
 * filters that list by exact or ASCII-case-insensitive name. A name comes from the executable link
 * when it can be read, else from the first command-line argument, else from the kernel's short
 * command name.
 */
#include "beamora/base/ProcessList.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace beamora::base {
namespace {

std::string BaseName(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The first bytes of a small /proc file.
std::string ReadSmall(const std::string& path) {
  // Reads once, retrying only on EINTR; bytes past the first 4096 are dropped, and an open error,
  // read error or empty file gives an empty string.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[4096];
  ssize_t got;
  while ((got = read(fd, buf, sizeof buf)) < 0 && errno == EINTR) {
  }
  close(fd);
  return got > 0 ? std::string(buf, static_cast<size_t>(got)) : std::string();
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    // Only ASCII letters fold, and adding 32 maps 'A' to 'a'; every other byte must match exactly.
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::string ProcessName(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  char target[4096];
  const ssize_t n = readlink((dir + "/exe").c_str(), target, sizeof target - 1);
  if (n > 0) {
    std::string_view path(target, static_cast<size_t>(n));
    // A program replaced or removed since it started.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
    return BaseName(path);
  }
  const std::string cmdline = ReadSmall(dir + "/cmdline");
  // c_str() stops at the first NUL, so only the first argument is kept; an empty cmdline, or one
  // starting with NUL, falls through to comm.
  if (!cmdline.empty() && cmdline[0] != '\0') return BaseName(cmdline.c_str());
  std::string comm = ReadSmall(dir + "/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

std::vector<ProcessEntry> ListProcesses() {
  std::vector<ProcessEntry> out;
  DIR* proc = opendir("/proc");
  if (!proc) return out;
  while (const dirent* entry = readdir(proc)) {
    const char* p = entry->d_name;
    pid_t pid = 0;
    // Digits accumulate only while pid stays below 100000000, so "4217" gives 4217, while a longer
    // name stops early with p short of the terminator and is skipped below, as are "." and "self".
    for (; *p >= '0' && *p <= '9' && pid < 100000000; ++p) pid = pid * 10 + (*p - '0');
    if (*p != '\0' || pid <= 0) continue;
    std::string name = ProcessName(pid);
    if (!name.empty()) out.push_back(ProcessEntry{pid, std::move(name)});
  }
  closedir(proc);
  return out;
}

std::vector<ProcessEntry> FindProcessesByName(std::string_view name, bool ignore_case) {
  std::vector<ProcessEntry> out;
  for (ProcessEntry& entry : ListProcesses()) {
    if (ignore_case ? EqualIgnoringAsciiCase(entry.name, name) : entry.name == name) {
      out.push_back(std::move(entry));
    }
  }
  return out;
}

}  // namespace beamora::base
