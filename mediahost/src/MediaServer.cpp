/*
 * Implements the process-wide server object, a singleton made on first use that owns the file,
 * provider and peer tables, the HTTP server and the muxer. init() builds and publishes the server
 * under stateMutex_ and then runs its loop on the caller's thread. shutdown() takes the server out
 * under the same lock, stops it and waits with no lock held, then clears the peers and resets the
 * flags. Registration first waits on stateChanged_ for init, then fills the tables. The muxer is
 * guarded by its own mutex, apart from the server state.
 */
#include "MediaServer.h"

#include <atomic>
#include <cstring>
#include <limits>

#include "Mediahost.h"
#include "beamora/base/Text.h"
#include "beamora/base/TickClock.h"
#include "beamora/net/Ipv4Address.h"

namespace mediahost {
namespace {

constexpr uint32_t kShutdownPollMs = 100;

void copyUrl(const std::string& url, char* out) {
  // Truncates so the terminator always fits: a 70-byte URL with the 64-byte buffer copies 63 bytes
  // and writes '\0' at out[63].
  const size_t n = std::min(url.size(), MediaServer::kUrlBufferSize - 1);
  std::memcpy(out, url.data(), n);
  out[n] = '\0';
}

}  // namespace

namespace {
// Made on first use; freed only when the library is unloaded with no server running (see
// releaseOnUnload), as threads of a server that outlived a failed shutdown may still use it.
std::atomic<MediaServer*> theInstance{nullptr};
std::once_flag instanceMade;
}  // namespace

MediaServer& MediaServer::instance() {
  // call_once makes exactly one instance even when several threads make the first call together;
  // later calls only load the pointer.
  std::call_once(instanceMade, [] { theInstance = new MediaServer; });
  return *theInstance.load();
}

void MediaServer::releaseOnUnload() {
  MediaServer* server = theInstance.load();
  if (server == nullptr) return;
  // The muxer is stopped even when the instance is kept below because a server still runs.
  server->stopRemux();
  {
    std::lock_guard<std::mutex> lock(server->stateMutex_);
    if (server->server_) return;  // a server still runs: its threads may use the instance
  }
  server->muxer_.reset();
  // The global is cleared before the delete, so it never holds a freed pointer.
  theInstance = nullptr;
  delete server;
  Mediahost::releaseLogger();
}

MediaServer::MediaServer() = default;

bool MediaServer::init(int port) {
  std::shared_ptr<QHttpServer> server;
  {
    std::unique_lock<std::mutex> lock(stateMutex_);
    // A second init while a server runs returns true without touching that server or the tables.
    if (initFinished_) return true;
    Mediahost::readIniSettings();
    MDH_LOG("MDHInit: port=%d\n", port);
    mapping_.clear();
    initFinished_ = false;
    fMDHShutdown_ = false;
    shutdownFinished_ = false;
    // Shared ownership lets shutdown() move server_ out while the local reference keeps the object
    // alive for run() below.
    server = std::make_shared<QHttpServer>(port);
    // On failure the lock is released by the return and initFinished_ stays false, so waitForInit
    // callers time out after kInitWaitMs.
    if (!server->valid()) {
      MDH_LOG("MDH ERROR! cannot listen on port %d", port);
      return false;
    }
    service_.addTo(*server);
    server->setPeerFilter(&peers_);
    server_ = server;
    initFinished_ = true;
    fMDHShutdown_ = false;
  }
  // Notified after unlocking; waiters in waitForInit recheck initFinished_ and now see it true.
  stateChanged_.notify_all();
  // This thread's reference keeps the server alive until its accept loop and connection
  // threads have ended, even when shutdown() gave up waiting.
  server->run();
  return true;
}

bool MediaServer::shutdown() {
  std::shared_ptr<QHttpServer> server;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    MDH_LOG("MDHShutdown called: fMDHShutdown=%d", fMDHShutdown_);
    // A repeated shutdown returns at once; only the next successful init clears fMDHShutdown_.
    if (fMDHShutdown_) return true;
    // Moving server_ out under the lock makes port() report 0 at once and leaves the stop to this
    // thread alone.
    server = std::move(server_);
  }
  mapping_.clear();
  if (server) {
    // Waited for without any lock held: connection threads that the loop joins may still be
    // looking up the table.
    server->stop();
    beamora::base::TickClock& clock = beamora::base::Clock();
    // Polls every kShutdownPollMs up to kShutdownWaitMs: 30000 / 100 allows at most 300 sleeps
    // before giving up.
    for (uint32_t waited = 0; !server->runEnded() && waited < kShutdownWaitMs;
         waited += kShutdownPollMs) {
      clock.SleepMs(kShutdownPollMs);
    }
    if (!server->runEnded()) MDH_LOG("MDH ERROR! the server did not stop within 30 s");
  }
  // The peers were named for the files just dropped; the next server starts open again. Only
  // now: the stopping server stays closed to other machines until it is gone.
  peers_.clear();
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    fMDHShutdown_ = true;
    shutdownFinished_ = true;
    initFinished_ = false;
  }
  stateChanged_.notify_all();
  return true;
}

bool MediaServer::initFinished() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return initFinished_;
}

bool MediaServer::shutdownFinished() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return shutdownFinished_;
}

int MediaServer::port() const {
  std::lock_guard<std::mutex> lock(stateMutex_);
  // Both fields are read under the lock, so a server being moved out by shutdown() gives 0 rather
  // than its port.
  return server_ && initFinished_ ? server_->port() : 0;
}

