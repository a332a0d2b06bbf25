#include "DesktopLauncher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace fobwriter {

namespace {

// A desktop entry's Exec argument: quoted, with the characters the format reserves escaped.
std::string QuotedArgument(const std::string& path) {
  std::string out = "\"";
  for (const char c : path) {
    // The string escape comes on top of the quoting one: a backslash takes four.
    if (c == '\\') {
      out += "\\\\\\\\";
      continue;
    }
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string DesktopEntry(const std::string& programPath) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Beamora Sender\n"
         "Exec=" +
         QuotedArgument(programPath) +
         "\n"
         "Terminal=false\n";
}

bool WriteDesktopLauncher(const std::string& desktopFolder, const std::string& programPath) {
  struct stat st {};
  if (desktopFolder.empty() || desktopFolder[0] != '/' || ::stat(desktopFolder.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return false;
  }
  for (const char c : programPath) {
    if (c == '\n' || c == '\r') return false;  // would end the Exec line early
  }
  const std::string target = desktopFolder + "/beamora-sender.desktop";
  const std::string temporary = target + ".tmp-" + std::to_string(::getpid());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0755);
  if (fd < 0) return false;
  const std::string text = DesktopEntry(programPath);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool closed = ::close(fd) == 0;
  if (!written || !closed || std::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace fobwriter
