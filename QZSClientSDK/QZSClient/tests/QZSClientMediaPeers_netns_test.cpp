// A media file played by a receiver on another machine: the client in namespace A logs in to
// the simulated receiver in namespace B and plays a file, which the receiver fetches from A. A
// third namespace C, which reaches A too, is refused the file and the listing with 403, and the
// listing the receiver may read names no local path.

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "CommandReceiver.h"
#include "FacadeSim.h"
#include "MediaFetcher.h"
#include "MediaPlayer.h"
#include "NetnsPair.h"
#include "QZSClient.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/net/Socket.h"

namespace {

namespace fs = std::filesystem;
namespace net = beamora::net;
using beamora::sim::Bytes;
using beamora::sim::MediaAddress;
using beamora::sim::MediaFetcher;
using beamora::sim::MediaPlayer;
using beamora::test::NetnsPair;
using beamora::test::NetnsSide;
using namespace std::chrono_literals;

// Picks a port for the media server by binding TCP port 0 on any address, which lets the system
// choose one, and reading back the port it was given.
uint16_t FreePort() {
  net::Socket s = net::Socket::Create(net::SocketType::kTcp);
  s.Bind({net::kAnyAddress, 0});
  net::SocketAddress local;
  s.LocalAddress(&local);
  return local.port;
}

TEST(QZSClientMediaPeersTest, OnlyTheReceiverIsServedTheFileItWasHanded) {
  BEAMORA_REQUIRE_NETNS();
  beamora::test::Watchdog dog(90s, "media peers");
  NetnsPair pair;
  ASSERT_TRUE(pair.ok()) << pair.error();
  ASSERT_TRUE(pair.AddThird()) << pair.error();

  beamora::test::TempDir dir;
  const fs::path clip = dir.path() / "holiday clip.mp4";
  std::string content(300000, '\0');
  // The bytes follow (i * 31) % 255, for example i = 9 gives 279 % 255 = 24, so a body that is cut
  // short or shifted no longer equals content.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 31) % 255);
  std::ofstream(clip, std::ios::binary) << content;

  uint16_t mediaPort = 0;
  // The port is picked inside A, where the client will serve the file, and the receiver's record
  // carries it to the client at login.
  pair.RunIn(NetnsSide::kA, [&] { mediaPort = FreePort(); });
  facade_test::SimSettings settings;
  settings.address = pair.address(NetnsSide::kB);
  settings.ports = {3268};
  settings.record.media_port = mediaPort;
  auto options = facade_test::ReceiverOptions(settings);
  std::unique_ptr<beamora::sim::CommandReceiver> receiver;
  // The player sends its events through receiver, which is created only after the player. The
  // lambda therefore captures the pointer by reference, and receiver is set before Start lets any
  // request arrive.
  MediaPlayer player(
      [&](uint8_t code, Bytes payload) { receiver->SendEvent(code, std::move(payload)); });
  options.on_media_request = [&](uint8_t code, const Bytes& payload) {
    player.OnRequest(code, payload);
  };
  receiver = std::make_unique<beamora::sim::CommandReceiver>(options);
  pair.RunIn(NetnsSide::kB, [&] { ASSERT_EQ(receiver->Start(), 0); });

  auto client = std::make_unique<QZSClient>();
  std::string address;
  pair.RunIn(NetnsSide::kA, [&] {
    // Login takes the address through htonl, the same conversion kLoopback gets in the other
    // files.
    const uint32_t receiverAddress = *net::Ipv4FromText(pair.address(NetnsSide::kB));
    ASSERT_EQ(client->Login(htonl(receiverAddress), "guest", "1234"), 0) << client->GetErrorCode();
    ASSERT_EQ(client->PlayVideoFileW(clip.wstring().c_str(), false, false), 0)
        << client->GetErrorCode();
    address = client->GetMediaAddress();
  });
  ASSERT_TRUE(player.WaitPlays(1, 10000));
  const auto plays = player.Plays();
  ASSERT_EQ(plays.size(), 1u);
  EXPECT_TRUE(plays[0].complete) << plays[0].error;
  EXPECT_TRUE(plays[0].body == content) << plays[0].body.size();

  // The published address is parsed so that the listing and the refused fetches below can name the
  // exact path that was served.
  const auto parsed = MediaFetcher::Parse(address);
  ASSERT_TRUE(parsed) << address;
  const auto get = [&](NetnsSide from, const std::string& server, const std::string& path) {
    beamora::sim::HttpReply reply;
    pair.RunIn(from, [&] {
      reply = MediaFetcher::Get(MediaAddress{*net::Ipv4FromText(server), mediaPort, path});
    });
    return reply;
  };
  // Fetched from B, the receiver's side, the listing succeeds. It holds the served path but
  // neither the file's own name nor its folder.
  const auto listing = get(NetnsSide::kB, pair.address(NetnsSide::kA), "/list");
  EXPECT_EQ(listing.status, 200);
  EXPECT_NE(listing.body.find(parsed->path), std::string::npos) << listing.body;
  EXPECT_EQ(listing.body.find("holiday"), std::string::npos) << listing.body;
  EXPECT_EQ(listing.body.find(dir.path().string()), std::string::npos) << listing.body;
  // From C, through A's address on C's link, the file and the listing with and without a trailing
  // slash are each refused with 403. No refused body carries the file's first bytes.
  for (const std::string& path : {parsed->path, std::string("/list"), std::string("/list/")}) {
    const auto refused = get(NetnsSide::kC, pair.addressTowardsThird(), path);
    EXPECT_EQ(refused.status, 403) << path;
    EXPECT_EQ(refused.body.find(content.substr(0, 32)), std::string::npos) << path;
  }

  // Logout and destruction run inside A, where the client's sockets live, before the player and
  // the receiver stop.
  pair.RunIn(NetnsSide::kA, [&] {
    client->Logout();
    client.reset();
  });
  player.Stop();
  pair.RunIn(NetnsSide::kB, [&] { receiver->Stop(); });
}

}  // namespace
