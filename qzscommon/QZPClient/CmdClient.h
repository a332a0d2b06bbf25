#pragma once
// The sender's end of the command channel to one receiver, on the frame engine ProtocolBase
// with the prefix "qzpcmd" and two zero bytes: the alive handshake and keep-alive, every request
// and its answer, the receiver's events with their acknowledgements, the input frames, the
// capability tests, the play state the requests and events keep, and discovery.
//
// Threads: requests come from the caller's thread (usually the user-interface thread) and are
// serialised by the request lock; answer and event readers run on the engine's network thread,
// event handlers on its dispatcher thread; the alive thread sends the keep-alive and watches the
// receiver's signs of life; a pre-buffer thread waits after a media request.
// The protocol version and feature flags are written when a 0x91 or 0x81 request succeeded and
// read by the capability tests without a lock.
// The rules live in small classes of their own: KeepAlivePolicy (when a keep-alive goes out and
// when the receiver counts as gone), AliveHandshake (the greeting on a new connection),
// PreBufferWait (the busy time after a media request) and PlayState (what is playing).

#include <array>
#include <atomic>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "AliveHandshake.h"
#include "DeviceCapRecord.h"
#include "KeepAlivePolicy.h"
#include "PlayState.h"
#include "PreBufferWait.h"
#include "ProtocolBase.h"
#include "ReceiverCaps.h"
#include "ReceiverRecord.h"

inline constexpr int kErrVideoPosition =
    -6528103;  // "Device returned fail on getting video position."
inline constexpr int kErrVideoDuration = -6528105;  // "... on getting video duration."
inline constexpr int kErrSetVideoVolume =
    -6528309;  // "Device returned fail on setting video volume."

// A derived class that overrides a hook or an event operation calls StopClientThreads() in its
// own destructor, so no thread of this object runs its code while it is being destroyed.
class CmdClient : public ProtocolBase {
 public:
  using Tail = std::array<uint8_t, 4>;

  // Sizes the receiver announces for forwarded messages are capped here; more breaks the channel.
  static constexpr uint32_t kMaxForwardBody = 1u << 20;
  static constexpr int kDefaultAliveTimeoutSeconds = KeepAlivePolicy::kDefaultTimeoutSeconds;
  static constexpr uint32_t kRockIntervalMs = KeepAlivePolicy::kRockIntervalMs;
  static constexpr const char* kAliveRequest = AliveHandshake::kRequest;
  static constexpr const char* kAliveReply = AliveHandshake::kReply;

  CmdClient();
  ~CmdClient() override;

  // Discovery (no connection needed); see ReceiverDiscovery.
  virtual int DeviceDiscover(std::vector<ReceiverRecord>& records, const std::atomic<bool>* stop,
                             bool stopAtFirst, uint16_t firstPort, uint16_t lastPort,
                             int timeoutSeconds);
  // ipv4 in host order.
  virtual int OpenConnectByAddr(uint32_t ipv4, const std::vector<uint16_t>& ports,
                                int timeoutSeconds);
  // Connects (alive handshake on each candidate), starts the alive thread, play state 0, and
  // forgets the protocol version and flags of an earlier receiver. 0 or a negative code.
  virtual int OpenConnect(const char* address, const std::vector<uint16_t>& ports,
                          int timeoutSeconds);
  // The engine's form goes through the connect above too: a connection that skipped it would
  // run without keep-alive and keep an earlier receiver's version and play state.
  int OpenConnect(const char* address, const std::vector<uint16_t>& ports, bool noDispatcher,
                  int timeoutSeconds) final;

