// receiver-sim: plays a receiver box on the given address and ports. Frames in and out are
// printed one per line on standard output until the program gets SIGINT or SIGTERM.
//
// Options are rows of one table (kOptions); each row parses its argument into SimConfig. A new
// part of the receiver adds its fields to SimConfig and its rows to the table.

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CommandReceiver.h"
#include "ImageChannel.h"
#include "ReceiverConfig.h"
#include "RunMessages.h"
#include "SimTypes.h"
#include "SoundPort.h"

namespace {

using namespace beamora::sim;

// Everything the command line sets. image_on and sound_on decide whether StartSideChannels gets
// the image and sound options or nullptr. The side channels' addresses are not set by any option:
// main copies channel.address into both after parsing.
struct SimConfig {
  CommandReceiverOptions channel;
  bool quiet = false;
  bool help = false;
  bool image_on = false;  // any --image-port given
  ImageChannelOptions image;
  std::string image_png;  // written when the program stops
  bool sound_on = false;  // --sound-port given
  PcmSinkOptions sound;
  std::string sound_wav;  // written when the program stops
};

// One command-line option. apply gets the value, which is empty for a flag, and returns false for
// a bad value; main then exits with status 2.
struct Option {
  const char* name;
  const char* argument;  // nullptr: a flag without argument
  const char* help;
  std::function<bool(std::string_view, SimConfig&)> apply;
};

// Accepts only 0..255, in decimal or 0x-hex as the help text says, so "0x10" gives 16 and "256" is
// refused.
bool ParseByte(std::string_view text, uint8_t* out) {
  uint64_t v;
  if (!ParseNumber(text, 0, 255, &v)) return false;
  *out = static_cast<uint8_t>(v);
  return true;
}

// Splits "CODE[:HEX][@MS]" into its parts.
bool ParseFrameSpec(std::string_view text, uint8_t* code, Bytes* payload, Millis* delay) {
  *delay = Millis{0};
  payload->clear();
  // The delay after '@' is cut off before ':' is searched for. So "0x10:0102@50" gives code 16,
  // payload bytes 01 02 and 50 ms, and a spec with neither part gives an empty payload and no
  // delay.
  if (size_t at = text.find('@'); at != std::string_view::npos) {
    uint64_t ms;
    if (!ParseNumber(text.substr(at + 1), 0, 3600000, &ms)) return false;
    *delay = Millis{ms};
    text = text.substr(0, at);
  }
  if (size_t colon = text.find(':'); colon != std::string_view::npos) {
    if (!BytesFromHex(text.substr(colon + 1), payload)) return false;
    text = text.substr(0, colon);
  }
  return ParseByte(text, code);
}

// Rows print in this order in --help. Names are unique; main's lookup keeps the last match.
const std::vector<Option> kOptions = {
    {"--address", "IPV4", "address to listen on (default 127.0.0.1)",
     [](std::string_view v, SimConfig& c) {
       c.channel.address = std::string(v);
       return true;
     }},
    {"--port", "PORT[,PORT...]",
     "port(s) to listen on, repeatable; 0 takes a free port (default: one free port)",
     [](std::string_view v, SimConfig& c) {
       // A list holding only 0 is the one free port the help names as default. It is dropped, so
       // the first --port replaces it and later ones append.
       if (c.channel.ports == std::vector<uint16_t>{0}) c.channel.ports.clear();
       while (!v.empty()) {
         size_t comma = v.find(',');
         uint64_t port;
         if (!ParseNumber(v.substr(0, comma), 0, 65535, &port)) return false;
         c.channel.ports.push_back(static_cast<uint16_t>(port));
         // With no comma left the view empties and the loop ends; a trailing comma leaves it empty
         // too, so "5000," gives just 5000.
         v = comma == std::string_view::npos ? std::string_view{} : v.substr(comma + 1);
       }
       return true;
     }},
    {"--prefix", "TEXT", "frame prefix with C escapes (default \"qzpcmd\\0\\0\")",
     [](std::string_view v, SimConfig& c) { return BytesFromEscaped(v, &c.channel.prefix); }},
    {"--custom-prefix", "TEXT", "prefix of frames without a code byte, e.g. \"qzpalive\"",
     [](std::string_view v, SimConfig& c) {
       return BytesFromEscaped(v, &c.channel.custom_prefix);
     }},
    {"--custom-size", "N", "payload bytes behind the custom prefix (default 0)",
     [](std::string_view v, SimConfig& c) {
       uint64_t n;
       if (!ParseNumber(v, 0, 1 << 20, &n)) return false;
       c.channel.script.SetCustomPayloadSize(n);
       return true;
     }},
    {"--payload-size", "CODE:N", "payload bytes of incoming frames with CODE (default 0)",
     [](std::string_view v, SimConfig& c) {
       size_t colon = v.find(':');
       uint8_t code;
       uint64_t n;
       // The colon is required. "0x10:4" makes incoming frames with code 16 carry 4 payload bytes;
       // at most 1 MiB.
       if (colon == std::string_view::npos || !ParseByte(v.substr(0, colon), &code) ||
           !ParseNumber(v.substr(colon + 1), 0, 1 << 20, &n))
         return false;
       c.channel.script.SetPayloadSize(code, n);
       return true;
     }},
    {"--answer", "REQ=ANS[:HEX][@MS]",
     "answer request REQ with frame ANS carrying HEX, after MS milliseconds",
     [](std::string_view v, SimConfig& c) {
       size_t eq = v.find('=');
       uint8_t request, answer;
       Bytes payload;
       Millis delay;
       // "0x20=0x21:ff@100" answers request 0x20 with frame 0x21 carrying ff, 100 ms later.
       if (eq == std::string_view::npos || !ParseByte(v.substr(0, eq), &request) ||
           !ParseFrameSpec(v.substr(eq + 1), &answer, &payload, &delay))
         return false;
       c.channel.script.Answer(request, answer, std::move(payload), delay);
       return true;
     }},
    {"--silent", "REQ", "never answer request REQ",
     [](std::string_view v, SimConfig& c) {
       uint8_t request;
       if (!ParseByte(v, &request)) return false;
       c.channel.script.NeverAnswer(request);
       return true;
     }},
    {"--on-connect", "CODE[:HEX][@MS]", "send event CODE to each new connection, repeatable",
     [](std::string_view v, SimConfig& c) {
       uint8_t code;
       Bytes payload;
       Millis delay;
       if (!ParseFrameSpec(v, &code, &payload, &delay)) return false;
       // OnConnect replaces the whole list, so the actions set so far are read back and extended.
       // That keeps repeated --on-connect options in command-line order.
       std::vector<SimAction> actions = c.channel.script.ConnectActions();
       actions.push_back(SimAction::Frame(code, std::move(payload), delay));
       c.channel.script.OnConnect(std::move(actions));
       return true;
     }},
    {"--image-port", "PORT[,PORT...]",
     "also run the image channel on these port(s), repeatable; 0 takes a free port",
     [](std::string_view v, SimConfig& c) {
       // The first --image-port replaces whatever ports the image options started with; later ones
       // append, as for --port.
       if (!c.image_on) c.image.ports.clear();
       c.image_on = true;
       while (!v.empty()) {
         size_t comma = v.find(',');
         uint64_t port;
         if (!ParseNumber(v.substr(0, comma), 0, 65535, &port)) return false;
         c.image.ports.push_back(static_cast<uint16_t>(port));
         v = comma == std::string_view::npos ? std::string_view{} : v.substr(comma + 1);
       }
       return true;
     }},
    {"--image-handshake", nullptr, "send the 12-byte handshake on every new image connection",
     [](std::string_view, SimConfig& c) {
       c.image.handshake = true;
       return true;
     }},
    {"--image-ack", "every|last|never",
     "acknowledge every image record, only a frame's last fragment, or none (default every)",
     [](std::string_view v, SimConfig& c) {
       // Only these three exact words are accepted; anything else is a bad value.
       if (v == "every") {
         c.image.ack_mode = ImageAckMode::kEveryRecord;
       } else if (v == "last") {
         c.image.ack_mode = ImageAckMode::kLastFragment;
       } else if (v == "never") {
         c.image.ack_mode = ImageAckMode::kNever;
       } else {
         return false;
       }
       return true;
     }},
    {"--image-ack-delay", "MS", "send image acknowledgements MS milliseconds late",
     [](std::string_view v, SimConfig& c) {
       uint64_t ms;
       if (!ParseNumber(v, 0, 3600000, &ms)) return false;
       c.image.ack_delay = Millis{ms};
       return true;
     }},
    {"--image-frame", "WxH", "size of the receiver's frame (default 1920x1080)",
     [](std::string_view v, SimConfig& c) {
       size_t x = v.find('x');
       uint64_t w, h;
       // The separator is a lowercase 'x' and each side must be 16..8192, so "1280x720" is
       // accepted and "1280X720" is not.
       if (x == std::string_view::npos || !ParseNumber(v.substr(0, x), 16, 8192, &w) ||
           !ParseNumber(v.substr(x + 1), 16, 8192, &h))
         return false;
       c.image.frame_width = static_cast<int>(w);
       c.image.frame_height = static_cast<int>(h);
       return true;
     }},
    {"--image-16bit", "565|555", "layout of 16-bit raw pixels (default 565)",
     [](std::string_view v, SimConfig& c) {
       if (v != "565" && v != "555") return false;
       // Any value other than "565" passed the check above, so false here means the 555 layout.
       c.image.rgb565 = v == "565";
       return true;
     }},
    {"--image-drop-after", "N", "close an image connection after N records",
     [](std::string_view v, SimConfig& c) {
       uint64_t n;
       // The cap of 2^30 keeps the count within int for the cast below.
       if (!ParseNumber(v, 0, 1u << 30, &n)) return false;
       c.image.drop_after_records = static_cast<int>(n);
       return true;
     }},
    {"--image-png", "PATH", "write the image frame as PNG to PATH when stopping",
     [](std::string_view v, SimConfig& c) {
       c.image_png = std::string(v);
       // An empty path is refused here, not later, when the frame would be written.
       return !c.image_png.empty();
     }},
    {"--sound-port", "PORT",
     "also run the sound port on PORT (the sender projects to 1688); 0 takes a free port",
     [](std::string_view v, SimConfig& c) {
       uint64_t port;
       if (!ParseNumber(v, 0, 65535, &port)) return false;
       c.sound_on = true;
       c.sound.port = static_cast<uint16_t>(port);
       return true;
     }},
    {"--sound-wav", "PATH",
     "write the last sound connection's PCM (its newest 16 MiB at least) as WAV to PATH when "
     "stopping (with --sound-port)",
     [](std::string_view v, SimConfig& c) {
       c.sound_wav = std::string(v);
       return !c.sound_wav.empty();
     }},
    {"--config", "FILE",
     "play a whole receiver (command channel, discovery, image and sound channels) as FILE "
     "describes; "
     "only --quiet combines with it",
     [](std::string_view, SimConfig&) { return true; }},
    {"--quiet", nullptr, "do not print frames",
     [](std::string_view, SimConfig& c) {
       c.quiet = true;
       return true;
     }},
    {"--help", nullptr, "show this text",
     [](std::string_view, SimConfig& c) {
       c.help = true;
       return true;
     }},
};

// Each row's name and argument are padded to 28 columns so the help texts line up.
void PrintHelp() {
  std::printf(
      "usage: receiver-sim [OPTION]...\n"
      "Plays a receiver box: listens on the ports, answers frames as scripted and prints every\n"
      "frame in and out (\"in  #1 frame 0x10 0102\"). Numbers are decimal or 0x-hex; HEX is\n"
      "payload bytes in hex digits. Stops on SIGINT or SIGTERM.\n\n");
  for (const Option& o : kOptions) {
    std::string head = std::string(o.name) + (o.argument ? std::string(" ") + o.argument : "");
    std::printf("  %-28s %s\n", head.c_str(), o.help);
  }
}

// Set only by the signal handlers; volatile sig_atomic_t lets them write it and the waiting loops
// see the change.
volatile std::sig_atomic_t g_stop = 0;

}  // namespace

