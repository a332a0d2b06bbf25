/*
 * Packet keeps its headers in arrival order plus a table from each name to the index of its first
 * header. Copied texts go into a list whose elements never move, so views of them stay valid as
 * more are added. ParsePacketHeader builds views into the caller's text and owns only joined
 * continuation values. SerializePacket writes the wire form, folding long values in the same way
 * the parser joins them back.
 */
#include "Packet.h"

#include "UpnpNumbers.h"
#include "UpnpText.h"

namespace castlink {

// The pointer is into headers_ and can be invalidated by a later AddHeader, which may reallocate
// the vector.
const std::string_view* Packet::GetHeader(std::string_view name) const {
  const auto* entry = table_.HashTreeFind(name);
  return entry ? &headers_[entry->value].value : nullptr;
}

// std::list never relocates earlier strings, so views returned before stay valid.
std::string_view Packet::Own(std::string_view text) { return owned_.emplace_back(text); }

void Packet::AddHeader(std::string_view name, std::string_view value) {
  AddHeaderView(Own(name), Own(value));
}

// Only the first header of a name is indexed. A second "SID" header is kept in headers() but
// GetHeader still returns the first.
void Packet::AddHeaderView(std::string_view name, std::string_view value) {
  auto* entry = table_.HashTreeFind(name, false);
  if (!entry) table_.HashTreeFind(name, true)->value = headers_.size();
  headers_.push_back({name, value});
}

// The index table is untouched because it stores positions, not values; on an empty packet this
// does nothing.
void Packet::SetLastHeaderValue(std::string_view value) {
  if (!headers_.empty()) headers_.back().value = value;
}

std::unique_ptr<Packet> CreateEmptyPacket() { return std::make_unique<Packet>(); }

// Every text is copied into the new packet's own storage, and the header table is rebuilt through
// AddHeader.
std::unique_ptr<Packet> ClonePacket(const Packet& packet) {
  auto copy = std::make_unique<Packet>();
  copy->method = copy->Own(packet.method);
  copy->target = copy->Own(packet.target);
  copy->status_code = packet.status_code;
  copy->status_text = copy->Own(packet.status_text);
  copy->version = copy->Own(packet.version);
  copy->body = copy->Own(packet.body);
  copy->remote = packet.remote;
  for (const PacketHeader& header : packet.headers()) copy->AddHeader(header.name, header.value);
  return copy;
}

// A status line such as "HTTP/1.1 200 OK" gives version "1.1", code 200 and text "OK". Because the
// line is split on blanks, "404 Not Found" keeps only "Not". A request line such as "NOTIFY /evt
// HTTP/1.1" takes its version from the last token, and is empty when that token has no "HTTP/".
std::unique_ptr<Packet> ParsePacketHeader(std::string_view text) {
  std::vector<std::string_view> lines = ParseString(text, "\r\n");
  std::vector<std::string_view> first = ParseString(lines[0], " ");
  auto packet = std::make_unique<Packet>();
  if (first[0].starts_with("HTTP/")) {
    packet->version = first[0].substr(5);
    int64_t status = 0;
    // A status that is not a number in range makes no response of the text.
    if (first.size() < 2 || ParseInt(first[1], &status) != 0 || status < 0 || status > 999) {
      return nullptr;
    }
    packet->status_code = static_cast<int>(status);
    if (first.size() > 2) packet->status_text = first[2];
  } else {
    if (first.size() < 2) return nullptr;
    packet->method = first[0];
    packet->target = first[1];
    const std::string_view last = first.back();
    const size_t http = last.find("HTTP/");
    packet->version = http == std::string_view::npos ? std::string_view() : last.substr(http + 5);
  }
  // Header lines are read until the first empty line. Lines without a colon are skipped, and
  // values are trimmed while names are not.
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      if (packet->headers().empty()) continue;
      std::string joined(packet->headers().back().value);
      // One leading blank is dropped, so "ab" continued by " cd" becomes "abcd", the exact inverse
      // of FoldHeaderValue. A continuation line before any header is ignored.
      joined += line.substr(1);
      packet->SetLastHeaderValue(packet->Own(joined));
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    packet->AddHeaderView(line.substr(0, colon), TrimString(line.substr(colon + 1)));
  }
  return packet;
}

// A 1700-character value becomes 800 characters, CR LF and a blank, 800 more, CR LF and a blank,
// then the last 100. An empty value stays empty.
std::string FoldHeaderValue(std::string_view value) {
  std::string folded;
  for (size_t at = 0; at < value.size(); at += kFoldLineLength) {
    if (at) folded += "\r\n ";
    folded += value.substr(at, kFoldLineLength);
  }
  return folded;
}

// A negative status code means a request line; zero or more means a status line. Only values of
// kFoldHeaderAt (1600) characters or more are folded, so one of 1599 goes out whole. The body is
// appended as is, and Content-Length must already be among the headers.
std::string SerializePacket(const Packet& packet) {
  std::string out;
  if (packet.status_code < 0) {
    out.append(packet.method).append(" ").append(packet.target).append(" HTTP/");
    out.append(packet.version).append("\r\n");
  } else {
    out.append("HTTP/").append(packet.version).append(" ");
    out.append(std::to_string(packet.status_code)).append(" ");
    out.append(packet.status_text).append("\r\n");
  }
  for (const PacketHeader& header : packet.headers()) {
    out.append(header.name).append(": ");
    if (header.value.size() >= kFoldHeaderAt) {
      out.append(FoldHeaderValue(header.value));
    } else {
      out.append(header.value);
    }
    out.append("\r\n");
  }
  out.append("\r\n").append(packet.body);
  return out;
}

}  // namespace castlink
