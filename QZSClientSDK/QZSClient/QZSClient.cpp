#include "QZSClient.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "ActivityMonitor.h"
#include "CmdClientAdaptor.h"
#include "ErrorMessageTable.h"
#include "LogPrint.h"
#include "QZSClientParts.h"
#include "beamora/base/File.h"
#include "beamora/base/Paths.h"
#include "beamora/base/Text.h"
#include "beamora/base/WindowsVersion.h"
#include "shotrkit/DisplaySettings.h"

namespace {

constexpr int kDefaultLogLevel = LogLevel::kDebug;

// A relative log path is resolved from the program's folder: the current folder is whatever the
// launcher left, and a log there could land anywhere. Empty when the folder is unknown.
std::string ResolveLogPath(const char* path) {
  const std::filesystem::path given(path);
  if (given.is_absolute()) return given.string();
  const std::string folder = beamora::base::ProgramFolder();
  if (folder.empty()) return {};
  return (std::filesystem::path(folder) / given).string();
}

}  // namespace

QZSClient::QZSClient()
    : cmd_(std::make_unique<CmdClientAdaptor>(this)),
      ib_(std::make_unique<IBClientAdaptor>(this)),
      parts_(std::make_unique<Parts>()) {
  // The device frame's colour depth reads 16 until a receiver has told its own.
  parts_->capRecord.head[4] = 16;
  SetDXEMode(1);
  // A log file left in the program's folder asks for a log from the very start.
  const std::string defaultLog = ResolveLogPath(kDefaultLogFile);
  if (!defaultLog.empty() && beamora::base::UniqueFile::Open(defaultLog, "r")) {
    SetLog(kDefaultLogFile, kDefaultLogLevel, false);
  }
}

QZSClient::~QZSClient() {
  // Nothing may call into this object once its members start to go: end the session whatever
  // the busy state, then destroy the command channel, which joins its network, dispatcher,
  // alive and close-notice threads. Only then does the log close. The channel stops calling in
  // first: the derived client's part is gone already.
  StopCallbacks();
  {
    boost::recursive_mutex::scoped_lock lock(apiLock_);
    EndSession();
    EndMediaFile();
    parts_->fileStream.Shutdown();
    if (parts_->screenStream.IsRunning()) parts_->screenStream.Stop();
  }
  ib_.reset();
  cmd_.reset();
  KV_LOG(LogLevel::kInfo, "======== End QZSClient Log ========");
  KVErrorHandler::SetLogger(nullptr);
}

CmdClient& QZSClient::cmd() { return *cmd_; }
int QZSClient::GetImagePreBufLevel() const { return ib_->GetPreBufLevel(); }
void QZSClient::SetImagePreBufLevel(int level) { ib_->SetPreBufLevel(level); }
const beamora::net::SocketAddress& QZSClient::localAddress() const { return parts_->localAddress; }

void QZSClient::StopCallbacks() {
  // Detaching waits for the callbacks under way; one of them is this thread's own, which would
  // wait for ever with the API lock held. Refused loudly instead of hanging the session.
  if (cmd_->CallingOwnerOnThisThread() || ib_->CallingOwnerOnThisThread()) {
    KV_LOG(LogLevel::kFatal, "%s", kDeletedInCallback);
    std::fprintf(stderr, "%s\n", kDeletedInCallback);
    std::abort();
  }
  // The monitor thread holds a plain pointer to this client until it is unregistered.
  ActivityMonitor::Unregister(this);
  cmd_->Detach();
  ib_->Detach();
}

long QZSClient::FirstCaptureTime() { return ib_->GetFirstCapTime(); }

void QZSClient::SetLogger(Logger* logger) {
  KVErrorHandler::SetLogger(logger);
  if (cmd_) cmd_->SetLogger(logger);
  parts_->fileStream.SetLogger(logger);
  parts_->screenStream.SetLogger(logger);
  if (ib_) ib_->SetLogger(logger);
}

int QZSClient::SetLog(const char* path, int level, bool append) {
  if (logSink_.sink() != Logger::Sink::kNone) {
    KV_SET_ERROR(0, nullptr, nullptr);
    return 0;
  }
  const std::string resolved = path != nullptr ? ResolveLogPath(path) : std::string();
  if ((path != nullptr && resolved.empty()) ||
      logSink_.open(path != nullptr ? resolved.c_str() : nullptr, level, append) != 0) {
    const std::wstring pathText = beamora::base::Utf8ToWide(path != nullptr ? path : "");
    KV_SET_ERROR(kErrLogFile, pathText.c_str(), nullptr);
    return kErrLogFile;
  }
  SetLogger(&logSink_);
  WriteLogBanner();
  KV_SET_ERROR(0, nullptr, nullptr);
  return 0;
}

