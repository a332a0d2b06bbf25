#pragma once
// Files of given contents in a private folder, mapped for the stream service, and a server on a
// loopback port that serves them with given limits: what the file-serving tests set up alike.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "HttpTestPeer.h"
#include "MappingTable.h"
#include "ProviderTable.h"
#include "StreamService.h"
#include "TestEnv.h"

namespace mediahost::test {

class ServedFiles {
 public:
  // Writes each content as f<i>.mp4 and maps it under id i; its URL goes to urls.
  void add(const std::vector<std::string>& contents) {
    for (const std::string& content : contents) {
      addAt("f" + std::to_string(files.size()) + ".mp4", content);
    }
  }
  // Writes content at a path within the folder (its folders made as needed) and maps it under
  // the next id.
  void addAt(const std::filesystem::path& relative, const std::string& content) {
    const uint32_t id = static_cast<uint32_t>(files.size());
    const std::filesystem::path p = dir_.path() / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    std::string url;
    ASSERT_GE(mapping_.add(p.wstring(), &url, id), 0) << p;
    files.push_back(content);
    urls.push_back(url);
  }

  // (Re)starts the server with the stream service.
  void start(const QHttpServer::Limits& limits) {
    running_.reset();
    running_ = std::make_unique<RunningServer>(limits);
    ASSERT_TRUE(running_->server().valid());
    service_.addTo(running_->server());
    running_->start();
  }

  QHttpServer& server() { return running_->server(); }
  int port() const { return running_->port(); }
  MappingTable& mapping() { return mapping_; }
  const std::filesystem::path& folder() const { return dir_.path(); }

  std::vector<std::string> files;
  std::vector<std::string> urls;

 private:
  beamora::test::TempDir dir_;
  MappingTable mapping_;
  ProviderTable providers_;
  StreamService service_{mapping_, providers_};
  std::unique_ptr<RunningServer> running_;
};

}  // namespace mediahost::test
