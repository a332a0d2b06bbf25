#pragma once
// The facade of the presentation client SDK: the one object through which the sender
// application and its popup dialogs find receivers, log in, ask and change the receiver's values,
// forward messages and read the session's status, and through whose callback operations the
// receiver's events come back.
//
// The facade stays thin: the command channel (CmdClient) speaks the protocol, ReceiverDiscovery
// finds receivers, PointerTracker pairs pointer axes; the facade keeps the session state those
// parts share and applies the API lock and the busy rule.
//
// Operations and callbacks are virtual in a fixed order; derived clients override by it, and
// the image channel, the screen-to-video stream, the file stream and the activity monitor add
// their operations into it when they join the class.
//
// Threads: the application calls from its GUI thread; the command channel's threads call the
// callbacks. Every operation that talks to the receiver takes the recursive API lock and is
// dropped (error cleared, result 0, nothing sent) while IsBusy() holds; callers that must know
// ask IsBusy() first. Setters and the capability questions take no lock.
//
// IPv4 addresses in this interface are 32-bit values in network order. 8-bit texts are UTF-8.

#include <array>
#include <atomic>
#include <boost/thread/recursive_mutex.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BusyFlag.h"
#include "ImageHeader.h"
#include "KVErrorHandler.h"
#include "Logger.h"
#include "ReceiverRecord.h"
#include "beamora/ui/Types.h"

// The protocol engine, the channels and the streams stay behind these: a user of the facade
// reads none of their headers (QZSClientParts.h holds what the facade's own sources need).
class CmdClient;
class CmdClientAdaptor;
class IBClientAdaptor;
namespace beamora::net {
struct SocketAddress;
}

// Windows and points are the window core's.
using beamora::ui::HWND;
using beamora::ui::POINT;

class QZSClient : public KVErrorHandler {
  // The command channel turns events and a lost connection into the calls below and shares the
  // disconnect lock with the image channel.
  friend class CmdClientAdaptor;
  friend class IBClientAdaptor;

 public:
  // Sent by LoginEx and written into the log banner.
  static constexpr uint32_t kSdkVersion = 130530;
  // The command ports every login tries, after the one discovery reported.
  static constexpr uint16_t kCommandPorts[] = {3268, 389};
  static constexpr int kLoginConnectTimeoutSeconds = 10;
  static constexpr int kValueTimeoutSeconds = 10;
  // The log the client opens by itself when this file exists in the program's folder (where the
  // system's own program found it in its current folder; we never read the current folder).
  static constexpr char kDefaultLogFile[] = "BeamoraSender.log";
  // The image codings (SetImageCoding, HasImageCoding), as the image header carries them.
  static constexpr int kCodingRaw = static_cast<int>(ImageCoding::kRaw);
  static constexpr int kCodingJpeg = static_cast<int>(ImageCoding::kJpeg);
  static constexpr int kCodingH264 = static_cast<int>(ImageCoding::kH264);
  // The play position of full screen (StartPlayImage); 1 to 4 are the split positions.
  static constexpr uint8_t kFullScreenPosition = 0x80;
  // GetStatus values.
  static constexpr int kStatusDisconnected = 200;
  static constexpr int kStatusIdle = 0;
  static constexpr int kStatusPresenting = 1;
  static constexpr int kStatusPaused = 2;
  static constexpr int kStatusMediaFile = 3;
  static constexpr int kStatusAudioFile = 4;
  static constexpr int kStatusScreenStream = 5;

  // What a client deleted inside one of its own callbacks writes before it stops the program.
  static constexpr char kDeletedInCallback[] =
      "QZSClient deleted inside its own callback: delete it from another thread";

  QZSClient();
  // Ends the session and joins every thread of the client. Never delete a client inside one of
  // its own callbacks (OnStartPlayImage to OnSendIBError, on the channels' threads): the
  // destructor would wait for that very callback. It is refused in every build: the client logs
  // kDeletedInCallback at FATAL, writes it to standard error and aborts the program. Post the
  // deletion to another thread (the window thread) instead.
  ~QZSClient() override;

