// The update check: its decision rules, and its fetch against a real HTTP server on loopback
// that answers each way a server can go wrong.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "UpdateCheck.h"

namespace {

using namespace beamora::sender;

// One connection on 127.0.0.1: reads the request head, remembers its first line, then answers
// with the given bytes (or, when silent, says nothing until the client hangs up).
class OneShotHttpServer {
 public:
  OneShotHttpServer(std::string reply, bool silent) : reply_(std::move(reply)), silent_(silent) {
    listen_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(listen_, 1), 0);
    socklen_t len = sizeof addr;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneShotHttpServer() {
    shutdown(listen_, SHUT_RDWR);  // wakes accept when no client came
    thread_.join();
    close(listen_);
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::string RequestLine() {
    thread_.join();
    thread_ = std::thread([] {});
    return requestLine_;
  }

 private:
  void Serve() {
    const int fd = accept(listen_, nullptr, nullptr);
    if (fd < 0) return;
    std::string head;
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<size_t>(n));
    }
    requestLine_ = head.substr(0, head.find("\r\n"));
    if (silent_) {
      while (recv(fd, buf, sizeof buf, 0) > 0) {
      }
    } else {
      size_t sent = 0;
      while (sent < reply_.size()) {
        const ssize_t n = send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;  // the client gave up on a long body
        sent += static_cast<size_t>(n);
      }
    }
    close(fd);
  }

  std::string reply_;
  bool silent_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::string requestLine_;
  std::thread thread_;
};

std::string Reply(const std::string& status, const std::string& body,
                  const std::string& extra = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n" + extra + "\r\n" + body;
}

struct FetchCase {
  const char* name;
  std::string reply;
  bool silent;
  std::string version;  // what the check takes from it
};

TEST(UpdateCheck, FetchesOnlyAPlainShortVersion) {
  const FetchCase cases[] = {
      {"version with line end", Reply("200 OK", "1.0.0.3\r\n"), false, "1.0.0.3"},
      {"version without line end", Reply("200 OK", "1.2.3.4"), false, "1.2.3.4"},
      {"error page with a dot", Reply("404 Not Found", "<p>Not found. Sorry.</p>"), false, ""},
      {"server error", Reply("500 Internal Server Error", "1.0.0.9"), false, ""},
      {"redirect not followed",
       Reply("302 Found", "moved.", "Location: http://127.0.0.1:1/winUpdate/x.txt\r\n"), false, ""},
      {"no dot", Reply("200 OK", "none"), false, ""},
      {"empty body", Reply("200 OK", ""), false, ""},
      {"10 MB body", Reply("200 OK", std::string(10u << 20, '.')), false, ""},
      {"silent socket", "", true, ""},
  };
  UpdateFetchLimits limits;
  limits.connectTimeoutMs = 2000;
  limits.totalTimeoutMs = 300;  // only the silent server waits this long
  for (const FetchCase& c : cases) {
    OneShotHttpServer server(c.reply, c.silent);
    EXPECT_EQ(FetchVersionPumped(VersionFileUrl(server.Base()), limits, nullptr), c.version)
        << c.name;
    EXPECT_EQ(server.RequestLine(), "GET /winUpdate/BeamoraVideo_Lite.txt HTTP/1.1") << c.name;
  }
}

TEST(UpdateCheck, QuitFlagEndsAWaitingFetch) {
  OneShotHttpServer server("", true);
  std::atomic<bool> quit{true};
  UpdateFetchLimits limits;
  limits.totalTimeoutMs = 60000;  // would fail the test's time-out if the flag were ignored
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FetchVersionPumped(VersionFileUrl(server.Base()), limits, &quit), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(UpdateCheck, NoServerListeningGivesNothing) {
  // A port that was just free: nothing listens there.
  std::string base;
  { OneShotHttpServer gone("", false); base = gone.Base(); }
  EXPECT_EQ(FetchUpdateText(VersionFileUrl(base), {}, nullptr), "");
}

TEST(UpdateCheck, VersionFromBody) {
  const std::pair<std::string, std::string> cases[] = {
      {"1.2.3.4", "1.2.3.4"}, {"1.2.3.4\n", "1.2.3.4"}, {"1.2.3.4\r\n\r\n", "1.2.3.4"},
      {"", ""},               {"\r\n", ""},             {"abc", ""},
      {".", "."},
  };
  for (const auto& [body, version] : cases) EXPECT_EQ(VersionFromBody(body), version) << body;
}

TEST(UpdateCheck, Decision) {
  const uint16_t own[4] = {1, 0, 0, 2};
  const std::pair<std::string, int> cases[] = {
      {"1.0.0.1", kUpdateNotNewer}, {"1.0.0.2", kUpdateNotNewer}, {"1.0.0.3", kUpdateNewer},
      {"2.0.0.0", kUpdateNewer},    {"1.1.0.0", kUpdateNewer},    {"0.9.9.9", kUpdateNotNewer},
      {"10.1.0.0", kUpdateNoAnswer}, {"1.10.0.0", kUpdateNoAnswer}, {"", kUpdateNoAnswer},
      {"1.0", kUpdateNoAnswer},     {"<html>.", kUpdateNoAnswer},
  };
  for (const auto& [version, decision] : cases)
    EXPECT_EQ(EvaluateUpdateVersion(version, own), decision) << version;
}

TEST(UpdateCheck, WholeCheckOffersOnlyANewerVersion) {
  struct Case {
    const char* name;
    std::string reply;
    bool accept;     // the user's answer to the offer
    int result;
    bool offered;
    bool opened;
  };
  const Case cases[] = {
      {"newer, accepted", Reply("200 OK", "1.0.0.3\n"), true, kUpdateNewer, true, true},
      {"newer, declined", Reply("200 OK", "1.0.0.3\n"), false, kUpdateDeclined, true, false},
      {"older", Reply("200 OK", "1.0.0.1"), true, kUpdateNotNewer, false, false},
      {"two-digit major", Reply("200 OK", "10.1.0.0"), true, kUpdateNoAnswer, false, false},
      {"not found", Reply("404 Not Found", "a.b.c"), true, kUpdateNoAnswer, false, false},
  };
  const uint16_t own[4] = {1, 0, 0, 2};
  for (const Case& c : cases) {
    OneShotHttpServer server(c.reply, false);
    bool offered = false;
    std::string opened;
    std::string version;
    const int result = CheckForUpdates(
        server.Base(), own, {}, nullptr,
        [&](const std::string& v) {
          offered = true;
          EXPECT_EQ(v, "1.0.0.3");
          return c.accept;
        },
        [&](const std::string& url) { opened = url; }, &version);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(offered, c.offered) << c.name;
    EXPECT_EQ(opened, c.opened ? server.Base() + "winUpdate/BeamoraVideo_Lite.exe" : "") << c.name;
  }
}

TEST(UpdateCheck, ServerAddressSetting) {
  unsetenv(kUpdateServerVariable);
  EXPECT_EQ(UpdateServerAddress(), kDefaultUpdateServer);
  setenv(kUpdateServerVariable, "http://127.0.0.1:8080", 1);
  EXPECT_EQ(UpdateServerAddress(), "http://127.0.0.1:8080/");
  EXPECT_EQ(InstallerUrl(UpdateServerAddress()),
            "http://127.0.0.1:8080/winUpdate/BeamoraVideo_Lite.exe");
  unsetenv(kUpdateServerVariable);
}

}  // namespace
