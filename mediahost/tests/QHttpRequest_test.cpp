/*
 * Feeds QHttpRequest::read from an in-memory QLineReader that hands out bytes a few at a time, so
 * lines cross read boundaries, and checks what the parser keeps or refuses: request lines and
 * methods, version defaults, Connection handling, Range forms, header syntax and limits, line
 * ends, end of stream, pipelined requests and the header log. Each parse call builds a fresh
 * MemoryReader; only the pipelining test reuses one reader across several requests.
 */
#include "QHttpRequest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "HttpTestPeer.h"
#include "TestEnv.h"

namespace mediahost {
namespace {

using Status = QHttpRequest::Status;

// A reader over fixed bytes handed out `chunk` at a time, as a socket might.
class MemoryReader {
 public:
  // Each call serves min(len, chunk_, bytes left) and returns 0 once the data is used up, which
  // the request reads as the peer closing; with chunk 7, a 20-byte text arrives as 7, 7, 6, then
  // 0.
  explicit MemoryReader(std::string data, size_t chunk = 7)
      : data_(std::move(data)), chunk_(chunk), reader_([this](char* buf, size_t len) {
          const size_t n = std::min({len, chunk_, data_.size() - pos_});
          std::memcpy(buf, data_.data() + pos_, n);
          pos_ += n;
          return static_cast<int>(n);
        }) {}
  QLineReader& reader() { return reader_; }

