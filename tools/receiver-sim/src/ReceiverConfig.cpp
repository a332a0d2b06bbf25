/*
 * Reads an INI-style text of sections and key = value lines into the options of the command
 * receiver, discovery responder, image channel and sound port. It then derives cross-section
 * values such as the record's address and ports and the discovery reply bytes. It also holds the
 * program's run sequence: load the configuration, start the image and sound side channels, the
 * command receiver and the optional discovery responder, and print the bound ports. It then poll
 * until SIGINT or SIGTERM, and stop everything in reverse dependency order, merging the exit
 * statuses.
 */
#include "ReceiverConfig.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "MediaPlayer.h"
#include "RunMessages.h"
#include "SoundPort.h"
#include "beamora/net/Ipv4Address.h"

namespace beamora::sim {

namespace {

// Strips spaces and tabs at both ends, plus a trailing '\r', so CRLF files parse like LF files.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

// On an unrecognised word it returns false and leaves *out unchanged.
bool YesNo(std::string_view v, bool* out) {
  if (v == "yes" || v == "true" || v == "1") return *out = true, true;
  if (v == "no" || v == "false" || v == "0") return *out = false, true;
  return false;
}

// "3268,389" or "1047-1049".
bool Ports(std::string_view v, std::vector<uint16_t>* out) {
  // Cleared first, so a key replaces earlier ports; after a failure it may hold the ports parsed
  // before the bad one.
  out->clear();
  if (size_t dash = v.find('-'); dash != std::string_view::npos) {
    uint64_t first, last;
    // The lower bound for last is first, so a descending range fails. At most 65 ports are
    // accepted: "1047-1049" yields 1047, 1048 and 1049.
    if (!ParseNumber(Trim(v.substr(0, dash)), 0, 65535, &first) ||
        !ParseNumber(Trim(v.substr(dash + 1)), first, 65535, &last) || last - first > 64)
      return false;
    for (uint64_t p = first; p <= last; ++p) out->push_back(static_cast<uint16_t>(p));
    return true;
  }
  while (!v.empty()) {
    size_t comma = v.find(',');
    uint64_t p;
    if (!ParseNumber(Trim(v.substr(0, comma)), 0, 65535, &p)) return false;
    out->push_back(static_cast<uint16_t>(p));
    // A trailing comma ends the list, so "3268," gives one port.
    v = comma == std::string_view::npos ? std::string_view{} : v.substr(comma + 1);
  }
  return !out->empty();
}

bool Int32(std::string_view v, int32_t* out) {
  bool negative = !v.empty() && v.front() == '-';
  uint64_t n;
  // The magnitude is limited to 0x7FFFFFFF, so negation cannot overflow and the range is
  // -2147483647 to 2147483647.
  if (!ParseNumber(negative ? v.substr(1) : v, 0, 0x7FFFFFFF, &n)) return false;
  *out = negative ? -static_cast<int32_t>(n) : static_cast<int32_t>(n);
  return true;
}

// Set by the signal handlers in RunConfiguredReceiver and polled by its loop.
volatile std::sig_atomic_t g_stop = 0;

}  // namespace

ReceiverConfig::ReceiverConfig() {
  command.ports = {3268, 389};
  command.record.protocol_version = 298;
}

// Stops at the first bad line, with error set to "line N: ..."; numbering counts blank and comment
// lines too. A repeated key overwrites the earlier value.
bool ReceiverConfig::Parse(std::string_view text, std::string* error) {
  std::string section;
  uint8_t answer_code = 0;
  int number = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++number;
    auto fail = [&](const std::string& what) {
      *error = "line " + std::to_string(number) + ": " + what;
      return false;
    };
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return fail("unclosed section");
      section = std::string(Trim(line.substr(1, line.size() - 2)));
      // "[answer 12]" selects the rule for request code 12, and the section name becomes plain
      // "answer" so the keys below go into that rule.
      if (section.starts_with("answer ")) {
        uint64_t code;
        if (!ParseNumber(Trim(std::string_view(section).substr(7)), 0, 255, &code)) {
          return fail("bad request code in " + section);
        }
        answer_code = static_cast<uint8_t>(code);
        section = "answer";
      } else if (section != "command" && section != "discovery" && section != "record" &&
                 section != "caps" && section != "image" && section != "sound" &&
                 section != "apclient") {
        return fail("unknown section " + section);
      }
      // Created when the section is opened, so SetApClient can dereference ap_client.
      if (section == "apclient" && !command.ap_client) command.ap_client.emplace();
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("expected key = value");
    const std::string_view key = Trim(line.substr(0, eq));
    const std::string_view value = Trim(line.substr(eq + 1));
    bool ok = false;
    if (section == "command") {
      if (key == "address") {
        ok = net::Ipv4FromText(value).has_value();
        // Stored even when invalid; ok stays false, so parsing fails on this line anyway.
        command.address = std::string(value);
      } else if (key == "ports") {
        ok = Ports(value, &command.ports);
      } else if (key == "handshake") {
        ok = true;
        if (value == "normal")
          command.handshake = HandshakeMode::kNormal;
        else if (value == "split")
          command.handshake = HandshakeMode::kSplit;
        else if (value == "wrong")
          command.handshake = HandshakeMode::kWrong;
        else if (value == "silent")
          command.handshake = HandshakeMode::kSilent;
        else if (value == "early")
          command.handshake = HandshakeMode::kEarly;
        else
          ok = false;
      } else if (key == "keepalive") {
        ok = YesNo(value, &command.answer_keepalive);
      } else if (key == "video_position") {
        ok = Int32(value, &command.video_position);
      } else if (key == "video_duration") {
        ok = Int32(value, &command.video_duration);
      } else if (key == "sender_count") {
        ok = Int32(value, &command.sender_count);
      } else if (key == "login_code") {
        ok = !value.empty() && value.size() <= 7;
        command.login_code = std::string(value);
      } else if (key == "status") {
        Bytes status;
        ok = BytesFromHex(value, &status) && status.size() == 2;
        if (ok) command.status = status;
      }
    } else if (section == "discovery") {
      if (key == "enabled") {
        ok = YesNo(value, &discovery_enabled);
      } else if (key == "ports") {
        ok = Ports(value, &discovery.ports);
      } else if (key == "listen" || key == "reply_from") {
        auto a = net::Ipv4FromText(value);
        ok = a.has_value();
        if (ok && key == "listen") discovery.listen_address = *a;
        if (ok && key == "reply_from") discovery.reply_from = *a;
      }
    } else if (section == "record") {
      ok = command.record.Set(key, value);
      // Remembered so the fallback to command.address after the loop does not override an explicit
      // record address.
      if (ok && key == "address") record_address_set = true;
    } else if (section == "caps") {
      ok = command.caps.Set(key, value);
    } else if (section == "image") {
      ok = SetImage(key, value);
    } else if (section == "sound") {
      ok = SetSound(key, value);
    } else if (section == "apclient") {
      ok = SetApClient(key, value);
    } else if (section == "answer") {
      AnswerRule& rule = command.rules[answer_code];
      uint64_t n;
      if (key == "byte") {
        ok = ParseNumber(value, 0, 255, &n);
        rule.byte = static_cast<uint8_t>(n);
      } else if (key == "delay") {
        ok = ParseNumber(value, 0, 3600000, &n);
        rule.delay = Millis{n};
      } else if (key == "silent") {
        ok = YesNo(value, &rule.silent);
      } else if (key == "close") {
        ok = YesNo(value, &rule.close);
      } else if (key == "payload") {
        Bytes b;
        ok = BytesFromHex(value, &b);
        rule.payload = std::move(b);
      }
    } else {
      // Reached by any key before the first section header, where section is still empty.
      return fail("setting outside a section");
    }
    if (!ok) return fail("bad setting " + std::string(key) + " = " + std::string(value));
  }
  // Derived values are filled in after all lines, so they do not depend on the order of sections
  // in the file.
  if (!record_address_set) {
    if (auto a = net::Ipv4FromText(command.address)) command.record.address = *a;
  }
  if (command.ports.size() > 0 && command.ports[0] != 0) {
    command.record.command_port = command.ports[0];
  }
  image.address = command.address;
  sound.address = command.address;
  // The image port is advertised only when the image channel is enabled and has a fixed first
  // port.
  if (image_enabled && !image.ports.empty() && image.ports[0] != 0) {
    command.record.image_port = image.ports[0];
  }
  // Built last so the discovery reply carries the derived address and ports.
  discovery.reply = command.record.ToBytes();
  return true;
}