  // Requests. Each returns a negative code, or what its row says (mostly the answer byte).
  virtual int GetDeviceCap(DeviceCapRecord& caps);
  virtual int GetDeviceStatus(std::array<uint8_t, 2>& out);
  // user and code are UTF-8; code is never logged.
  virtual int Login(const std::string& user, const std::string& code);
  virtual int LoginEx(const std::string& user, const std::string& code, uint8_t os, uint8_t app,
                      uint8_t pointInput, uint8_t sidebar, uint32_t version,
                      const std::array<uint8_t, 8>& productId);
  virtual int StartPlayImage(uint8_t position);
  virtual int StartPlayAckImage(uint8_t position);
  virtual int StopPlayImage(uint8_t position, bool force);
  // The receiver's answer byte, or a negative code; kNccConference while it runs a conference.
  static constexpr int kNccConference = 255;
  virtual int CheckNCC();
  virtual void SetIgnoreNCC(bool ignore);
  virtual bool GetIgnoreNCC() const { return ignoreNcc_; }
  virtual int ConnectToDeviceThruIP(ReceiverRecord& record);
  virtual int PausePlayImage(uint8_t position);
  virtual int ChangeValue(const Bytes& key, const Bytes& value, int timeoutSeconds);
  virtual int GetValue(const Bytes& key, std::array<uint8_t, 32>& out, int timeoutSeconds);
  // reply may be null; with dontReply nothing is awaited.
  virtual int ForwardMessage(uint32_t id, const Bytes& body, Bytes* reply, bool dontReply);
  virtual int HideScreen(uint8_t flag);
  virtual int ClearScreen(uint8_t position, int timeoutSeconds);
  virtual int TestPort(uint16_t port);
  virtual int PlayVideo(uint8_t kind, uint8_t mode, const std::string& url);
  virtual int PlayAudio(const std::string& url, uint32_t value, bool flag);
  virtual int RepeatMedia(const std::string& url);
  virtual int StopVideo(uint8_t kind, const std::string& url, const Tail& tail);
  virtual int PauseVideo(uint8_t kind, const std::string& url);
  virtual int SetVideoVol(uint8_t volume);
  virtual int MuteUnmuteVolume();
  virtual int GetMuteState();
  virtual int SeekVideo(uint8_t kind, uint32_t position, const std::string& url);
  virtual int GetVideoPos();
  virtual int GetVideoDuration();
  virtual int GetSenderCount();
  virtual int SetFrameBuffer(uint16_t& width, uint16_t& height, uint8_t& abpp, uint8_t& cs,
                             bool scale, uint8_t& cd, uint16_t areaWidth, uint16_t areaHeight,
                             uint8_t rotation);
  virtual int SupervisorLogin(const std::string& password);
  virtual int SetPreBufTime(uint16_t time, bool force, bool flag);
  virtual int SendTouchEvent(uint8_t id, uint16_t x, uint16_t y, uint8_t state);
  virtual int SendMouseEvent(bool left, bool right, bool middle, int8_t dx, int8_t dy,
                             int8_t wheel);
  virtual int SendInputEvent(uint16_t type, uint16_t code, uint32_t value);
  virtual int SetPenAttribute(const std::array<uint8_t, 3>& rgb, uint8_t width);
  virtual uint16_t GetPreBufTime() const;
  virtual int GetKey(std::array<uint8_t, 4>& out);
  virtual int GetPlayState() const { return playState_.Get(); }
  virtual void SetPlayState(int state) { playState_.Set(state); }
  virtual void SetAliveTimeout(int seconds) { alive_.SetTimeoutSeconds(seconds); }

  // Capability tests on the protocol version and feature flags.
  virtual bool SupportsStartPlayAck() const { return Caps().SupportsStartPlayAck(); }
  virtual bool SupportsPlayAudio() const { return Caps().SupportsPlayAudio(); }
  virtual bool IsProtocolAtLeast275() const { return Caps().IsProtocolAtLeast275(); }
  virtual bool HasCapFlag1Bit0() const { return Caps().HasCapFlag1Bit0(); }
  virtual bool HasCapFlag1Bit1() const { return Caps().HasCapFlag1Bit1(); }
  virtual bool HasCapFlag1Bit2() const { return Caps().HasCapFlag1Bit2(); }
  virtual bool HasCapFlag1Bit3() const { return Caps().HasCapFlag1Bit3(); }
  virtual bool HasCapFlag1Bit4() const { return Caps().HasCapFlag1Bit4(); }
  virtual bool HasCapFlag1Bit5() const { return Caps().HasCapFlag1Bit5(); }
  virtual bool HasCapFlag1Bit6() const { return Caps().HasCapFlag1Bit6(); }
  virtual bool HasCapFlag1Bit7() const { return Caps().HasCapFlag1Bit7(); }
  virtual bool HasCapFlag2Bit2() const { return Caps().HasCapFlag2Bit2(); }
  virtual bool HasCapFlag2Bit3() const { return Caps().HasCapFlag2Bit3(); }
  virtual bool IsProtocolAtLeast281() const { return Caps().IsProtocolAtLeast281(); }
  virtual bool SupportsEnlarge() const { return Caps().SupportsEnlarge(); }
  virtual bool IsProtocolAtLeast282() const { return Caps().IsProtocolAtLeast282(); }
  virtual bool SupportsPreBuffer() const { return Caps().SupportsPreBuffer(); }
  virtual bool SupportsSenderId() const { return Caps().SupportsSenderId(); }
  virtual bool IsProtocolAtLeast285() const { return Caps().IsProtocolAtLeast285(); }
  virtual bool SupportsActivityPreBuffer() const { return Caps().SupportsActivityPreBuffer(); }
  virtual bool SupportsForwardMessage() const { return Caps().SupportsForwardMessage(); }
  virtual bool SupportsDeviceFrameRate() const { return Caps().SupportsDeviceFrameRate(); }
  virtual bool SupportsSignalQuality() const { return Caps().SupportsSignalQuality(); }
  virtual bool SupportsActivityReset() const { return Caps().SupportsActivityReset(); }
  virtual uint16_t GetPreBufLevel() const { return Caps().GetPreBufLevel(GetPreBufTime()); }
  virtual bool SupportsLoginEx() const { return Caps().SupportsLoginEx(); }
  virtual bool HasCapFlag2Bit4() const { return Caps().HasCapFlag2Bit4(); }
  virtual bool SupportsResyncPause() const { return Caps().SupportsResyncPause(); }
  virtual bool IsProtocolAtLeast293() const { return Caps().IsProtocolAtLeast293(); }
  virtual bool HasCapFlag2Bit5() const { return Caps().HasCapFlag2Bit5(); }
  virtual bool HasCapFlag2Bit6() const { return Caps().HasCapFlag2Bit6(); }
  virtual bool HasCapFlag2Bit7() const { return Caps().HasCapFlag2Bit7(); }
  virtual bool IsProtocolAtLeast294() const { return Caps().IsProtocolAtLeast294(); }
  virtual bool SupportsPointInput30() const { return Caps().SupportsPointInput30(); }
  virtual bool SupportsRemoteInput() const { return Caps().SupportsRemoteInput(); }
  virtual bool SupportsSenderCount() const { return Caps().SupportsSenderCount(); }
  virtual bool HasRemoteInputFlag3Bit0() const { return Caps().HasRemoteInputFlag3Bit0(); }
  virtual bool SupportsAllPositions() const { return Caps().SupportsAllPositions(); }

