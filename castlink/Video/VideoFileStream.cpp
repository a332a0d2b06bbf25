/*
 * Puts one Mediahost stream and one transcoding stream behind a use count shared by every instance
 * in the module. Initialize picks one by its transcode flag and starts or rejoins its server,
 * Start and Stop register and deregister a path on it, and Shutdown stops it. Each call copies the
 * inner stream's outcome into this object's own error state. Start, AllowPeer and Stop answer
 * -6528505 until an Initialize succeeds.
 */
#include "VideoFileStream.h"

#include <atomic>

#include "LogPrint.h"
#include "beamora/base/Text.h"

namespace {

constexpr int kErrRegisterFailed = -6528503;
constexpr int kErrNotRunning = -6528505;
constexpr int kErrMultipleInstances = -6528506;

// Server users of this module: every Initialize that started or joined the server, less every
// Stop.
std::atomic<int> g_users{0};

}  // namespace

int VideoFileStream::UserCount() { return g_users.load(); }

VideoFileStream::VideoFileStream() {
  // The binding's outcome (-6528507 when Mediahost is missing) is this object's first state.
  CopyError(mdh_);
}

VideoFileStream::~VideoFileStream() { Shutdown(); }

void VideoFileStream::SetLogger(Logger* logger) {
  KVErrorHandler::SetLogger(logger);
  mdh_.SetLogger(logger);
  mdht_.SetLogger(logger);
}

int VideoFileStream::Initialize(unsigned short port, bool transcode) {
  KV_LOG(LogLevel::kDebug, "Initialize %hu %d %d %d", port, initialised_ ? 1 : 0, transcode ? 1 : 0,
         g_users.load());
  // Rejoins only on an object already initialised for the plain server while users remain: nothing
  // restarts and the count rises, e.g. a second Initialize takes it from 1 to 2.
  if (initialised_ && !transcode && !transcode_ && g_users.load() > 0) {
    const int users = ++g_users;
    KV_LOG(LogLevel::kDebug, "vfs bypass init, ref count = %d", users);
    KV_SET_ERROR(0, nullptr, nullptr);
    return 0;
  }
  // A transcoding server is refused while plain-server users remain.
  if (transcode && !transcode_ && g_users.load() > 0) {
    KV_SET_ERROR(kErrMultipleInstances, nullptr, nullptr);
    return kErrMultipleInstances;
  }
  // Otherwise this object's server is torn down first, and success below sets the count to 1
  // rather than adding to it.
  Shutdown();
  transcode_ = transcode;
  port_ = port;
  unsigned short startPort = port;
  int r;
  if (transcode) {
    r = mdht_.Start(&startPort);
    CopyError(mdht_);
  } else {
    r = mdh_.Start(&startPort);
    CopyError(mdh_);
  }
  if (r == 0) {
    initialised_ = true;
    g_users = 1;
    KV_LOG(LogLevel::kDebug, "vfs init ok, ref count=1,usPort=%d", static_cast<int>(port));
  } else {
    initialised_ = false;
    g_users = 0;
    KV_LOG(LogLevel::kDebug, "vfs init fail, ref count=0");
  }
  started_ = false;
  return r;
}

int VideoFileStream::Start(const wchar_t* path, std::string* urlOut) {
  KV_LOG(LogLevel::kDebug, "Start in %s", beamora::base::WideToUtf8(path).c_str());
  if (!initialised_) {
    KV_SET_ERROR(kErrNotRunning, nullptr, nullptr);
    return kErrNotRunning;
  }
  // A repeated Start after a success returns 0 without registering again.
  if (started_) {
    KV_SET_ERROR(0, nullptr, nullptr);
    return 0;
  }
  const int r = transcode_ ? mdht_.Register(path, urlOut) : mdh_.Register(path, urlOut);
  KV_LOG(LogLevel::kDebug, "Start out %s", urlOut != nullptr ? urlOut->c_str() : "");
  // Any inner failure is reported as -6528503, with the inner code kept only in the detail text.
  if (r != 0) {
    started_ = false;
    const std::wstring detail =
        L"bTranscode=" + std::to_wstring(transcode_ ? 1 : 0) + L",mdh(t) err=" + std::to_wstring(r);
    KV_SET_ERROR(kErrRegisterFailed, detail.c_str(), nullptr);
    return kErrRegisterFailed;
  }
  started_ = true;
  KV_SET_ERROR(0, nullptr, nullptr);
  return 0;
}

int VideoFileStream::AllowPeer(const std::string& address) {
  KV_LOG(LogLevel::kDebug, "AllowPeer %s", address.c_str());
  if (!initialised_) {
    KV_SET_ERROR(kErrNotRunning, nullptr, nullptr);
    return kErrNotRunning;
  }
  // Always goes to the plain stream, whatever transcode_ holds.
  const int r = mdh_.AllowPeer(address);
  CopyError(mdh_);
  return r;
}

int VideoFileStream::Stop(const wchar_t* path) {
  KV_LOG(LogLevel::kDebug, "Stop %s",
         beamora::base::WideToUtf8(path != nullptr ? path : L"").c_str());
  if (!initialised_) {
    KV_SET_ERROR(kErrNotRunning, nullptr, nullptr);
    return kErrNotRunning;
  }
  if (!started_) {
    KV_SET_ERROR(0, nullptr, nullptr);
    return 0;
  }
  int r;
  if (transcode_) {
    r = mdht_.Deregister();
    CopyError(mdht_);
  } else {
    r = mdh_.Deregister();
    CopyError(mdh_);
  }
  // The count drops even when Deregister failed, and only for a started path; the path argument is
  // only logged.
  const int users = --g_users;
  started_ = false;
  KV_LOG(LogLevel::kDebug, "vfs stop, ref count = %d", users);
  return r;
}

int VideoFileStream::Shutdown() {
  KV_LOG(LogLevel::kDebug, "Shutdown %d %d", initialised_ ? 1 : 0, g_users.load());
  if (!initialised_) {
    KV_SET_ERROR(0, nullptr, nullptr);
    return 0;
  }
  // Cleared before the stop, so a failed stop still leaves this object uninitialised.
  initialised_ = false;
  int r;
  // The plain server stops only once no user remains, e.g. Initialize (1), Start, Stop (0), then
  // Shutdown; any other case goes to mdht_, which answers its not-enabled code.
  if (!transcode_ && g_users.load() < 1) {
    r = mdh_.Shutdown();
    CopyError(mdh_);
  } else {
    r = mdht_.Shutdown();
    CopyError(mdht_);
  }
  return r;
}
