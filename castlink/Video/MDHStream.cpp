#include "MDHStream.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "LogPrint.h"
#include "MediahostModule.h"
#include "ProtocolBase.h"
#include "beamora/base/Text.h"
#include "beamora/base/TickClock.h"

namespace {

constexpr int kErrCreateObject = -6527001;
constexpr int kErrInitFailed = -6528501;
constexpr int kErrShutdownFailed = -6528502;
constexpr int kErrRegisterFailed = -6528503;
constexpr int kErrDeregisterFailed = -6528504;
constexpr int kErrBinding = -6528507;
// In the media server's group of codes, after the classic ones.
constexpr int kErrPeerRefused = -6528508;
constexpr int kProbeTimeoutSeconds = 1;
// A refused loopback connect returns at once here, so without a pause the ten probes would be
// over before the server thread has bound its port; 200 ms spreads them over about 2 s.
constexpr uint32_t kProbePauseMs = 200;
// How long Shutdown waits for its server thread to leave MDHInit, so the thread's last line is
// written while the caller's logger still exists.
constexpr auto kThreadEndWait = std::chrono::seconds(1);
// MDHRegisterW writes its generated URL path into a buffer of this size.
constexpr size_t kUrlBufferBytes = 512;

unsigned long long Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

bool ProbeLocalPort(unsigned short port) {
  ProtocolBase probe;
  const int r = probe.OpenConnect("127.0.0.1", {port}, true, kProbeTimeoutSeconds);
  probe.CloseConnect();
  return r >= 0;
}

// What the server threads write their last line through: the logger of the stream that started
// them, as long as that stream lives (the caller only lends the logger for the stream's life).
struct MDHStream::ThreadLog {
  std::mutex lock;
  Logger* logger = nullptr;  // guarded by lock; null once the stream is gone
  int running = 0;           // guarded by lock: threads of this stream not yet ended
  std::condition_variable ended;
};

MDHStream::MDHStream() : thread_log_(std::make_shared<ThreadLog>()) {
  thread_log_->logger = GetLogger();
  MediahostModule& m = MediahostModule::Get();
  if (!m.loaded()) {
    KV_LOG(LogLevel::kFatal, "can not load Mediahost.dll! GetLastError() = %d", 0);
    KV_LOG(LogLevel::kFatal, "%s", m.error().c_str());
    KV_SET_ERROR(kErrBinding, nullptr, nullptr);
    return;
  }
  KV_LOG(LogLevel::kDebug, "MDH module handle = %llx", Address(m.handle()));
  KV_LOG(LogLevel::kDebug, "MDH API: Init = %llx", Address(reinterpret_cast<void*>(m.init)));
  KV_LOG(LogLevel::kDebug, "MDH API: RegisterW = %llx",
         Address(reinterpret_cast<void*>(m.registerW)));
  KV_LOG(LogLevel::kDebug, "MDH API: DeregisterW = %llx",
         Address(reinterpret_cast<void*>(m.deregisterW)));
  KV_LOG(LogLevel::kDebug, "MDH API: DeregisterByURL = %llx",
         Address(reinterpret_cast<void*>(m.deregisterByUrl)));
  KV_LOG(LogLevel::kDebug, "MDH API: Shutdown = %llx",
         Address(reinterpret_cast<void*>(m.shutdown)));
  // MDHDeregisterW is required although nothing here calls it: a library without it is not
  // the Mediahost this class was written for.
  if (m.init == nullptr || m.registerW == nullptr || m.deregisterW == nullptr ||
      m.deregisterByUrl == nullptr || m.shutdown == nullptr) {
    KV_LOG(LogLevel::kFatal, "can not locate MDH functions! GetLastError()=%d", 0);
    KV_SET_ERROR(kErrBinding, nullptr, nullptr);
    return;
  }
  bound_ = true;
  KV_SET_ERROR(0, nullptr, nullptr);
}

MDHStream::~MDHStream() {
  std::lock_guard<std::mutex> hold(thread_log_->lock);
  thread_log_->logger = nullptr;
}

void MDHStream::SetLogger(Logger* logger) {
  KVErrorHandler::SetLogger(logger);
  std::lock_guard<std::mutex> hold(thread_log_->lock);
  thread_log_->logger = GetLogger();
}

bool MDHStream::NotBound(int line) {
  if (bound_) return false;
  SetError(kErrBinding, nullptr, nullptr, line, __FILE__);
  return true;
}

int MDHStream::Start(unsigned short* port) {
  if (NotBound(__LINE__)) return kErrBinding;
  port_ = *port;
  MediahostModule& m = MediahostModule::Get();
  // The thread gets the entry point and the port by value and never reads this object, which
  // may be gone while the server still runs.
  MediahostModule::InitFn* init = m.init;
  const int serverPort = port_;
  KV_LOG(LogLevel::kDebug, "HttpServerThread begin");
  {
    std::lock_guard<std::mutex> hold(thread_log_->lock);
    ++thread_log_->running;
  }
  const bool created = m.StartServerThread([init, serverPort, log = thread_log_] {
    init(serverPort);
    std::lock_guard<std::mutex> hold(log->lock);
    if (log->logger != nullptr) {
      LogPrint(*log->logger, __FILE__, __LINE__, LogLevel::kDebug, "HttpServerThread end");
    }
    --log->running;
    log->ended.notify_all();
  });
  if (!created) {
    {
      std::lock_guard<std::mutex> hold(thread_log_->lock);
      --thread_log_->running;
    }
    KV_SET_ERROR(kErrCreateObject, L"m_pHttpServerThread", nullptr);
    return kErrCreateObject;
  }
  for (int i = 0; i < kStartProbes; ++i) {
    if (i > 0) beamora::base::Clock().SleepMs(kProbePauseMs);
    if (ProbeLocalPort(port_)) {
      KV_SET_ERROR(0, nullptr, nullptr);
      return 0;
    }
  }
  KV_SET_ERROR(kErrInitFailed, std::to_wstring(port_).c_str(), nullptr);
  return kErrInitFailed;
}

int MDHStream::Register(const wchar_t* path, std::string* urlOut) {
  if (NotBound(__LINE__)) return kErrBinding;
  // An empty buffer lets Mediahost choose the URL path.
  std::vector<char> url(kUrlBufferBytes, '\0');
  if (!MediahostModule::Get().registerW(path, url.data())) {
    KV_SET_ERROR(kErrRegisterFailed, path, nullptr);
    return kErrRegisterFailed;
  }
  url.back() = '\0';
  url_ = url.data();
  if (urlOut != nullptr) *urlOut = url_;
  KV_SET_ERROR(0, nullptr, nullptr);
  return 0;
}

int MDHStream::AllowPeer(const std::string& address) {
  if (NotBound(__LINE__)) return kErrBinding;
  MediahostModule::AllowPeerFn* allow = MediahostModule::Get().allowPeer;
  if (allow == nullptr || !allow(address.c_str())) {
    KV_LOG(LogLevel::kWarn, "MDH serves %s only if it serves every machine", address.c_str());
    KV_SET_ERROR(kErrPeerRefused, beamora::base::Utf8ToWide(address).c_str(), nullptr);
    return kErrPeerRefused;
  }
  KV_LOG(LogLevel::kDebug, "MDH serves %s", address.c_str());
  KV_SET_ERROR(0, nullptr, nullptr);
  return 0;
}

int MDHStream::Deregister() {
  if (NotBound(__LINE__)) return kErrBinding;
  const std::string url = url_;
  url_.clear();
  if (!MediahostModule::Get().deregisterByUrl(url.c_str())) {
    KV_SET_ERROR(kErrDeregisterFailed, beamora::base::Utf8ToWide(url).c_str(), nullptr);
    return kErrDeregisterFailed;
  }
  KV_SET_ERROR(0, nullptr, nullptr);
  return 0;
}

int MDHStream::Shutdown() {
  if (NotBound(__LINE__)) return kErrBinding;
  if (!MediahostModule::Get().shutdown()) {
    KV_SET_ERROR(kErrShutdownFailed, nullptr, nullptr);
    return kErrShutdownFailed;
  }
  {
    std::unique_lock<std::mutex> hold(thread_log_->lock);
    thread_log_->ended.wait_for(hold, kThreadEndWait, [&] { return thread_log_->running == 0; });
  }
  KV_SET_ERROR(0, nullptr, nullptr);
  return 0;
}