  // Event operations; each returns 0..255 to acknowledge with that byte, negative for none.
  // They run on the dispatcher thread.
  virtual int OnStartPlayImage(uint8_t position);
  virtual int OnStopPlayImage(uint8_t position);
  virtual int OnPausePlayImage(uint8_t position);
  virtual int OnChangeValue(const uint8_t* key, const uint8_t* value);
  virtual int OnDeviceNotice(uint8_t notice);
  virtual int OnStopVideo(uint8_t kind, const std::string& url, const Tail& tail);
  virtual int OnRefreshScreen();
  virtual int OnRelayCommand(const Bytes& payload);
  virtual int OnKeyboardCommand(const Bytes& payload);
  virtual int OnMouseCommand(const Bytes& payload);
  virtual int OnTouchEvent(uint8_t id, uint16_t x, uint16_t y, uint8_t state);
  virtual int OnStringInput(const Bytes& payload);
  // reply is empty; what the operation puts there goes back in the 0xC1 frame.
  virtual int OnForwardMessage(uint32_t id, uint32_t size, const uint8_t* body, Bytes& reply);
  virtual int OnSidebar(uint8_t sidebar);
  virtual void OnAckError(uint8_t ackCode, int result, int systemError);
  // Runs on each look of the keep-alive thread: on an idle connection once per keep-alive
  // (every 3 s), so work hung on it may start up to that much late.
  virtual void OnAliveTick() {}

  void CloseConnect() override;
  // Busy also while a media request waits for the receiver's pre-buffer.
  bool IsWaiting() const override;
  // The pre-buffer wait after a media request refuses other requests as nested ones.
  bool InRequestLikeWait() const override { return preBuf_.Waiting(); }

  uint16_t GetProtocolVersion() const { return version_; }

 protected:
  void OnConnectClose() override;
  void HandleRetVal(uint8_t code, int result) override;
  int OnCustCommand() override;
  void OnPeerAlive() override;
  int Handshake(beamora::net::Socket& socket) override;
  bool IsPeerAlive() override;
  void ResetHandshakes() override;

  // Closes and joins every thread that runs this object's code: the engine's threads, the
  // alive thread and the pre-buffer wait. Safe to call more than once.
  void StopClientThreads();

  ReceiverCaps Caps() const { return ReceiverCaps(version_, flags1_, flags2_, flags3_); }
  // For work that must not start while a request waits (it only tries the lock).
  boost::recursive_mutex& requestLock() { return requestLock_; }

 private:
  using RequestLock = boost::recursive_mutex::scoped_lock;