void QZSClient::WriteLogBanner() {
  KV_LOG(LogLevel::kInfo, "======== Begin QZSClient Log ========");
  KV_LOG(LogLevel::kInfo, "QZS Client SDK Version: %d", static_cast<int>(kSdkVersion));
  KV_LOG(LogLevel::kInfo, "This program is compiled on %s %s", __DATE__, __TIME__);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  KV_LOG(LogLevel::kInfo, "This log file is created on %4hd/%02hd/%02hd",
         static_cast<short>(local.tm_year + 1900), static_cast<short>(local.tm_mon + 1),
         static_cast<short>(local.tm_mday));
  std::string why;
  const beamora::base::WindowsVersion v = beamora::base::GetWindowsVersion(&why);
  if (!why.empty()) {
    KV_LOG(LogLevel::kNotice, "SetLog GetVersionEx failed");
    return;
  }
  KV_LOG(LogLevel::kInfo, "Windows version: %d.%d.%d %d %s", static_cast<int>(v.major),
         static_cast<int>(v.minor), static_cast<int>(v.build), static_cast<int>(v.platform_id),
         beamora::base::WideToUtf8(v.ServicePackText()).c_str());
}

void QZSClient::SetAppType(int type) {
  KV_LOG(LogLevel::kInfo, "SetAppType %d", type);
  appType_ = type;
}

void QZSClient::SetOSType(int type) {
  KV_LOG(LogLevel::kInfo, "SetOSType %d", type);
  osType_ = type;
}

void QZSClient::SetPointInputType(int type) {
  KV_LOG(LogLevel::kInfo, "SetPointInputType %d", type);
  pointInputType_ = type;
}

void QZSClient::SetSidebar(uint8_t sidebar) {
  KV_LOG(LogLevel::kInfo, "SetSidebar %d", sidebar);
  sidebar_ = sidebar;
}

void QZSClient::SetProductID(const std::array<uint8_t, 8>& productId) {
  // The id is 8 bytes that need not end in a zero; log them as a bounded text.
  const std::string text(reinterpret_cast<const char*>(productId.data()),
                         strnlen(reinterpret_cast<const char*>(productId.data()), 8));
  KV_LOG(LogLevel::kInfo, "SetProductID %s", text.c_str());
  std::lock_guard lock(productIdMutex_);
  productId_ = productId;
}

void QZSClient::SetEnlargeFactor(int factor) {
  KV_LOG(LogLevel::kInfo, "SetEnlargeFactor %d", factor);
  // The factor divides frame sizes later on; below 1 it means "no enlargement".
  if (factor < 1) factor = 1;
  enlargeFactor_ = factor;
  enlargeFactorF_ = static_cast<float>(factor);
}

int QZSClient::GetStatus() {
  if (!cmd_->IsConnected()) return kStatusDisconnected;
  const int playState = cmd_->GetPlayState();
  if (playState == 3)
    return parts_->screenStream.IsRunning() ? kStatusScreenStream : kStatusMediaFile;
  if (playState == 4) return kStatusAudioFile;
  const int image = ib_->GetState();
  if (image != IBClient::kStateNotConnected && image != 0) return image;
  return playState;
}

bool QZSClient::IsBusy() { return cmd_->IsWaiting() || ib_->IsWaiting() || busy_.load(); }

bool QZSClient::WaitUntilIdle(uint32_t timeout_ms) {
  return BusyFlag::WaitUntilIdle(timeout_ms, [this] { return !IsBusy(); });
}

bool QZSClient::NoSession(int line) {
  if (GetStatus() != kStatusDisconnected) return false;
  SetError(-6528306, nullptr, nullptr, line, __FILE__);
  return true;
}

// Callback defaults.

void QZSClient::OnStartPlayImage(uint8_t) {}
void QZSClient::OnStopPlayImage(uint8_t) {}
void QZSClient::OnChangeValue(const uint8_t*, const uint8_t*) {}
void QZSClient::OnDeviceNotice(uint8_t) {}
void QZSClient::OnRelayCommand(const std::vector<uint8_t>&) {}

void QZSClient::ResetActivity() {
  if (!ib_->IsConnected()) return;
  // Injected input moves no cursor the monitor could see on every system: it counts here.
  ActivityMonitor::NoteActivity();
  if (!cmd_->SupportsActivityPreBuffer()) return;
  ib_->SetPreBufLevel(ActivityMonitor::kActiveLevel);
  cmd_->SetPreBufTime(0, false, false);
}

void QZSClient::OnKeyboardCommand(const std::vector<uint8_t>& payload) {
  ResetActivity();
  std::optional<InputEventRecord> record = InputEventRecord::FromPayload(payload);
  if (!record) return;
  if (std::optional<PointerTracker::Position> pos = parts_->pointer.OnInput(*record)) {
    OnPointerPosition(pos->x, pos->y);
  }
}

void QZSClient::OnMouseCommand(const std::vector<uint8_t>&) { ResetActivity(); }
void QZSClient::OnPointerPosition(uint16_t, uint16_t) {}
void QZSClient::OnTouchEvent(uint8_t, uint16_t, uint16_t, uint8_t) { ResetActivity(); }
void QZSClient::OnSidebar(uint8_t) {}
void QZSClient::OnStringInput(const std::vector<uint8_t>&) { ResetActivity(); }
void QZSClient::OnForwardMessage(uint32_t, uint32_t, const uint8_t*, std::vector<uint8_t>&) {}
void QZSClient::OnConnectClose() {}
