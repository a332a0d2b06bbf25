// project-demo: projects this machine's X display to a simulated receiver through the client
// facade, the way the sender's play button does, and leaves the receiver's frame buffer as a PNG
// file. It starts receiver-sim (found beside this program) on 127.0.0.1 with the login's fixed
// command port 3268, logs in, starts the presentation, keeps it up for the given time, stops,
// logs out and ends the receiver, which then writes its frame buffer. Without DISPLAY it starts
// a private Xvfb showing a test picture.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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
    "display (a private Xvfb with a test picture when DISPLAY is not set) for N seconds\n"
    "(default 5), then writes the receiver's frame buffer to FILE (default\n"
    "projection-<coding>.png in the temporary folder) and prints where.\n"
    "  --coding    the coding preference; auto lets the client choose (default)\n"
    "  --position  full screen (default) or one of the receiver's four split positions\n";

bool ParseOptions(int argc, char** argv, Options* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      o->help = true;
      return true;
    }
    if (i + 1 >= argc) {
      *error = std::string(arg) + " needs a value (or is unknown)";
      return false;
    }
    const std::string_view value = argv[++i];
    if (arg == "--coding") {
      if (value == "auto") o->coding = 0;
      else if (value == "raw") o->coding = 2;
      else if (value == "jpeg") o->coding = 4;
      else if (value == "h264") o->coding = 7;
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
    } else if (arg == "--png") {
      o->png = value;
    } else {
      *error = "unknown option " + std::string(arg);
      return false;
    }
  }
  return true;
}

const char* CodingName(int coding) {
  switch (coding) {
    case 2: return "raw";
    case 4: return "jpeg";
    case 7: return "h264";
    default: return "auto";
  }
}

// A free TCP port on the loopback address for the receiver's image channel, or 0. With
// wantPort, whether exactly that port can be bound (the login's command port).
uint16_t BindableLoopbackPort(uint16_t wantPort) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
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
         "[image]\nenabled = yes\nports = " + std::to_string(imagePort) +
         "\nhandshake = yes\nack = every\nframe = 1920x1080\npng = " + png +
         "\n[caps]\nwidth = 1920\nheight = 1080\nflags1 = 0x0F\ncodings = 020407\n";
}

// Every message goes to standard output, one line each, where scripts/run's caller reads them.
int Fail(const std::string& what) {
  std::printf("project-demo: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) {
    std::printf("project-demo: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  if (options.png.empty()) {
    options.png = (temp / (std::string("projection-") + CodingName(options.coding) + ".png"))
                      .string();
  }
  options.png = std::filesystem::absolute(options.png).string();

  if (BindableLoopbackPort(kCommandPort) != kCommandPort) {
    return Fail("port 3268 on 127.0.0.1 is taken (another receiver-sim or receiver program?); "
                "the login connects there, so end that program and try again");
  }

  // The screen: the caller's display, or a private one showing the test picture.
  std::unique_ptr<beamora::test::XvfbServer> xvfb;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    xvfb = std::make_unique<beamora::test::XvfbServer>("1280x720x24");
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
  const std::filesystem::path config =
      temp / ("project-demo-" + std::to_string(getpid()) + ".conf");
  {
    std::ofstream out(config);
    out << ReceiverConfig(imagePort, options.png);
    if (!out) return Fail("cannot write " + config.string());
  }
  std::filesystem::remove(options.png);

  const std::string sim = (std::filesystem::path(beamora::base::ProgramFolder()) / "receiver-sim")
                              .string();
  beamora::base::SpawnOptions spawn;
  spawn.stdout_to = beamora::base::StdioTarget::Null();
  int spawnError = 0;
  beamora::base::Process receiver = beamora::base::Process::Spawn(
      {sim, "--config", config.string(), "--quiet"}, spawn, &spawnError);
  if (!receiver.running()) {
    std::filesystem::remove(config);
    return Fail("cannot start " + sim + " (error " + std::to_string(spawnError) + ")");
  }
  std::printf("project-demo: receiver-sim runs on 127.0.0.1:3268, images on port %u\n",
              imagePort);

  CodecLibraryHandles::LoadAll();
  int status = 0;
  {
    QZSClient client;
    const uint32_t ip = htonl(INADDR_LOOPBACK);
    // The receiver is ready once it answers a record request.
    ReceiverRecord record;
    int r = -1;
    for (int i = 0; i < 100 && r != 0 && receiver.running(); ++i) {
      r = client.ConnectToDeviceThruIP(ip, record, 1);
      if (r != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    client.SetImageCoding(options.coding);
    if (r != 0) {
      status = Fail("receiver-sim did not answer on 127.0.0.1:3268");
    } else if ((r = client.Login(ip, "demo", "0000")) != 0) {
      status = Fail("login failed: " + std::to_string(r));
    } else if ((r = client.StartPlayImage(options.position)) < 0) {
      // The client's error text names what failed (for a connection: the address and ports).
      const wchar_t* why = client.GetErrorText();
      status = Fail("StartPlayImage failed: " + std::to_string(r) + " (" +
                    beamora::base::WideToUtf8(why != nullptr ? why : L"") + ")");
    } else {
      std::printf("project-demo: projecting %s (%dx%d) in position 0x%02X with coding %d for %g s\n",
                  xvfb ? "a private Xvfb with a test picture" : display, width, height,
                  options.position, client.GetImageCoding(), options.seconds);
      std::fflush(stdout);
      std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
      std::printf("project-demo: %u frames, %.0f bytes sent\n", client.GetImageStat1(),
                  client.GetImageStat2());
      client.StopPlayImage();
    }
    client.Logout();
  }
  receiver.Terminate();
  const std::optional<beamora::base::ExitStatus> ended = receiver.Wait();
  std::filesystem::remove(config);
  if (status != 0) return status;
  if (!ended || !ended->success() || !std::filesystem::exists(options.png)) {
    return Fail("receiver-sim did not write its frame buffer to " + options.png);
  }
  std::printf("project-demo: the receiver's frame buffer is in %s\n", options.png.c_str());
  return 0;
}
