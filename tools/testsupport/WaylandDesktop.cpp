/*
 * Brings up a self-contained headless Wayland desktop for tests, plus a client that draws on it.
 * WaylandDesktop::Start points the environment at a temporary runtime folder through ScopedEnv
 * objects. It then starts a private dbus-daemon, PipeWire, WirePlumber and a headless mutter in
 * that order, waiting until each earlier one can be reached. StartPortal adds the permission
 * store, the GNOME portal backend and the desktop portal. WaylandCanvas drives the wayland-canvas
 * program over pipes, and WaitSettled reads mutter's screen cast until a frame matches the
 * expected picture.
 */
#include "WaylandDesktop.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

#include "ChildProgram.h"
#include "DesktopPicture.h"
#include "beamora/dbus/Connection.h"
#include "beamora/remotedesktop/MutterSession.h"
#include "beamora/remotedesktop/PipeWireStream.h"

namespace beamora::test {

using beamora::base::Process;
using beamora::base::SpawnOptions;
using beamora::base::StdioTarget;
using namespace std::chrono_literals;

namespace {

// The last lines a program wrote to its log, for a failure message.
std::string Tail(const std::filesystem::path& log) {
  std::ifstream in(log);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Keeps at most the last 1500 bytes; for example, a 4000-byte log gives bytes 2500 to 3999, and
  // the cut may fall mid-line.
  return text.size() > 1500 ? text.substr(text.size() - 1500) : text;
}

// Sends Terminate and polls TryWait every 10 ms for up to 5 s; a process still running after that
// is killed and reaped with a blocking Wait.
void End(Process& p) {
  if (!p.running()) return;
  p.Terminate();
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < end) {
    if (p.TryWait()) return;
    std::this_thread::sleep_for(10ms);
  }
  p.Kill();
  p.Wait();
}

}  // namespace

WaylandDesktop::WaylandDesktop() = default;

WaylandDesktop::~WaylandDesktop() {
  StopPortal();
  End(permission_store_);
  // The compositor first: its clients and streams go with it.
  End(mutter_);
  End(wireplumber_);
  End(pipewire_);
  End(bus_);
  // The environment variables are put back only after every child has ended.
  env_.clear();
}

bool WaylandDesktop::StartProgram(const std::vector<std::string>& argv, const char* log,
                                  Process* out, std::string* why) {
  // O_TRUNC means a restart of the same program overwrites its earlier log. stdout and stderr
  // share the descriptor, and O_APPEND keeps their writes from overwriting each other.
  base::UniqueFd log_fd =
      base::UniqueFd::Open(dir_.path() / log, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND);
  SpawnOptions options;
  options.search_path = true;
  options.stdin_to = StdioTarget::Null();
  options.stdout_to = StdioTarget::Fd(log_fd.get());
  options.stderr_to = StdioTarget::Fd(log_fd.get());
  int error = 0;
  *out = Process::Spawn(argv, options, &error);
  // Either a spawn error code or a process that is not running counts as failure.
  if (error != 0 || !out->running()) {
    *why = argv[0] + " could not start";
    return false;
  }
  return true;
}

