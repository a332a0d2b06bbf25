// Who the media server answers, across network namespaces: the server runs in namespace A
// through VideoFileStream, which names the receiver in namespace B as the peer it hands the URL
// to. B fetches the file; a third namespace C, which reaches A as well, is refused with 403 for
// the file and for the listing, and the listing names no local path.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "MediaFetcher.h"
#include "NetnsPair.h"
#include "TestEnv.h"
#include "VideoFileStream.h"
#include "Watchdog.h"
#include "beamora/net/Ipv4Address.h"

namespace {

namespace fs = std::filesystem;
using beamora::sim::HttpReply;
using beamora::sim::MediaAddress;
using beamora::sim::MediaFetcher;
using beamora::test::NetnsPair;
using beamora::test::NetnsSide;
using namespace std::chrono_literals;

constexpr uint16_t kPort = 18431;

TEST(VideoFileStreamNetnsTest, OnlyTheNamedPeerIsServedAndTheListingNamesNoPath) {
  BEAMORA_REQUIRE_NETNS();
  beamora::test::Watchdog dog(60s, "media server peers");
  NetnsPair net;
  ASSERT_TRUE(net.ok()) << net.error();
  ASSERT_TRUE(net.AddThird()) << net.error();

  beamora::test::TempDir dir;
  const fs::path folder = dir.path() / "home" / "someone" / "Videos";
  fs::create_directories(folder);
  const fs::path file = folder / "secret clip.mp4";
  std::string content(70000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 11) % 253);
  std::ofstream(file, std::ios::binary) << content;

  // Made and used on a thread inside A: the server thread it starts listens there.
  VideoFileStream stream;
  std::string url;
  net.RunIn(NetnsSide::kA, [&] {
    ASSERT_EQ(stream.Initialize(kPort, false), 0) << stream.GetErrorText();
    ASSERT_EQ(stream.AllowPeer(net.address(NetnsSide::kB)), 0) << stream.GetErrorText();
    ASSERT_EQ(stream.Start(file.wstring().c_str(), &url), 0) << stream.GetErrorText();
  });
  ASSERT_FALSE(url.empty());

  const auto fetch = [&](NetnsSide from, const std::string& server, const std::string& path,
                         bool range) {
    HttpReply reply;
    net.RunIn(from, [&] {
      const MediaAddress at{*beamora::net::Ipv4FromText(server), kPort, path};
      reply = range ? MediaFetcher::Get(at, 100, 199) : MediaFetcher::Get(at);
    });
    return reply;
  };
  const std::string serverForB = net.address(NetnsSide::kA);
  const std::string serverForC = net.addressTowardsThird();

  // The receiver gets the file, whole and in ranges, and a listing without local paths.
  HttpReply whole = fetch(NetnsSide::kB, serverForB, url, false);
  EXPECT_EQ(whole.status, 200);
  EXPECT_TRUE(whole.body == content) << whole.body.size();
  HttpReply part = fetch(NetnsSide::kB, serverForB, url, true);
  EXPECT_EQ(part.status, 206);
  EXPECT_TRUE(part.body == content.substr(100, 100));
  HttpReply list = fetch(NetnsSide::kB, serverForB, "/list/", false);
  EXPECT_EQ(list.status, 200);
  EXPECT_NE(list.body.find(url), std::string::npos) << list.body;
  for (const std::string& secret : {dir.path().string(), std::string("someone"),
                                    std::string("secret clip"), std::string("Videos")}) {
    EXPECT_EQ(list.body.find(secret), std::string::npos) << secret << " in " << list.body;
  }

  // The third machine is refused, for the file, a range of it and the listing alike.
  struct Case {
    const char* what;
    std::string path;
    bool range;
  } cases[] = {{"file", url, false},
               {"range", url, true},
               {"listing", "/list/", false},
               {"listing without slash", "/list", false}};
  for (const Case& c : cases) {
    HttpReply refused = fetch(NetnsSide::kC, serverForC, c.path, c.range);
    EXPECT_EQ(refused.status, 403) << c.what;
    EXPECT_EQ(refused.body.find(content.substr(0, 64)), std::string::npos) << c.what;
    EXPECT_EQ(refused.body.find("secret"), std::string::npos) << c.what;
  }

  // The receiver is still served after the stranger's attempts.
  EXPECT_EQ(fetch(NetnsSide::kB, serverForB, url, true).status, 206);

  net.RunIn(NetnsSide::kA, [&] {
    EXPECT_EQ(stream.Stop(file.wstring().c_str()), 0);
    EXPECT_EQ(stream.Shutdown(), 0);
  });
}

}  // namespace
