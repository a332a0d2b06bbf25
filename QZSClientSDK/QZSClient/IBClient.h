#pragma once
// The sender's end of the image channel: the TCP connection with its handshake and
// acknowledgements (frame prefix "qzpib" and two NULs, inbound code 0x10 only), a capture
// source shared through the capture pool, and the pipeline that turns captured rectangles into
// records on the wire: OnCapture on the source's thread copies and queues blocks, the encode
// thread (WriteImageBlock) encodes each into a record, and the send thread (SendRecords) sends
// the records in serial order and applies flow control. A few record slots sit between the
// last two: the blocks of a frame are encoded while the records before them are still in the
// socket or wait for the receiver's acknowledgements, but a new frame is coded only once the
// frame before it went out (raw excepted): coded earlier, it would only wait in a slot and grow
// old, while one taken then is the newest the capture placed. Whole pictures (H.264's, and a
// JPEG frame that is one block of the whole picture) replace one that waits untaken.
//
// Threads: the caller's (setters, Start, Stop, Pause; serialised by the client API lock), the
// capture source's thread (OnCapture), the encode and send threads (Start to Stop), the engine's
// network and dispatcher threads (acknowledgements) and its close-notice thread
// (OnConnectClose). Stop never waits on the receiver: callbacks, the encode thread and the send
// thread end on the stop flag.

#include <atomic>
#include <boost/thread/recursive_mutex.hpp>
#include <boost/thread/thread.hpp>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IbAckGate.h"
#include "IbBlockEncoder.h"
#include "IbBlockQueue.h"
#include "IbGeometry.h"
#include "IbHandshake.h"
#include "IbPictureCopies.h"
#include "IbQualityScore.h"
#include "IbStageTimes.h"
#include "ImageBlock.h"
#include "ImageHeader.h"
#include "JpegRefreshHistory.h"
#include "ProtocolBase.h"
#include "ShotrPool.h"
#include "beamora/base/PageBuffer.h"

class IBClient : public ProtocolBase {
 public:
  static constexpr uint8_t kAckCode = 0x10;
  static constexpr uint32_t kDefaultMaxBlockSize = 0x180000;  // 1.5 MiB
  static constexpr int kDefaultJpegQuality = 85;
  static constexpr int kSendBufferBytes = 0x300000;
  static constexpr int kStateNotConnected = 200;
  // Callback result for a black window frame that was not queued.
  static constexpr int kSkippedBlack = -10;
  static constexpr int kErrOpenCapture = -6528201;
  static constexpr int kErrStartCapture = -6528202;
  static constexpr int kErrSendRetries = -6528203;
  static constexpr int kErrOpenImageFile = -6528206;

  // The largest raw block a receiver takes, from its feature flags: large blocks (first flag
  // byte bit 7) are 5 MiB when the second flag byte's bit 2 is also set, else 3 MiB; without
  // large blocks 1.5 MiB.
  static uint32_t MaxBlockSizeFor(bool largeBlocks, bool largerBlocks);

  IBClient();
  ~IBClient() override;

  virtual void SetHandshake(bool on);
  // ipv4 in host order. Connects with a 10 s time-out; 0 or the engine's code.
  virtual int OpenConnect(uint32_t ipv4, const std::vector<uint16_t>& ports);
  using ProtocolBase::OpenConnect;
  virtual int SetCursorMode(uint8_t mode);
  virtual void SetImageFile(const wchar_t* path);
  virtual void SetWindowCapture(HWND window, bool flag);
  virtual void SetScreenCapture(int monitor);
  virtual void SetRotation(int rotation);
  virtual void Set16BitRGB(bool rgb565);
  virtual void SetPreBufLevel(int level);
  int GetPreBufLevel() const { return preBufLevel_.load(); }
  virtual void SetCapLayer(bool on);
  virtual void SetRectDist(int distance);
  virtual void SetMaxFrameTime(int ms);
  virtual void SetMaxFPS(int fps);
  virtual void SetMaxMouseFPS(int fps);
  virtual void SetJpegQuality(int quality);
  virtual void SetMaxBlockSize(uint32_t bytes);
  virtual void SetRefreshBands(bool on);
  virtual void SetFullscreenJPEG(bool on);
  // format: 2 raw + LZO, 4 JPEG, 7 H.264. 0 or a negative code (the client is stopped then).
  virtual int Start(uint16_t width, uint16_t height, uint8_t bpp, uint8_t position, uint8_t format,
                    bool alpha, float enlarge, int aspect, int overscanX, int overscanY);
  virtual int Stop(bool waitForLastBlock);
  virtual int Pause();
  virtual void RefreshScreenImage();
  virtual void SetCursorPosition(POINT* point);
  virtual void SetCursorScale(double scale);
  virtual int GetState();
  virtual uint32_t GetFrameCount() const { return framesDelivered_.load(); }
  virtual double GetBytesSent() const { return double(bytesSent_.load()); }
  virtual int GetQuality() const { return quality_.load(); }
  virtual long GetFirstCapTime();