bool ReceiverConfig::SetImage(std::string_view key, std::string_view value) {
  uint64_t n;
  if (key == "enabled") return YesNo(value, &image_enabled);
  if (key == "ports") return Ports(value, &image.ports);
  if (key == "handshake") return YesNo(value, &image.handshake);
  if (key == "ack") {
    if (value == "every") {
      image.ack_mode = ImageAckMode::kEveryRecord;
    } else if (value == "last") {
      image.ack_mode = ImageAckMode::kLastFragment;
    } else if (value == "never") {
      image.ack_mode = ImageAckMode::kNever;
    } else {
      return false;
    }
    return true;
  }
  if (key == "ack_delay") {
    if (!ParseNumber(value, 0, 3600000, &n)) return false;
    image.ack_delay = Millis{n};
    return true;
  }
  if (key == "frame") {
    const size_t x = value.find('x');
    uint64_t w, h;
    // Expects a lowercase 'x' between width and height, each 1 to 8192, for example "1280x720".
    if (x == std::string_view::npos || !ParseNumber(value.substr(0, x), 1, 8192, &w) ||
        !ParseNumber(value.substr(x + 1), 1, 8192, &h))
      return false;
    image.frame_width = static_cast<int>(w);
    image.frame_height = static_cast<int>(h);
    return true;
  }
  if (key == "pixel16") {
    if (value != "565" && value != "555") return false;
    image.rgb565 = value == "565";
    return true;
  }
  if (key == "drop_after") {
    // 0 leaves the connection-drop limit off, since ImageChannel applies it only when positive.
    if (!ParseNumber(value, 0, 1u << 30, &n)) return false;
    image.drop_after_records = static_cast<int>(n);
    return true;
  }
  if (key == "png") {
    image_png = std::string(value);
    return !image_png.empty();
  }
  return false;
}

