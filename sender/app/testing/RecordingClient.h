#pragma once
// A test double of the presentation client as the sender's windows drive it: every operation
// the application calls through the client's virtual interface is recorded as one line
// ("SetLog /tmp/x.log 700 1", "StartPlayImage 128") and answers with a scripted result instead
// of talking to a receiver. For tests of the sender's own logic; tests of the client itself run
// against the simulated receiver.
//
// Results: SetResult(name, value) scripts what an operation returns (0, or false, unless
// scripted; GetStatus answers 200, not connected). Operations not listed here keep the real
// client's behaviour. Any thread; lines keep the order in which the calls arrived.

#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "QZSClient.h"

class RecordingClient : public QZSClient {
 public:
  RecordingClient();
  ~RecordingClient() override;

  // Every call so far, oldest first.
  std::vector<std::string> Calls() const;
  // The calls whose line starts with name followed by a blank or the line's end.
  std::vector<std::string> CallsOf(const std::string& name) const;
  // The calls of any of these names, oldest first.
  std::vector<std::string> CallsOf(std::initializer_list<std::string_view> names) const;
  void ClearCalls();
  void SetResult(const std::string& name, int value);
  // The reply text ForwardMessage gives back.
  void SetForwardReply(std::string reply);

  using QZSClient::ForwardMessage;
  using QZSClient::PlayAudioFileW;
  using QZSClient::PlayVideoFileW;

  int SetLog(const char* path, int level, bool append) override;
  int DeviceDiscover(std::vector<ReceiverRecord>& records, const std::atomic<bool>* stop,
                     bool stopAtFirst, uint16_t firstPort, uint16_t lastPort,
                     int timeoutSeconds) override;
  int ConnectToDeviceThruIP(uint32_t ip, ReceiverRecord& record, int timeoutSeconds) override;
  int Login(uint32_t ip, const char* user, const char* code) override;
  int GetDeviceStatus(int* status) override;
  int GetStatus() override;
  bool IsBusy() override;
  int GetSignalQuality() override;
  bool IsH264Supported() override;
  bool IsEnlargeSupported() override;
  void Logout() override;
  int StartPlayImage(uint8_t position) override;
  int StopPlayImage() override;
  int PausePlayImage() override;
  uint8_t GetPlayPosition() override;
  int RefreshScreenImage() override;
  void SetImageCoding(int coding) override;
  void SetJpegQuality(int quality) override;
  void SetMaxFPS(int fps) override;
  void SetPreBufTime(int time) override;
  void SetAspectRatio(int mode) override;
  void SetCapLayer(bool on) override;
  void SetEnlargeFactor(int factor) override;
  void SetCursorScale(double scale) override;
  void SetDeOverscanOffset(int x, int y) override;
  void SetScreenCapture(int monitor) override;
  int SetClientDisplay(int width, int height, bool compositionOff, bool to16Bits,
                       bool extended) override;
  int PlayVideoFileW(const wchar_t* path, bool findPort, bool transcode) override;
  int PlayAudioFileW(const wchar_t* path, bool findPort) override;
  int GetMediaProgress() override;
  int StopVideoFile() override;
  int PauseResumeVideoFile() override;
  void SetVideoFileRepeat(bool repeat) override;
  bool GetVideoFileRepeat() override;
  int SeekVideoFile(int position) override;
  int GetMaxVolLevel() override;
  int GetVolLevel() override;
  int SetVolLevel(int level) override;
  int MuteUnmuteVolume() override;
  int GetMuteState() override;
  int ForwardMessage(uint32_t id, const std::string& text, std::string& reply) override;

 private:
  // Records line and returns the scripted result of name (fallback when none).
  int Note(const std::string& name, const std::string& args, int fallback = 0);

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::map<std::string, int> results_;
  std::string forwardReply_;
};
