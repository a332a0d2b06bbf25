// The update check: its decision rules, and its fetch against a real HTTPS server on loopback
// (with a CA of the test's own) that answers each way a server can go wrong.
#include "UpdateCheck.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>

#include "HttpsServer.h"
#include "TestEnv.h"

namespace {

using namespace beamora::sender;

using beamora::test::HttpReply;
using beamora::test::OneShotHttpsServer;
using beamora::test::ScopedEnv;

// One CA and server certificate for the whole program, and the fetch told to trust that CA.
class UpdateCheckTest : public ::testing::Test {
 protected:
  // Made once for the suite, before any fixture object exists: the ca_ member's initializer reads
  // certs_, so the pointer must be set by the time the first test's fixture is built.
  static void SetUpTestSuite() { certs_ = new beamora::test::TestCertificates; }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  // If making the CA or the server certificate failed, every fixture test stops here with the
  // reason instead of fetching.
  void SetUp() override { ASSERT_TRUE(certs_->ok()) << certs_->error(); }
  static const beamora::test::TestCertificates& Certs() { return *certs_; }

  static beamora::test::TestCertificates* certs_;
  // Each fixture test runs with the fetch's CA variable naming the test CA, so the loopback
  // server's certificate is accepted; UntrustedServerGivesNothing replaces it inside one test.
  ScopedEnv ca_{kUpdateCaFileVariable, certs_->caFile().string()};
};
beamora::test::TestCertificates* UpdateCheckTest::certs_ = nullptr;

struct FetchCase {
  const char* name;
  std::string reply;
  bool silent;
  std::string version;  // what the check takes from it
};

TEST_F(UpdateCheckTest, FetchesOnlyAPlainShortVersion) {
  const FetchCase cases[] = {
      {"version with line end", HttpReply("200 OK", "1.0.0.3\r\n"), false, "1.0.0.3"},
      {"version without line end", HttpReply("200 OK", "1.2.3.4"), false, "1.2.3.4"},
      {"error page with a dot", HttpReply("404 Not Found", "<p>Not found. Sorry.</p>"), false, ""},
      {"server error", HttpReply("500 Internal Server Error", "1.0.0.9"), false, ""},
      {"redirect not followed",
       HttpReply("302 Found", "moved.", "Location: http://127.0.0.1:1/winUpdate/x.txt\r\n"), false,
       ""},
      {"no dot", HttpReply("200 OK", "none"), false, ""},
      {"empty body", HttpReply("200 OK", ""), false, ""},
      {"10 MB body", HttpReply("200 OK", std::string(10u << 20, '.')), false, ""},
      {"silent socket", "", true, ""},
  };
  // Connecting may take 2 s, but the whole fetch gets 300 ms, so the silent socket costs each run
  // about 300 ms.
  UpdateFetchLimits limits;
  limits.connectTimeoutMs = 2000;
  limits.totalTimeoutMs = 300;  // only the silent server waits this long
  for (const FetchCase& c : cases) {
    OneShotHttpsServer server(Certs(), c.reply, c.silent);
    EXPECT_EQ(FetchVersionPumped(VersionFileUrl(server.Base()), limits, nullptr), c.version)
        << c.name;
    // Every case, failing ones included, must have sent this exact request line, so an empty
    // result comes from the reply and not from a request that never went out.
    EXPECT_EQ(server.RequestLine(), "GET /winUpdate/BeamoraVideo_Lite.txt HTTP/1.1") << c.name;
  }
}

// The certificate is checked: a server whose certificate another CA signed, or the test CA
// when the system's store is used, never gets the request.
TEST_F(UpdateCheckTest, UntrustedServerGivesNothing) {
  // A second, separate CA and certificate; the CA variable still names the suite's CA, which did
  // not sign this server's certificate.
  beamora::test::TestCertificates other;
  ASSERT_TRUE(other.ok()) << other.error();
  {
    OneShotHttpsServer server(other, HttpReply("200 OK", "9.0.0.0"));
    EXPECT_EQ(FetchVersionPumped(VersionFileUrl(server.Base()), {}, nullptr), "");
    // An empty request line shows the connection ended before any HTTP request was sent.
    EXPECT_EQ(server.RequestLine(), "");
  }
  // With no value the variable is unset for the rest of the test, and the fetch uses the system's
  // store, which does not hold the test CA.
  ScopedEnv systemStore{kUpdateCaFileVariable, nullptr};
  OneShotHttpsServer server(Certs(), HttpReply("200 OK", "9.0.0.0"));
  EXPECT_EQ(FetchVersionPumped(VersionFileUrl(server.Base()), {}, nullptr), "");
  EXPECT_EQ(server.RequestLine(), "");
}

TEST_F(UpdateCheckTest, QuitFlagEndsAWaitingFetch) {
  OneShotHttpsServer server(Certs(), "", true);
  // The flag is set before the fetch starts and the server never answers, so only the flag can end
  // the fetch before the 60 s limit; the 30 s bound below lies between the two.
  std::atomic<bool> quit{true};
  UpdateFetchLimits limits;
  limits.totalTimeoutMs = 60000;  // would fail the test's time-out if the flag were ignored
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FetchVersionPumped(VersionFileUrl(server.Base()), limits, &quit), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST_F(UpdateCheckTest, NoServerListeningGivesNothing) {
  // A port that was just free: nothing listens there.
  std::string base;
  {
    // Built and destroyed only to obtain a port that was free a moment ago; once the scope ends
    // nothing listens there.
    OneShotHttpsServer gone(Certs(), "");
    base = gone.Base();
  }
  // The unpumped fetch also answers an empty string when the connection is refused.
  EXPECT_EQ(FetchUpdateText(VersionFileUrl(base), {}, nullptr), "");
}

TEST(UpdateCheck, VersionFromBody) {
  const std::pair<std::string, std::string> cases[] = {
      {"1.2.3.4", "1.2.3.4"},
      {"1.2.3.4\n", "1.2.3.4"},
      {"1.2.3.4\r\n\r\n", "1.2.3.4"},
      {"", ""},
      {"\r\n", ""},
      {"abc", ""},
      {".", "."},
  };
  // A version needs only a dot: trailing CR and LF are dropped, "abc" gives nothing, and a lone
  // "." passes as it stands.
  for (const auto& [body, version] : cases) EXPECT_EQ(VersionFromBody(body), version) << body;
}

TEST(UpdateCheck, Decision) {
  const uint16_t own[4] = {1, 0, 0, 2};
  const std::pair<std::string, int> cases[] = {
      {"1.0.0.1", kUpdateNotNewer},  {"1.0.0.2", kUpdateNotNewer},  {"1.0.0.3", kUpdateNewer},
      {"2.0.0.0", kUpdateNewer},     {"1.1.0.0", kUpdateNewer},     {"0.9.9.9", kUpdateNotNewer},
      {"10.1.0.0", kUpdateNoAnswer}, {"1.10.0.0", kUpdateNoAnswer}, {"", kUpdateNoAnswer},
      {"1.0", kUpdateNoAnswer},      {"<html>.", kUpdateNoAnswer},
  };
  for (const auto& [version, decision] : cases)
    EXPECT_EQ(EvaluateUpdateVersion(version, own), decision) << version;
}

TEST_F(UpdateCheckTest, WholeCheckOffersOnlyANewerVersion) {
  struct Case {
    const char* name;
    std::string reply;
    bool accept;   // the user's answer to the offer
    bool browser;  // whether a browser takes the installer's address
    int result;
    bool offered;
    bool opened;
  };
  const Case cases[] = {
      {"newer, accepted", HttpReply("200 OK", "1.0.0.3\n"), true, true, kUpdateNewer, true, true},
      {"newer, accepted, no browser", HttpReply("200 OK", "1.0.0.3\n"), true, false,
       kUpdateNoBrowser, true, true},
      {"newer, declined", HttpReply("200 OK", "1.0.0.3\n"), false, true, kUpdateDeclined, true,
       false},
      {"older", HttpReply("200 OK", "1.0.0.1"), true, true, kUpdateNotNewer, false, false},
      {"two-digit major", HttpReply("200 OK", "10.1.0.0"), true, true, kUpdateNoAnswer, false,
       false},
      {"not found", HttpReply("404 Not Found", "a.b.c"), true, true, kUpdateNoAnswer, false, false},
  };
  const uint16_t own[4] = {1, 0, 0, 2};
  for (const Case& c : cases) {
    OneShotHttpsServer server(Certs(), c.reply);
    bool offered = false;
    std::string opened;
    std::string version;
    // The offer callback runs only for a newer version, and the browser callback only after the
    // offer is accepted; a browser that refuses the address makes the result kUpdateNoBrowser.
    const int result = CheckForUpdates(
        server.Base(), own, {}, nullptr,
        [&](const std::string& v) {
          offered = true;
          EXPECT_EQ(v, "1.0.0.3");
          return c.accept;
        },
        [&](const std::string& url) {
          opened = url;
          return c.browser;
        },
        &version);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(offered, c.offered) << c.name;
    // The installer's address is the server's base with winUpdate/BeamoraVideo_Lite.exe appended;
    // cases that never open anything leave it empty.
    EXPECT_EQ(opened, c.opened ? server.Base() + "winUpdate/BeamoraVideo_Lite.exe" : "") << c.name;
  }
}

TEST(UpdateCheck, ServerAddressSetting) {
  unsetenv(kUpdateServerVariable);
  EXPECT_EQ(UpdateServerAddress(), kDefaultUpdateServer);
  // An address without a closing slash gets one appended, and the installer's address is built on
  // that result.
  setenv(kUpdateServerVariable, "http://127.0.0.1:8080", 1);
  EXPECT_EQ(UpdateServerAddress(), "http://127.0.0.1:8080/");
  EXPECT_EQ(InstallerUrl(UpdateServerAddress()),
            "http://127.0.0.1:8080/winUpdate/BeamoraVideo_Lite.exe");
  // Unset again so later tests read the default server.
  unsetenv(kUpdateServerVariable);
}

}  // namespace
