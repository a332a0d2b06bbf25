#include "KvRdpProvider.h"

#include <cstring>

#include "CmdClient.h"
#include "LogPrint.h"
#include "PointerTracker.h"
#include "beamora/base/TickClock.h"
#include "beamora/base/TimerService.h"
#include "beamora/base/WindowsVersion.h"

namespace {

// The client whose command channel carries lock-key reports: the one that logged in last. A
// client withdraws itself when it logs out or goes, under the same lock as every send, so no
// report reaches a channel that is gone.
std::mutex& PublishMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}
KvRdpProvider* g_published = nullptr;  // guarded by PublishMutex()

// The string input event's head: the character count, the body length, then further bytes.
constexpr size_t kStringHead = 16;

}  // namespace

KvRdpProvider::KvRdpProvider() {
  const beamora::base::WindowsVersion version = beamora::base::GetWindowsVersion();
  if (version.major != 6 || version.minor <= 1) return;
  // Touch injection and the side bar exist from Windows 8 on.
  KV_LOG(LogLevel::kInfo, "KvRdpProvider: touch injection for Windows %d.%d",
         static_cast<int>(version.major), static_cast<int>(version.minor));
  SetSidebar(1);
  touchLibrary_ = beamora::base::SharedLibrary::Load("kvtouchinjection");
  if (!touchLibrary_) {
    KV_LOG(LogLevel::kNotice, "KVTouchInjection not loaded: %s", touchLibrary_.error().c_str());
    return;
  }
  startTouch_ = touchLibrary_.Function<StartKVTouchInjectFn>("StartKVTouchInject");
  setFinger_ = touchLibrary_.Function<KVSetFingerInfoFn>("KVSetFingerInfo");
  stopTouch_ = touchLibrary_.Function<StopKVTouchInjectFn>("StopKVTouchInject");
  showSlideBar_ = touchLibrary_.Function<KVShowSlideBarFn>("KVShowSlideBar");
  if (setFinger_ != nullptr) SetPointInputType(30);
}

KvRdpProvider::~KvRdpProvider() {
  // The channels and the timer stop calling in before this part goes; the touch library stops
  // injecting before it is unloaded.
  StopCallbacks();
  KillLockKeysTimer();
  Publish(false);
  StopTouchInjection();
}

void KvRdpProvider::Publish(bool on) {
  std::lock_guard lock(PublishMutex());
  if (on) {
    g_published = this;
  } else if (g_published == this) {
    g_published = nullptr;
  }
}

int KvRdpProvider::Login(uint32_t ip, const char* user, const char* code) {
  const int r = LoginImpl(false, ip, user, code);
  if (r >= 0) {
    Publish(true);
  } else {
    // A failed login clears the published channel, whoever published it.
    std::lock_guard lock(PublishMutex());
    g_published = nullptr;
  }
  return GetErrorCode();
}

void KvRdpProvider::Logout() {
  QZSClient::Logout();
  std::lock_guard lock(PublishMutex());
  g_published = nullptr;
}

int KvRdpProvider::StartPlayImage(uint8_t position) {
  input_.SelectMonitor(captureScreen());
  const int r = QZSClient::StartPlayImage(position);
  if (r >= 0) {
    if (startTouch_ != nullptr) startTouch_(captureScreen() + 1);
    if (position >= 0x80 && cmd().IsProtocolAtLeast285()) {
      SyncLockKeys();
      std::lock_guard lock(lockTimerMutex_);
      if (lockTimer_ == 0) {
        lockTimer_ = beamora::base::TimerService::Shared().Start(kLockKeysPeriodMs,
                                                                 [this] { ReportLockKeys(); });
      }
    }
  }
  return GetErrorCode();
}

int KvRdpProvider::StopPlayImage() {
  StopTouchInjection();
  KillLockKeysTimer();
  return QZSClient::StopPlayImage();
}

int KvRdpProvider::PausePlayImage() {
  KillLockKeysTimer();
  return QZSClient::PausePlayImage();
}

void KvRdpProvider::StopTouchInjection() {
  if (stopTouch_ != nullptr) stopTouch_();
}

void KvRdpProvider::KillLockKeysTimer() {
  std::lock_guard lock(lockTimerMutex_);
  beamora::base::TimerService::Shared().Cancel(lockTimer_.exchange(0));
}

void KvRdpProvider::SetViewport(int x, int y, int width, int height) {
  KV_LOG(LogLevel::kInfo, "SetViewport %d %d %d %d", x, y, width, height);
  RemoteInput::SetViewport(x, y, width, height);
  if (GetStatus() == kStatusPresenting && hadPointer_ &&
      beamora::base::TickDiff(beamora::base::GetTickCount(), lastPointerTick_) <
          kViewportRepositionMs) {
    input_.MapToScreen(lastX_, lastY_);
  }
}

