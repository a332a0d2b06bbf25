#include "QFileSender.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "HttpTestPeer.h"
#include "QHttpResponse.h"
#include "TestEnv.h"
#include "beamora/base/File.h"

namespace mediahost {
namespace {

class QFileSenderTest : public test::LoopbackPairTest {
 protected:
  // Bytes the server's socket holds back, not yet sent.
  int unsent() { return socket_->socket().UnsentBytes(); }
  beamora::test::TempDir dir_;
};

// An answer whose body is empty, whole or in part, leaves at once: nothing of it waits in the
// socket for a body that will not follow.
TEST_F(QFileSenderTest, AnswersWithoutABodyAreNotHeldBack) {
  struct Case {
    const char* name;
    std::string content;
    const char* range;
    int status;
    size_t bodyBytes;
  } cases[] = {
      {"empty", "", "", 200, 0},
      {"four", "abcd", "bytes=0-3", 206, 4},
      {"whole", "abcdefgh", "", 200, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir_.path() / (std::string(c.name) + ".mp4");
    std::ofstream(path, std::ios::binary) << c.content;
    beamora::base::UniqueFd fd = beamora::base::UniqueFd::Open(path.c_str(), O_RDONLY);
    ASSERT_TRUE(fd.valid());
    QHttpResponse response(*socket_);
    ASSERT_TRUE(QFileSender::sendFileW(response, path.string(), fd.get(),
                                       static_cast<int64_t>(c.content.size()), c.range, {}));
    EXPECT_EQ(unsent(), 0);
    const auto answer = client_->read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->body.size(), c.bodyBytes);
  }
}

}  // namespace
}  // namespace mediahost
