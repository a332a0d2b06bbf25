#include "VideoScreenStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "LogPrint.h"
#include "beamora/base/File.h"
#include "beamora/base/Paths.h"
#include "beamora/base/TickClock.h"
#include "beamora/net/Ipv4Address.h"
#include "beamora/net/Socket.h"
#include "beamora/ui/RegisteredMessages.h"
#include "beamora/ui/WindowRegistry.h"

namespace {

// How often Start retries the connection while the program is still starting.
constexpr uint32_t kListenRetryMs = 50;
constexpr uint32_t kExitPollMs = 10;

bool CanRead(const std::string& path) {
  return beamora::base::UniqueFd::Open(path.c_str(), O_RDONLY).valid();
}

}  // namespace

VideoScreenStream::VideoScreenStream()
    : VideoScreenStream(beamora::base::ProgramLibFolder(), beamora::base::ProgramFolder()) {}

VideoScreenStream::VideoScreenStream(const std::string& libFolder,
                                     const std::string& programFolder) {
  bridge_ = beamora::base::SharedLibrary::LoadFrom(libFolder, kBridgeName);
  if (bridge_.IsLoaded()) {
    startWMEncEx_ =
        bridge_.Function<std::remove_pointer_t<decltype(startWMEncEx_)>>("StartWMEncEx");
    stopWMEnc_ = bridge_.Function<std::remove_pointer_t<decltype(stopWMEnc_)>>("StopWMEnc");
    setWMEncReceiver_ =
        bridge_.Function<std::remove_pointer_t<decltype(setWMEncReceiver_)>>("SetWMEncReceiver");
  } else if (!programFolder.empty()) {
    programPath_ = programFolder + "/" + kProgramName;
    programAvailable_ = CanRead(programPath_);
  }
}

VideoScreenStream::~VideoScreenStream() {
  std::lock_guard<std::mutex> lock(mutex_);
  StopLocked();
  // The library is freed with bridge_, after the stop.
}

void VideoScreenStream::SetReceiver(uint32_t address) {
  std::lock_guard<std::mutex> lock(mutex_);
  receiver_ = address;
}

int VideoScreenStream::Start(int a, int b, int c, int d, uint16_t port, uint8_t e, uint8_t f) {
  std::lock_guard<std::mutex> lock(mutex_);
  KV_LOG(LogLevel::kInfo, "Start %d %d %d %d %hu %d %d %d", a, b, c, d, port, e, f,
         programAvailable_ ? 1 : 0);
  StopLocked();
  int r = 0;
  if (programAvailable_) {
    r = StartProgram(a, b, c, d, port, e, f);
  } else if (bridge_.IsLoaded()) {
    if (startWMEncEx_ == nullptr) {
      r = kErrNoStartEntry;
    } else if (setWMEncReceiver_ != nullptr &&
               setWMEncReceiver_(beamora::net::Ipv4ToText(receiver_).c_str()) < 0) {
      r = kErrStartRefused;
    } else if (const int started = startWMEncEx_(a, b, c, d, port, e, f); started < 0) {
      StopLocked();
      KV_LOG(LogLevel::kNotice, "StartWMEncEx internal error %d", started);
      r = kErrStartRefused;
    } else {
      running_ = true;
    }
  } else {
    r = kErrNotInstalled;
  }
  if (r == kErrProcess) {
    KV_SET_ERROR(r, L"Process", nullptr);
  } else {
    KV_SET_ERROR(r, nullptr, nullptr);
  }
  return r;
}

int VideoScreenStream::StartProgram(int a, int b, int c, int d, uint16_t port, uint8_t e,
                                    uint8_t f) {
  const std::vector<std::string> argv{
      programPath_,      std::to_string(a), std::to_string(b),
      std::to_string(c), std::to_string(d), std::to_string(port),
      std::to_string(e), std::to_string(f), beamora::net::Ipv4ToText(receiver_)};
  beamora::base::SpawnOptions options;
  options.stdin_to = beamora::base::StdioTarget::Null();
  // Terminating the program reaches the captures it started too.
  options.own_process_group = true;
  program_ = beamora::base::Process::Spawn(argv, options);
  if (!program_.running()) return kErrProcess;
  WaitUntilListening(port);
  running_ = true;
  return 0;
}

void VideoScreenStream::WaitUntilListening(uint16_t port) {
  // A plain connection only shows that the port listens; nothing is sent on it. A connect on
  // loopback is refused at once while the program is still starting, so it is retried.
  const uint64_t deadline = beamora::base::Clock().NowMs() + kListenWaitSeconds * 1000u;
  do {
    beamora::net::Socket probe = beamora::net::Socket::Create(beamora::net::SocketType::kTcp);
    if (probe.valid() && probe.Connect({beamora::net::kLoopbackAddress, port}) == 0) return;
    if (program_.TryWait()) return;  // it ended: nothing will listen
    beamora::base::Sleep(kListenRetryMs);
  } while (beamora::base::Clock().NowMs() < deadline);
}

int VideoScreenStream::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  return StopLocked();
}

int VideoScreenStream::StopLocked() {
  KV_LOG(LogLevel::kInfo, "Stop %d %d", running_.load() ? 1 : 0, programAvailable_ ? 1 : 0);
  running_ = false;
  if (programAvailable_) {
    beamora::ui::WindowRegistry::BroadcastMessage(
        beamora::ui::RegisterWindowMessage(kStopMessageName), 0, 0);
    if (program_.pid() != 0) {
      // A program that heard the broadcast ends by itself; give it the grace period.
      const uint64_t end = beamora::base::Clock().NowMs() + kStopGraceMs;
      std::optional<beamora::base::ExitStatus> status = program_.TryWait();
      while (!status && beamora::base::Clock().NowMs() < end) {
        beamora::base::Sleep(kExitPollMs);
        status = program_.TryWait();
      }
      if (!status) {
        program_.Terminate();
        status = program_.Wait();
      }
      lastExit_ = status;
      program_ = beamora::base::Process();
    }
  } else if (bridge_.IsLoaded()) {
    if (stopWMEnc_ == nullptr) {
      KV_SET_ERROR(kErrNoStopEntry, nullptr, nullptr);
      return kErrNoStopEntry;
    }
    stopWMEnc_();
  }
  KV_SET_ERROR(0, nullptr, nullptr);
  return 0;
}

bool VideoScreenStream::IsRunning() { return running_.load(); }

std::optional<beamora::base::ExitStatus> VideoScreenStream::LastProgramExit() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastExit_;
}
