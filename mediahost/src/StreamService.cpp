/*
 * Binds the three HTTP services to this object's handlers and serves them from the mapping and
 * provider tables. Streaming looks up the exact request URL and refuses methods other than GET and
 * HEAD. It then zeroes the slot's progress counters and hands the opened file and the Range header
 * to QFileSender, whose progress callback writes the counters back. The list service renders only
 * escaped URLs from the table's listing.
 */
#include "StreamService.h"

#include <utility>

#include "Mediahost.h"
#include "QFileSender.h"
#include "StreamRange.h"
#include "beamora/base/Text.h"

namespace mediahost {

// Each lambda captures this, so this object must stay alive as long as the server can still
// dispatch to these services.
void StreamService::addTo(QHttpServer& server) {
  server.addService("streaming", [this](QHttpServer* s, QHttpRequest* q, QHttpResponse* r) {
    return streamServiceFun(s, q, r);
  });
  server.addService("list", [this](QHttpServer* s, QHttpRequest* q, QHttpResponse* r) {
    return listServiceFun(s, q, r);
  });
  server.addService("cpstreaming", [this](QHttpServer* s, QHttpRequest* q, QHttpResponse* r) {
    return cpStreamServiceFun(s, q, r);
  });
}

bool StreamService::streamServiceFun(QHttpServer*, QHttpRequest* request, QHttpResponse* response) {
  MDH_LOG("MDH: enter streamServiceFun");
  MDH_LOG("URL: %s", request->url().c_str());

  const std::optional<MappingTable::Served> entry = mapping_.findServed(request->url());
  if (!entry) {
    MDH_LOG("MDH ERROR! url %s not registered!", request->url().c_str());
    // The connection stays open only when the 404 went out and the client did not ask to close.
    return response->sendNotFound() && !request->isConnectionClose();
  }
  const std::string& path = entry->pathUtf8;
  // The slot's url is the request's, matched exactly.
  MDH_LOG("MDH found mapping, %s ==> %s", request->url().c_str(), path.c_str());

  const int method = request->method();
  if (method != QHttpRequest::kMethodGet && method != QHttpRequest::kMethodHead) {
    // Nothing is ever stored: other methods get a clear refusal and the connection closes, as
    // their body is not read.
    MDH_LOG("error! unimplemented http method\n");
    response->setConnectionClose(true);
    response->addHeader("Allow", "GET, HEAD");
    response->sendErrorPage(405);
    return false;
  }

  response->setAcceptRanges();
  response->setSlotIndex(entry->index);
  const QHttpHeader* range = request->header("Range");
  const std::string_view rangeHeader = range ? std::string_view(range->value) : std::string_view();
  const int index = entry->index;
  // Both counters are zeroed first, so a HEAD request or a failed open shows no progress instead
  // of the numbers left by an earlier request on this slot.
  mapping_.setRangeStart(index, 0);
  mapping_.setBytesSent(index, 0);
  // size stays -1 unless openFile writes it through the pointer, and fd is -1 when no open file
  // comes back; both are passed on as they are.
  int64_t size = -1;
  std::shared_ptr<const MappingTable::OpenFile> file =
      mapping_.openFile(index, path, &size, entry->file);
  const int fd = file ? file->fd.get() : -1;
  bool result;
  if (method == QHttpRequest::kMethodGet) {
    result = QFileSender::sendFileW(
        *response, path, fd, size, rangeHeader,
        [this, index](int64_t offset, int64_t sent) {
          // These update the same slot that was zeroed above, with the offset and sent count the
          // sender reports.
          mapping_.setRangeStart(index, offset);
          mapping_.setBytesSent(index, sent);
        },
        // Handed on, not copied: every connection asking for one file shares its count.
        std::move(file));
  } else {
    // HEAD passes no descriptor and no file handle, only the size and the Range header.
    result = QFileSender::sendFileHeadW(*response, path, size, rangeHeader);
  }
  MDH_LOG("MDH: response->sendFile() returns %d, isConnectionClose: %d", result,
          request->isConnectionClose());
  // As with the 404 case, a false result means the connection is dropped.
  const bool keep = result && !request->isConnectionClose();
  MDH_LOG("MDH: end of streamServiceFun, keepConnAlive=%d", keep);
  return keep;
}

bool StreamService::cpStreamServiceFun(QHttpServer*, QHttpRequest* request,
                                       QHttpResponse* response) {
  ContentProvider* provider = providers_.find(request->url());
  if (provider == nullptr) return response->sendNotFound() && !request->isConnectionClose();
  // The keep-alive answer here is sendContentProvider's result, without the isConnectionClose
  // check the other handlers make.
  return QFileSender::sendContentProvider(*response, *provider);
}

bool StreamService::listServiceFun(QHttpServer*, QHttpRequest* request, QHttpResponse* response) {
  const std::string page = listingPage(mapping_.listing());
  return response->sendBuffer(page.data(), page.size(), "html") && !request->isConnectionClose();
}

std::string StreamService::listingPage(const std::vector<MappingTable::Entry>& entries) {
  std::string page = "<html>\n";
  // The URLs only: a file's local path names the user's folders (and often the user) to
  // whoever asks.
  for (const MappingTable::Entry& e : entries) {
    const std::string url = escapeHtml(e.url);
    // The href is single-quoted, which is why escapeHtml also turns ' into &#39;. For example,
    // "/streaming/7.mp4" yields <a href='/streaming/7.mp4'>/streaming/7.mp4</a> <br>.
    page += "<a href='" + url + "'>" + url + "</a> <br>\n";
  }
  page += "</html>\n";
  return page;
}

std::string StreamService::escapeHtml(std::string_view text) {
  std::string out;
  // The output is never shorter than the input, so its size is a lower bound; "a<b" grows from 3
  // to 6 characters as "a&lt;b".
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace mediahost