void MediaServer::waitForInit() {
  beamora::base::TickClock& clock = beamora::base::Clock();
  std::unique_lock<std::mutex> lock(stateMutex_);
  // Returns after at most kInitWaitMs whether or not a server came up; the callers go on and
  // register either way.
  clock.WaitUntil(stateChanged_, lock, clock.NowMs() + kInitWaitMs,
                  [this] { return initFinished_; });
}

bool MediaServer::registerFile(const std::wstring& path, char* urlInOut) {
  MDH_LOG("MDH: Register begin");
  if (urlInOut == nullptr || path.empty() || path.size() > kMaxPathChars) {
    MDH_LOG("MDH ERROR! can not register! (no URL buffer, or an empty or too long path)");
    return false;
  }
  waitForInit();
  // A buffer that starts with '/' is the wanted URL path. Otherwise url starts empty, and whatever
  // add() leaves in it is copied back below.
  std::string url = urlInOut[0] == '/' ? std::string(urlInOut) : std::string();
  const int index = mapping_.add(path, &url, beamora::base::GetTickCount());
  // A negative index is the failure the header calls a full table.
  if (index < 0) {
    MDH_LOG("MDH ERROR! can not register!");
    return false;
  }
  // Only a generated URL is written back, truncated by copyUrl to the buffer size.
  if (urlInOut[0] != '/') copyUrl(url, urlInOut);
  MDH_LOG("MDH: Registered %s ==> %s", url.c_str(), beamora::base::WideToUtf8(path).c_str());
  return true;
}

bool MediaServer::allowPeer(const char* address) {
  // A null address becomes nullopt without parsing, so null and malformed text reach the same
  // error.
  const std::optional<uint32_t> ip =
      address != nullptr ? beamora::net::Ipv4FromText(address) : std::nullopt;
  if (!ip) {
    MDH_LOG("MDH ERROR! not an IPv4 address to serve: %s", address ? address : "(null)");
    return false;
  }
  // allow() refuses when the list is full; the size is logged to show that.
  if (!peers_.allow(*ip)) {
    MDH_LOG("MDH ERROR! %d peers named already, %s not added", static_cast<int>(peers_.size()),
            address);
    return false;
  }
  MDH_LOG("MDH: serving %s", address);
  return true;
}

bool MediaServer::disallowPeer(const char* address) {
  const std::optional<uint32_t> ip =
      address != nullptr ? beamora::net::Ipv4FromText(address) : std::nullopt;
  if (!ip || !peers_.disallow(*ip)) return false;
  MDH_LOG("MDH: no longer serving %s", address);
  return true;
}

bool MediaServer::deregisterFile(const std::wstring& path) {
  const std::string text = beamora::base::WideToUtf8(path);
  MDH_LOG("MDHDeregister: %s", text.c_str());
  bool removed = false;
  // The entry comes back whether or not its slot was freed. removed tells which, and both cases
  // return true.
  const std::optional<MappingTable::Entry> entry = mapping_.releasePath(path, &removed);
  if (!entry) {
    MDH_LOG("MDHDeregister: %s not found in mapping table!", text.c_str());
    return false;
  }
  MDH_LOG("MDHDeregister: %s found at idx %d,refCount=%d", text.c_str(), entry->index,
          entry->refCount);
  if (removed) MDH_LOG("MDHDeregister: %s removed from idx %d", text.c_str(), entry->index);
  return true;
}

bool MediaServer::deregisterByUrl(const char* url) {
  if (url == nullptr) return false;
  MDH_LOG("MDHDeregisterByURL: %s", url);
  const std::optional<MappingTable::Entry> entry = mapping_.removeUrl(url);
  if (!entry) {
    MDH_LOG("MDHDeregisterByURL: %s not found in mapping table!", url);
    return false;
  }
  MDH_LOG("%s: %s=%s found at idx %d", "MDHDeregisterByURL", url,
          beamora::base::WideToUtf8(entry->path).c_str(), entry->index);
  return true;
}

bool MediaServer::registerProvider(ContentProvider* provider, char* urlInOut) {
  if (provider == nullptr || urlInOut == nullptr) return false;
  waitForInit();
  std::string url = urlInOut[0] == '/' ? std::string(urlInOut) : std::string();
  // A negative index fails here as it does for files, and the caller's buffer is then left
  // untouched.
  if (providers_.add(provider, &url, beamora::base::GetTickCount()) < 0) return false;
  if (urlInOut[0] != '/') copyUrl(url, urlInOut);
  return true;
}

bool MediaServer::deregisterProvider(ContentProvider* provider) {
  return providers_.remove(provider);
}

int MediaServer::fileTransferProgress(const std::wstring& path) const {
  return mapping_.progress(path);
}

void MediaServer::setConvertFlv(bool convert) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  convertFlv_ = convert;
}

int MediaServer::remuxMkv(const std::wstring& mkvPath, const std::wstring& outputPath,
                          const std::wstring& muxerPath) {
  std::lock_guard<std::mutex> lock(muxerMutex_);
  muxer_.reset();  // terminates and reaps the muxer of the previous call
  // A muxer whose start failed stays in muxer_, so stopRemux and the next call's reset still reach
  // it.
  muxer_ = std::make_unique<TSMuxer>(beamora::base::WideToUtf8(muxerPath));
  const int rc =
      muxer_->StartMux(beamora::base::WideToUtf8(mkvPath), beamora::base::WideToUtf8(outputPath));
  if (rc != 0) MDH_LOG("MDHRemuxMKV: %s", muxer_->error().c_str());
  return rc;
}

int MediaServer::stopRemux() {
  std::lock_guard<std::mutex> lock(muxerMutex_);
  // Only stops the muxer; muxer_ keeps the object until the next remuxMkv or unload resets it.
  if (muxer_) muxer_->stop();
  return 0;
}

}  // namespace mediahost
