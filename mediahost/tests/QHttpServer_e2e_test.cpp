// The HTTP core against a real client: curl over loopback.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HttpTestPeer.h"
#include "MediaTestSupport.h"
#include "QHttpServer.h"
#include "Watchdog.h"

namespace mediahost {
namespace {

using namespace std::chrono_literals;
using test::RunningServer;

// A server on a free port whose one service, "echo", answers the URL as text.
class QHttpServerCurlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(running_.server().valid());
    // The one service is added before the server starts; it answers with the result of sendBuffer,
    // echoing the request URL as plain text.
    running_.server().addService(
        "echo", [](QHttpServer*, QHttpRequest* request, QHttpResponse* response) {
          return response->sendBuffer(request->url().data(), request->url().size(), "plain");
        });
    running_.start();
  }

  int port() { return running_.port(); }

  beamora::test::Watchdog watchdog_{60s, "QHttpServerCurlTest"};
  RunningServer running_;
};

TEST_F(QHttpServerCurlTest, CurlReusesTheConnectionAndSpeaksHttp10) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port());
  // Keeps only the program's output text.
  auto run = [](const std::vector<std::string>& args) { return test::runProgram(args, 15000).out; };
  // A machine without curl skips the test instead of failing it.
  if (test::runProgram({"curl", "--version"}).exitCode != 0) {
    GTEST_SKIP() << "curl is not installed";
  }
  // Two URLs in one curl run: both echoes and curl's note about reusing the connection must
  // appear, so the first answer kept the connection open.
  const std::string two =
      run({"curl", "-sv", "--max-time", "10", base + "/echo/a", base + "/echo/b"});
  EXPECT_NE(two.find("/echo/a"), std::string::npos) << two;
  EXPECT_NE(two.find("/echo/b"), std::string::npos) << two;
  EXPECT_NE(two.find("Re-using existing connection"), std::string::npos) << two;
  // -I sends HEAD; the 404 status line must still arrive.
  const std::string head = run({"curl", "-sI", "--max-time", "10", base + "/missing"});
  EXPECT_NE(head.find("HTTP/1.1 404 Not Found"), std::string::npos) << head;
  // -0 makes curl speak HTTP/1.0, and the body still comes back exactly.
  const std::string old = run({"curl", "-s0", "--max-time", "10", base + "/echo/old"});
  EXPECT_EQ(old, "/echo/old");
  // A range asked of a missing URL still gets 404; only the status code is printed.
  const std::string range = run({"curl", "-s", "--max-time", "10", "-r", "0-5", "-o", "/dev/null",
                                 "-w", "%{http_code}", base + "/nothing"});
  EXPECT_EQ(range, "404");
}

}  // namespace
}  // namespace mediahost
