#pragma once
// A MediaServer running on a free loopback port, and the checker that every answer of the
// streaming services must pass.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpTestPeer.h"
#include "MediaServer.h"
#include "beamora/base/Text.h"

namespace mediahost::test {

// A MediaServer of its own (not the library's instance) whose init() runs on a thread.
class RunningMediaServer {
 public:
  RunningMediaServer() : server_(std::make_unique<MediaServer>()) {
    thread_ = std::thread([this] { server_->init(0); });
    eventually([this] { return server_->port() != 0; });
  }
  ~RunningMediaServer() {
    server_->shutdown();
    thread_.join();
  }
  MediaServer& server() { return *server_; }
  int port() const { return server_->port(); }
  // Registers a file and returns its URL path.
  std::string add(const std::string& path, const std::string& url = "") {
    char buffer[MediaServer::kUrlBufferSize] = {};
    url.copy(buffer, sizeof buffer - 1);
    EXPECT_TRUE(server_->registerFile(beamora::base::Utf8ToWide(path), buffer));
    return buffer;
  }

 private:
  std::unique_ptr<MediaServer> server_;
  std::thread thread_;
};

// What a request expects of its answer.
struct Expect {
  int status = 200;
  bool head = false;
  int64_t getLength = -1;        // for HEAD: the Content-Length the GET gives
  bool acceptRanges = true;      // an answer of "streaming" about a found file
  bool serverCloses = false;     // the server ends the connection after this answer
  bool noContentLength = false;  // a growing file
};

// The rules every answer keeps; returns what it breaks (empty when none).
inline std::vector<std::string> checkAnswer(const HttpAnswer& a, const Expect& e, bool peerClosed) {
  std::vector<std::string> errors;
  const std::string reasonPrefix = "HTTP/1.1 " + std::to_string(e.status) + " ";
  if (a.statusLine.rfind(reasonPrefix, 0) != 0 || a.statusLine.size() <= reasonPrefix.size()) {
    errors.push_back("status line '" + a.statusLine + "'");
  }
  for (const char* singleton : {"Content-Length", "Content-Type", "Content-Range", "Accept-Ranges",
                                "Connection", "Transfer-Encoding"}) {
    if (a.count(singleton) > 1) errors.push_back(std::string("duplicated ") + singleton);
  }
  if (e.noContentLength) {
    if (a.count("Content-Length")) errors.push_back("Content-Length on a growing file");
  } else if (a.count("Content-Length") != 1) {
    errors.push_back("no Content-Length");
  } else {
    const int64_t length = std::stoll(a.header("Content-Length"));
    if (e.head) {
      if (!a.body.empty()) errors.push_back("HEAD with a body");
      if (e.getLength >= 0 && length != e.getLength) errors.push_back("HEAD length differs");
    } else if (length != static_cast<int64_t>(a.body.size())) {
      errors.push_back("Content-Length " + std::to_string(length) + " but body " +
                       std::to_string(a.body.size()));
    }
  }
  if (e.status == 206) {
    long long first = -1, last = -1, size = -1;
    if (std::sscanf(a.header("Content-Range").c_str(), "bytes %lld-%lld/%lld", &first, &last,
                    &size) != 3 ||
        first < 0 || last < first || last >= size) {
      errors.push_back("Content-Range '" + a.header("Content-Range") + "'");
    } else if (!e.head && last - first + 1 != static_cast<long long>(a.body.size())) {
      errors.push_back("Content-Range does not match the body");
    }
  } else if (e.status == 416) {
    if (a.header("Content-Range").rfind("bytes */", 0) != 0)
      errors.push_back("416 without bytes */size");
  } else if (a.count("Content-Range")) {
    errors.push_back("Content-Range on a " + std::to_string(e.status));
  }
  if (e.acceptRanges && (e.status == 200 || e.status == 206) &&
      a.header("Accept-Ranges") != "bytes") {
    errors.push_back("no Accept-Ranges: bytes");
  }
  const bool saysClose = a.header("Connection") == "close";
  if ((e.serverCloses || peerClosed) && !saysClose)
    errors.push_back("closed without Connection: close");
  if (e.serverCloses && !peerClosed) errors.push_back("the server did not close");
  return errors;
}

inline std::string joined(const std::vector<std::string>& errors) {
  std::string out;
  for (const auto& e : errors) out += e + "; ";
  return out;
}

}  // namespace mediahost::test
