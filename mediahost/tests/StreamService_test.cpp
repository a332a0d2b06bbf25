/*
 * Tests that start a MediaServer of their own and talk to it over raw HTTP connections. The
 * fixture writes a 100000-byte patterned file and registers it, so each test starts with one
 * served URL. Each test sends hand-built requests through RawClient. Each answer goes through
 * checkAnswer, and then the test checks the body and headers it cares about. The tests cover byte
 * ranges on a kept-alive connection, HEAD, refusals, a file that changes while served, content
 * types, a growing .ts file, the listing page and content providers.
 */
#include "StreamService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "StreamTestSupport.h"
#include "TestEnv.h"
#include "Watchdog.h"

namespace mediahost {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Expect;
using test::RawClient;

// Each byte depends on its offset, so a body cut from the wrong offset fails the comparison. For
// example, i=1 gives 7 and i=256 gives (1792+1)&0xFF = 1. With i*7 alone the bytes would repeat
// every 256 offsets; the i/251 term breaks that repeat.
std::string pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
  return s;
}

// Members are destroyed in reverse order. The server therefore shuts down before the temporary
// folder goes, and the watchdog still runs during that shutdown.
class StreamServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = pattern(100000);
    file_ = write("clip.mp4", data_);
    // url_ is the path the server hands back for clip.mp4, and it is the URL most tests request.
    url_ = server_.add(file_);
  }
  // The default ofstream mode truncates, so writing an existing name replaces its contents. A
  // later test relies on this to recreate clip.mp4.
  std::string write(const std::string& name, const std::string& contents) {
    const fs::path p = dir_.path() / name;
    std::ofstream(p, std::ios::binary) << contents;
    return p.string();
  }
  // The extra text must be whole header lines, each ending in \r\n. The final \r\n ends the
  // headers, and no body is sent.
  static std::string get(const std::string& url, const std::string& extra = "",
                         const char* method = "GET") {
    return std::string(method) + " " + url + " HTTP/1.1\r\nHost: x\r\n" + extra + "\r\n";
  }

  beamora::test::Watchdog dog_{60s, "stream service"};
  beamora::test::TempDir dir_;
  test::RunningMediaServer server_;
  std::string data_;
  std::string file_;
  std::string url_;
};

// Every case runs on the same connection, so each answer must leave the connection usable for the
// next request.
TEST_F(StreamServiceTest, RangesOnOneKeepAliveConnection) {
  struct Case {
    const char* range;  // "" for none
    int status;
    int64_t first;
    int64_t last;  // body bytes [first, last]
  } cases[] = {
      {"", 200, 0, 99999},
      {"bytes=0-", 206, 0, 99999},
      {"bytes=0-0", 206, 0, 99999},  // an end of 0 means the end
      {"bytes=100-199", 206, 100, 199},
      {"bytes=99000-500000", 206, 99000, 99999},
      {"bytes=-10", 206, 99990, 99999},
      {"bytes=5-2", 200, 0, 99999},  // invalid: the whole file
      {"bytes=100000-", 416, 0, -1},
      {"bytes=-0", 416, 0, -1},
  };
  RawClient client(server_.port());
  ASSERT_TRUE(client.connected());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    // *c.range is false only for the empty string, which sends no Range header.
    const std::string extra = *c.range ? std::string("Range: ") + c.range + "\r\n" : "";
    ASSERT_TRUE(client.send(get(url_, extra)));
    const auto answer = client.read();
    ASSERT_TRUE(answer);
    Expect e;
    e.status = c.status;
    // With serverCloses and peerClosed both false, checkAnswer does not look at Connection. A
    // close here would instead make the next send or read fail.
    EXPECT_EQ(test::joined(test::checkAnswer(*answer, e, false)), "");
    if (c.status == 416) {
      // The 416 answer still states the full size, 100000.
      EXPECT_EQ(answer->header("Content-Range"), "bytes */100000");
      continue;
    }
    // The expected body has length last-first+1. For "bytes=-10" that is 99999-99990+1 = 10 bytes.
    // EXPECT_TRUE reports only the outcome, not two bodies of up to 100000 bytes.
    EXPECT_TRUE(answer->body == data_.substr(c.first, c.last - c.first + 1));
    EXPECT_EQ(answer->count("Content-Type"), 0u);  // mp4 has no type in the table
  }
  // Transfer progress: the file position reached by the last transfer from the slot.
  ASSERT_TRUE(client.send(get(url_, "Range: bytes=100-199\r\n")));
  // The answer must be read before checking progress, or the connection would still hold an unread
  // response.
  ASSERT_TRUE(client.read());
  // Recorded once the server's send returned, which may be after the client read the answer.
  EXPECT_TRUE(test::eventually([&] {
    // "bytes=100-199" sends 100 bytes starting at offset 100, so the position reached is 200.
    return server_.server().fileTransferProgress(beamora::base::Utf8ToWide(file_)) == 200;
  })) << server_.server().fileTransferProgress(beamora::base::Utf8ToWide(file_));
}