  // Stores logger and hands it to the command channel; nullptr restores the silent one.
  void SetLogger(Logger* logger) override;

  // Opens the client's own log (once; later calls return 0 and change nothing). No path writes
  // to standard error; a relative path is taken from the program's folder, never from the
  // current one. -6528322 with the path as given when the file cannot be opened.
  virtual int SetLog(const char* path, int level, bool append);
  // Searches the local networks for timeoutSeconds; records gets one record per receiver and the
  // discovery map is refilled. stop (may be null) ends the search early from another thread.
  // Guarded by the busy flag, not the API lock: a second search while one runs returns 0.
  virtual int DeviceDiscover(std::vector<ReceiverRecord>& records, const std::atomic<bool>* stop,
                             bool stopAtFirst, uint16_t firstPort, uint16_t lastPort,
                             int timeoutSeconds);
  // Reads one receiver's record by address: on the open session when ip is its receiver, else
  // over a temporary connection (ports 3268, 389). No API lock.
  virtual int ConnectToDeviceThruIP(uint32_t ip, ReceiverRecord& record, int timeoutSeconds);
  // What LoginEx tells the receiver about this sender.
  virtual void SetAppType(int type);
  virtual void SetOSType(int type);
  virtual void SetPointInputType(int type);
  virtual void SetSidebar(uint8_t sidebar);
  virtual void SetProductID(const std::array<uint8_t, 8>& productId);
  // Logs in as user with code (the receiver's built-in code instead when its record asks for
  // it). Connects first when there is no session; a login to another receiver ends the old
  // session. A second login to the connected receiver sends nothing and returns 0.
  virtual int Login(uint32_t ip, const char* user, const char* code);
  virtual int SupervisorLogin(uint32_t ip, const char* code);
  virtual void SetIgnoreNCC(bool ignore);
  virtual bool GetIgnoreNCC();
  // The receiver's two status bytes, high byte first, into *status (may be null).
  virtual int GetDeviceStatus(int* status);
  // The number of senders on the receiver, or a negative code (-6527005: receiver too old).
  virtual int GetSenderCount();
  // Copies at most length bytes of the receiver's 32-byte value of key into buffer.
  virtual int GetValue(const char* key, char* buffer, int length);
  // The receiver's answer byte (> 0), -6528321 when it refused, or a transport error.
  virtual int ChangeValue(const char* key, const char* value, int timeoutSeconds);
  // Passes an application message through the receiver: without reply, with reply, and the
  // text form of the latter. -6527005 for receivers that cannot forward.
  virtual int ForwardMessage(uint32_t id, uint32_t size, const uint8_t* data);
  virtual int ForwardMessage(uint32_t id, uint32_t size, const uint8_t* data, std::string& reply);
  virtual int ForwardMessage(uint32_t id, const std::string& text, std::string& reply);
  virtual bool IsEnlargeSupported();
  virtual bool IsDeviceFeature10();
  virtual bool IsDeviceFeature20();
  virtual bool IsH264Supported();
  virtual bool IsJpegSupported();
  virtual bool IsDeviceFeature2_08();
  // The receiver's frame size (its image frame when it takes frame-buffer requests); -6528306
  // without a session.
  virtual int GetDeviceResolution(int& width, int& height);
  // The receiver's bits per pixel (16 before the first login).
  virtual uint8_t GetColorDepth();
  // The 256 bytes that end the capability answer; valid while the client lives.
  virtual const uint8_t* GetDeviceCapExtra();
  // The largest raw image block the logged-in receiver takes (IBClient::MaxBlockSizeFor of its
  // flags), which the image client is given when it joins the session; 1.5 MiB before login.
  uint32_t GetImageMaxBlockSize() const { return imageMaxBlockSize_.load(); }
  // One of the kStatus values. No lock.
  virtual int GetStatus();
  // Ends the session: closes the command channel. Dropped while busy.
  virtual void Logout();
  // The image channel's frames delivered and bytes sent, and its quality score (0 to 100;
  // -6528326 for a receiver that cannot tell it while pre-buffering).
  virtual uint32_t GetImageStat1();
  virtual double GetImageStat2();
  virtual int GetSignalQuality();
  // Capture and display settings (QZSClientSettings.cpp). They take no lock and ignore the busy
  // state; most take effect at the next start, those marked "at once" reach the running image
  // channel. Tribool arguments: 0 false, 1 true, anything else indeterminate.
  // SetImageOptions calls the setters below in their order and returns 0.
  virtual int SetImageOptions(HWND window, bool alpha, int cursorMode, int enlarge, int aspect,
                              bool windowFlag, bool capLayer, int bits16, bool scaler,
                              int maxFrameTime, int maxFps, int jpegQuality, int screen, int coding,
                              int overscanX, int overscanY, int preBufTime, double cursorScale,
                              uint8_t demandScaler, int rotation);
  // A window to capture instead of a monitor (nullptr: the monitor); a window set here is also
  // shown full screen beside a playing audio file.
  virtual void SetWindowCapture(HWND window, bool flag);
  // 32-bit receivers get 32 bits with alpha instead of 24.
  virtual void Set32BppAlpha(bool alpha);
  // 1 draws the cursor, 0 does not, else only for receivers that draw none; at once while
  // presenting.
  virtual void SetCursorMode(int mode);
  // Below 1 counts as 1.
  virtual void SetEnlargeFactor(int factor);
  // Keep the receiver's aspect when the capture must be fitted (1 or indeterminate) or stretch.
  virtual void SetAspectRatio(int mode);
  virtual void SetCapLayer(bool on);  // at once
  // Not 0: the bits per pixel asked of the receiver.
  virtual void Set16BitFormat(int bits);
  // Off: the frame buffer is never fitted to the capture.
  virtual void SetImageScaler(bool on);
  virtual void SetMaxFrameTime(int ms);      // at once
  virtual void SetMaxFPS(int fps);           // at once
  virtual void SetJpegQuality(int quality);  // at once; also weighs the H.264 choice
  // The monitor to capture, in the capture source's order (RandR monitors).
  virtual void SetScreenCapture(int monitor);
  // 0 free choice, else one of the codings below.
  virtual void SetImageCoding(int coding);
  // Negative offsets count as 0.
  virtual void SetDeOverscanOffset(int x, int y);
  virtual void SetPreBufTime(int time);
  virtual void SetCursorScale(double scale);  // at once
  // Sent with the frame-buffer request.
  virtual void SetDemandScaler(uint8_t scaler);
  // Ignored for receivers that rotate the picture themselves.
  virtual void SetRotation(int rotation);
  virtual void SetCursorPosition(POINT point);  // at once
  // Changes this PC's display for a better projection (through the capture library, which keeps
  // the backups): width x height, composition off, 16 bits for a 16-bit receiver that cannot
  // take JPEG. 0, or -6528320 when the mode could not be set.
  virtual int SetClientDisplay(int width, int height, bool compositionOff, bool to16Bits,
                               bool extended);
  // Stops whatever plays and keeps the session. No API lock; dropped while busy.
  virtual void StopAll();
  // True while a channel request waits for its answer or a discovery runs.
  virtual bool IsBusy();
  // Blocks until IsBusy() no longer holds or timeout_ms passed; woken by the end of each busy
  // step, not by polling. True when the client is idle at the end.
  bool WaitUntilIdle(uint32_t timeout_ms);
  // The four status bytes of the receiver's stop event (the command channel's CmdClient::Tail).
  using StopStatus = std::array<uint8_t, 4>;
  // A path shared with the caller's other holders (the two-form file operations).
  using SharedPath = std::shared_ptr<const std::wstring>;

