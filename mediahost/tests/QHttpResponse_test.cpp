/*
 * Checks QHttpResponse over a loopback connection. A response is built on socket_, sent, and then
 * read back through client_, either parsed or raw. The cases cover status-line texts, error pages
 * that override earlier content headers, header order and stripping, when a header is held back to
 * leave with its body, and head-only answers that must leave no stray bytes between two answers on
 * one connection.
 */
#include "QHttpResponse.h"

#include <gtest/gtest.h>

#include "HttpTestPeer.h"
#include "QServerSocket.h"

namespace mediahost {
namespace {

using test::RawClient;

// Each test gets socket_, the server end, and client_, a RawClient on the same loopback
// connection, so several answers can follow one another over it.
class QHttpResponseTest : public test::LoopbackPairTest {};

TEST_F(QHttpResponseTest, StatusLines) {
  // Codes with a text of their own get it; the others take a text by class, as 299, 418 and 999
  // show.
  struct Case {
    int code;
    const char* line;
  } cases[] = {
      {200, "HTTP/1.1 200 OK\r\n"},
      {206, "HTTP/1.1 206 Partial Content\r\n"},
      {300, "HTTP/1.1 300 Multiple CHoices\r\n"},
      {400, "HTTP/1.1 400 Bad Request\r\n"},
      {404, "HTTP/1.1 404 Not Found\r\n"},
      {405, "HTTP/1.1 405 Method Not Allowed\r\n"},
      {413, "HTTP/1.1 413 Request Entity Too Large\r\n"},
      {414, "HTTP/1.1 414 Request-URI Too Long\r\n"},
      {416, "HTTP/1.1 416 Requested Range Not Satisfiable\r\n"},
      {501, "HTTP/1.1 501 Not Implemented\r\n"},
      {503, "HTTP/1.1 503 Service Unavailable\r\n"},
      {299, "HTTP/1.1 299 Success\r\n"},
      {418, "HTTP/1.1 418 Client Error\r\n"},
      {999, "HTTP/1.1 999 Unknown\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(QHttpResponse::statusLine(c.code), c.line);
}

TEST_F(QHttpResponseTest, PageReplacesContentTypeAndLength) {
  QHttpResponse response(*socket_);
  response.setContentType("video/mpeg");
  response.setContentLen(123456);
  response.setAcceptRanges();
  // The 404 page sends its own Content-Type and Content-Length once each, replacing the video/mpeg
  // type and the 123456 length; Accept-Ranges survives.
  ASSERT_TRUE(response.sendNotFound());
  const auto answer = client_->read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->statusLine, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(answer->count("Content-Type"), 1u);
  EXPECT_EQ(answer->header("Content-Type"), "text/html");
  EXPECT_EQ(answer->count("Content-Length"), 1u);
  EXPECT_EQ(answer->header("Accept-Ranges"), "bytes");
  EXPECT_EQ(answer->body,
            "<HTML><HEAD><TITLE>Pocketweb Error</TITLE></HEAD><H1>HTTP/1.1 404 Not Found\r\n"
            "</H1></HTML>");
}

TEST_F(QHttpResponseTest, HeadersInOrderAndNoInjection) {
  QHttpResponse response(*socket_);
  response.setStatus(206);
  response.setContentRange(0, 99, 1000);
  response.setContentLen(100);
  response.setContentLen(-5);  // refused: a negative length is no length
  // CR and LF are dropped from a value, so no second header line can be started: the text runs
  // together as "aSet-Cookie: x=1".
  response.addHeader("X-Evil", "a\r\nSet-Cookie: x=1");
  response.addHeader("X-Empty", "");
  response.setConnectionClose(true);
  ASSERT_TRUE(response.sendHeader());
  std::string raw;
  // Raw bytes up to the blank line are read, because a parsed answer would hide header order and
  // exact spelling.
  while (raw.find("\r\n\r\n") == std::string::npos) {
    char buf[512];
    const int n = client_->socket().Receive(buf, sizeof buf);
    ASSERT_GT(n, 0);
    raw.append(buf, static_cast<size_t>(n));
  }
  // The block must match byte for byte, in the order of the calls above; the empty X-Empty value
  // is expected as the line "None: None".
  EXPECT_EQ(raw,
            "HTTP/1.1 206 Partial Content\r\n"
            "Content-Range: bytes 0-99/1000\r\n"
            "Content-Length: 100\r\n"
            "X-Evil: aSet-Cookie: x=1\r\n"
            "None: None\r\n"
            "Connection: close\r\n\r\n");
}

// A header waits in the socket for its body when both fit one segment, or when the request came
// without a rest; after a rest a longer body's header leaves at once, and so does a header without
// a body. Each answer is then read whole.
TEST_F(QHttpResponseTest, HeaderWaitsForItsBodyWhenBothFitOneSegmentOrNoRestCame) {
  const int64_t segment = static_cast<int64_t>(socket_->segmentSize());
  ASSERT_GT(segment, 10000);
  // Measures the header a response with that Content-Length would produce; nothing is sent.
  const auto headerBytes = [&](int64_t length) {
    QHttpResponse response(*socket_);
    response.setContentLen(length);
    return static_cast<int64_t>(response.headerBlock().size());
  };
  // Content-Length has as many digits for every length near the segment's size.
  const int64_t fills = segment - headerBytes(segment);
  // Example: with a 16384-byte segment and a 40-byte header for that length, fills is 16344, whose
  // header also carries five digits, so 16344 + 40 = 16384.
  ASSERT_EQ(fills + headerBytes(fills), segment);
  struct Case {
    const char* name;
    bool afterRest;
    int64_t body;
    bool held;
  } cases[] = {
      {"no body", true, 0, false},
      {"one byte", true, 1, true},
      {"header and body fill the segment", true, fills, true},
      {"a byte more", true, fills + 1, false},
      {"a byte more, without a rest", false, fills + 1, true},
      {"no body, without a rest", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whether the connection counts as after a rest, together with the body size, decides whether
    // the header is held.
    socket_->setAfterRest(c.afterRest);
    QHttpResponse response(*socket_);
    response.setContentLen(c.body);
    ASSERT_TRUE(response.sendHeaderBefore(c.body));
    // A held header sits whole in the socket; otherwise it has already left.
    EXPECT_EQ(socket_->socket().UnsentBytes(), c.held ? headerBytes(c.body) : 0);
    // Sending the body through the same socket carries any held header out ahead of it.
    ASSERT_TRUE(socket_->sendOut(std::string(static_cast<size_t>(c.body), 'b')));
    EXPECT_EQ(socket_->socket().UnsentBytes(), 0);
    const auto answer = client_->read();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body.size(), static_cast<size_t>(c.body));
  }
}

TEST_F(QHttpResponseTest, RangeNotSatisfiableAndHeadPages) {
  QHttpResponse response(*socket_);
  ASSERT_TRUE(response.sendRangeNotSatisfiable(1000));
  const auto answer = client_->read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 416);
  EXPECT_EQ(answer->header("Content-Range"), "bytes */1000");

  QHttpResponse head(*socket_);
  head.setHeadOnly(true);
  // Head-only: the 501 header leaves, the page body doesn't.
  ASSERT_TRUE(head.sendErrorPage(501));
  QHttpResponse next(*socket_);
  ASSERT_TRUE(next.sendBuffer("abc", 3, "html"));
  // Read as a HEAD answer with no body; the next answer parsing cleanly right after proves no page
  // bytes were sent.
  const auto headAnswer = client_->read(/*head=*/true);
  ASSERT_TRUE(headAnswer);
  EXPECT_EQ(headAnswer->status, 501);
  const auto nextAnswer = client_->read();
  ASSERT_TRUE(nextAnswer);
  EXPECT_EQ(nextAnswer->status, 200);
  EXPECT_EQ(nextAnswer->header("Content-Type"), "text/html");
  EXPECT_EQ(nextAnswer->body, "abc");
}

TEST_F(QHttpResponseTest, ForbiddenCarriesTheGivenText) {
  QHttpResponse response(*socket_);
  // Eight non-ASCII bytes, length given explicitly, must come back unchanged as the 403 body.
  const std::string big5("\xC0\x78\xA6\x73\xA5\xA2\xB1\xD1", 8);
  ASSERT_TRUE(response.sendForbidden(big5));
  const auto answer = client_->read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 403);
  EXPECT_EQ(answer->body, big5);
}

}  // namespace
}  // namespace mediahost