TEST_F(StreamServiceTest, HeadGivesTheGetHeadersAndCloses) {
  // Each range uses a fresh connection, because the server closes the connection after a HEAD
  // answer.
  for (const char* range : {"", "bytes=10-19"}) {
    SCOPED_TRACE(range);
    RawClient client(server_.port());
    const std::string extra = *range ? std::string("Range: ") + range + "\r\n" : "";
    ASSERT_TRUE(client.send(get(url_, extra, "HEAD")));
    const auto answer = client.read(true);
    ASSERT_TRUE(answer);
    Expect e;
    e.status = *range ? 206 : 200;
    e.head = true;
    // getLength is the Content-Length that the GET would give: 19-10+1 = 10 for the range,
    // otherwise the whole 100000.
    e.getLength = *range ? 10 : 100000;
    e.serverCloses = true;
    EXPECT_EQ(test::joined(test::checkAnswer(*answer, e, client.closedByPeer())), "");
  }
}

TEST_F(StreamServiceTest, UnknownUrlsMissingFilesAndOtherMethods) {
  // The path of a file that does not exist can still be registered. It only gives 404 when
  // requested.
  const std::string missing = server_.add((dir_.path() / "gone.mp4").string());
  const std::string folder = server_.add(dir_.path().string() + "/");
  RawClient client(server_.port());
  // The answers share one connection, so a 404 must keep it open. url_ + "?x=1" shows that a query
  // string does not match the registered URL.
  for (const std::string& url :
       {std::string("/streaming/nothing.mp4"), url_ + "?x=1", missing, folder}) {
    SCOPED_TRACE(url);
    ASSERT_TRUE(client.send(get(url)));
    const auto answer = client.read();
    ASSERT_TRUE(answer);
    Expect e;
    e.status = 404;
    e.acceptRanges = false;
    EXPECT_EQ(test::joined(test::checkAnswer(*answer, e, false)), "");
  }
  // Nothing is ever stored: POST is refused and the connection closes.
  ASSERT_TRUE(client.send("POST " + url_ + " HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"));
  const auto answer = client.read();
  ASSERT_TRUE(answer);
  Expect e;
  e.status = 405;
  e.serverCloses = true;
  e.acceptRanges = false;
  EXPECT_EQ(test::joined(test::checkAnswer(*answer, e, client.closedByPeer())), "");
  // The 3 POSTed bytes must not have reached the served file.
  EXPECT_EQ(test::readFile(file_), data_);
}