bool ReceiverConfig::SetSound(std::string_view key, std::string_view value) {
  if (key == "enabled") return YesNo(value, &sound_enabled);
  if (key == "port") {
    uint64_t port;
    if (!ParseNumber(value, 0, 65535, &port)) return false;
    sound.port = static_cast<uint16_t>(port);
    return true;
  }
  if (key == "wav") {
    sound_wav = std::string(value);
    return !sound_wav.empty();
  }
  return false;
}

bool ReceiverConfig::SetApClient(std::string_view key, std::string_view value) {
  ApClientOptions& ap = *command.ap_client;
  uint64_t n;
  if (key == "supported") return YesNo(value, &ap.supported);
  if (key == "enabled") return YesNo(value, &ap.enabled);
  // The texts go into ';'-ended fields of the replies: a ';' would end them early.
  if (key == "essid" || key == "key") {
    if (value.find(';') != std::string_view::npos) return false;
    if (key == "essid" && value.size() > kApClientEssidMax) return false;
    if (key == "key" && value.size() > kApClientKeyMax) return false;
    (key == "essid" ? ap.essid : ap.key) = std::string(value);
    return true;
  }
  if (key == "mode") {
    if (!ParseNumber(value, 0, kApClientModeMax, &n)) return false;
    ap.mode = static_cast<int>(n);
    return true;
  }
  if (key == "channel") {
    if (!ParseNumber(value, 0, 196, &n)) return false;
    ap.channel = static_cast<int>(n);
    return true;
  }
  // The remaining value ranges are checked here; the essid/key checks above guard the reply
  // format.
  if (key == "refuse") return Int32(value, &ap.refuse);
  return false;
}

// Reads the whole file into memory and hands it to Parse.
bool ReceiverConfig::Load(const std::string& path, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  return Parse(text.str(), error);
}

std::unique_ptr<ImageChannel> StartImageChannel(const ImageChannelOptions& options) {
  auto image = std::make_unique<ImageChannel>(options);
  // Failures are reported only for negative Start results, which are passed to
  // DescribeListenFailure.
  if (int e = image->Start(); e < 0) {
    std::fprintf(stderr, "receiver-sim: images: %s\n",
                 DescribeListenFailure(options.address, options.ports, e).c_str());
    return nullptr;
  }
  // Prints the ports reported after binding, so a configured port of 0 shows the actual one.
  for (uint16_t port : image->Ports()) {
    std::printf("image listening %s:%u\n", options.address.c_str(), port);
  }
  std::fflush(stdout);
  return image;
}

