#pragma once
// One receiver-sim as a sender on the LAN meets it: its command port, its image port and its
// answer to the discovery, all on side B of a namespace pair, where the fixed ports and the
// broadcasts are the test's own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "CommandReceiver.h"
#include "DiscoveryResponder.h"
#include "ImageChannel.h"
#include "NetnsPair.h"

namespace beamora::test {

class NetnsReceiver {
 public:
  // The receiver "Room" at side B's address that takes the built-in code ("3170"), lists the
  // usual screen codings and has a screen of width x height; callers change what they need.
  static beamora::sim::CommandReceiverOptions Options(const NetnsPair& net, int width, int height);

  NetnsReceiver() = default;
  ~NetnsReceiver() { Stop(); }
  NetnsReceiver(const NetnsReceiver&) = delete;
  NetnsReceiver& operator=(const NetnsReceiver&) = delete;

  // Starts the command port as o says, the image port (515) for its screen and the discovery
  // answer with its record, each on side B of net. False, with the reason in *why, when one
  // does not start.
  bool Start(NetnsPair& net, const beamora::sim::CommandReceiverOptions& o, std::string* why);
  void Stop();
  // The receiver goes away: its connections close and nothing answers any more; what the
  // command port heard stays readable.
  void Vanish();

  // Valid between a successful Start and Stop.
  beamora::sim::CommandReceiver& command() const { return *command_; }
  beamora::sim::ImageChannel& image() const { return *image_; }

  // How many requests of code the command port got so far.
  size_t Requests(uint8_t code) const;

 private:
  std::unique_ptr<beamora::sim::CommandReceiver> command_;
  std::unique_ptr<beamora::sim::ImageChannel> image_;
  std::unique_ptr<beamora::sim::DiscoveryResponder> discovery_;
};

}  // namespace beamora::test