 private:
  std::string data_;
  size_t chunk_;
  size_t pos_ = 0;
  QLineReader reader_;
};

// The default chunk of 7 splits most request lines and headers across several reads.
Status parse(const std::string& text, QHttpRequest* request, size_t chunk = 7) {
  MemoryReader memory(text, chunk);
  return request->read(memory.reader());
}

// Methods match case-blind and unknown ones stay valid as kMethodOther; runs of spaces separate
// the parts; a line without a version reads as 10. The length limit covers the whole request line:
// "GET /" (5) plus 1008 letters plus " HTTP/1.1" (9) is 1022 characters and passes, while one more
// gives kUriTooLong.
TEST(QHttpRequestTest, RequestLines) {
  struct Case {
    std::string line;
    Status status;
    int method;
    std::string url;
    int version;
  } cases[] = {
      {"GET /streaming/1.mp4 HTTP/1.1", Status::kValid, QHttpRequest::kMethodGet,
       "/streaming/1.mp4", 11},
      {"get /a HTTP/1.1", Status::kValid, QHttpRequest::kMethodGet, "/a", 11},
      {"hEaD /a HTTP/1.1", Status::kValid, QHttpRequest::kMethodHead, "/a", 11},
      {"Post /a HTTP/1.1", Status::kValid, QHttpRequest::kMethodPost, "/a", 11},
      {"put /a HTTP/1.1", Status::kValid, QHttpRequest::kMethodPut, "/a", 11},
      {"BREW /pot HTTP/1.1", Status::kValid, QHttpRequest::kMethodOther, "/pot", 11},
      {"GET   /spaced    HTTP/1.0", Status::kValid, QHttpRequest::kMethodGet, "/spaced", 10},
      {"GET /old", Status::kValid, QHttpRequest::kMethodGet, "/old", 10},
      {"GET", Status::kBadRequest, 0, "", 11},
      {"GET    ", Status::kBadRequest, 0, "", 11},
      {"   ", Status::kBadRequest, 0, "", 11},
      {"GET /" + std::string(1022 - 14, 'a') + " HTTP/1.1", Status::kValid,
       QHttpRequest::kMethodGet, "/" + std::string(1022 - 14, 'a'), 11},  // 1022 characters
      {"GET /" + std::string(1023 - 14, 'a') + " HTTP/1.1", Status::kUriTooLong, 0, "", 11},
      {"GET /" + std::string(5000, 'a') + " HTTP/1.1", Status::kUriTooLong, 0, "", 11},
  };
  for (const Case& c : cases) {
    QHttpRequest request;
    const Status status = parse(c.line + "\r\nHost: x\r\n\r\n", &request);
    EXPECT_EQ(status, c.status) << c.line.substr(0, 60);
    // Method, URL and version are checked only for valid parses.
    if (status != Status::kValid) continue;
    EXPECT_EQ(request.method(), c.method) << c.line;
    EXPECT_EQ(request.url(), c.url) << c.line;
    EXPECT_EQ(request.version(), c.version) << c.line;
    EXPECT_TRUE(request.valid());
  }
}

// The close token matches case-blind, with or without spaces or tabs around it and inside a comma
// list, but "closed" does not match. HTTP/1.1 stays open by default and HTTP/1.0 closes unless it
// asks for Keep-Alive; a close token wins over keep-alive in either version.
TEST(QHttpRequestTest, ConnectionValues) {
  struct Case {
    const char* version;
    const char* header;  // null: no Connection header
    bool close;
  } cases[] = {
      {"HTTP/1.1", nullptr, false},
      {"HTTP/1.1", "Connection: close", true},
      {"HTTP/1.1", "Connection:close", true},
      {"HTTP/1.1", "Connection: Close", true},
      {"HTTP/1.1", "connection: CLOSE", true},
      {"HTTP/1.1", "CONNECTION:\t close \t", true},
      {"HTTP/1.1", "Connection: keep-alive, close", true},
      {"HTTP/1.1", "Connection: closed", false},
      {"HTTP/1.1", "Connection: keep-alive", false},
      {"HTTP/1.0", nullptr, true},
      {"HTTP/1.0", "Connection: Keep-Alive", false},
      {"HTTP/1.0", "Connection: keep-alive, close", true},
  };
  for (const Case& c : cases) {
    // No Host header is added, so these requests are valid without one.
    std::string text = std::string("GET /a ") + c.version + "\r\n";
    if (c.header) text += std::string(c.header) + "\r\n";
    QHttpRequest request;
    ASSERT_EQ(parse(text + "\r\n", &request), Status::kValid);
    EXPECT_EQ(request.isConnectionClose(), c.close)
        << c.version << " " << (c.header ? c.header : "-");
  }
}

// The "bytes=" prefix is optional and spaces may surround "=" and "-". A start alone leaves end at
// -1, and a suffix form sets only suffix. Reversed bounds, several ranges, non-digits, a lone
// dash, a missing dash or an overflowing number all give -1 in every field, meaning no range
// rather than an error.
TEST(QHttpRequestTest, RangeForms) {
  struct Case {
    const char* value;
    int64_t start, end, suffix;
  } cases[] = {
      {"bytes=500-", 500, -1, -1},     {"500-", 500, -1, -1},
      {"bytes=0-1023", 0, 1023, -1},   {"0-0", 0, 0, -1},
      {"bytes = 10 - 20", 10, 20, -1}, {"bytes=-500", -1, -1, 500},
      {"-500", -1, -1, 500},           {"bytes=5-3", -1, -1, -1},  // end before start: ignored
      {"bytes=0-1,5-6", -1, -1, -1},   {"bytes=abc-", -1, -1, -1},
      {"bytes=1-x", -1, -1, -1},       {"bytes=-", -1, -1, -1},
      {"bytes=500", -1, -1, -1},       {"bytes=99999999999999999999-", -1, -1, -1},
      {"bytes=--5", -1, -1, -1},
  };
  for (const Case& c : cases) {
    const QHttpRequest::ByteRange r = QHttpRequest::parseRange(c.value);
    EXPECT_EQ(r.start, c.start) << c.value;
    EXPECT_EQ(r.end, c.end) << c.value;
    EXPECT_EQ(r.suffix, c.suffix) << c.value;
  }
  // The Range header name matches case-blind, and the parsed bounds show through rangeStart and
  // rangeEnd.
  QHttpRequest request;
  ASSERT_EQ(parse("GET /a HTTP/1.1\r\nrange: bytes=7-9\r\n\r\n", &request), Status::kValid);
  EXPECT_EQ(request.rangeStart(), 7);
  EXPECT_EQ(request.rangeEnd(), 9);
}

// A header needs a colon, a non-empty name and no space in the name; folded continuation lines are
// refused. Content-Length must be an in-range decimal, and a repeat is accepted only with the same
// value. "X: " plus 1019 letters is 1022 characters and passes; one more gives kHeaderTooLarge.
TEST(QHttpRequestTest, HeaderLines) {
  struct Case {
    std::string headers;
    Status status;
  } cases[] = {
      {"Host: x\r\n", Status::kValid},
      {"X-Empty:\r\n", Status::kValid},
      {"NoColon\r\n", Status::kBadRequest},
      {": novalue\r\n", Status::kBadRequest},
      {"Bad Name: x\r\n", Status::kBadRequest},
      {"Host: x\r\n folded\r\n", Status::kBadRequest},
      {"Content-Length: 12\r\n", Status::kValid},
      {"Content-Length: abc\r\n", Status::kBadRequest},
      {"Content-Length: -1\r\n", Status::kBadRequest},
      {"Content-Length: 99999999999999999999\r\n", Status::kBadRequest},
      {"Content-Length: 5\r\nContent-Length: 5\r\n", Status::kValid},
      {"Content-Length: 5\r\nContent-Length: 6\r\n", Status::kBadRequest},
      {"X: " + std::string(1022 - 3, 'v') + "\r\n", Status::kValid},
      {"X: " + std::string(1023 - 3, 'v') + "\r\n", Status::kHeaderTooLarge},
      {"X: " + std::string(100000, 'v') + "\r\n", Status::kHeaderTooLarge},
  };
  for (const Case& c : cases) {
    QHttpRequest request;
    EXPECT_EQ(parse("GET /a HTTP/1.1\r\n" + c.headers + "\r\n", &request), c.status)
        << c.headers.substr(0, 60);
  }
}

// A head of 100 headers passes, and the 101st turns it into kHeaderTooLarge.
TEST(QHttpRequestTest, AtMostAHundredHeaders) {
  std::string hundred;
  for (int i = 0; i < 100; ++i) hundred += "X-" + std::to_string(i) + ": v\r\n";
  QHttpRequest ok;
  ASSERT_EQ(parse("GET /a HTTP/1.1\r\n" + hundred + "\r\n", &ok), Status::kValid);
  EXPECT_EQ(ok.headers().size(), 100u);
  QHttpRequest tooMany;
  EXPECT_EQ(parse("GET /a HTTP/1.1\r\n" + hundred + "X-100: v\r\n\r\n", &tooMany),
            Status::kHeaderTooLarge);
}

// Values are trimmed of surrounding spaces, and the first colon ends the name, so "X-Thing:a: b"
// keeps "a: b"; header() looks names up case-blind. hasBody is true for either a Content-Length or
// chunked Transfer-Encoding.
TEST(QHttpRequestTest, ValuesAndBodies) {
  QHttpRequest request;
  ASSERT_EQ(parse("POST /a HTTP/1.1\r\nContent-Type:   text/plain  \r\nContent-Length: 12\r\n"
                  "X-Thing:a: b\r\n\r\n",
                  &request),
            Status::kValid);
  EXPECT_EQ(request.contentType(), "text/plain");
  EXPECT_EQ(request.contentLength(), 12);
  EXPECT_TRUE(request.hasBody());
  ASSERT_NE(request.header("x-thing"), nullptr);
  EXPECT_EQ(request.header("x-thing")->value, "a: b");
  QHttpRequest chunked;
  ASSERT_EQ(parse("POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", &chunked),
            Status::kValid);
  EXPECT_TRUE(chunked.hasBody());
}

TEST(QHttpRequestTest, LineEnds) {
  QHttpRequest request;
  // LF alone ends a line.
  ASSERT_EQ(parse("GET /a HTTP/1.1\nHost: x\r\nAccept: y\n\r\n", &request), Status::kValid);
  ASSERT_EQ(request.headers().size(), 2u);
  EXPECT_EQ(request.headers()[1].name, "Accept");
  // A bare CR anywhere in the head is refused: read as a line end it would hide a header
  // ("XRange") inside another.
  for (const char* text :
       {"GET /a HTTP/1.1\r\nHost: x\rXRange: bytes=0-9\r\n\r\n", "GET /a\rHTTP/1.1\r\n\r\n",
        "GET /a HTTP/1.1\r\nHost: x\r\n\r\r\n", "\rGET /a HTTP/1.1\r\n\r\n"}) {
    QHttpRequest bare;
    EXPECT_EQ(parse(text, &bare), Status::kBadRequest) << text;
    // After a refusal the request reports invalid and its range start stays at -1, so nothing from
    // the refused head takes effect.
    EXPECT_FALSE(bare.valid());
    EXPECT_EQ(bare.range().start, -1);
  }
  // Empty lines before the request line are skipped.
  QHttpRequest late;
  ASSERT_EQ(parse("\r\n\r\nGET /b HTTP/1.1\r\n\r\n", &late), Status::kValid);
  EXPECT_EQ(late.url(), "/b");
}

// Ending the stream before the blank line that closes the head gives kClosed, not kBadRequest,
// even after a complete request line and headers.
TEST(QHttpRequestTest, EndOfStreamMidRequest) {
  for (const char* text : {"", "GET /a HT", "GET /a HTTP/1.1\r\nHost: x\r\n"}) {
    QHttpRequest request;
    EXPECT_EQ(parse(text, &request), Status::kClosed) << text;
    EXPECT_FALSE(request.valid());
  }
}

// With chunks of 1 and 5 bytes and with the whole text at once, bytes past one request's end stay
// buffered in the reader for the next read, so the three requests come out in order, followed by
// kClosed once the reader is drained.
TEST(QHttpRequestTest, PipelinedRequestsStayBuffered) {
  std::string text;
  for (int i = 0; i < 3; ++i) text += "GET /r" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n\r\n";
  for (size_t chunk : {size_t{1}, size_t{5}, text.size()}) {
    MemoryReader memory(text, chunk);
    for (int i = 0; i < 3; ++i) {
      QHttpRequest request;
      ASSERT_EQ(request.read(memory.reader()), Status::kValid) << chunk;
      EXPECT_EQ(request.url(), "/r" + std::to_string(i));
    }
    QHttpRequest none;
    EXPECT_EQ(none.read(memory.reader()), Status::kClosed);
  }
}

// The logger, opened on a temporary file at info level, records the request line and header
// values, except that the Authorization value is written as asterisks and neither the
// Authorization nor the Cookie value appears anywhere.
TEST(QHttpRequestTest, CredentialsNeverReachTheLog) {
  beamora::test::TempDir dir;
  const auto log = dir.path() / "mdh.log";
  ASSERT_EQ(Mediahost::logger().open(log.c_str(), kLogInfo, false), 0);
  QHttpRequest request;
  ASSERT_EQ(parse("GET /a HTTP/1.1\r\nAuthorization: Basic c2VjcmV0\r\nCookie: id=s3cr3t\r\n"
                  "User-Agent: renderer\r\n\r\n",
                  &request),
            Status::kValid);
  Mediahost::logger().close();
  const std::string text = test::readFile(log);
  EXPECT_NE(text.find("[Request]GET /a HTTP/1.1 ["), std::string::npos) << text;
  EXPECT_NE(text.find("[User-Agent]renderer"), std::string::npos);
  EXPECT_NE(text.find("[Authorization]****"), std::string::npos);
  EXPECT_EQ(text.find("c2VjcmV0"), std::string::npos);
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos);
}

}  // namespace
}  // namespace mediahost