  // Screen projection. position: 0x80 full screen, 1 to 4 the receiver's split positions. The
  // image channel's code, or a negative code of the first leg (-6528302 refused, -6528316
  // conference mode, -6528324 no coding both sides have).
  virtual int StartPlayImage(uint8_t position);
  // -6527007 while a start the receiver asked for runs.
  virtual int StopPlayImage();
  virtual int PausePlayImage();
  virtual int RefreshScreenImage();
  // Shows a still JPEG file in place of the screen, started like StartPlayImage. -6528325 when
  // the file cannot be read (a null shared path included); nothing is sent then.
  virtual int PlayImageFile(const SharedPath& path, uint8_t position);
  virtual int PlayImageFile(const wchar_t* path, uint8_t position);
  // Hides the picture on the receiver's screen. 0, -6528306 without a session, -6528318 when the
  // receiver refuses, or the command channel's code.
  virtual int HideScreen();
  virtual uint8_t GetPlayPosition();
  // 2 raw, 4 JPEG, 7 H.264 while presenting or paused, else 0.
  virtual uint8_t GetImageCoding();

  // Media files played by the receiver from this PC's media server (QZSClientMedia.cpp).
  // path is a local file; findPort first asks the receiver to test the streaming port (and
  // others after it) with FindVideoPort. 0 or a negative code.
  virtual int PlayVideoFileW(const wchar_t* path, bool findPort, bool transcode);
  virtual int PlayAudioFileW(const wchar_t* path, bool findPort);
  // The same with the path as a shared string; a null path is a missing file (-6528325).
  // Derived clients that override the plain forms keep these with a using-declaration.
  virtual int PlayVideoFileW(const SharedPath& path, bool findPort, bool transcode);
  virtual int PlayAudioFileW(const SharedPath& path, bool findPort);
  // Makes sure the receiver can reach a local streaming port: up to tries ports, the first one
  // the streaming port. 0, -6528305 when none answered, or a transport error.
  virtual int FindVideoPort(int tries);
  virtual bool IsGetMediaProgress();
  // Position and length in the receiver's units; 0 when nothing plays.
  virtual int GetMediaProgress();
  virtual int GetMediaDuration();
  virtual int StopVideoFile();
  virtual int PauseResumeVideoFile();
  virtual void SetVideoFileRepeat(bool repeat);
  virtual bool GetVideoFileRepeat();
  virtual int SeekVideoFile(int position);
  virtual int GetMaxVolLevel();
  virtual int GetVolLevel();
  virtual int SetVolLevel(int level);
  virtual int MuteUnmuteVolume();
  virtual int GetMuteState();
  // The desktop as a video stream: the screen stream's encoder serves it on a port of its own
  // (tested with the receiver first when findPort), the receiver plays its "mmsh://" address.
  // The six values go to the encoder unchanged. Blocks about 4.5 s while the encoder starts,
  // pumping the calling thread's timer and paint messages. 0 or a negative code.
  virtual int StartTvlink(int s1, int s2, int s3, int s4, uint8_t s5, uint8_t s6, bool findPort);
  virtual int StopTvlink();
  // The port the media server serves on: the one FindVideoPort found, else the receiver's.
  uint16_t GetStreamingPort() const;
  // The address last sent to the receiver (empty when none).
  std::string GetMediaAddress();