bool WaylandDesktop::Start(int width, int height, std::string* why) {
  // The programs are checked before the environment is changed, so a missing one gives a skip
  // reason without side effects.
  for (const char* program : {"mutter", "pipewire", "wireplumber", "dbus-daemon"}) {
    if (access((std::string("/usr/bin/") + program).c_str(), X_OK) != 0) {
      *why = std::string(program) + " is not installed: no Wayland desktop to test on";
      return false;
    }
  }
  const std::string runtime = dir_.path().string();
  // Every ScopedEnv is created before any child starts, so each child inherits the values.
  // WAYLAND_DISPLAY names the same wayland-0 socket that the readiness check below waits for.
  env_.push_back(std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", runtime));
  env_.push_back(std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", "wayland-0"));
  env_.push_back(std::make_unique<ScopedEnv>("XDG_SESSION_TYPE", "wayland"));
  // DISPLAY and PIPEWIRE_REMOTE are unset so that no child reaches an X server or a PipeWire
  // outside the runtime folder.
  env_.push_back(std::make_unique<ScopedEnv>("DISPLAY", nullptr));
  env_.push_back(std::make_unique<ScopedEnv>("PIPEWIRE_REMOTE", nullptr));
  // Settings in memory: nothing of the user's dconf is read or written.
  env_.push_back(std::make_unique<ScopedEnv>("GSETTINGS_BACKEND", "memory"));
  // A session bus address that still points at another bus would be used by the programs until
  // ours is set below.
  env_.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", nullptr));

  // Programs read and write their data (the registry store, the portal's permissions) here.
  env_.push_back(std::make_unique<ScopedEnv>("XDG_DATA_HOME", runtime + "/data"));
  env_.push_back(std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", runtime + "/config"));
  // The compositor's shader cache (Mesa finds the home through the password database, not HOME).
  env_.push_back(std::make_unique<ScopedEnv>("XDG_CACHE_HOME", runtime + "/cache"));

  // A bus that activates no installed service: an installed portal would otherwise start for
  // the first caller that asks it something, and answer for the compositor of every test.
  const std::string config = runtime + "/bus.conf";
  // The policy lets any client send to and own any name and allows eavesdropping.
  std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                           "Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n"
                           "  <type>session</type>\n"
                           "  <listen>unix:path="
                        << runtime
                        << "/bus</listen>\n"
                           "  <policy context=\"default\">\n"
                           "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                           "    <allow eavesdrop=\"true\"/>\n"
                           "    <allow own=\"*\"/>\n"
                           "  </policy>\n"
                           "</busconfig>\n";
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return *why = "no pipe", false;
  SpawnOptions options;
  options.search_path = true;
  options.stdout_to = StdioTarget::Fd(fds[1]);
  options.stdin_to = StdioTarget::Null();
  // --print-address=1 makes the daemon print its address on stdout, which is the pipe's write end
  // here.
  bus_ = Process::Spawn(
      {"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile", "--print-address=1"},
      options);
  // The parent closes its write end so that the read loop ends at end of file if the daemon exits
  // without printing.
  close(fds[1]);
  // The daemon prints its address once it listens.
  std::string address;
  char c;
  ssize_t n;
  // Reads byte by byte up to the first newline and retries on EINTR; end of file or another error
  // stops with whatever was read so far.
  while ((n = read(fds[0], &c, 1)) > 0 || (n < 0 && errno == EINTR)) {
    if (n == 1 && c == '\n') break;
    if (n == 1) address += c;
  }
  close(fds[0]);
  if (address.empty()) return *why = "dbus-daemon gave no address", false;
  // A second ScopedEnv for the same variable sets the real address; the earlier one that cleared
  // it still holds the value from before Start.
  env_.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address));

  if (!StartProgram({"pipewire"}, "pipewire.log", &pipewire_, why)) return false;
  // WirePlumber gives up when PipeWire does not listen yet.
  const auto socket_deadline = std::chrono::steady_clock::now() + 10s;
  // Polls every 10 ms for the pipewire-0 socket in the runtime folder. It gives up after 10 s, or
  // as soon as pipewire exits, with the tail of its log in the reason.
  while (access((runtime + "/pipewire-0").c_str(), F_OK) != 0) {
    if (pipewire_.TryWait() || std::chrono::steady_clock::now() > socket_deadline) {
      *why = "pipewire did not come up:\n" + Tail(dir_.path() / "pipewire.log");
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  // WirePlumber without its Bluetooth part: the desktop has no Bluetooth, and that part's seat
  // watch needs a running logind (its folders under /run/systemd), without which WirePlumber
  // leaves and no stream gets linked (containers, chroots).
  std::vector<std::string> wireplumber{"wireplumber"};
  // When the system configuration exists, a copy without the lines naming bluetooth.lua goes into
  // the runtime folder and is passed with --config-file; otherwise WirePlumber runs with its
  // defaults.
  if (std::ifstream in("/usr/share/wireplumber/wireplumber.conf"); in) {
    const std::string conf = runtime + "/wireplumber.conf";
    std::ofstream out(conf);
    for (std::string line; std::getline(in, line);)
      if (line.find("bluetooth.lua") == std::string::npos) out << line << '\n';
    wireplumber.insert(wireplumber.end(), {"--config-file", conf});
  }
  // mutter starts right after WirePlumber with no wait between them. Its virtual monitor takes the
  // requested size, as in "1280x800".
  if (!StartProgram(wireplumber, "wireplumber.log", &wireplumber_, why) ||
      !StartProgram({"mutter", "--headless", "--wayland", "--no-x11", "--virtual-monitor",
                     std::to_string(width) + "x" + std::to_string(height)},
                    "mutter.log", &mutter_, why))
    return false;

  // Ready: mutter owns its screen-cast name (it takes it once its backend is up) and its
  // Wayland socket is there.
  dbus::Connection bus;
  if (dbus::Connection::OpenSession(&bus) < 0) return *why = "cannot reach the private bus", false;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // Polls every 20 ms for up to 30 s, and both the ScreenCast name and the wayland-0 socket are
  // required. If mutter has exited, the wait ends at once.
  for (;;) {
    std::vector<dbus::Value> reply;
    const bool owned =
        bus.Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                 "NameHasOwner", {dbus::Value::String("org.gnome.Mutter.ScreenCast")},
                 &reply) >= 0 &&
        !reply.empty() && reply[0].AsBool();
    if (owned && access((runtime + "/wayland-0").c_str(), F_OK) == 0) return true;
    if (!mutter_.running() || mutter_.TryWait() || std::chrono::steady_clock::now() > deadline) {
      *why = "mutter did not come up:\n" + Tail(dir_.path() / "mutter.log");
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
}

namespace {

// False on a failed call or an empty reply, as well as for a name nobody owns.
bool NameOwned(dbus::Connection& bus, const char* name) {
  std::vector<dbus::Value> reply;
  return bus.Call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "NameHasOwner", {dbus::Value::String(name)}, &reply) >= 0 &&
         !reply.empty() && reply[0].AsBool();
}

}  // namespace

bool WaylandDesktop::StartPortal(std::string* why) {
  for (const char* program :
       {"/usr/libexec/xdg-desktop-portal", "/usr/libexec/xdg-desktop-portal-gnome",
        "/usr/libexec/xdg-permission-store"}) {
    if (access(program, X_OK) != 0) {
      *why = std::string(program) + " is not installed: no desktop portal to test with";
      return false;
    }
  }
  // The portal picks its GNOME backend for a GNOME desktop; the backend's dialogs draw without
  // a GPU.
  env_.push_back(std::make_unique<ScopedEnv>("XDG_CURRENT_DESKTOP", "GNOME"));
  env_.push_back(std::make_unique<ScopedEnv>("GSK_RENDERER", "cairo"));
  env_.push_back(std::make_unique<ScopedEnv>("GTK_A11Y", "none"));
  env_.push_back(std::make_unique<ScopedEnv>("NO_AT_BRIDGE", "1"));
  dbus::Connection bus;
  if (dbus::Connection::OpenSession(&bus) < 0) return *why = "cannot reach the private bus", false;
  // Each name owned before the next program looks for it (nothing is activated on this bus).
  const auto wait_name = [&](const char* name, Process& p, const char* log) {
    // Polls every 20 ms for up to 20 s. An exited process or the deadline fills *why with the tail
    // of the given log.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!NameOwned(bus, name)) {
      if (p.TryWait() || std::chrono::steady_clock::now() > deadline) {
        *why = std::string(name) + " did not come up:\n" + Tail(dir_.path() / log);
        return false;
      }
      std::this_thread::sleep_for(20ms);
    }
    return true;
  };
  // The permission store is started only once and keeps running across StopPortal calls. The
  // backend and the portal start anew on each call, and --replace lets them take over names an
  // earlier instance may still hold.
  if (!permission_store_.running()) {
    if (!StartProgram({"/usr/libexec/xdg-permission-store", "--replace"}, "permission-store.log",
                      &permission_store_, why) ||
        !wait_name("org.freedesktop.impl.portal.PermissionStore", permission_store_,
                   "permission-store.log"))
      return false;
  }
  // The order matters because nothing is activated on this bus: the backend's name must exist
  // before the portal starts and looks for it. The && chain stops at the first failure.
  return StartProgram({"/usr/libexec/xdg-desktop-portal-gnome", "--replace"}, "portal-gnome.log",
                      &portal_backend_, why) &&
         wait_name("org.freedesktop.impl.portal.desktop.gnome", portal_backend_,
                   "portal-gnome.log") &&
         StartProgram({"/usr/libexec/xdg-desktop-portal", "--replace", "--verbose"}, "portal.log",
                      &portal_, why) &&
         wait_name("org.freedesktop.portal.Desktop", portal_, "portal.log");
}

// Leaves the permission store running; the destructor ends it.
void WaylandDesktop::StopPortal() {
  End(portal_);
  End(portal_backend_);
}

WaylandCanvas::WaylandCanvas() = default;

WaylandCanvas::~WaylandCanvas() {
  // "quit" asks the program to exit by itself; closing its stdin and then End also stop it if it
  // does not.
  if (in_) Send("quit");
  in_.Reset();
  End(process_);
}

bool WaylandCanvas::Start(std::string* why) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return *why = "no pipe", false;
  if (pipe2(out, O_CLOEXEC) != 0) {
    close(in[0]);
    close(in[1]);
    return *why = "no pipe", false;
  }
  // The child's ends are held in UniqueFd objects and close in the parent when Start returns. Only
  // the parent's own ends then stay open, so a child that exits gives end of file on out_.
  base::UniqueFd child_in(in[0]), child_out(out[1]);
  in_ = base::UniqueFd(in[1]);
  out_ = base::UniqueFd(out[0]);
  SpawnOptions options;
  options.stdin_to = StdioTarget::Fd(child_in.get());
  options.stdout_to = StdioTarget::Fd(child_out.get());
  // The helper is taken from the build tree's bin folder, not looked up in PATH.
  const std::string program = (BinaryDir() / "bin" / "wayland-canvas").string();
  int error = 0;
  process_ = Process::Spawn({program}, options, &error);
  if (error != 0) return *why = program + " could not start", false;
  const std::optional<std::string> size = WaitLine("size ", 20s);
  if (!size) return *why = "wayland-canvas showed no window", false;
  // The text after "size " gives the width, then the height; Start succeeds only if both read as
  // positive.
  std::istringstream(*size) >> width_ >> height_;
  return width_ > 0 && height_ > 0;
}

void WaylandCanvas::Send(const std::string& command) {
  const std::string line = command + "\n";
  // A failed or short write is ignored.
  [[maybe_unused]] ssize_t n = write(in_.get(), line.data(), line.size());
}

std::optional<std::string> WaylandCanvas::WaitLine(const std::string& prefix,
                                                   std::chrono::milliseconds timeout) {
  return WaitLineFrom(out_.get(), &buffer_, prefix, timeout);
}

bool WaylandCanvas::WaitShown(int n, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    const std::optional<std::string> shown = WaitLine("shown ", left);
    if (!shown) return false;
    // Lines with a smaller count are consumed and the wait goes on with the time left; for
    // example, waiting for 3 skips "shown 1" and "shown 2".
    if (std::stoi(*shown) >= n) return true;
  }
}