int main(int argc, char** argv) {
  // A whole receiver from a config file (command channel, discovery and image channel); see
  // ReceiverConfig.h.
  for (int i = 1; i + 1 < argc; ++i) {
    // --config counts only with a value after it, and the first one wins. Every other option
    // except --quiet, found anywhere on the line, is then ignored. A trailing --config reaches the
    // table below and fails there for lack of FILE.
    if (std::string_view(argv[i]) == "--config") {
      bool quiet = false;
      for (int k = 1; k < argc; ++k) quiet = quiet || std::string_view(argv[k]) == "--quiet";
      return beamora::sim::RunConfiguredReceiver(argv[i + 1], quiet);
    }
  }
  // Here the channel does only what the options script, on whatever prefixes they give.
  SimConfig config;
  // Set before parsing, so --custom-prefix can still give the custom prefix a value.
  config.channel.scripted_only = true;
  config.channel.custom_prefix.clear();
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    std::string_view value;
    // Only "--" arguments are split, at the first '=', so "--prefix=a=b" gives the value "a=b".
    if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    }
    const Option* option = nullptr;
    for (const Option& o : kOptions) {
      if (arg == o.name) option = &o;
    }
    if (option == nullptr) {
      std::fprintf(stderr, "receiver-sim: unknown option %s (see --help)\n", argv[i]);
      return 2;
    }
    // An empty value, as in "--image-png=", also takes the next argument. A flag given with
    // "=value" passes that value to apply, which ignores it.
    if (option->argument != nullptr && value.empty()) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "receiver-sim: %s needs %s\n", option->name, option->argument);
        return 2;
      }
      // The view points into argv, which lives until main returns.
      value = argv[++i];
    }
    if (!option->apply(value, config)) {
      std::fprintf(stderr, "receiver-sim: bad value for %s: %.*s\n", option->name,
                   static_cast<int>(value.size()), value.data());
      return 2;
    }
  }
  // Help comes only after the whole line parsed, so a bad option anywhere still exits with 2
  // instead.
  if (config.help) {
    PrintHelp();
    return 0;
  }
  // Checked after parsing because options may come in any order.
  if (!config.sound_wav.empty() && !config.sound_on) {
    std::fprintf(stderr, "receiver-sim: --sound-wav needs --sound-port\n");
    return 2;
  }

  // Copied after parsing, so --address placed anywhere also applies to the image and sound
  // channels.
  config.image.address = config.channel.address;
  config.sound.address = config.channel.address;
  SideChannels side;
  // Channels not asked for get nullptr; a failure here ends the program with status 1 before the
  // command channel is built.
  if (!StartSideChannels(config.image_on ? &config.image : nullptr,
                         config.sound_on ? &config.sound : nullptr, config.sound_wav, &side)) {
    return 1;
  }

  CommandReceiver server(config.channel);
  if (!config.quiet) {
    // Each line is flushed at once, so a pipe reading standard output sees frames as they happen.
    server.log().SetObserver([](const LoggedFrame& f) {
      std::printf("%s\n", f.Describe().c_str());
      std::fflush(stdout);
    });
  }
  // Start reports failure as a negative number, which is described together with the address and
  // ports.
  if (int error = server.Start(); error < 0) {
    std::fprintf(
        stderr, "receiver-sim: %s\n",
        DescribeListenFailure(config.channel.address, config.channel.ports, error).c_str());
    return 1;
  }
  for (uint16_t port : server.Ports())
    std::printf("listening %s:%u\n", config.channel.address.c_str(), port);
  std::fflush(stdout);

  // The handlers only set the flag; lambdas without captures convert to the plain function
  // pointers that signal needs.
  std::signal(SIGINT, [](int) { g_stop = 1; });
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  PrintRunning();
  // Without sound nothing needs polling: pause returns each time a signal is handled, and the loop
  // then checks the flag.
  if (!side.sound) {
    while (!g_stop) pause();
  } else {
    // Connections that end are announced as they end, so the loop looks every 100 ms.
    while (!g_stop) {
      side.sound->PrintEnded();
      usleep(100 * 1000);
    }
  }
  // The command channel stops first, then the image channel finishes, writing the PNG if asked,
  // then the sound port.
  server.Stop();
  int status = side.image ? FinishImageChannel(*side.image, config.image_png) : 0;
  // The larger status wins, so a non-zero result from either channel reaches the exit code.
  if (side.sound) status = std::max(status, side.sound->Finish());
  PrintStopped();
  return status;
}