  // Callbacks. Events come on the command channel's dispatcher thread; OnConnectClose after the
  // command connection was lost. The defaults below; derived clients replace them.
  virtual void OnStartPlayImage(uint8_t position);
  virtual void OnStopPlayImage(uint8_t position);
  // key and value: the receiver's 32-byte fields.
  virtual void OnChangeValue(const uint8_t* key, const uint8_t* value);
  virtual void OnDeviceNotice(uint8_t notice);
  virtual void OnRelayCommand(const std::vector<uint8_t>& payload);
  // Pointer tracking: absolute X/Y records become OnPointerPosition calls.
  virtual void OnKeyboardCommand(const std::vector<uint8_t>& payload);
  virtual void OnMouseCommand(const std::vector<uint8_t>& payload);
  virtual void OnPointerPosition(uint16_t x, uint16_t y);
  virtual void OnTouchEvent(uint8_t id, uint16_t x, uint16_t y, uint8_t state);
  virtual void OnSidebar(uint8_t sidebar);
  virtual void OnStringInput(const std::vector<uint8_t>& payload);
  // reply starts empty; what the callback puts there goes back to the receiver.
  virtual void OnForwardMessage(uint32_t id, uint32_t size, const uint8_t* data,
                                std::vector<uint8_t>& reply);
  virtual void OnConnectClose();
  // The receiver stopped the media (its stop event's url and four status bytes); by default the
  // media is played again when repeat is on and it ended by itself, else the file is withdrawn.
  virtual void OnStopVideo(const std::string& url, const StopStatus& status);
  // The image connection was lost for good; the presentation has stopped.
  virtual void OnSendIBError();
  // The login flow behind Login and SupervisorLogin.
  virtual int LoginImpl(bool supervisor, uint32_t ip, const char* user, const char* code);

