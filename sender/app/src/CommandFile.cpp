#include "CommandFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string_view>

#include "beamora/base/File.h"
#include "beamora/base/Paths.h"
#include "beamora/base/SystemError.h"

namespace beamora::sender {
namespace {

using Args = std::vector<std::string>;

// Index of the first argument equal to name, or -1.
int Find(const Args& args, std::string_view name) {
  const auto it = std::find(args.begin(), args.end(), name);
  return it == args.end() ? -1 : static_cast<int>(it - args.begin());
}

// The argument at index, empty past the end (a switch given last has an empty value).
std::string At(const Args& args, int index) {
  return index >= 0 && index < static_cast<int>(args.size()) ? args[index] : std::string();
}

// The value that follows the switch name, empty when the switch is absent.
std::string ValueAfter(const Args& args, std::string_view name) {
  const int at = Find(args, name);
  return at < 0 ? std::string() : At(args, at + 1);
}

// The first character (a whole UTF-8 sequence) of text.
std::string FirstCharacter(const std::string& text) {
  if (text.empty()) return text;
  size_t length = 1;
  while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
    ++length;
  }
  return text.substr(0, length);
}

struct Line {
  const char* key;
  std::string value;
};

}  // namespace

std::string CommandLineText(const Args& args) {
  std::string text;
  bool first = true;
  for (const std::string& arg : args) {
    if (!first) text += ' ';
    first = false;
    if (arg.empty() || arg.find(' ') != std::string::npos) {
      text += '"' + arg + '"';
    } else {
      text += arg;
    }
  }
  return text;
}

StartKind DecideStart(const Args& args) {
  const std::string line = CommandLineText(args);
  if (line == "CreateFireWall") return StartKind::kFirewallOnly;
  if (!line.empty() && line.find("/kelto") == std::string::npos) return StartKind::kHandOver;
  return StartKind::kNormal;
}

// switch | lines written (in this order)
// -C address code          | Action=Login, IP, LoginCode
// -P address (-o position) (-u name) (-c code)
//                          | Action=Presentation, IP, ID (first character), Name, LoginCode
// -V address path (-u name) (-c code)
//                          | Action=Video, IP, Path, Name, LoginCode
// -X address               | Action=Stop, IP
// -F address               | Action=Pause, IP
// -A                       | Action=StopAll
// -K                       | Action=Exit
int WriteCommandFile(std::ostream& stream, const Args& args) {
  std::vector<Line> lines;
  if (const int at = Find(args, "-C"); at >= 0) {
    lines = {{"Action=", "Login"}, {"IP=", At(args, at + 1)}, {"LoginCode=", At(args, at + 2)}};
  } else if (const int at = Find(args, "-P"); at >= 0) {
    lines = {{"Action=", "Presentation"},
             {"IP=", At(args, at + 1)},
             {"ID=", FirstCharacter(ValueAfter(args, "-o"))},
             {"Name=", ValueAfter(args, "-u")},
             {"LoginCode=", ValueAfter(args, "-c")}};
  } else if (const int at = Find(args, "-V"); at >= 0) {
    lines = {{"Action=", "Video"},
             {"IP=", At(args, at + 1)},
             {"Path=", At(args, at + 2)},
             {"Name=", ValueAfter(args, "-u")},
             {"LoginCode=", ValueAfter(args, "-c")}};
  } else if (const int at = Find(args, "-X"); at >= 0) {
    lines = {{"Action=", "Stop"}, {"IP=", At(args, at + 1)}};
  } else if (const int at = Find(args, "-F"); at >= 0) {
    lines = {{"Action=", "Pause"}, {"IP=", At(args, at + 1)}};
  } else if (Find(args, "-A") >= 0) {
    lines = {{"Action=", "StopAll"}};
  } else if (Find(args, "-K") >= 0) {
    lines = {{"Action=", "Exit"}};
  } else {
    return kCommandNone;
  }
  std::string text;
  for (const Line& line : lines) {
    // The reader takes one value per line: a line end inside a value would shift every later
    // value into the wrong key, or smuggle in one of its own.
    if (line.value.find_first_of("\r\n") != std::string::npos) return kCommandLineBreak;
    if (!text.empty()) text += '\n';
    text += line.key;
    text += line.value;
  }
  stream << text;
  return kCommandWritten;
}