int FinishImageChannel(ImageChannel& image, const std::string& png) {
  // Stopped first so the statistics are final before they are printed.
  image.Stop();
  const ImageChannelStats stats = image.Stats();
  std::printf("image records %d painted %d errors %zu\n", stats.records, stats.painted,
              stats.errors.size());
  for (const std::string& e : stats.errors) std::printf("image error %s\n", e.c_str());
  std::string why;
  // Only a failed PNG write makes the status 1; record errors are printed but leave it 0.
  if (!png.empty() && !image.WritePng(png, &why)) {
    std::fprintf(stderr, "receiver-sim: %s\n", why.c_str());
    return 1;
  }
  return 0;
}

bool StartSideChannels(const ImageChannelOptions* image, const PcmSinkOptions* sound,
                       const std::string& soundWav, SideChannels* out) {
  // A null options pointer means the channel is disabled. The image channel starts first and stays
  // in out if the sound port then fails.
  if (image != nullptr && !(out->image = StartImageChannel(*image))) return false;
  if (sound != nullptr && !(out->sound = SoundPort::Start(*sound, soundWav))) return false;
  return true;
}

int RunConfiguredReceiver(const std::string& path, bool quiet) {
  ReceiverConfig config;
  std::string error;
  if (!config.Load(path, &error)) {
    std::fprintf(stderr, "receiver-sim: %s: %s\n", path.c_str(), error.c_str());
    // Status 2 is for an unreadable or invalid configuration; start failures below return 1.
    return 2;
  }
  // The receiver plays the media addresses it is sent, as a real one does: it fetches them and
  // reports pre-buffering done.
  std::atomic<CommandReceiver*> eventSink{nullptr};
  MediaPlayer player([&eventSink](uint8_t code, Bytes payload) {
    if (CommandReceiver* c = eventSink.load()) c->SendEvent(code, std::move(payload));
  });
  config.command.on_media_request = [&player](uint8_t code, const Bytes& payload) {
    player.OnRequest(code, payload);
  };
  SideChannels side;
  if (!StartSideChannels(config.image_enabled ? &config.image : nullptr,
                         config.sound_enabled ? &config.sound : nullptr, config.sound_wav, &side)) {
    return 1;
  }
  // Constructed after on_media_request is set, since it takes config.command.
  CommandReceiver command(config.command);
  eventSink = &command;
  if (!quiet) {
    command.log().SetObserver([](const LoggedFrame& f) {
      std::printf("%s\n", f.Describe().c_str());
      std::fflush(stdout);
    });
  }
  if (int e = command.Start(); e < 0) {
    std::fprintf(stderr, "receiver-sim: %s\n",
                 DescribeListenFailure(config.command.address, config.command.ports, e).c_str());
    return 1;
  }
  for (uint16_t port : command.Ports()) {
    std::printf("command listening %s:%u\n", config.command.address.c_str(), port);
  }
  std::unique_ptr<DiscoveryResponder> discovery;
  if (config.discovery_enabled) {
    discovery = std::make_unique<DiscoveryResponder>(config.discovery);
    if (int e = discovery->Start(); e < 0) {
      std::fprintf(stderr, "receiver-sim: cannot bind the discovery ports: error %d\n", e);
      return 1;
    }
    for (uint16_t port : config.discovery.ports) std::printf("discovery listening %u\n", port);
  }
  std::fflush(stdout);
  // Captureless lambdas convert to plain function pointers, as signal requires.
  std::signal(SIGINT, [](int) { g_stop = 1; });
  std::signal(SIGTERM, [](int) { g_stop = 1; });
  PrintRunning();
  size_t reported = 0;
  // Polls every 100 ms; reported counts the departures already printed, so each is printed once.
  while (!g_stop) {
    usleep(100 * 1000);
    std::vector<std::string> departures = command.Departures();
    for (; reported < departures.size(); ++reported) {
      std::printf("departure: %s\n", departures[reported].c_str());
      std::fflush(stdout);
    }
    if (side.sound) side.sound->PrintEnded();
  }
  if (discovery) discovery->Stop();
  command.Stop();
  // After the command side stopped no request can start another fetch.
  player.Stop();
  // The image status comes first, and the sound status can only raise it.
  int status = side.image ? FinishImageChannel(*side.image, config.image_png) : 0;
  if (side.sound) status = std::max(status, side.sound->Finish());
  PrintStopped();
  return status;
}

}  // namespace beamora::sim
