#pragma once
// The screen-to-video stream: starts and stops the outside encoder that serves the desktop as a
// network video stream on a local port, which the receiver then plays from its "mmsh://"
// address. Two encoders: the Encbridge library, loaded by name, and, when it is absent, the
// Tvlinkx64 program, started as a child process.
//
// Files: libencbridge.so in the program's lib folder, the tvlinkx64 program in the program's own
// folder; never the current folder. The program is stopped by broadcasting the registered window
// message "StopTvlink" to every top-level window of the user, then terminated (with whatever it
// started) and reaped.
//
// The encoder serves one host, the receiver named by SetReceiver (loopback until then): the
// program gets its address as an eighth value, the bridge through SetWMEncReceiver.
//
// Threads: the client's API thread; Start and Stop are serialised.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "KVErrorHandler.h"
#include "beamora/base/Process.h"
#include "beamora/base/SharedLibrary.h"
#include "encbridge/Encbridge.h"

class VideoScreenStream : public KVErrorHandler {
 public:
  static constexpr char kBridgeName[] = "encbridge";   // libencbridge.so
  static constexpr char kProgramName[] = "tvlinkx64";  // the program file
  static constexpr wchar_t kStopMessageName[] = L"StopTvlink";
  // Start waits this long for the program to listen on the port.
  static constexpr int kListenWaitSeconds = 5;
  // Stop gives the program this long to end by itself after the broadcast.
  static constexpr uint32_t kStopGraceMs = 100;

  static constexpr int kErrProcess = -6527001;
  static constexpr int kErrNotInstalled = -6528401;
  static constexpr int kErrNoStopEntry = -6528403;
  static constexpr int kErrNoStartEntry = -6528405;
  static constexpr int kErrStartRefused = -6528406;

  // Looks for the encoders in the program's lib folder and the program's folder.
  VideoScreenStream();
  // The same in the given folders (absolute paths); for tests.
  VideoScreenStream(const std::string& libFolder, const std::string& programFolder);
  // Stop, then the library is freed.
  ~VideoScreenStream() override;

  // The receiver (IPv4, host order) that the next Start lets fetch the stream.
  void SetReceiver(uint32_t address);
  // Starts the encoder with the seven values (handed on unchanged) serving on port; a running
  // encoder is stopped first. 0 or a negative code, also recorded as the error state.
  virtual int Start(int a, int b, int c, int d, uint16_t port, uint8_t e, uint8_t f);
  // Stops the encoder. 0, or -6528403 when the bridge has no stop entry point.
  virtual int Stop();
  // No lock: the client's status asks it from any thread, also while Start waits.
  virtual bool IsRunning();

  bool IsProgramAvailable() const { return programAvailable_; }
  bool IsBridgeLoaded() const { return bridge_.IsLoaded(); }
  // How the last program that Stop ended went (tests tell a clean stop from a termination).
  std::optional<beamora::base::ExitStatus> LastProgramExit() const;

 private:
  int StartProgram(int a, int b, int c, int d, uint16_t port, uint8_t e, uint8_t f);
  // Connects to the port until something accepts or kListenWaitSeconds pass (or the program
  // ended meanwhile).
  void WaitUntilListening(uint16_t port);
  int StopLocked();

  mutable std::mutex mutex_;
  beamora::base::SharedLibrary bridge_;
  decltype(&StartWMEncEx) startWMEncEx_ = nullptr;
  decltype(&StopWMEnc) stopWMEnc_ = nullptr;
  decltype(&SetWMEncReceiver) setWMEncReceiver_ = nullptr;
  uint32_t receiver_ = 0x7F000001;  // guarded by mutex_
  std::string programPath_;
  bool programAvailable_ = false;
  std::atomic<bool> running_{false};
  beamora::base::Process program_;
  std::optional<beamora::base::ExitStatus> lastExit_;
};