  // Sends a request and waits; answer_ holds what the answer's reader read.
  int Request(uint8_t req, uint8_t ans, const wchar_t* name, const Bytes& payload, int timeout);
  // The answer byte of the last request, recorded as this object's (non-negative) code.
  int AnswerByte(const char* name);
  Bytes TakeAnswer();
  int LocalAddress(uint32_t* out);
  int SendFrameData(const Bytes& frame);
  int AnswerByteRequest(uint8_t req, const wchar_t* name, const char* logName, const Bytes& payload,
                        int timeout = 10);
  // A request whose answer is one signed 32-bit value (answer code req + 1), logged with
  // "<retTag> <value>"; a negative value becomes negativeCode when that is not 0.
  int SignedValueRequest(uint8_t req, const wchar_t* name, const char* retTag, const Bytes& payload,
                         int negativeCode);
  // A request without payload whose answer of exactly out.size() bytes is copied to out.
  int CopyAnswerRequest(uint8_t req, const wchar_t* name, std::span<uint8_t> out);
  int MediaRequest(bool audio, uint8_t kind, uint8_t mode, const std::string& url, uint32_t value,
                   bool flag);

  void AliveThread();
  void StartPreBufWait(int steps, bool reapplyMute);
  void WaitPreBufDone(int steps, bool reapplyMute);
  void JoinPreBufThread();

  // Readers (network thread).
  int RecvBytes(Bytes& payload, size_t n);
  int RecvAnswer(Bytes& payload, size_t n);
  int Recv1ByteParam(Bytes& payload);
  int Recv2ByteParam(Bytes& payload);
  int Recv4ByteParam(Bytes& payload);
  int RecvDeviceCapParam(Bytes& payload);
  int RecvConnectToDeviceThruIPParam(Bytes& payload);
  int RecvGetValueParam(Bytes& payload);
  int RecvVideoDurationParam(Bytes& payload);
  int RecvSetFrameBufferParam(Bytes& payload);
  int RecvForwardMessageReplyParam(Bytes& payload);
  int Recv1ByteData(Bytes& payload);
  int Recv7ByteData(Bytes& payload);
  int Recv15ByteData(Bytes& payload);
  int Recv19ByteData(Bytes& payload);
  int RecvChangeValueData(Bytes& payload);
  int RecvStopVideoData(Bytes& payload);
  int RecvForwardMessageData(Bytes& payload);
  int RecvStringInputData(Bytes& payload);

  // Handlers (dispatcher thread).
  int HandleStartPlayImage(const Bytes& p) { return OnStartPlayImage(p[0]); }
  int HandleStopPlayImage(const Bytes& p) { return OnStopPlayImage(p[0]); }
  int HandlePausePlayImage(const Bytes& p) { return OnPausePlayImage(p[0]); }
  int HandleChangeValue(const Bytes& p);
  int HandleDeviceNotice(const Bytes& p) { return OnDeviceNotice(p[0]); }
  int HandleStopVideo(const Bytes& p);
  int HandleRefreshScreen(const Bytes&) { return OnRefreshScreen(); }
  int HandleForwardMessage(const Bytes& p);
  int HandleSidebar(const Bytes& p) { return OnSidebar(p[0]); }
  int HandleRelayCommand(const Bytes& p) { return OnRelayCommand(p); }
  int HandleKeyboardCommand(const Bytes& p) { return OnKeyboardCommand(p); }
  int HandleMouseCommand(const Bytes& p) { return OnMouseCommand(p); }
  int HandleTouchEvent(const Bytes& p);
  int HandleStringInput(const Bytes& p) { return OnStringInput(p); }

  boost::recursive_mutex requestLock_;
  std::mutex answerMutex_;
  Bytes answer_;               // guarded by answerMutex_
  DeviceCapRecord capAnswer_;  // guarded by answerMutex_

  std::mutex ackMutex_;
  Bytes extraAck_;  // guarded by ackMutex_

  KeepAlivePolicy alive_;
  std::atomic<bool> peerDead_{false};
  PlayState playState_;
  std::atomic<bool> muted_{false};
  std::atomic<bool> ignoreNcc_{false};
  std::atomic<uint16_t> version_{0};
  std::atomic<uint8_t> flags1_{0}, flags2_{0}, flags3_{0};
  std::atomic<bool> lastMediaAudio_{false};
  std::atomic<bool> savedAudioFlag_{false};
  std::atomic<uint16_t> lastPreBufTime_{0};
  std::atomic<bool> preBufSent_{false};  // whether lastPreBufTime_ went out at all

  PreBufferWait preBuf_;
  std::mutex preBufThreadMutex_;
  std::unique_ptr<boost::thread> preBufThread_;  // guarded by preBufThreadMutex_

  std::mutex aliveMutex_;
  std::condition_variable_any aliveCv_;
  bool aliveStop_ = false;  // guarded by aliveMutex_
  std::unique_ptr<boost::thread> aliveThread_;

  AliveHandshake handshake_;  // connect thread only
};