// Requests of one file share a descriptor while the file stays as it was: every answer still
// gives the file as it is at that moment, once the server's watch of the path has seen the
// change (the test waits for that before each request).
TEST_F(StreamServiceTest, AnswersFollowTheFileAsItIsRewrittenReplacedAndRemoved) {
  RawClient client(server_.port());
  ASSERT_TRUE(client.connected());
  const auto body = [&](const std::string& extra = "") -> std::string {
    if (!client.send(get(url_, extra))) return "<send failed>";
    const auto answer = client.read();
    if (!answer) return "<no answer>";
    // The status code is found at offsets 9 to 11 of "HTTP/1.1 206 Partial Content", giving "206".
    return answer->statusLine.substr(9, 3) + ":" + answer->body;
  };
  const MappingTable& mapping = server_.server().mapping();
  const auto change = [&](const std::function<void()>& what) {
    // The counter is read before the change is made, so a watch event that arrives quickly is
    // still counted.
    const uint64_t before = mapping.watchChanges();
    what();
    return test::eventually([&] { return mapping.watchChanges() > before; });
  };
  EXPECT_EQ(body("Range: bytes=0-3\r\n"), "206:" + data_.substr(0, 4));
  // The same range is asked twice while the file is unchanged, and both answers must match.
  EXPECT_EQ(body("Range: bytes=0-3\r\n"), "206:" + data_.substr(0, 4));
  ASSERT_TRUE(change([&] { std::ofstream(file_, std::ios::binary | std::ios::app) << "tail"; }));
  // The append made the file 100004 bytes long, so its last 4 bytes are "tail".
  EXPECT_EQ(body("Range: bytes=-4\r\n"), "206:tail");
  ASSERT_TRUE(change([&] {
    write("new.mp4", "newer");
    // The rename puts a different file at the same path, and the same URL now serves its 5 bytes.
    fs::rename(dir_.path() / "new.mp4", file_);
  }));
  EXPECT_EQ(body(), "200:newer");
  ASSERT_TRUE(change([&] { fs::remove(file_); }));
  const auto gone = body();
  // Only the status is checked, because the body of this 404 is not fixed.
  EXPECT_TRUE(gone.starts_with("404:")) << gone;
  ASSERT_TRUE(change([&] { write("clip.mp4", "again"); }));
  // The recreated file is served again under the URL it was registered with.
  EXPECT_EQ(body(), "200:again");
}

// Extensions are matched regardless of case ("a.MPG", "h.M4A"). A name with no extension gets
// video/mpeg, and some extensions get no Content-Type at all.
TEST_F(StreamServiceTest, ContentTypesByExtension) {
  struct Case {
    const char* name;
    const char* type;  // "" for none
  } cases[] = {{"a.MPG", "video/mpeg"},
               {"b.jpg", "image/jpeg"},
               {"c", "video/mpeg"},
               {"d.mkv", ""},
               {"e.TS", ""},
               {"f.txt", "text/plain"},
               {"g.mp3", "audio/mpeg"},
               {"h.M4A", "audio/mp4"},
               {"i.flac", "audio/flac"},
               {"j.ogg", "audio/ogg"},
               {"k.wma", "audio/x-ms-wma"},
               {"l.wav", "audio/x-wav"}};
  RawClient client(server_.port());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string url = server_.add(write(c.name, "12345"));
    ASSERT_TRUE(client.send(get(url)));
    const auto answer = client.read();
    ASSERT_TRUE(answer);
    // "e.TS" in capitals is an ordinary file with a length, not a growing ".ts".
    EXPECT_EQ(test::joined(test::checkAnswer(*answer, Expect{}, false)), "");
    EXPECT_EQ(answer->header("Content-Type"), c.type);
    EXPECT_EQ(answer->body, "12345");
  }
}

