/*
 * Implements the session client the windows own. The constructor binds Soundbeam and may fix the
 * audio mode, and the owner setters record one sink and a class name under ownerMutex_. Each
 * client event is routed by that class name to the matching sink. A start at position 0 or 0x80
 * runs the sound-projection step after the base start; stop and pause end Soundbeam and kill the
 * lock-keys timer, and stop also ends touch injection. Every sink call runs with ownerMutex_ held
 * shared, so SetEventSink and the destructor, which take it exclusively, wait for a sink call in
 * flight.
 */
#include "CKVQZSClientEx.h"

#include <arpa/inet.h>

#include <mutex>

#include "CmdClient.h"
#include "LogPrint.h"
#include "VirtualCableDevice.h"
#include "WindowsVersionCode.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/ui/MessageQueue.h"
#include "beamora/ui/Messages.h"

namespace {

// ownerClass_ is compared with these names. A sink is called only when the name given with it
// matches its kind, so a main-window sink given with the dialog's name hears nothing.
constexpr wchar_t kMainDlgClass[] = L"CKVinMainDlg";
constexpr wchar_t kCommonDlgClass[] = L"CKVCommonDlg";
// The notice the owner hears of: the receiver finished pre-buffering.
constexpr uint8_t kPreBufferedNotice = 0xB6;
// A media playback that stopped with this reason is reported to the main window by a post.
constexpr uint8_t kStoppedByReceiver = 2;

// On these three version codes the audio mode set in the constructor stays, and the virtual-cable
// check is skipped at each start.
bool IsVistaTo8(int code) { return code == 13 || code == 14 || code == 15; }

}  // namespace

// A failed load leaves soundbeam_ empty, so BindSoundbeam can be called later to try again.
CKVQZSClientEx::CKVQZSClientEx() {
  BindSoundbeam();
  if (IsVistaTo8(GetWindowsVersionCode())) audioMode_ = 1;
}

// Clearing the owners takes the lock exclusively, so it waits for any sink call still running
// under the shared lock.
CKVQZSClientEx::~CKVQZSClientEx() {
  StopCallbacks();
  Shutdown();
  KillLockKeysTimer();
  StopSoundbeam();
  std::unique_lock lock(ownerMutex_);
  mainOwner_ = nullptr;
  dialogOwner_ = nullptr;
}

// Setting one kind of owner clears the other, so at most one sink is held. A null class name
// becomes empty, which matches neither name and silences every event.
void CKVQZSClientEx::SetEventSink(MainDlgEventSink* owner, const wchar_t* className) {
  std::unique_lock lock(ownerMutex_);
  mainOwner_ = owner;
  dialogOwner_ = nullptr;
  ownerClass_ = className != nullptr ? className : L"";
}

void CKVQZSClientEx::SetEventSink(CommonDlgEventSink* owner, const wchar_t* className) {
  std::unique_lock lock(ownerMutex_);
  dialogOwner_ = owner;
  mainOwner_ = nullptr;
  ownerClass_ = className != nullptr ? className : L"";
}

// Returns true once the library is loaded, whether or not each entry point was found; every caller
// tests its pointer for null before use.
bool CKVQZSClientEx::BindSoundbeam() {
  if (soundbeam_) return false;
  soundbeam_ = beamora::base::SharedLibrary::Load("soundbeam");
  if (!soundbeam_) {
    KV_LOG(LogLevel::kNotice, "Soundbeam not loaded: %s", soundbeam_.error().c_str());
    return false;
  }
  startSoundbeam_ = soundbeam_.Function<StartSoundbeamFn>("StartSoundbeam");
  stopSoundbeam_ = soundbeam_.Function<StopSoundbeamFn>("StopSoundbeam");
  setVideoStartTime_ = soundbeam_.Function<SetVideoStartTimeFn>("SetVideoStartTime");
  return true;
}

// The return value is the client's error code after the start, not r. Sound starts only when the
// base start did not fail, and its result is not reported.
int CKVQZSClientEx::StartPlayImage(uint8_t position) {
  const int r = KvRdpProvider::StartPlayImage(position);
  if (r >= 0 && (position == 0 || position == 0x80)) StartSoundbeamStep();
  return QZSClient::GetErrorCode();
}

int CKVQZSClientEx::StopPlayImage() {
  StopSoundbeam();
  StopTouchInjection();
  KillLockKeysTimer();
  return QZSClient::StopPlayImage();
}

int CKVQZSClientEx::PausePlayImage() {
  StopSoundbeam();
  KillLockKeysTimer();
  return QZSClient::PausePlayImage();
}