std::string CommandFileFolder() {
  const std::string data = base::LocalAppDataFolder();
  return data.empty() ? std::string() : data + "/kelto";
}

std::string CommandFilePath() {
  const std::string folder = CommandFileFolder();
  return folder.empty() ? std::string() : folder + "/commandline.txt";
}

int SaveCommandFile(const Args& args, int* written) {
  std::ostringstream text;
  const int result = WriteCommandFile(text, args);
  if (written) *written = result;
  const std::string folder = CommandFileFolder();
  if (folder.empty()) return base::kErrorPathNotFound;
  if (const int err = base::CreateFolderTree(folder, 0700)) return err;
  // Read by the running sender moments later and then stale: not worth a wait for the disk, which
  // would be most of a hand-over's time.
  return base::ReplaceFileAtomically(CommandFilePath(), text.str(), 0600, base::FileFlush::kNone);
}

std::string CommandWaitingMarkPath() {
  const std::string runtime = base::RuntimeFolder();
  return runtime.empty() ? std::string() : runtime + "/beamora/commandline.waiting";
}

int MarkCommandWaiting(std::string* setAside) {
  if (setAside) setAside->clear();
  const std::string mark = CommandWaitingMarkPath();
  if (mark.empty()) return base::kErrorPathNotFound;
  if (const int err = base::CreateFolderTree(mark.substr(0, mark.find_last_of('/')), 0700))
    return err;
  // Made new each time (its time is what the reader judges it by), beside its place, and renamed
  // onto it: a rename replaces a link or a FIFO instead of following or opening it.
  std::string made = mark + ".new-XXXXXX";
  const int fd = mkostemp(made.data(), O_CLOEXEC);
  if (fd < 0) return base::LastSystemError(base::ErrorDomain::kFile);
  ::close(fd);
  if (std::rename(made.c_str(), mark.c_str()) == 0) return 0;
  int err = base::LastSystemError(base::ErrorDomain::kFile);
  struct stat in_the_way {};
  if (::lstat(mark.c_str(), &in_the_way) == 0 && S_ISDIR(in_the_way.st_mode)) {
    // A folder is no mark and cannot be renamed over: an empty one goes, one with something in it
    // is kept for its owner under another name.
    std::string done = "removed the empty folder " + mark;
    if (::rmdir(mark.c_str()) != 0) {
      const std::string aside = mark + ".aside-" + std::to_string(::getpid());
      done = "set the folder " + mark + " aside as " + aside;
      if (std::rename(mark.c_str(), aside.c_str()) != 0) done.clear();
    }
    if (!done.empty() && std::rename(made.c_str(), mark.c_str()) == 0) {
      if (setAside) *setAside = done;
      return 0;
    }
    err = base::LastSystemError(base::ErrorDomain::kFile);
  }
  ::unlink(made.c_str());
  return err;
}

bool TakeCommandWaitingMark(const std::string& holderLockFile) {
  const std::string mark = CommandWaitingMarkPath();
  if (mark.empty()) return false;
  struct stat markStat {};
  if (::lstat(mark.c_str(), &markStat) != 0 || !S_ISREG(markStat.st_mode)) return false;
  // Renamed first, so that of a writer renewing the mark and a reader taking it exactly one
  // wins: whoever renames it away owns it, and the time judged is that of the mark taken.
  const std::string taken = mark + ".taken-" + std::to_string(::getpid());
  if (std::rename(mark.c_str(), taken.c_str()) != 0) return false;
  const bool made = ::lstat(taken.c_str(), &markStat) == 0 && S_ISREG(markStat.st_mode);
  if (!made && S_ISDIR(markStat.st_mode)) {
    // Put there between the look and the rename: not ours to take or to leave lying about.
    if (::renameat2(AT_FDCWD, taken.c_str(), AT_FDCWD, mark.c_str(), RENAME_NOREPLACE) != 0)
      ::rmdir(taken.c_str());
  } else {
    ::unlink(taken.c_str());
  }
  struct stat lockStat {};
  if (!made || ::stat(holderLockFile.c_str(), &lockStat) != 0) return false;
  const timespec& made_at = markStat.st_mtim;
  const timespec& taken_at = lockStat.st_mtim;
  return made_at.tv_sec != taken_at.tv_sec ? made_at.tv_sec > taken_at.tv_sec
                                           : made_at.tv_nsec >= taken_at.tv_nsec;
}

}  // namespace beamora::sender
