// project-demo: projects this machine's X display to a simulated receiver through the client
// facade, the way the sender's play button does, and leaves the receiver's frame buffer as a PNG
// file. It starts receiver-sim (found beside this program) on 127.0.0.1 with the login's fixed
// command port 3268, logs in, starts the presentation, keeps it up for the given time, stops,
// logs out and ends the receiver, which then writes its frame buffer. Without DISPLAY it starts
// a private Xvfb showing a test picture.
//
// Its files live in a private folder of its own (mode 0700, made by mkdtemp), so another user's
// run or a planted link in /tmp changes nothing; a PNG the user names is moved into place whole.
// Its children end with it however it ends: Ctrl+C, SIGTERM and a closed terminal end the
// projection early and shut down in order, and a child whose parent dies anyway gets SIGTERM
// from the kernel.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CodecLibraryHandles.h"
#include "QZSClient.h"
#include "RootPicture.h"
#include "XvfbServer.h"
#include "beamora/base/Paths.h"
#include "beamora/base/Process.h"
#include "beamora/base/Text.h"
#include "shotrkit/ShotrX11.h"

namespace {

constexpr uint16_t kCommandPort = 3268;
constexpr const char* kLoopback = "127.0.0.1";
// The hidden first argument of the program started as a child launcher (see RunAsChild).
constexpr std::string_view kChildMode = "--as-child-of";

struct Options {
  int coding = 0;  // SetImageCoding: 0 free choice, 2 raw, 4 JPEG, 7 H.264
  uint8_t position = 0x80;
  double seconds = 5;
  std::string png;
  bool help = false;
};

const char kUsage[] =
    "usage: project-demo [--coding auto|raw|jpeg|h264] [--position full|1|2|3|4]\n"
    "                    [--seconds N] [--png FILE]\n"
    "Starts receiver-sim on 127.0.0.1 (command port 3268), logs in to it, projects the X\n"
    "display (a private Xvfb with a test picture when DISPLAY is not set) for N seconds,\n"
    "then writes the receiver's 1920x1080 frame buffer as a PNG file and prints where.\n"
    "  --coding auto|raw|jpeg|h264  the coding preference; auto (default) lets the client\n"
    "                               choose; the coding used is printed, and why when it differs\n"
    "                               (the split positions take raw blocks)\n"
    "  --position full|1|2|3|4      full screen (default) or one of the receiver's four split\n"
    "                               positions\n"
    "  --seconds N                  how long the projection runs, above 0 (default 5)\n"
    "  --png FILE                   where the frame buffer goes, replacing FILE (default\n"
    "                               projection-<coding used>.png in a private folder of this\n"
    "                               run under the temporary folder)\n"
    "  --help                       this text\n"
    "Ctrl+C or SIGTERM ends the projection early; receiver-sim and the private Xvfb always end\n"
    "with the demo.\n";

bool ParseOptions(int argc, char** argv, Options* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      o->help = true;
      return true;
    }
    if (arg != "--coding" && arg != "--position" && arg != "--seconds" && arg != "--png") {
      *error = "unknown option " + std::string(arg);
      return false;
    }
    if (i + 1 >= argc) {
      *error = std::string(arg) + " needs a value";
      return false;
    }
    const std::string_view value = argv[++i];
    if (arg == "--coding") {
      if (value == "auto")
        o->coding = 0;
      else if (value == "raw")
        o->coding = 2;
      else if (value == "jpeg")
        o->coding = 4;
      else if (value == "h264")
        o->coding = 7;
      else {
        *error = "--coding takes auto, raw, jpeg or h264, not " + std::string(value);
        return false;
      }
    } else if (arg == "--position") {
      if (value == "full") {
        o->position = 0x80;
      } else if (value.size() == 1 && value[0] >= '1' && value[0] <= '4') {
        o->position = static_cast<uint8_t>(value[0] - '0');
      } else {
        *error = "--position takes full or 1 to 4, not " + std::string(value);
        return false;
      }
    } else if (arg == "--seconds") {
      char* end = nullptr;
      const std::string text(value);
      o->seconds = std::strtod(text.c_str(), &end);
      if (end == text.c_str() || *end != '\0' || !(o->seconds > 0) || o->seconds > 86400) {
        *error = "--seconds takes a number of seconds above 0, not " + text;
        return false;
      }
    } else {
      if (value.empty()) {
        *error = "--png needs a file name";
        return false;
      }
      o->png = value;
    }
  }
  return true;
}

