#include "UpdateCheck.h"

#include <curl/curl.h>

#include <cstdlib>
#include <mutex>

#include "UpdateOffer.h"
#include "beamora/base/Text.h"
#include "beamora/base/TickClock.h"
#include "beamora/ui/MessagePump.h"

namespace beamora::sender {

namespace {

struct Receive {
  std::string body;
  size_t cap = 0;
  bool overflow = false;
};

size_t CurlWriteCallback(char* data, size_t size, size_t count, void* user) {
  auto* receive = static_cast<Receive*>(user);
  const size_t bytes = size * count;
  if (bytes > receive->cap - receive->body.size()) {
    // Returning fewer bytes than given makes libcurl abort the transfer: a page this long is
    // not a version, and reading it all would only cost time and memory.
    receive->overflow = true;
    return 0;
  }
  receive->body.append(data, bytes);
  return bytes;
}

int CurlProgressCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* quit = static_cast<const std::atomic<bool>*>(user);
  return quit != nullptr && quit->load() ? 1 : 0;
}

struct EasyHandle {
  CURL* curl = curl_easy_init();
  ~EasyHandle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
  EasyHandle() = default;
  EasyHandle(const EasyHandle&) = delete;
  EasyHandle& operator=(const EasyHandle&) = delete;
};

std::string UpdatePath(std::string_view server, const char* extension) {
  std::string url(server);
  url += "winUpdate/";
  url += kUpdateProductKey;
  url += extension;
  return url;
}

}  // namespace

std::string UpdateServerAddress() {
  const char* configured = std::getenv(kUpdateServerVariable);
  std::string server =
      configured != nullptr && *configured != '\0' ? configured : kDefaultUpdateServer;
  if (server.back() != '/') server += '/';
  return server;
}

std::string VersionFileUrl(std::string_view server) { return UpdatePath(server, ".txt"); }
std::string InstallerUrl(std::string_view server) { return UpdatePath(server, ".exe"); }

void InitHttpOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_ALL); });
}

std::string FetchUpdateText(const std::string& url, const UpdateFetchLimits& limits,
                            const std::atomic<bool>* quit) {
  InitHttpOnce();
  EasyHandle easy;
  if (easy.curl == nullptr) return {};
  Receive receive;
  receive.cap = limits.maxBodyBytes;
  CURL* curl = easy.curl;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CurlWriteCallback);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &receive);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "libcurl-agent/1.0");
  // An error page is not a version, whatever it holds.
  curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
  // The version must come from the server asked, not from wherever it points.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // The version decides what installer the user is sent to: only the real server may give it.
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Read here, on the worker: the program sets no variable while it runs.
  const char* caFile = std::getenv(kUpdateCaFileVariable);
  if (caFile != nullptr && *caFile != '\0') curl_easy_setopt(curl, CURLOPT_CAINFO, caFile);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, limits.connectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits.totalTimeoutMs);
  // Time-outs by signal would hit whatever thread the process has; the worker must not.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, CurlProgressCallback);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(quit));
  const CURLcode result = curl_easy_perform(curl);
  if (result != CURLE_OK || receive.overflow) return {};
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // A plain 200 only: a 3xx that was not followed leaves its own page in the body.
  if (status != 200) return {};
  return receive.body;
}

std::string VersionFromBody(std::string_view body) {
  while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
  if (body.empty() || body.find('.') == std::string_view::npos) return {};
  return std::string(body);
}

int EvaluateUpdateVersion(std::string_view version, const uint16_t (&own)[4]) {
  if (version.size() < 4 || version[1] != '.' || version[3] != '.') return kUpdateNoAnswer;
  const std::wstring shown = L"v" + base::Utf8ToWide(version);
  return ui::UpdateOffer::CompareVersion(shown, own) > 0 ? kUpdateNewer : kUpdateNotNewer;
}

std::string FetchVersionPumped(const std::string& url, const UpdateFetchLimits& limits,
                               const std::atomic<bool>* quit) {
  InitHttpOnce();
  // The worker writes the result before it ends; the thread's end (joined) orders it before
  // the read below.
  std::string version;
  beamora::ui::RunPumped([&] { version = VersionFromBody(FetchUpdateText(url, limits, quit)); });
  return version;
}

int CheckForUpdates(const std::string& server, const uint16_t (&own)[4],
                    const UpdateFetchLimits& limits, const std::atomic<bool>* quit,
                    const std::function<bool(const std::string& version)>& offer,
                    const std::function<bool(const std::string& url)>& openInstaller,
                    std::string* version) {
  const std::string fetched = FetchVersionPumped(VersionFileUrl(server), limits, quit);
  if (version != nullptr) *version = fetched;
  const int decision = EvaluateUpdateVersion(fetched, own);
  if (decision != kUpdateNewer) return decision;
  if (!offer(fetched)) return kUpdateDeclined;
  return openInstaller(InstallerUrl(server)) ? kUpdateNewer : kUpdateNoBrowser;
}

}  // namespace beamora::sender