  // The image channel's pre-buffer level (its flow-control window): level + 2 at a start, then
  // what the activity monitor and the receiver's input make of it.
  int GetImagePreBufLevel() const;

 protected:
  // The command channel; lives as long as the client. Derived clients reach the protocol here.
  CmdClient& cmd();
  boost::recursive_mutex& apiLock() { return apiLock_; }
  const ReceiverRecord& deviceRecord() const { return deviceRecord_; }
  uint32_t connectedAddress() const { return connectedAddress_.load(); }
  // The local end of the command connection (host order), read at connect.
  const beamora::net::SocketAddress& localAddress() const;
  // The monitor index SetScreenCapture chose, as the capture source numbers it.
  int captureScreen() const { return captureScreen_.load(); }
  // The first capture time (tick ms) of the presentation's capture source, 0 before one.
  long FirstCaptureTime();
  // Stops every thread of the client from calling into it (the channels' events and lost
  // connections, the activity monitor). A derived client calls it first in its destructor, as
  // its part goes before this one's; calling it again does nothing.
  void StopCallbacks();
  // Set while a derived client's blocking step runs, so IsBusy() answers true meanwhile.
  BusyFlag& busyFlag() { return busy_; }
  // Stops what plays so that one kind of content plays at a time: the media file always, the
  // presentation unless flag is 0.
  void StopTheOthers(int flag);

 private:
  // Both ForwardMessage forms: reply null asks the receiver not to answer.
  int SendForwardMessage(uint32_t id, uint32_t size, const uint8_t* data, std::string* reply);

  // The activity monitor drives the command channel and the image pre-buffer level.
  friend class ActivityMonitor;
  friend class ActivityClientChannels;
  void SetImagePreBufLevel(int level);
  // The receiver's input is the user at work: pre-buffering goes off where the receiver can
  // switch it by activity, and the monitor's idle time starts again.
  void ResetActivity();

  // Writes the banner lines of a newly opened log.
  void WriteLogBanner();
  // Closes the command channel and forgets the session, whatever the busy state.
  void EndSession();
  // Ports for a login to ip: the discovery record's command port first when it is not one of
  // kCommandPorts.
  std::vector<uint16_t> LoginPorts(uint32_t ip);
  // Maps a login or supervisor answer r: 0 refused, 255 someone else is logged in, negative a
  // transport failure. Closes a connection this login opened. Returns the error to give back,
  // or 1 when the answer lets the login go on.
  int JudgeLoginAnswer(int r, bool newlyConnected, const char* user);
  // Reads the command socket's local address; 0 or minus the system error number.
  int ReadLocalAddress();
  // Sets -6528306 when there is no session; true then.
  bool NoSession(int line);
  // TestPort: 0 when the receiver reached port, 10/20/30 when no local listener could be made,
  // 40 when the receiver could not connect, or the request's error.
  int TestPort(uint16_t port);
  // Withdraws the media file and forgets it, and closes the picture shown beside it (logout,
  // stop event, stop).
  void EndMediaFile();
  // 0 when the receiver may play now, else the error to return (conference mode, transport).
  int CheckConference();
  // Shows the capture window full screen beside a playing audio file, where the receiver can.
  int ShowPictureBesideAudio();
  // Connects the image channel to the receiver's image ports and names this sender on it.
  // 0 or the channel's code (its error state holds the reason).
  int ConnectImageChannel();
  // The play step shared by both file flows; audio picks request 0xAE where the receiver takes it.
  int PlayMediaFile(const wchar_t* path, bool findPort, bool transcode, bool audio);
  // The start routine behind StartPlayImage.
  int PlayImage(uint8_t position);
  // Tells the receiver the frame buffer to expect; changed: the picture is fitted.
  int ChangeFrameBuffer(uint8_t position, bool& changed);
  bool HasImageCoding(uint8_t coding) const;
  bool CanUseH264();
  // The coding a start at position uses, or -6528324.
  int ChooseImageCoding(uint8_t position);
  // Why a start at position has no coding when the table's text would not say it; else empty.
  std::wstring NoCodingReason(uint8_t position);
  // The size of what is captured: the window, else the monitor; 0 x 0 when it does not exist.
  void GetCaptureSize(int& width, int& height);
  // The frame size to ask for in full screen (FitCaptureToDevice), or -6528302 when a size is 0.
  int FitCaptureToDevice(int overscanX, int overscanY, int& width, int& height);
  // Whether the image channel draws the cursor under the current cursor mode.
  bool SenderDrawsCursor() const;