const char* CodingName(int coding) {
  switch (coding) {
    case 2:
      return "raw";
    case 4:
      return "jpeg";
    case 7:
      return "h264";
    default:
      return "auto";
  }
}

// Why the client projects with another coding than the one asked for, the same rules it applies.
std::string WhyOtherCoding(int asked, int used, uint8_t position) {
  if ((position & 0x80) == 0 && used == 2) return "the receiver's split positions take raw blocks";
  if (asked == 7 && (position & 0x80) == 0) return "H.264 goes out in full screen only";
  if (asked == 7 && !CodecLibraryHandles::HasMotionenc()) return "the H.264 library did not load";
  if (asked == 4 && !CodecLibraryHandles::HasStillcodec()) return "the JPEG library did not load";
  return "the receiver does not take it";
}

// Every message goes to standard error, one line each; standard output carries the progress.
int Fail(const std::string& what) {
  std::fprintf(stderr, "project-demo: %s\n", what.c_str());
  return 1;
}

std::string ErrnoText(int error) { return std::strerror(error); }

// A free TCP port on the loopback address for the receiver's image channel, or 0. With
// wantPort, whether exactly that port can be bound (the login's command port).
uint16_t BindableLoopbackPort(uint16_t wantPort) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(wantPort);
  inet_pton(AF_INET, kLoopback, &a.sin_addr);
  uint16_t port = 0;
  socklen_t len = sizeof a;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

// The receiver: a 1920x1080 frame, as the boxes have, taking raw, JPEG and H.264 blocks. A smaller
// screen lands in its middle; a larger one is fitted into it.
std::string ReceiverConfig(uint16_t imagePort, const std::string& png) {
  return "[command]\naddress = 127.0.0.1\nports = 3268\n"
         "[discovery]\nenabled = no\n"
         "[record]\nvendor = KORVA\nmodel = SingleUser\nversion = 298\n"
         "[image]\nenabled = yes\nports = " +
         std::to_string(imagePort) +
         "\nhandshake = yes\nack = every\nframe = 1920x1080\npng = " + png +
         "\n[caps]\nwidth = 1920\nheight = 1080\nflags1 = 0x0F\ncodings = 020407\n";
}

// Writes text to a new file, refusing one that exists (a file or a link someone planted).
bool WriteNewFile(const std::string& path, const std::string& text, std::string* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *error = "cannot create " + path + ": " + ErrnoText(errno);
    return false;
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "cannot write " + path + ": " + ErrnoText(errno);
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  if (close(fd) != 0) {
    *error = "cannot write " + path + ": " + ErrnoText(errno);
    return false;
  }
  return true;
}

// Moves a finished file to target in one step, so target is either the old file or the whole
// new one and a link at target is replaced, never followed. Across file systems the copy goes to
// a new private file beside target first.
bool MoveIntoPlace(const std::string& from, const std::string& target, std::string* error) {
  if (std::rename(from.c_str(), target.c_str()) == 0) return true;
  if (errno != EXDEV) {
    *error = "cannot move the frame buffer to " + target + ": " + ErrnoText(errno);
    return false;
  }
  std::string part = target + ".XXXXXX";
  const int out = mkostemp(part.data(), O_CLOEXEC);
  if (out < 0) {
    *error = "cannot create a file beside " + target + ": " + ErrnoText(errno);
    return false;
  }
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  bool ok = in >= 0;
  char buffer[65536];
  while (ok) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      if (ok) done += w;
    }
  }
  const int copyError = errno;
  if (in >= 0) close(in);
  // Readable as an ordinary file of the user's would be (mkostemp makes it 0600).
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(out, 0666 & ~mask);
  ok = close(out) == 0 && ok;
  if (!ok || std::rename(part.c_str(), target.c_str()) != 0) {
    *error = "cannot write " + target + ": " + ErrnoText(ok ? errno : copyError);
    unlink(part.c_str());
    return false;
  }
  unlink(from.c_str());
  return true;
}