void KvRdpProvider::SendLockRecords(const std::vector<RemoteInput::LockRecord>& records) {
  std::lock_guard lock(PublishMutex());
  if (g_published == nullptr) return;
  for (const RemoteInput::LockRecord& record : records) {
    g_published->cmd().SendCommandData(reinterpret_cast<const char*>(record.data()),
                                       static_cast<int>(record.size()), 0, true);
  }
}

void KvRdpProvider::SyncLockKeys() {
  {
    std::lock_guard lock(PublishMutex());
    if (g_published == nullptr) return;
  }
  const std::vector<RemoteInput::LockRecord> records = input_.LockKeyRecords(false);
  // A desktop may keep some states to itself (a Wayland compositor): the receiver hears only of
  // the others, and the log says which were left out.
  if (records.size() < 3) {
    const char* names[3] = {" Num Lock", " Caps Lock", " Scroll Lock"};
    for (const RemoteInput::LockRecord& record : records) names[record[2]] = "";
    KV_LOG(LogLevel::kNotice, "SyncLockKeys: state unknown on this desktop, not reported:%s%s%s",
           names[0], names[1], names[2]);
  }
  SendLockRecords(records);
}

void KvRdpProvider::ReportLockKeys() {
  {
    std::lock_guard lock(PublishMutex());
    if (g_published == nullptr) return;
  }
  SendLockRecords(input_.LockKeyRecords(true));
}

void KvRdpProvider::OnKeyboardCommand(const std::vector<uint8_t>& payload) {
  QZSClient::OnKeyboardCommand(payload);
  if (payload.size() < InputEventRecord::kSize) return;
  uint32_t head[2];
  std::memcpy(head, payload.data(), sizeof head);
  const std::optional<InputEventRecord> record = InputEventRecord::FromPayload(payload);
  KV_LOG(LogLevel::kInfo, "OnKeyboardCommand %d %d %d", record->type, record->code, record->value);
  if (record->type == 17 && head[0] == 0 && head[1] == 0 && record->code == 0 &&
      record->value == 0) {
    if (cmd().IsProtocolAtLeast285()) SyncLockKeys();
    return;
  }
  if (!Presenting()) return;
  input_.SendKey(record->type, record->code, record->value);
}

void KvRdpProvider::OnMouseCommand(const std::vector<uint8_t>& payload) {
  QZSClient::OnMouseCommand(payload);
  if (payload.size() < 4) return;
  KV_LOG(LogLevel::kInfo, "OnMouseCommand 0x%02X %d %d 0x%02X", payload[0],
         static_cast<int8_t>(payload[1]), static_cast<int8_t>(payload[2]), payload[3]);
  if (!Presenting()) return;
  input_.SendMouseButtons(payload[0], static_cast<int8_t>(payload[1]),
                          static_cast<int8_t>(payload[2]), static_cast<int8_t>(payload[3]));
}

void KvRdpProvider::OnPointerPosition(uint16_t x, uint16_t y) {
  lastX_ = x;
  lastY_ = y;
  lastPointerTick_ = beamora::base::GetTickCount();
  hadPointer_ = true;
  if (!Presenting()) return;
  input_.MapToScreen(x, y);
}

void KvRdpProvider::OnTouchEvent(uint8_t id, uint16_t x, uint16_t y, uint8_t state) {
  QZSClient::OnTouchEvent(id, x, y, state);
  if (setFinger_ != nullptr && Presenting()) setFinger_(id, x, y, state);
}

void KvRdpProvider::OnSidebar(uint8_t sidebar) {
  if (showSlideBar_ != nullptr && Presenting()) showSlideBar_(sidebar);
}

void KvRdpProvider::OnStringInput(const std::vector<uint8_t>& payload) {
  QZSClient::OnStringInput(payload);
  if (payload.size() < kStringHead || !Presenting()) return;
  uint16_t count;
  std::memcpy(&count, payload.data(), 2);
  // The characters come as UTF-16 in the receiver's (little-endian) order; never more than the
  // body holds.
  const size_t available = (payload.size() - kStringHead) / 2;
  const size_t n = std::min<size_t>(count, available);
  std::vector<uint16_t> units(n);
  for (size_t i = 0; i < n; ++i) {
    const uint8_t* p = payload.data() + kStringHead + 2 * i;
    units[i] = static_cast<uint16_t>(p[0] | (p[1] << 8));
  }
  input_.TypeText(units);
}