// Example: on a version code outside the three, with no routed main window and
// CheckVirtualCableDevice returning 0, the mode becomes 0 and -2 is returned without calling
// Soundbeam. The receiver's address is kept in network order, hence ntohl before formatting.
int CKVQZSClientEx::StartSoundbeamStep() {
  if (startSoundbeam_ == nullptr) return -1;
  bool routed = false;
  {
    // Read under the shared lock so the main window cannot be replaced or cleared while its flags
    // are read.
    std::shared_lock lock(ownerMutex_);
    routed = mainOwner_ != nullptr && ownerClass_ == kMainDlgClass &&
             (mainOwner_->AudioRouteFlag1() == 1 || mainOwner_->AudioRouteFlag2() == 1);
  }
  if (routed) {
    audioMode_ = 1;
  } else if (!IsVistaTo8(GetWindowsVersionCode())) {
    audioMode_ = CheckVirtualCableDevice();
  }
  // The window's presentation start reads this mode: the log tells when it is decided.
  KV_LOG(LogLevel::kInfo, "Sound mode %d", static_cast<int>(audioMode_));
  // Both the receiver's capability and mode 1 are needed; either one alone does not start sound.
  if (!IsDeviceFeature20() || audioMode_ != 1) return -2;
  if (setVideoStartTime_ != nullptr) setVideoStartTime_(static_cast<int>(FirstCaptureTime()));
  const std::string ip = beamora::net::Ipv4ToText(ntohl(selection_.address));
  KV_LOG(LogLevel::kInfo, "StartSoundbeam %s", ip.c_str());
  return startSoundbeam_(ip.c_str(), kSoundbeamPort, kSoundbeamRate, kSoundbeamChannels,
                         kSoundbeamBits, kSoundbeamPacketBytes);
}

void CKVQZSClientEx::StopSoundbeam() {
  if (stopSoundbeam_ != nullptr) stopSoundbeam_();
}

// The class name picks the sink; if the matching pointer is null, the event is dropped.
void CKVQZSClientEx::PassEvent(const wchar_t* name) {
  std::shared_lock lock(ownerMutex_);
  if (ownerClass_ == kMainDlgClass) {
    if (mainOwner_ != nullptr) mainOwner_->QZSClientEXDoEvent(name);
  } else if (ownerClass_ == kCommonDlgClass) {
    if (dialogOwner_ != nullptr) dialogOwner_->OnClientEvent(this, name);
  }
}

void CKVQZSClientEx::PassToMainWindow(const wchar_t* name) {
  std::shared_lock lock(ownerMutex_);
  if (ownerClass_ == kMainDlgClass && mainOwner_ != nullptr) mainOwner_->QZSClientEXDoEvent(name);
}

void CKVQZSClientEx::OnStartPlayImage(uint8_t) { PassEvent(L"OnStartPlayImage"); }

// With no owner set, neither the event nor the Soundbeam stop happens. Otherwise the owner hears
// it before the sound stops.
void CKVQZSClientEx::OnStopPlayImage(uint8_t) {
  bool owned;
  {
    std::shared_lock lock(ownerMutex_);
    owned = mainOwner_ != nullptr || dialogOwner_ != nullptr;
  }
  if (!owned) return;
  PassEvent(L"OnStopPlayImage");
  StopSoundbeam();
}

void CKVQZSClientEx::OnChangeValue(const uint8_t*, const uint8_t*) { PassEvent(L"OnChangeValue"); }

// Only this notice reaches the owner; any other notice is dropped here.
void CKVQZSClientEx::OnDeviceNotice(uint8_t notice) {
  if (notice == kPreBufferedNotice) PassEvent(L"OnDeviceNotice");
}

// The base handling runs before the lock is taken. A dialog owner gets only the event and never
// the post.
void CKVQZSClientEx::OnStopVideo(const std::string& url, const StopStatus& status) {
  QZSClient::OnStopVideo(url, status);
  std::shared_lock lock(ownerMutex_);
  if (ownerClass_ == kMainDlgClass && mainOwner_ != nullptr) {
    // A nonzero flag suppresses both the post and the event for the main window.
    if (mainOwner_->VideoStopFlag() != 0) return;
    // A window that has begun to go has no handle left: a null one would post to this thread.
    const beamora::ui::HWND window = mainOwner_->MainWindowHandle();
    if (status[0] == kStoppedByReceiver && window != nullptr) {
      beamora::ui::PostMessage(window, beamora::ui::WM_COMMAND, kMediaStoppedCommandId, 0);
    }
    mainOwner_->QZSClientEXDoEvent(L"OnStopVideo");
  } else if (ownerClass_ == kCommonDlgClass && dialogOwner_ != nullptr) {
    dialogOwner_->OnClientEvent(this, L"OnStopVideo");
  }
}

void CKVQZSClientEx::OnConnectClose() { PassEvent(L"OnConnectClose"); }

void CKVQZSClientEx::OnSendIBError() { PassToMainWindow(L"OnSendIBError"); }

// The main window hears of it before the base switches the client; the base's result is returned.
int CKVQZSClientEx::OnFindingTheDMRByIP() {
  PassToMainWindow(L"OnFindingTheDMRByIP");
  return DlnaBmrSender::OnFindingTheDMRByIP();
}

// Added renderers are ignored; no owner is told.
void CKVQZSClientEx::OnDMRAdded(char*, char*) {}

void CKVQZSClientEx::OnDlnaDisconnect() { PassToMainWindow(L"OnDlnaDisconnect"); }