// The folder of this run's files, removed with whatever it holds unless kept.
class PrivateFolder {
 public:
  bool Create(std::string* error) {
    std::string pattern = (std::filesystem::temp_directory_path() / "project-demo-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      *error = "cannot create a private folder in " +
               std::filesystem::temp_directory_path().string() + ": " + ErrnoText(errno);
      return false;
    }
    path_ = pattern;
    return true;
  }
  ~PrivateFolder() {
    if (path_.empty() || keep_) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  void Keep() { keep_ = true; }

 private:
  std::string path_;
  bool keep_ = false;
};

// The signals that end a run early. They stay blocked in every thread of the demo (its threads
// inherit the mask from main) and are taken with sigtimedwait, so the run always shuts down in
// order; children start with an empty mask.
sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// Waits up to seconds for a stop signal; the signal taken, or 0 when the time passed.
int WaitForStop(double seconds) {
  const sigset_t set = StopSignals();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) return 0;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    const int signal = sigtimedwait(&set, nullptr, &wait);
    if (signal > 0) return signal;
    if (errno != EINTR && errno != EAGAIN) return 0;
  }
}

// The child launcher: project-demo --as-child-of PID PROGRAM ARG... asks the kernel for SIGTERM
// when its parent ends (the request survives the exec), leads a process group of its own (so a
// terminal's Ctrl+C reaches only the demo, which then ends its children in order) and becomes
// PROGRAM, looked up in PATH.
int RunAsChild(int argc, char** argv) {
  if (argc < 4) return 127;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // The parent may have ended before the request above was in place.
  if (std::to_string(getppid()) != argv[2]) return 127;
  setpgid(0, 0);
  execvp(argv[3], argv + 3);
  std::fprintf(stderr, "project-demo: cannot start %s: %s\n", argv[3], std::strerror(errno));
  return 127;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && argv[1] == kChildMode) return RunAsChild(argc, argv);
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "project-demo: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // Blocked before any thread or child exists; see StopSignals.
  const sigset_t stopSignals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  if (!options.png.empty()) {
    options.png = std::filesystem::absolute(options.png).lexically_normal().string();
    const std::string folder = std::filesystem::path(options.png).parent_path().string();
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
      return Fail("cannot write into " + folder + " (for --png): " + ErrnoText(errno));
    }
  }
  if (BindableLoopbackPort(kCommandPort) != kCommandPort) {
    return Fail(
        "port 3268 on 127.0.0.1 is taken (another receiver-sim or receiver program?); "
        "the login connects there, so end that program and try again");
  }
  PrivateFolder folder;
  if (!folder.Create(&error)) return Fail(error);
  std::printf("project-demo: working folder %s\n", folder.path().c_str());
  std::fflush(stdout);

  std::error_code selfError;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", selfError).string();
  if (self.empty()) return Fail("cannot find this program's own file: " + selfError.message());
  const std::vector<std::string> launcher = {self, std::string(kChildMode),
                                             std::to_string(getpid())};
  // The screen: the caller's display, or a private one showing the test picture.
  std::unique_ptr<beamora::test::XvfbServer> xvfb;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    // In a network namespace of its own, for a free 127.0.0.1:3268.
    xvfb = std::make_unique<beamora::test::XvfbServer>("1280x720x24", beamora::test::kNoSocketFile,
                                                       launcher);
    if (!xvfb->ok()) return Fail("no DISPLAY and no private Xvfb: " + xvfb->error());
  }
  int width = 0, height = 0;
  if (xvfb) {
    if (!beamora::test::PaintRootPicture(&width, &height, &error)) return Fail(error);
  } else if (!X11DisplayReachable()) {
    return Fail(std::string("cannot open the display ") + display);
  }
  SetCaptureSourceFactory([] { return MakeX11CaptureSource(); });
  if (width == 0) {
    auto source = MakeX11CaptureSource();
    CaptureConfig monitor;
    if (!source->GetSize(monitor, width, height)) return Fail("cannot read the screen's size");
  }

  const uint16_t imagePort = BindableLoopbackPort(0);
  if (imagePort == 0) return Fail("no free port for the receiver's image channel");
  const std::string config = folder.path() + "/receiver.conf";
  const std::string frame = folder.path() + "/frame.png";
  if (!WriteNewFile(config, ReceiverConfig(imagePort, frame), &error)) return Fail(error);

  const std::string sim =
      (std::filesystem::path(beamora::base::ProgramFolder()) / "receiver-sim").string();
  std::vector<std::string> simArgs = launcher;
  simArgs.insert(simArgs.end(), {sim, "--config", config, "--quiet"});
  beamora::base::SpawnOptions spawn;
  spawn.stdout_to = beamora::base::StdioTarget::Null();
  int spawnError = 0;
  beamora::base::Process receiver = beamora::base::Process::Spawn(simArgs, spawn, &spawnError);
  if (!receiver.running()) {
    return Fail("cannot start " + sim + " (error " + std::to_string(spawnError) + ")");
  }
  std::printf("project-demo: receiver-sim runs on 127.0.0.1:3268, images on port %u\n", imagePort);
  std::fflush(stdout);

  CodecLibraryHandles::LoadAll();
  int status = 0;
  int stoppedBy = 0;
  int used = -1;
  {
    QZSClient client;
    const uint32_t ip = htonl(INADDR_LOOPBACK);
    // The receiver is ready once it answers a record request.
    ReceiverRecord record;
    int r = -1;
    for (int i = 0; i < 100 && r != 0 && receiver.running() && stoppedBy == 0; ++i) {
      r = client.ConnectToDeviceThruIP(ip, record, 1);
      if (r != 0) stoppedBy = WaitForStop(0.1);
    }
    client.SetImageCoding(options.coding);
    if (stoppedBy != 0) {
      status = Fail("stopped by signal " + std::to_string(stoppedBy) + " before the login");
    } else if (r != 0) {
      status = Fail("receiver-sim did not answer on 127.0.0.1:3268");
    } else if ((r = client.Login(ip, "demo", "0000")) != 0) {
      status = Fail("login failed: " + std::to_string(r));
    } else if (!receiver.running()) {
      // Something took the port between the check and receiver-sim's start, and answered.
      status = Fail("receiver-sim ended before the projection (port 3268 taken meanwhile?)");
    } else if ((r = client.StartPlayImage(options.position)) < 0) {
      // The client's error text names what failed (for a connection: the address and ports).
      const wchar_t* why = client.GetErrorText();
      status = Fail("StartPlayImage failed: " + std::to_string(r) + " (" +
                    beamora::base::WideToUtf8(why != nullptr ? why : L"") + ")");
    } else {
      used = client.GetImageCoding();
      std::string coding = CodingName(used);
      if (options.coding == 0) {
        coding += " (the client's choice)";
      } else if (options.coding != used) {
        coding += std::string(" instead of ") + CodingName(options.coding) + ": " +
                  WhyOtherCoding(options.coding, used, options.position);
      }
      char position[16];
      if (options.position & 0x80) {
        std::snprintf(position, sizeof position, "full screen");
      } else {
        std::snprintf(position, sizeof position, "position %u", options.position);
      }
      std::printf("project-demo: projecting %s (%dx%d) in %s with coding %s for %g s\n",
                  xvfb ? "a private Xvfb with a test picture" : display, width, height, position,
                  coding.c_str(), options.seconds);
      std::fflush(stdout);
      stoppedBy = WaitForStop(options.seconds);
      if (stoppedBy != 0) {
        std::printf("project-demo: signal %d: ending the projection early\n", stoppedBy);
      }
      std::printf("project-demo: %u frames, %.0f bytes sent\n", client.GetImageStat1(),
                  client.GetImageStat2());
      client.StopPlayImage();
    }
    client.Logout();
  }
  receiver.Terminate();
  const std::optional<beamora::base::ExitStatus> ended = receiver.Wait();
  xvfb.reset();
  if (status != 0) return status;
  if (!ended || !ended->success() || access(frame.c_str(), F_OK) != 0) {
    return Fail("receiver-sim did not write its frame buffer");
  }
  std::string target = options.png;
  if (target.empty()) {
    target = folder.path() + "/projection-" + CodingName(used) + ".png";
    folder.Keep();
  }
  unlink(config.c_str());
  if (!MoveIntoPlace(frame, target, &error)) return Fail(error);
  std::printf("project-demo: the receiver's frame buffer is in %s\n", target.c_str());
  return 0;
}