bool WaylandCanvas::WaitSettled(std::chrono::milliseconds timeout) {
  if (!WaitShown(1, timeout)) return false;
  // The frame is compared against the desktop picture at the canvas size, laid out as 4-byte
  // pixels in rows of width_*4 bytes.
  const std::vector<uint8_t> expected = DesktopPicture(width_, height_, 0);
  remotedesktop::MutterSession session;
  if (session.Open({}) != 0 || session.Streams().empty()) return false;
  std::mutex mutex;
  bool settled = false;
  remotedesktop::PipeWireStream stream;
  // settled is written under the mutex because the loop below reads it. Frames of another size are
  // ignored, and a PSNR of at least 99 dB counts as a match.
  if (stream.Open(session.Streams()[0].node, [&](const remotedesktop::Frame& f) {
        if (f.width != width_ || f.height != height_) return;
        const double psnr =
            Psnr(f.data, f.stride, 4, expected.data(), width_ * 4, 4, width_, height_);
        std::lock_guard<std::mutex> lock(mutex);
        // Once set, settled stays true even if later frames differ.
        settled = settled || psnr >= 99.0;
      }) != 0)
    return false;
  const auto end = std::chrono::steady_clock::now() + timeout;
  // Each pass checks settled, then waits with the time left for frames beyond seen and records the
  // new count. A timeout or a failed wait returns false.
  for (uint64_t seen = 0;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (settled) return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !stream.WaitFrames(seen, left)) return false;
    seen = stream.Frames();
  }
}

}  // namespace beamora::test
