// The exported library end to end: a file made here is published through the real media server
// and set on the fake renderer, which is told its address and DIDL-Lite description.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "Castlink.h"
#include "ChildProgram.h"
#include "RendererSim.h"
#include "SharedControlPoint.h"
#include "Waiter.h"
#include "Watchdog.h"
#include "beamora/net/Socket.h"

namespace {

namespace fs = std::filesystem;
namespace net = beamora::net;
using namespace std::chrono_literals;

// Counts renderer finds so that the test can wait for exactly one. Busy exposes
// response_->waiting(), which the test polls before its first set.
class Found : public Castlink {
 public:
  // Shutdown runs in the destructor, while the test still holds the shared control point.
  ~Found() { Shutdown(); }
  int OnFindingTheDMRByIP() override {
    found.Update([](int& n) { ++n; });
    return 0;
  }
  bool Busy() const { return response_->waiting(); }
  castlink::test::Shared<int> found;
};

// Binds port 0 on loopback and reads back the port the stack chose.
uint16_t FreePort() {
  net::Socket socket = net::Socket::Create(net::SocketType::kTcp);
  socket.Bind({net::kLoopbackAddress, 0});
  net::SocketAddress local;
  socket.LocalAddress(&local);
  return local.port;
}

// HTTP status of a GET of the first 100 bytes (curl's text), "" when curl fails to run.
std::string Status(const std::string& uri) {
  // "-r 0-99" asks for a byte range, so a file that is being served answers 206.
  return beamora::test::RunProgram(
      {"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-r", "0-99", uri});
}

TEST(CastlinkLocalFileTest, FilesArePublishedSetAndDeregistered) {
  beamora::test::Watchdog watchdog{90s, "castlink local file"};
  // The pid in the name keeps concurrent runs from sharing a directory.
  const fs::path dir = fs::temp_directory_path() / ("castlink-local-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The space and the ampersand in the first name exercise escaping in the description.
  const fs::path first = dir / "tone & test.wav", second = dir / "second.wav";
  for (const fs::path& file : {first, second}) {
    int status = -1;
    // Three seconds of 8 kHz mono 16-bit sine, which is where the expected duration 00:00:03 comes
    // from.
    beamora::test::RunProgram({"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", file.string(),
                               "synth", "3", "sine", "440"},
                              &status);
    ASSERT_EQ(status, 0);
  }
  beamora::sim::RendererSim sim;
  ASSERT_TRUE(sim.Start());
  auto shared = castlink::SharedControlPoint::Acquire(nullptr, false);
  ASSERT_TRUE(shared);
  {
    Found castlink;
    shared->RunOnChain([&] {
      // Feeds the simulated renderer's announcement straight into the control point, so the
      // renderer is known when ConnectOpen runs.
      shared->point().cp().OnDeviceAnnouncement(sim.config().udn, true, sim.Location(), 1800, 2);
    });
    char ip[] = "127.0.0.1";
    castlink.ConnectOpen(ip);
    ASSERT_TRUE(castlink.found.WaitFor([](const int& n) { return n == 1; }));
    // After the find, a Stop request reaches the renderer. The test waits for it and then waits up
    // to about 2 s for Busy to clear, so the set does not meet a pending request.
    ASSERT_TRUE(sim.WaitFor([](const auto& r) {
      for (const auto& q : r.requests) {
        if (q.action == "Stop") return true;
      }
      return false;
    }));
    for (int i = 0; i < 2000 && castlink.Busy(); ++i) usleep(1000);

    const uint16_t port = FreePort();
    ASSERT_EQ(castlink.MediaSourceByLocalFile(first.wstring().c_str(), "127.0.0.1", port, 1), 0);
    const std::string firstUri = sim.Record().uri;
    EXPECT_EQ(firstUri.rfind("http://127.0.0.1:" + std::to_string(port) + "/streaming/", 0), 0u)
        << firstUri;
    std::string body;
    for (const auto& q : sim.Record().requests) {
      if (q.action == "SetAVTransportURI") body = q.body;
    }
    // The description, itself escaped inside the SOAP body, names the file's kind and title.
    EXPECT_NE(body.find("audio/wav"), std::string::npos);
    // "&" becomes "&amp;" in the description, and that text is escaped again inside the SOAP body,
    // which gives "&amp;amp;".
    EXPECT_NE(body.find("tone &amp;amp; test.wav"), std::string::npos);
    EXPECT_NE(body.find("duration=&quot;00:00:03&quot;"), std::string::npos);
    EXPECT_EQ(Status(firstUri), "206");

    ASSERT_EQ(castlink.MediaSourceByLocalFile(second.wstring().c_str(), "127.0.0.1", port, 1), 0);
    const std::string secondUri = sim.Record().uri;
    EXPECT_NE(secondUri, firstUri);
    EXPECT_EQ(Status(secondUri), "206");
    // Setting the second file replaces the first, so the first URI no longer gets 206. A file that
    // does not exist yields -1.
    EXPECT_NE(Status(firstUri), "206");  // the previous file is no longer served

    EXPECT_EQ(castlink.MediaSourceByLocalFile((dir / "absent.wav").wstring().c_str(), "127.0.0.1",
                                              port, 1),
              -1);
  }
  // Released only after castlink's block has ended.
  shared.reset();
  fs::remove_all(dir);
}

}  // namespace