  void CloseConnect() override;
  void SetLogger(Logger* logger) override;

  // What Start computed (for logs and tests).
  const IbGeometry& geometry() const { return geometry_; }
  uint32_t LastSerialSent() const { return serial_.load(); }
  // Bytes of frame buffer and record slots held (for tests: none once stopped). The controlling
  // thread only.
  size_t HeldBufferBytes() const {
    size_t n = 2 * queue_.capacity();
    for (const OutRecord& r : out_) n += r.bytes.size();
    return n;
  }
  uint32_t LastAcked() const { return acks_.LastAcked(); }
  // The encode and send threads' ids while they run (for benchmarks that attribute work to
  // them).
  std::thread::id EncodeThreadId() const { return encodeThreadId_.load(); }
  std::thread::id SendThreadId() const { return sendThreadId_.load(); }
  // Times a capture callback waited for the encode thread to free room for a block.
  uint64_t HandOffWaits() const { return queue_.waits(); }
  // Frames replaced by a newer whole picture before the encode thread took them, since Start.
  uint64_t ReplacedPictures() const { return queue_.replaced(); }

 protected:
  void OnConnectClose() override;
  int Handshake(beamora::net::Socket& socket) override;
  void ResetHandshakes() override;

 private:
  int RecvIbAck(Bytes& payload);
  int OnRecvIbAck(const Bytes& payload);

  // Stage one (IBClientPipeline.cpp).
  static int CaptureCallback(IMAGE_BLOCK* block, void* context);
  int OnCapture(IMAGE_BLOCK* block);
  int QueueBlock(IMAGE_BLOCK d);
  void QueueRefreshBlocks(const IMAGE_BLOCK& d, bool boundary);
  // A whole picture of m bytes (H.264's, or a JPEG frame of one block that covers it):
  // replaces the frames that wait untaken, then paces the capture.
  int QueuePicture(IMAGE_BLOCK d, size_t m);
  // Whether a JPEG block is a frame of its own that covers the whole picture.
  bool WholeJpegPicture(const IMAGE_BLOCK& b) const;
  // Capture thread: paced grabs (on) get the CPU as soon as the thread wakes, as an ordinary
  // thread does; others (off) run as the batch thread the capture library made it.
  void RunOnTime(bool on);
  int QueueRawBands(const IMAGE_BLOCK& d);
  // Stage two: the encode thread.
  struct OutRecord {
    beamora::base::PageBuffer bytes;  // header + block around the encoder's output, worst case
    size_t length = 0;
    uint16_t fragNum = 0, fragTotal = 0;
    uint32_t serial = 0;
    uint64_t codedAt = 0;    // stage times: when the record was ready (µs)
    uint32_t timeStamp = 0;  // stage times: the capture's stamp of its picture (ms)
  };
  void WriteImageBlock();
  // Encodes b into out; false when no record came of it (an encoder error, or H.264 keeping the
  // picture for now).
  bool EncodeBlock(const IMAGE_BLOCK& b, OutRecord& out);
  // True when r, once sent, leaves the flow-control window full: SendOne would then wait for
  // the receiver's acknowledgements after it (as judged now; an acknowledgement may still come).
  bool WindowFullAfter(const OutRecord& r) const;
  // The slot the next record goes into, once the send thread has freed one; null on stop.
  OutRecord* FreeSlot();
  // Before a new frame (every H.264 picture; a JPEG block after the last block of its frame):
  // waits until no record waits to be sent (nor for the receiver's window); false on stop. Raw
  // blocks, and the rest of a JPEG frame, go on at once.
  bool WaitSendRoom();
  // Stage three: the send thread.
  void SendRecords();
  void SendOne(const OutRecord& r);
  int SendRecord(const uint8_t* data, size_t length);
  void SetEncoding(bool on);
  void StopEncodeThread();
  int FailStart(int code);
  // The frame buffer and the record slots go back to the system, and the coder's freed memory
  // with them: a stopped client keeps no picture-sized memory (Stop, FailStart).
  void ReleaseBuffers();

  std::shared_ptr<ShotrPool> pool_;