  // Serialises the handling of a lost command or image connection.
  boost::recursive_mutex disconnectLock_;
  std::unique_ptr<CmdClientAdaptor> cmd_;
  std::unique_ptr<IBClientAdaptor> ib_;
  std::wstring imageFile_;  // guarded by apiLock_
  std::atomic<uint8_t> lastPosition_{0};
  std::atomic<uint8_t> imageCoding_{0};
  std::atomic<int> codingPreference_{0};
  std::atomic<bool> deviceStart_{false};
  std::atomic<bool> resync_{false};
  std::atomic<uint32_t> playStartMs_{0};
  std::atomic<uint16_t> preBufTime_{0};
  std::atomic<int> captureScreen_{0};
  std::atomic<int> cursorMode_{2};
  std::atomic<bool> alpha_{false};
  std::atomic<uint8_t> actualBpp_{0};
  std::atomic<HWND> captureWindow_{nullptr};
  std::atomic<bool> captureWindowFlag_{false};
  std::atomic<int> rotation_{0};
  std::atomic<int> aspectMode_{2};
  std::atomic<int> bits16_{0};
  std::atomic<bool> imageScaler_{true};
  std::atomic<int> overscanX_{0};
  std::atomic<int> overscanY_{0};
  std::atomic<uint8_t> demandScaler_{0};
  std::atomic<int> jpegQuality_{85};
  ReceiverRecord deviceRecord_;  // guarded by apiLock_

  BusyFlag busy_;

  std::mutex discoveryMutex_;
  std::map<uint32_t, ReceiverRecord> discoveryMap_;  // guarded by discoveryMutex_
  std::atomic<uint32_t> connectedAddress_{0};
  std::atomic<uint32_t> imageMaxBlockSize_{0x180000};

  boost::recursive_mutex apiLock_;
  Logger logSink_;

  std::atomic<int> enlargeFactor_{1};
  std::atomic<float> enlargeFactorF_{1.0f};
  std::atomic<int> appType_{10};
  std::atomic<int> osType_{10};
  std::atomic<int> pointInputType_{20};
  std::array<uint8_t, 4> senderKey_{};  // guarded by apiLock_
  std::atomic<uint8_t> sidebar_{0};
  std::mutex productIdMutex_;
  std::array<uint8_t, 8> productId_{'B', 'M', 'R', 'S', 'D', 'K', 0, 0};  // productIdMutex_

  // Media file state, guarded by apiLock_ (repeat_ is a setter's flag, read by the dispatcher).
  std::wstring mediaPath_;
  std::string mediaAddress_;
  std::string addressScratch_;
  std::atomic<bool> repeat_{false};
  std::atomic<int> mediaProgress_{0};
  uint16_t screenStreamPort_ = 0;  // the port the receiver was asked to play; apiLock_

  // The members whose types belong to the engine and the streams (QZSClientParts.h). Last, so
  // the streams go first, as they must, before the locks and the log they use.
  struct Parts;
  std::unique_ptr<Parts> parts_;
};
