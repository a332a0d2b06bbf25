#pragma once
// The three services of the media server: "streaming" (registered files, with ranges and
// HEAD), "cpstreaming" (registered content providers) and "list" (the file table as a page).
// Handlers run on the server's workers, many at once; tables are looked up under their own
// locks and files are sent without any lock.

#include "MappingTable.h"
#include "ProviderTable.h"
#include "QHttpServer.h"

namespace mediahost {

class StreamService {
 public:
  // Borrows the tables; they must outlive every server the service is added to.
  StreamService(MappingTable& mapping, ProviderTable& providers)
      : mapping_(mapping), providers_(providers) {}

  // Adds "streaming", "list" and "cpstreaming" to the server, in this order.
  void addTo(QHttpServer& server);

  bool streamServiceFun(QHttpServer* server, QHttpRequest* request, QHttpResponse* response);
  bool cpStreamServiceFun(QHttpServer* server, QHttpRequest* request, QHttpResponse* response);
  bool listServiceFun(QHttpServer* server, QHttpRequest* request, QHttpResponse* response);

  // The "list" page of the given entries; every text HTML-escaped.
  static std::string listingPage(const std::vector<MappingTable::Entry>& entries);
  static std::string escapeHtml(std::string_view text);

 private:
  MappingTable& mapping_;
  ProviderTable& providers_;
};

}  // namespace mediahost
