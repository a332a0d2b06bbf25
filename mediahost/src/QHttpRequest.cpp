/*
 * Parses one HTTP/1.x request head from a QLineReader. read() skips a few leading empty lines,
 * gives the request line to parseRequestLine and each header line to parseHeaderLine until the
 * empty line, and finishHeaders then settles whether the connection closes. The values the server
 * needs (length, type, range, connection tokens, transfer coding) are taken out while every header
 * is stored in order, and credential values are masked in the log. Fields are never reset, so each
 * request needs a fresh object.
 */
#include "QHttpRequest.h"

#include "Mediahost.h"
#include "QHelpers.h"

namespace mediahost {
namespace {

// Empty lines a client may send before a request line (after a previous body, say).
constexpr int kMaxLeadingEmptyLines = 4;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Credentials never reach the log.
bool isSecretHeader(std::string_view name) {
  return !strCaseDiffer(name, "Authorization") || !strCaseDiffer(name, "Proxy-Authorization") ||
         !strCaseDiffer(name, "Cookie");
}

}  // namespace

QHttpRequest::Status QHttpRequest::read(QLineReader& reader) {
  // Stays false on every error status; only finishHeaders sets it.
  valid_ = false;
  std::string line;
  for (int empty = 0;; ++empty) {
    switch (reader.readLine(line, kMaxLineChars)) {
      case QLineReader::Result::kLine:
        break;
      case QLineReader::Result::kTooLong:
        // Kept so that the caller can log what arrived before the failure.
        line_ = line;
        return Status::kUriTooLong;
      case QLineReader::Result::kBareCr:
        line_ = line;
        return Status::kBadRequest;
      case QLineReader::Result::kClosed:
      case QLineReader::Result::kError:
        line_ = line;
        return Status::kClosed;
    }
    // After four empty lines the next line is parsed whatever it is, so a fifth empty line reaches
    // parseRequestLine and yields kBadRequest because the method is empty.
    if (!line.empty() || empty == kMaxLeadingEmptyLines) break;
  }
  if (Status s = parseRequestLine(line); s != Status::kValid) return s;
  while (true) {
    switch (reader.readLine(line, kMaxLineChars)) {
      case QLineReader::Result::kLine:
        break;
      case QLineReader::Result::kTooLong:
        return Status::kHeaderTooLarge;
      case QLineReader::Result::kBareCr:
        return Status::kBadRequest;
      case QLineReader::Result::kClosed:
      case QLineReader::Result::kError:
        return Status::kClosed;
    }
    if (line.empty()) return finishHeaders();
    // The count is checked before parsing, so with 100 headers stored any further line is refused,
    // even a valid one.
    if (headers_.size() == kMaxHeaders) return Status::kHeaderTooLarge;
    if (Status s = parseHeaderLine(line); s != Status::kValid) return s;
  }
}

QHttpRequest::Status QHttpRequest::parseRequestLine(std::string_view line) {
  line_ = std::string(line);
  MDH_LOG("[%s]%s", "Request", line_.c_str());
  if (line.size() > kMaxLineChars) return Status::kUriTooLong;
  std::string method;
  std::string_view rest = nextToken(line, &method, ' ');
  std::string version;
  rest = nextToken(nextToken(rest, &url_, ' '), &version, ' ');
  if (method.empty() || url_.empty()) return Status::kBadRequest;
  struct Name {
    const char* name;
    Method method;
  };
  static constexpr Name kMethods[] = {
      {"GET", kMethodGet}, {"PUT", kMethodPut}, {"POST", kMethodPost}, {"HEAD", kMethodHead}};
  method_ = kMethodOther;
  for (const Name& m : kMethods) {
    // The loop does not break; the names are distinct, so at most one matches, and "get" counts as
    // GET.
    if (!strCaseDiffer(method, m.name)) method_ = m.method;
  }
  // A line without a version is an old-style request; like HTTP/1.0 it closes after the answer.
  version_ = (version.empty() || version == "HTTP/1.0" || version == "HTTP/0.9") ? 10 : 11;
  return Status::kValid;
}

QHttpRequest::Status QHttpRequest::parseHeaderLine(std::string_view line) {
  // A line that starts with a blank continues the previous header (obsolete folding), which
  // HTTP/1.1 servers must refuse.
  if (line.size() > kMaxLineChars) return Status::kHeaderTooLarge;
  if (line.empty() || isBlank(line.front())) return Status::kBadRequest;
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return Status::kBadRequest;
  const std::string_view name = line.substr(0, colon);
  if (name.find_first_of(" \t") != std::string_view::npos) return Status::kBadRequest;
  const std::string_view value = trim(line.substr(colon + 1));
  QHttpHeader header{std::string(name), std::string(value)};
  MDH_LOG("[%s]%s", header.name.c_str(), isSecretHeader(name) ? "****" : header.value.c_str());

  if (!strCaseDiffer(name, "Content-Length")) {
    const std::optional<int64_t> length = parseDecimal(value);
    // Two different lengths would let the server and a proxy see different requests.
    if (!length || (contentLengthSeen_ && *length != contentLength_)) return Status::kBadRequest;
    contentLength_ = *length;
    contentLengthSeen_ = true;
  } else if (!strCaseDiffer(name, "Content-Type")) {
    contentType_ = header.value;
  } else if (!strCaseDiffer(name, "Range")) {
    // A later Range header replaces an earlier one, and a malformed value leaves the range absent.
    range_ = parseRange(value);
  } else if (!strCaseDiffer(name, "Connection")) {
    std::string_view tokens = value;
    // Every comma-separated token is checked: "keep-alive, Close" sets both flags, and close then
    // holds for any version.
    while (!tokens.empty()) {
      const size_t comma = tokens.find(',');
      const std::string_view token = trim(tokens.substr(0, comma));
      if (!strCaseDiffer(token, "close")) isConnectionClose_ = true;
      if (!strCaseDiffer(token, "keep-alive")) keepAlive_ = true;
      tokens = comma == std::string_view::npos ? std::string_view() : tokens.substr(comma + 1);
    }
  } else if (!strCaseDiffer(name, "Transfer-Encoding")) {
    // Any value sets this, so hasBody() is true even for a header saying identity.
    chunked_ = true;
  }
  headers_.push_back(std::move(header));
  return Status::kValid;
}

QHttpRequest::Status QHttpRequest::finishHeaders() {
  // keep-alive matters only below 1.1; an HTTP/1.1 request stays open unless it asks for close.
  if (version_ < 11 && !keepAlive_) isConnectionClose_ = true;
  valid_ = true;
  return Status::kValid;
}

QHttpRequest::ByteRange QHttpRequest::parseRange(std::string_view value) {
  const size_t eq = value.find('=');
  // The unit before '=' is skipped without being checked.
  if (eq != std::string_view::npos) value = value.substr(eq + 1);
  value = trim(value);
  const size_t dash = value.find('-');
  // "0-1,5-9" has a comma and so gives an absent range, meaning the whole file.
  if (dash == std::string_view::npos || value.find(',') != std::string_view::npos) return {};
  const std::string_view first = trim(value.substr(0, dash));
  const std::string_view last = trim(value.substr(dash + 1));
  ByteRange range;
  // "-500" gives suffix 500; a lone "-" fails parseDecimal on the empty text and gives an absent
  // range.
  if (first.empty()) {
    const std::optional<int64_t> suffix = parseDecimal(last);
    if (!suffix) return {};
    range.suffix = *suffix;
    return range;
  }
  const std::optional<int64_t> start = parseDecimal(first);
  if (!start) return {};
  range.start = *start;
  // "500-" leaves end at -1, meaning to the end of the file; "10-5" gives an absent range.
  if (!last.empty()) {
    const std::optional<int64_t> end = parseDecimal(last);
    if (!end || *end < *start) return {};
    range.end = *end;
  }
  return range;
}

const QHttpHeader* QHttpRequest::header(std::string_view name) const {
  // A linear search that returns the first match, so later duplicates are never returned.
  for (const QHttpHeader& h : headers_) {
    if (!strCaseDiffer(h.name, name)) return &h;
  }
  return nullptr;
}

}  // namespace mediahost
