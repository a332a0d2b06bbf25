/*
 * Builds and runs a simulated receiver on side B of a namespace pair. Options fills a
 * command-receiver setup from side B's address and the given screen size. Start brings up three
 * parts in order, each started from inside side B through RunIn: the command port, then an image
 * channel sized from that setup, then a discovery responder whose reply is the setup's record
 * bytes. Stop and Vanish tear these down to different depths, and Requests counts incoming frames
 * in the command port's log.
 */
#include "NetnsReceiver.h"

#include "beamora/net/Ipv4Address.h"

namespace beamora::test {

beamora::sim::CommandReceiverOptions NetnsReceiver::Options(const NetnsPair& net, int width,
                                                            int height) {
  beamora::sim::CommandReceiverOptions o;
  o.address = net.address(NetnsSide::kB);
  o.ports = {3268};
  // The record carries the same address as the listener, parsed from its text form.
  o.record.address = *beamora::net::Ipv4FromText(o.address);
  o.record.name = "Room";
  o.record.built_in_code = 1;
  o.record.protocol_version = 298;
  o.login_code = "3170";
  o.caps.codings = {2, 4, 7};
  o.caps.image_width = o.caps.width = width;
  o.caps.image_height = o.caps.height = height;
  o.caps.flags1 = 0x08;
  return o;
}

bool NetnsReceiver::Start(NetnsPair& net, const beamora::sim::CommandReceiverOptions& o,
                          std::string* why) {
  // Stopping first lets Start be called again on the same object, so an earlier sim is torn down
  // before new ones bind their ports.
  Stop();
  int started = -1;
  command_ = std::make_unique<beamora::sim::CommandReceiver>(o);
  // started is written inside the lambda run in side B, so the socket is created there; if the
  // lambda does not run, -1 stays and counts as failure.
  net.RunIn(NetnsSide::kB, [&] { started = command_->Start(); });
  // An early return leaves whatever already started in place; Stop in the destructor, or the next
  // Start, removes it.
  if (started != 0) return *why = "the command port did not start", false;
  beamora::sim::ImageChannelOptions i;
  i.address = o.address;
  i.ports = {515};
  i.handshake = true;
  // The image channel's frame size follows the advertised image size, which Options sets equal to
  // the screen size.
  i.frame_width = o.caps.image_width;
  i.frame_height = o.caps.image_height;
  image_ = std::make_unique<beamora::sim::ImageChannel>(i);
  net.RunIn(NetnsSide::kB, [&] { started = image_->Start(); });
  if (started != 0) return *why = "the image port did not start", false;
  beamora::sim::DiscoveryResponderOptions d;
  d.reply = o.record.ToBytes();
  discovery_ = std::make_unique<beamora::sim::DiscoveryResponder>(d);
  net.RunIn(NetnsSide::kB, [&] { started = discovery_->Start(); });
  if (started != 0) return *why = "the discovery answer did not start", false;
  return true;
}

void NetnsReceiver::Stop() {
  // Only the image channel is stopped explicitly before destruction; the discovery responder and
  // the command receiver are just destroyed.
  if (image_) image_->Stop();
  discovery_.reset();
  command_.reset();
  image_.reset();
}

// Unlike Stop, this keeps the command_ and image_ objects alive in their stopped state, so
// command(), image() and the log stay usable. Destroying the discovery responder means nothing
// answers broadcasts.
void NetnsReceiver::Vanish() {
  image_->Stop();
  discovery_.reset();
  command_->Stop();
}

size_t NetnsReceiver::Requests(uint8_t code) const {
  using beamora::sim::LoggedFrame;
  size_t n = 0;
  // Counts over a snapshot taken at call time; only frames that are incoming, of kind kFrame, and
  // carry this code are counted.
  for (const LoggedFrame& f : command_->log().Snapshot())
    if (f.direction == LoggedFrame::Direction::kIn && f.kind == LoggedFrame::Kind::kFrame &&
        f.code == code)
      ++n;
  return n;
}

}  // namespace beamora::test