TEST_F(StreamServiceTest, TsFileIsSentAsItGrowsThenCloses) {
  const fs::path ts = dir_.path() / "live.ts";
  std::ofstream out(ts, std::ios::binary);
  // The first bytes are flushed before registration, so the file already has contents when it is
  // first requested.
  out << "first-" << std::flush;
  const std::string url = server_.add(ts.string());
  std::atomic<bool> done{false};
  // The writer appends one piece every 200 ms. It stops early if done is set.
  std::thread writer([&] {
    for (int i = 0; i < 5 && !done; ++i) {
      std::this_thread::sleep_for(200ms);
      out << "piece" << i << "-" << std::flush;
    }
  });
  RawClient client(server_.port());
  ASSERT_TRUE(client.send(get(url)));
  std::string all;
  // The answer has no length to frame it, so the raw socket is read until Receive returns 0 or
  // less, meaning closed or failed, for up to 20 s.
  ASSERT_TRUE(test::eventually(
      [&] {
        char buffer[4096];
        const int n = client.socket().Receive(buffer, sizeof buffer);
        if (n > 0) all.append(buffer, static_cast<size_t>(n));
        return n <= 0;
      },
      20s));
  done = true;
  writer.join();
  // The headers end at the first blank line, and the body starts 4 bytes after it.
  const size_t end = all.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos) << all;
  EXPECT_EQ(all.substr(end + 4), "first-piece0-piece1-piece2-piece3-piece4-");
  EXPECT_EQ(all.find("Content-Length"), std::string::npos);
  EXPECT_NE(all.find("Connection: close\r\n"), std::string::npos);
}

TEST_F(StreamServiceTest, ListingEscapesTextNamesNoLocalPathAndStopsAtTheFirstFreeSlot) {
  // Slot 0 is the fixture's file; fill 1 and 2, free 2 later, and 1 to end the listing.
  const std::string odd = server_.add(write("secret clip.mp4", "z"), "/streaming/<b>&'x'.mp4");
  const std::string third = server_.add(write("third.mp4", "z"));
  RawClient client(server_.port());
  ASSERT_TRUE(client.send(get("/list")));
  auto answer = client.read();
  ASSERT_TRUE(answer);
  // In order, the fields are status 200, not HEAD, no HEAD length, and no Accept-Ranges required.
  EXPECT_EQ(test::joined(test::checkAnswer(*answer, Expect{200, false, -1, false}, false)), "");
  EXPECT_EQ(answer->header("Content-Type"), "text/html");
  EXPECT_NE(answer->body.find("&lt;b&gt;&amp;&#39;x&#39;.mp4"), std::string::npos) << answer->body;
  EXPECT_EQ(answer->body.find("<b>"), std::string::npos);
  EXPECT_NE(answer->body.find(third), std::string::npos);
  // Nothing of where the files lie: no folder, no file name.
  EXPECT_EQ(answer->body.find(dir_.path().string()), std::string::npos) << answer->body;
  EXPECT_EQ(answer->body.find("secret clip"), std::string::npos) << answer->body;
  EXPECT_EQ(answer->body.find("===>"), std::string::npos) << answer->body;

  // Removing the URL in slot 1 frees that slot. The listing stops there, so third.mp4 in slot 2 no
  // longer appears.
  ASSERT_TRUE(server_.server().deregisterByUrl(odd.c_str()));
  ASSERT_TRUE(client.send(get("/list")));
  answer = client.read();
  ASSERT_TRUE(answer);
  // The whole page is compared, and it holds only the fixture's slot-0 link.
  EXPECT_EQ(answer->body, "<html>\n<a href='" + url_ + "'>" + url_ + "</a> <br>\n</html>\n");
}

// Every slot holds a URL longer than 1000 bytes. The page must exceed 1000000 bytes and still end
// with its closing tag, so it is not cut short.
TEST(StreamServiceListingTest, PageHasNoSizeLimit) {
  std::vector<MappingTable::Entry> entries;
  for (int i = 0; i < MappingTable::kSlots; ++i) {
    entries.push_back(
        {i, L"/a.mp4", "/streaming/" + std::to_string(i) + std::string(1000, 'a'), 1, {}});
  }
  const std::string page = StreamService::listingPage(entries);
  EXPECT_GT(page.size(), 1000000u);
  EXPECT_TRUE(page.ends_with("</html>\n"));
}

