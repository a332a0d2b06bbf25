#pragma once
// A whole simulated receiver described by a config file, so a person can run one on their
// machine and point a sender at it: the command channel (ports, handshake, keep-alive, answers
// per request code), the discovery responder, the record and capabilities both announce, and
// the image and sound channels.
//
//   # comment
//   [command]              address, ports (3268,389), handshake (normal|split|wrong|silent|early),
//                          keepalive (yes|no), video_position, video_duration, sender_count
//   [discovery]            enabled (yes|no), ports (1047-1049 or a list), listen, reply_from
//   [record]               see SimReceiverRecord::Set (vendor, model, version, flags, ...)
//   [caps]                 see SimCapabilities::Set (flags1, codings, ...)
//   [answer 0x84]          byte, delay (ms), silent (yes|no), close (yes|no), payload (hex)
//   [image]                enabled (yes|no), ports, handshake (yes|no), ack (every|last|never),
//                          ack_delay (ms), frame (WxH), pixel16 (565|555), drop_after (records),
//                          png (path written when the program stops)
//   [sound]                enabled (yes|no), port (1688; 0 takes a free port), wav (path of the
//                          last sound connection's PCM, written when the program stops)
//   [apclient]             the receiver's AP-client mode, answered in forward messages: supported
//                          (yes|no), enabled (yes|no), essid, mode (0-12), key, channel, refuse
//                          (the result each configuration gets; 0 takes it)

#include <memory>
#include <string>
#include <string_view>

#include "CommandReceiver.h"
#include "DiscoveryResponder.h"
#include "ImageChannel.h"
#include "PcmSink.h"
#include "SoundPort.h"

namespace beamora::sim {

struct ReceiverConfig {
  CommandReceiverOptions command;
  bool discovery_enabled = true;
  DiscoveryResponderOptions discovery;
  bool record_address_set = false;
  // The image channel listens on the command channel's address.
  bool image_enabled = false;
  ImageChannelOptions image;
  std::string image_png;
  // The sound port listens on the command channel's address too; the sender finds it by its
  // fixed number, so the record does not announce it.
  bool sound_enabled = false;
  PcmSinkOptions sound;
  std::string sound_wav;

  ReceiverConfig();
  // Parses config text on top of the defaults. False with "line N: what" in *error.
  bool Parse(std::string_view text, std::string* error);
  bool Load(const std::string& path, std::string* error);

 private:
  bool SetImage(std::string_view key, std::string_view value);
  bool SetSound(std::string_view key, std::string_view value);
  bool SetApClient(std::string_view key, std::string_view value);
};

// The program's image channel: StartImageChannel starts it and prints where it listens (null,
// with the reason on standard error, when it cannot listen); FinishImageChannel stops it, prints
// its totals and errors and writes the frame to png when given (0, or 1 when that failed).
std::unique_ptr<ImageChannel> StartImageChannel(const ImageChannelOptions& options);
int FinishImageChannel(ImageChannel& image, const std::string& png);

// The ports a sender connects to as soon as it has logged in. Both runs of the program start
// them before the command port, so that a sender never finds them still closed.
struct SideChannels {
  std::unique_ptr<ImageChannel> image;
  std::unique_ptr<SoundPort> sound;
};
// Starts the image channel and the sound port that are given (null: not run). False, with the
// reason on standard error, when one of them cannot listen.
bool StartSideChannels(const ImageChannelOptions* image, const PcmSinkOptions* sound,
                       const std::string& soundWav, SideChannels* out);

// Runs the configured receiver until SIGINT or SIGTERM, printing where it listens and every
// frame and departure on standard output. The exit status of the program.
int RunConfiguredReceiver(const std::string& path, bool quiet);

}  // namespace beamora::sim
