/*
 * Turns a FileRequest into one chosen existing path through three choosers that share one
 * contract: each clears *path first and sets it only on success. The zenity chooser builds an
 * argument vector, reads the program's stdout through a pipe while running the caller's idle, then
 * maps its exit code. The portal chooser subscribes to the Response signal on the predicted
 * request object before calling OpenFile, pumps the bus until the answer comes, and decodes its
 * single file URI with PathFromFileUri. Both live choosers check that the result exists and is not
 * a folder.
 */
#include "beamora/desktop/FileChooser.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "SessionBusEnvironment.h"
#include "beamora/base/File.h"
#include "beamora/base/Process.h"
#include "beamora/base/SystemError.h"
#include "beamora/dbus/Connection.h"

namespace beamora::desktop {
namespace {

using base::kErrorCancelled;

// The portal's service and object path, FileChooser for the call and version probe, and Request
// for the answer signal.
constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kChooser[] = "org.freedesktop.portal.FileChooser";
constexpr char kRequest[] = "org.freedesktop.portal.Request";

// Windows' "*.*" matches every file, also one without a dot.
std::string Pattern(const std::string& pattern) { return pattern == "*.*" ? "*" : pattern; }

// False for an empty path, a stat failure or a folder; anything else stat finds counts as a file.
bool IsExistingFile(const std::string& path) {
  struct stat st {};
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Gives -1 for a non-hex character so that the caller can refuse a malformed escape.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Percent escapes are decoded byte by byte, so %C3%A9 yields the two UTF-8 bytes of one character.
// A host other than localhost leaves no leading '/' after the scheme and is refused.
std::optional<std::string> PathFromFileUri(const std::string& uri) {
  constexpr std::string_view kScheme = "file://";
  if (!uri.starts_with(kScheme)) return std::nullopt;
  std::string_view rest = std::string_view(uri).substr(kScheme.size());
  // Only this machine's files: an empty host or "localhost".
  if (rest.starts_with("localhost/")) rest.remove_prefix(9);
  if (!rest.starts_with("/")) return std::nullopt;
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    // A '%' too near the end gets -1 for its missing digits; '%C3' gives 12*16+3 = 195.
    const int hi = i + 1 < rest.size() ? HexValue(rest[i + 1]) : -1;
    const int lo = i + 2 < rest.size() ? HexValue(rest[i + 2]) : -1;
    // An escaped NUL is refused, since the path later goes to stat as a C string and would be cut
    // there.
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return path;
}

// --- scripted ---

int ScriptedFileChooser::ChooseOpenFile(const FileRequest& request, std::string* path) {
  requests_.push_back(request);
  path->clear();
  // next_ also advances past a cancel entry, so each answer is used once; once the list is used
  // up, every call cancels.
  if (next_ >= answers_.size() || !answers_[next_++]) return kErrorCancelled;
  *path = *answers_[next_ - 1];
  return 0;
}

// --- zenity ---

int ZenityFileChooser::ChooseOpenFile(const FileRequest& request, std::string* path) {
  path->clear();
  // Without a display zenity fails the way a cancel does; say so instead.
  const char* x = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  if ((!x || !*x) && (!wayland || !*wayland)) return base::kErrorNotSupported;

  // Each value is its own argument and no shell is involved, so quotes or '$(...)' in a title or
  // path stay literal.
  std::vector<std::string> argv = {"zenity", "--file-selection", "--title=" + request.title};
  // zenity stays above its owner and is modal to it only when attached to its X window.
  if (request.parent.rfind("x11:", 0) == 0 && request.parent.size() > 4 &&
      request.parent.find_first_not_of("0123456789abcdefABCDEF", 4) == std::string::npos)
    argv.push_back("--attach=0x" + request.parent.substr(4));
  if (!request.folder.empty()) argv.push_back("--filename=" + request.folder + "/");
  for (const FileFilter& filter : request.filters) {
    std::string name = filter.name;
    // zenity splits name and patterns at '|'.
    for (char& c : name) c = c == '|' ? '/' : c;
    // Built as '<name> | <glob> <glob>', e.g. 'All Files (*.*) | *' once Pattern has mapped '*.*'.
    std::string filterArg = name + " |";
    for (const std::string& pattern : filter.patterns) filterArg += " " + Pattern(pattern);
    argv.push_back("--file-filter=" + filterArg);
  }
  int fds[2];
  // Both ends are close-on-exec; only the write end is handed to zenity, as its stdout.
  if (pipe2(fds, O_CLOEXEC) != 0) return base::LastSystemError(base::ErrorDomain::kFile);
  base::UniqueFd out(fds[0]);
  base::SpawnOptions options;
  options.search_path = true;
  options.stdin_to = base::StdioTarget::Null();
  options.stdout_to = base::StdioTarget::Fd(fds[1]);
  options.stderr_to = base::StdioTarget::Null();
  options.environment = SessionBusEnvironment();
  int error = 0;
  base::Process zenity = base::Process::Spawn(argv, options, &error);
  // The parent drops its copy of the write end right after the spawn, so read sees end-of-file
  // once zenity exits; an open copy would keep the loop waiting.
  close(fds[1]);
  if (error != 0) return -error;

  std::string text;
  for (;;) {
    pollfd p{out.get(), POLLIN, 0};
    // With an idle callback each wait lasts at most 50 ms so the callback keeps running; without
    // one, poll blocks until output or end-of-file.
    const int ready = poll(&p, 1, request.idle ? 50 : -1);
    if (ready < 0 && errno != EINTR) break;
    if (ready > 0) {
      char buffer[4096];
      const ssize_t n = read(out.get(), buffer, sizeof buffer);
      if (n == 0) break;
      // Once 64 KiB is held, further reads are dropped while the pipe is still drained.
      if (n > 0 && text.size() < 65536) text.append(buffer, static_cast<size_t>(n));
      if (n < 0 && errno != EINTR && errno != EAGAIN) break;
    }
    if (request.idle) request.idle();
  }
  // Reaped only after end-of-file; a signal death or a failed wait is a general failure, not a
  // cancel.
  const std::optional<base::ExitStatus> status = zenity.Wait();
  if (!status || !status->exited) return base::kErrorGenFailure;
  if (status->code == 1 || status->code == 5) return kErrorCancelled;  // cancel, time-out
  if (status->code != 0) return base::kErrorGenFailure;
  // zenity ends its answer with one line break; removing it leaves the bare path.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  // One file was asked for: a line break would mean several.
  if (text.find('\n') != std::string::npos) return base::kErrorInvalidParameter;
  if (!IsExistingFile(text)) return base::kErrorFileNotFound;
  *path = text;
  return 0;
}

// --- portal ---

bool PortalFileChooser::Available(int timeout_ms) {
  // Reading the FileChooser 'version' property proves a portal answers; any error or time-out
  // gives false.
  dbus::Connection bus;
  if (dbus::Connection::OpenSession(&bus) < 0) return false;
  dbus::Value version;
  return bus.GetProperty(kPortal, kPortalPath, kChooser, "version", &version,
                         dbus::milliseconds(timeout_ms)) == 0;
}

int PortalFileChooser::ChooseOpenFile(const FileRequest& request, std::string* path) {
  path->clear();
  dbus::Connection bus;
  if (dbus::Connection::OpenSession(&bus) < 0) return base::kErrorNotSupported;

  // The portal answers on a request object whose path it derives from our name and a token of
  // ours; listening there before the call means the answer cannot be missed.
  static std::atomic<unsigned> counter{0};
  // The pid plus a process-wide counter keeps tokens distinct across calls and threads, e.g.
  // 'beamora4242_3' for the third call in process 4242.
  const std::string token = "beamora" + std::to_string(getpid()) + "_" + std::to_string(++counter);
  std::string handle =
      std::string(kPortalPath) + "/request/" + dbus::PathElement(bus.UniqueName()) + "/" + token;
  bool answered = false;
  // Stays 2 unless a Response arrives; 2 is neither success nor cancel, so it maps to a general
  // failure.
  uint32_t response = 2;
  dbus::Value results;
  auto on_response = [&](const dbus::Message& m) {
    // Short signals are skipped, and only the first complete answer is kept.
    if (m.args.size() < 2 || answered) return;
    response = static_cast<uint32_t>(m.args[0].AsUint());
    results = m.args[1];
    answered = true;
  };
  dbus::Slot slot;
  // Only the portal's answer counts: the bus checks that the sender owns the portal's name.
  if (bus.Subscribe({kPortal, handle, kRequest, "Response"}, on_response, &slot) < 0) {
    return base::kErrorGenFailure;
  }

  std::vector<dbus::Value> filters;
  for (const FileFilter& filter : request.filters) {
    std::vector<dbus::Value> globs;
    for (const std::string& pattern : filter.patterns) {
      globs.push_back(
          dbus::Value::Struct({dbus::Value::Uint32(0), dbus::Value::String(Pattern(pattern))}));
    }
    filters.push_back(dbus::Value::Struct(
        {dbus::Value::String(filter.name), dbus::Value::Array("(us)", std::move(globs))}));
  }
  std::vector<std::pair<std::string, dbus::Value>> options = {
      {"handle_token", dbus::Value::String(token)},
      {"modal", dbus::Value::Bool(true)},
      {"multiple", dbus::Value::Bool(false)},
  };
  if (!filters.empty()) {
    options.emplace_back("current_filter", filters.front());
    options.emplace_back("filters", dbus::Value::Array("(sa(us))", filters));
  }
  if (!request.folder.empty()) {
    std::vector<dbus::Value> bytes;
    // The folder is sent as a NUL-terminated byte array, so path bytes that are not UTF-8 pass
    // unchanged.
    for (unsigned char c : request.folder) bytes.push_back(dbus::Value::Byte(c));
    bytes.push_back(dbus::Value::Byte(0));
    options.emplace_back("current_folder", dbus::Value::Array("y", std::move(bytes)));
  }
  std::vector<dbus::Value> reply;
  // OpenFile at once returns only the request object's path; the choice itself comes later in the
  // Response signal.
  if (bus.Call(kPortal, kPortalPath, kChooser, "OpenFile",
               {dbus::Value::String(request.parent), dbus::Value::String(request.title),
                dbus::Value::Dict(std::move(options))},
               &reply, dbus::milliseconds(10000)) < 0 ||
      reply.size() != 1) {
    return base::kErrorNotSupported;
  }
  // A portal older than the token rule names its own request object.
  if (reply[0].AsString() != handle && !answered) {
    handle = reply[0].AsString();
    if (bus.Subscribe({kPortal, handle, kRequest, "Response"}, on_response, &slot) < 0) {
      return base::kErrorGenFailure;
    }
  }
  // The dialog stays as long as the user needs; a lost bus ends the wait.
  constexpr auto kDay = std::chrono::hours(24);
  // Pumps the bus and calls idle between waits until the handler sets answered or a day passes.
  if (bus.ProcessUntil([&] { return answered; }, kDay, request.idle) < 0) {
    return base::kErrorGenFailure;
  }
  // Response 1 is the user's cancel; any other nonzero code is a general failure.
  if (response == 1) return kErrorCancelled;
  if (response != 0) return base::kErrorGenFailure;
  const dbus::Value* uris = results.Find("uris");
  // Exactly one URI is expected because 'multiple' was false; none or several is a failure.
  if (!uris || uris->type() != dbus::Value::Type::kArray || uris->items().size() != 1) {
    return base::kErrorGenFailure;
  }
  const std::optional<std::string> chosen = PathFromFileUri(uris->items()[0].AsString());
  if (!chosen) return base::kErrorInvalidParameter;
  if (!IsExistingFile(*chosen)) return base::kErrorFileNotFound;
  *path = *chosen;
  return 0;
}

// The probe waits up to its default 3000 ms, so this call can block that long when nothing
// answers.
std::unique_ptr<FileChooser> MakeDesktopFileChooser() {
  if (PortalFileChooser::Available()) return std::make_unique<PortalFileChooser>();
  return std::make_unique<ZenityFileChooser>();
}

}  // namespace beamora::desktop