// A provider of generated bytes, in either mode.
class TestProvider : public ContentProvider {
 public:
  // read gives at most 3000 bytes per call, so stream mode over 10000 bytes yields 3000, 3000,
  // 3000 and 1000. Each readBlock gives 1000 bytes, so block mode takes ten blocks. contentLength
  // adds the 4-byte head.
  TestProvider(bool blocks, int total) : blocks_(blocks), total_(total) {}
  int mode() override { return blocks_ ? 1 : 0; }
  int blockSize() override { return 1000; }
  void contentType(char* out) override { std::strcpy(out, "video/mp2t"); }
  int contentLength() override { return total_ + 4; }
  void urlSuffix(char* out) override { std::strcpy(out, ".ts"); }
  int read(char* buffer, int max) override {
    const int n = std::min(max, std::min(3000, total_ - given_));
    std::memset(buffer, 'r', static_cast<size_t>(n));
    given_ += n;
    return n;
  }
  bool readBlock(char* buffer) override {
    std::memset(buffer, 'b', 1000);
    given_ += 1000;
    return true;
  }
  // finished becomes true once given_ reaches total_, so the body stops at exactly total_ bytes
  // after the head.
  bool finished() override { return given_ >= total_; }
  int hasHead() override { return 1; }
  const char* headData() override { return "HEAD"; }
  int headLength() override { return 4; }

 private:
  bool blocks_;
  int total_;
  int given_ = 0;
};

TEST_F(StreamServiceTest, ContentProvidersInBothModes) {
  for (bool blocks : {false, true}) {
    SCOPED_TRACE(blocks ? "blocks" : "stream");
    TestProvider provider(blocks, 10000);
    char url[MediaServer::kUrlBufferSize] = {};
    // The buffer is empty, and registration writes a generated URL into it.
    ASSERT_TRUE(server_.server().registerProvider(&provider, url));
    EXPECT_TRUE(std::string(url).starts_with("/cpstreaming/")) << url;
    EXPECT_TRUE(std::string(url).ends_with(".ts"));
    RawClient client(server_.port());
    ASSERT_TRUE(client.send(get(url)));
    auto answer = client.read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "HEAD" + std::string(10000, blocks ? 'b' : 'r'));
    // A provider answer ends with the server closing the connection, so a new client is made for
    // the next request.
    ASSERT_TRUE(client.closedByPeer());
    client = RawClient(server_.port());

    std::string fixed = "/cpstreaming/provider" + std::string(blocks ? "b" : "s") + ".ts";
    TestProvider named(blocks, 10000);
    char buffer[MediaServer::kUrlBufferSize] = {};
    // Copying at most sizeof buffer - 1 bytes leaves the last byte zero, so the URL stays
    // terminated.
    fixed.copy(buffer, sizeof buffer - 1);
    // Here the buffer is filled in advance, and the test then requests that exact URL.
    ASSERT_TRUE(server_.server().registerProvider(&named, buffer));
    ASSERT_TRUE(client.send(get(fixed)));
    answer = client.read();
    ASSERT_TRUE(answer);
    Expect e;
    e.acceptRanges = false;
    e.serverCloses = true;
    EXPECT_EQ(test::joined(test::checkAnswer(*answer, e, client.closedByPeer())), "");
    EXPECT_EQ(answer->header("Content-Type"), "video/mp2t");
    EXPECT_EQ(answer->body, "HEAD" + std::string(10000, blocks ? 'b' : 'r'));
    EXPECT_TRUE(server_.server().deregisterProvider(&provider));
    EXPECT_TRUE(server_.server().deregisterProvider(&named));
    // A provider that is already deregistered gives false the second time.
    EXPECT_FALSE(server_.server().deregisterProvider(&named));
  }
}

}  // namespace
}  // namespace mediahost