  // The settings a Start reads, as one object: the setters take no lock of the caller's (the
  // facade's setters may run on any thread beside a start on the dispatcher), only this short
  // one, and Start works on a copy taken once.
  struct Settings {
    HWND window = nullptr;
    bool windowFlag = false;
    int monitor = 0;
    int rotation = 0;
    uint8_t cursorMode = 1;
    bool capLayer = false;
    std::wstring imageFile;
    uint32_t maxBlockSize = kDefaultMaxBlockSize;
    bool refreshBands = true;
    bool fullscreenJpeg = false;
  };
  Settings SettingsSnapshot() const;
  template <class Edit>
  void EditSettings(Edit edit) {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    edit(settings_);
  }
  mutable std::mutex settingsMutex_;
  Settings settings_;  // guarded by settingsMutex_

  std::atomic<bool> handshake_{false};
  // Live while playing: the flow-control window and the quality of large JPEG blocks.
  std::atomic<int> preBufLevel_{4};
  std::atomic<int> jpegQuality_{kDefaultJpegQuality};

  // Set by Start; read by both stages while they run.
  Settings run_;  // the snapshot the running presentation was started with
  ImageCoding coding_ = ImageCoding::kRaw;
  // H.264's pictures lie in the frame buffer in 4:2:0, converted as the capture copies them.
  bool h264I420_ = false;
  IbGeometry geometry_;
  uint8_t position_ = 0;
  int depth_ = 32;
  bool alpha_ = false;
  int fbWidth_ = 0, fbHeight_ = 0;
  std::vector<uint8_t> zero_;  // black-screen test (window capture only)
  size_t payloadCapacity_ = 0;

  // Run state.
  std::atomic<int> state_{ShotrPool::kStopped};
  std::atomic<bool> stopping_{true};
  // Clear from the moment Stop begins: a send waiting on a receiver that reads slowly or not at
  // all gives up within one retry step.
  std::atomic<bool> sendGoing_{false};
  // Record slots between the encode and the send thread, taken in turn: records [sent_,
  // encoded_) wait to be sent, in serial order. The client is busy (Pause waits for it) while a
  // block is being encoded or a record waits to be sent. With two, the encoder stalled behind
  // the send thread whenever it waited at a frame's end for acknowledgements (a raw 1920 x 1080
  // picture is six blocks, more than the default window); six hold a whole such picture, so it
  // codes on meanwhile. A slot's pages are touched only as far as its records reach.
  static constexpr size_t kRecordSlots = 6;
  OutRecord out_[kRecordSlots];
  size_t recordCapacity_ = 0;
  std::mutex outMutex_;
  std::condition_variable outCv_;    // a slot filled or freed, or stop
  std::condition_variable idleCv_;   // the client went idle (Pause waits on it)
  uint64_t encoded_ = 0, sent_ = 0;  // guarded by outMutex_
  bool encoding_ = false;            // guarded by outMutex_
  bool IdleLocked() const { return !encoding_ && encoded_ == sent_; }
  std::atomic<uint32_t> serial_{0};
  std::atomic<uint32_t> framesDelivered_{0};
  std::atomic<uint64_t> bytesSent_{0};
  std::atomic<int> quality_{IbQualityScore::kBest};
  std::atomic<uint64_t> lastLargeSendMs_{0};
  IbQualityScore score_;        // whichever thread sends (SendOne)
  JpegRefreshHistory history_;  // capture thread
  IbBlockQueue queue_;
  IbPictureCopies pictures_;  // capture thread: H.264's pictures in the frame buffer
  IbStageTimes stages_;       // see there for its threads
  bool frameCoded_ = true;    // encode thread: the last block coded ended its frame
  uint64_t pacedAt_ = 0;      // capture thread: when the last paced grab began (µs)
  bool onTime_ = false;       // capture thread: it runs with the ordinary policy (RunOnTime)
  IbBlockEncoder encoder_;
  IbAckGate acks_;
  std::unique_ptr<boost::thread> encodeThread_;
  std::unique_ptr<boost::thread> sendThread_;
  std::atomic<std::thread::id> encodeThreadId_{};
  std::atomic<std::thread::id> sendThreadId_{};

  std::mutex handshakeMutex_;
  std::map<int, IbHandshake> handshakes_;  // by socket number, cleared at each connect
  std::mutex closeMutex_;
  // Start, Stop and Pause: the caller's thread and the close-notice thread (a receiver that
  // went away) may stop the client at the same time.
  boost::recursive_mutex controlLock_;
};
