// The image client's pipeline stages: OnCapture on the capture source's thread (black frames,
// widening, JPEG refresh, raw bands, copying into the frame buffer), the encode thread (encode,
// record) and the send thread (send, flow control, quality score).

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "IBClient.h"
#include "IbFlowWindow.h"
#include "IbSendSide.h"
#include "LogPrint.h"
#include "beamora/base/SystemError.h"
#include "beamora/base/TickClock.h"
#include "shotrkit/IBMask.h"

namespace base = beamora::base;

namespace {
// JPEG pictures are widened to the whole picture for this many frames after Start: a receiver
// that just started showing has nothing to paint small blocks over.
constexpr uint32_t kWholePictureFrames = 5;
// Raw frames more than this long after the last large record skip the flow-control wait: a
// receiver that stalled on a big block must not stall every small one after it.
constexpr uint64_t kRawWaitAfterLargeMs = 3000;
constexpr size_t kLargeRecordBytes = 8192;

DirtyRect RectOf(const IMAGE_BLOCK& b) { return DirtyRect{b.left, b.top, b.right, b.bottom}; }
int64_t AreaOf(const IMAGE_BLOCK& b) {
  return int64_t(b.right - b.left + 1) * int64_t(b.bottom - b.top + 1);
}
}  // namespace

int IBClient::CaptureCallback(IMAGE_BLOCK* block, void* context) {
  return static_cast<IBClient*>(context)->OnCapture(block);
}

int IBClient::OnCapture(IMAGE_BLOCK* block) {
  if (stopping_) return 0;
  const bool boundary = block->top < 0;
  IMAGE_BLOCK d = *block;
  if (!boundary && coding_ == ImageCoding::kJpeg &&
      framesDelivered_ + (d.fragNum == d.fragTotal ? 1 : 0) < kWholePictureFrames) {
    d.left = 0;
    d.top = 0;
    d.right = geometry_.outWidth - 1;
    d.bottom = geometry_.outHeight - 1;
  }
  // A new frame goes into a free half of the frame buffer, so it is copied while the encode
  // thread may still be coding the frame before it. Whole pictures find their room themselves
  // (QueueBlock): the newest replaces the frames that wait.
  if ((boundary || d.fragNum == 1) && coding_ != ImageCoding::kH264 && !WholeJpegPicture(d)) {
    if (!queue_.TurnOver()) return 0;
  }
  int result = 0;
  if (!boundary) {
    // Every change counts, whatever becomes of this block: a copy of the picture that misses it
    // is brought up to date when it is written next. A frame in several fragments has its
    // later changes still to come when the first is queued: its picture is copied whole.
    if (coding_ == ImageCoding::kH264) {
      if (d.fragTotal > 1 || d.fullFrame)
        pictures_.Changed(0, INT_MAX);
      else
        pictures_.Changed(d.top, d.bottom);
    }
    if (d.fragNum == d.fragTotal) ++framesDelivered_;
    // A black window (minimised, or covered on a system that keeps no contents) is not sent.
    // Only a block that holds the whole picture can show that; a black part of it is a real
    // update and goes out.
    if (!zero_.empty() && d.size >= zero_.size() &&
        std::memcmp(d.data, zero_.data(), zero_.size()) == 0) {
      KV_LOG(LogLevel::kDebug, "IBCallback skip black screen");
      return kSkippedBlack;
    }
    if (d.size <= geometry_.maxBlockBytes || coding_ != ImageCoding::kRaw) result += QueueBlock(d);
  }
  if (coding_ == ImageCoding::kJpeg && (boundary || d.fragNum >= d.fragTotal))
    QueueRefreshBlocks(d, boundary);
  if (boundary) return 0;
  if (coding_ == ImageCoding::kRaw && d.size > geometry_.maxBlockBytes) result += QueueRawBands(d);
  return result;
}

void IBClient::QueueRefreshBlocks(const IMAGE_BLOCK& d, bool boundary) {
  const DirtyRect band{0, d.top, geometry_.outWidth - 1, d.bottom};
  const std::vector<DirtyRect>& again =
      history_.Collect(base::Clock().NowMs(), boundary ? nullptr : &band, run_.refreshBands);
  const uint16_t count = uint16_t(std::min<size_t>(again.size(), 0xFFFF));
  for (uint16_t i = 0; i < count; ++i) {
    IMAGE_BLOCK r = d;
    r.left = again[i].left;
    r.top = again[i].top;
    r.right = again[i].right;
    r.bottom = again[i].bottom;
    r.fragNum = uint16_t(i + 1);
    r.fragTotal = count;
    r.timeStamp = 0;
    r.refresh = 1;
    QueueBlock(r);
  }
}

int IBClient::QueueRawBands(const IMAGE_BLOCK& d) {
  const int width = d.right - d.left + 1;
  const int height = d.bottom - d.top + 1;
  if (width <= 0 || height <= 0 || geometry_.maxBlockBytes == 0) return 0;
  const uint16_t bits = uint16_t(uint64_t(d.size) * 8 / uint64_t(height) / uint64_t(width));
  const uint32_t parts = (d.size + geometry_.maxBlockBytes - 1) / geometry_.maxBlockBytes;
  const int rows = height / int(parts);
  int result = 0;
  for (uint32_t i = 0; i < parts; ++i) {
    IMAGE_BLOCK band = d;
    band.top = d.top + int(i) * rows;
    const int bandRows = i + 1 == parts ? height - int(i) * rows : rows;
    if (bandRows <= 0) continue;
    band.bottom = band.top + bandRows - 1;
    band.size = uint32_t(uint64_t(bandRows) * bits * uint64_t(width) / 8);
    if (i > 0) band.timeStamp = 0;
    result += QueueBlock(band);
  }
  return result;
}

bool IBClient::WholeJpegPicture(const IMAGE_BLOCK& b) const {
  if (coding_ != ImageCoding::kJpeg || b.top < 0) return false;
  if (run_.fullscreenJpeg) return b.fragNum == 1;  // every frame goes as the whole picture
  return b.fragTotal == 1 && b.left <= 0 && b.top <= 0 && b.right >= geometry_.outWidth - 1 &&
         b.bottom >= geometry_.outHeight - 1;
}

int IBClient::QueueBlock(IMAGE_BLOCK d) {
  // While the image connection is down (the adaptor reconnects it) blocks are dropped at once:
  // sleeping here would slow every other client of a shared capture source. The reconnect asks
  // for the whole picture again.
  if (!IsConnected()) return 0;
  const int outW = geometry_.outWidth, outH = geometry_.outHeight;
  const bool whole = WholeJpegPicture(d);
  if (coding_ == ImageCoding::kH264 || (coding_ == ImageCoding::kJpeg && run_.fullscreenJpeg)) {
    if (d.fragNum != 1) return 0;
    // The encoder was started for outW x outH and reads rows that wide.
    d.left = 0;
    d.top = 0;
    d.right = std::min(fbWidth_, outW) - 1;
    d.bottom = outH - 1;
  } else if (coding_ == ImageCoding::kJpeg) {
    d.left &= ~15;
    d.right = std::min(fbWidth_ - 1, d.right | 15);
    const int h16 = (d.bottom - d.top + 1 + 15) / 16 * 16;
    d.bottom = std::min(outH - 1, d.top + h16 - 1);
    d.top = std::max(0, d.bottom - h16 + 1);
  }
  if (coding_ == ImageCoding::kJpeg && !whole && d.fragNum == 1) RunOnTime(false);
  if (coding_ == ImageCoding::kJpeg) {
    const bool full = JpegQualityFor(AreaOf(d), d.fullFrame, d.refresh, jpegQuality_) == 100;
    history_.Note(base::Clock().NowMs(), full, RectOf(d));
  }
  if (coding_ == ImageCoding::kJpeg) {
    // The captured 32-bit pixels as they are: the JPEG coder reads B, G, R and skips the fourth
    // byte, which codes the same bytes as packing them to 24 bits first at a fraction of the cost.
    d.colorFormat = COLOR_FORMAT_BGRA32;
  } else if (coding_ == ImageCoding::kH264 || (depth_ == 32 && alpha_)) {
    d.colorFormat = COLOR_FORMAT_BGRA32;
  } else if (depth_ == 24) {
    d.colorFormat = COLOR_FORMAT_BGR24;  // the header promises 3 bytes per pixel
  }
  // What IBMask writes is what is placed: a rectangle outside the picture copies nothing.
  const size_t m = IBMaskSize(&d);
  if (m == 0) return 0;
  if (coding_ == ImageCoding::kH264) return QueuePicture(d, pictures_.PictureBytes(d));
  if (whole) return QueuePicture(d, m);
  const size_t g = std::min(size_t(depth_) * outH * fbWidth_ / 8, queue_.capacity());
  const int h = d.bottom - d.top + 1;
  const bool atEnd = coding_ == ImageCoding::kJpeg && h % 16 != 0 &&
                     d.right - d.left + 1 != fbWidth_ && outH < geometry_.areaHeight;
  uint8_t* at = queue_.Reserve(m, g, atEnd);
  if (at == nullptr) {
    if (!queue_.stopped())
      KV_LOG(LogLevel::kWarn, "QueueBlock %d bytes do not fit the frame buffer", int(m));
    return 0;
  }
  if (IBMask(at, &d) < 0) return 0;
  d.data = at;
  queue_.Push(d, m);
  return 0;
}

// The capture library runs its thread as a batch thread: a frame it grabs while an encoder still
// codes the one before only waits, so waking it must not preempt that encoder. A paced grab is
// due as the coder turns to its picture, and each of its round trips to the X server wakes the
// thread again; as a batch thread it then waits for the running coder's time slice to end while
// its picture ages (at 1280 x 720 the grab took 1.4-2.1 ms at the median and 8-11 ms at the 99th
// percentile this way, 0.4-0.7 and 4-5 ms with the ordinary policy). JPEG's frames of blocks
// are not paced: from one of them on the thread is a batch thread again. The library starts a
// new thread for each capture.
void IBClient::RunOnTime(bool on) {
  if (on == onTime_) return;
  sched_param none{};
  pthread_setschedparam(pthread_self(), on ? SCHED_OTHER : SCHED_BATCH, &none);
  onTime_ = on;
}

int IBClient::QueuePicture(IMAGE_BLOCK d, size_t m) {
  if (m == 0) return 0;
  RunOnTime(true);
  const uint64_t grabbed = stages_.on() ? IbStageTimes::NowUs() : 0;
  if (pacedAt_ != 0) stages_.Note(IbStageTimes::kGrab, pacedAt_, grabbed);
  pacedAt_ = 0;
  uint8_t* at = queue_.ReservePicture(m);
  if (at == nullptr) {
    if (!queue_.stopped())
      KV_LOG(LogLevel::kWarn, "QueueBlock %d bytes do not fit the frame buffer", int(m));
    return 0;
  }
  // H.264: only the rows that changed since this room last held the picture (a replaced
  // picture's room holds the picture it replaced). JPEG: the picture as it is.
  if (coding_ == ImageCoding::kH264 ? pictures_.CopyInto(at, d) < 0 : IBMask(at, &d) < 0) return 0;
  d.data = at;
  queue_.PushPicture(d, m);
  if (stages_.on()) stages_.Note(IbStageTimes::kCopy, grabbed, IbStageTimes::NowUs());
  // The next grab waits until the encoder is about to want it: grabbed at once, it would wait
  // for the encoder (or be replaced) and cost a copy for nothing.
  if (queue_.PaceCapture() && stages_.on()) pacedAt_ = IbStageTimes::NowUs();
  return 0;
}

// ---- stage two: encode --------------------------------------------------------------------------

void IBClient::SetEncoding(bool on) {
  bool idle;
  {
    std::lock_guard<std::mutex> lock(outMutex_);
    encoding_ = on;
    idle = IdleLocked();
  }
  // Only Pause waits for this; the send thread is not woken for it.
  if (idle) idleCv_.notify_all();
}

bool IBClient::WaitSendRoom() {
  // A new frame is coded only once the send side has sent the last one and the receiver's
  // window took it: a frame coded earlier would wait behind it in its slot, while one taken now
  // is the newest the capture placed (a whole picture replaces those that wait untaken). Raw
  // frames are many large blocks, which the slots keep coding while earlier ones are sent.
  if (coding_ == ImageCoding::kRaw) return true;
  if (coding_ == ImageCoding::kJpeg && !frameCoded_) return true;
  std::unique_lock<std::mutex> lock(outMutex_);
  outCv_.wait(lock, [&] { return stopping_ || encoded_ == sent_; });
  return !stopping_;
}

IBClient::OutRecord* IBClient::FreeSlot() {
  std::unique_lock<std::mutex> lock(outMutex_);
  outCv_.wait(lock, [&] { return stopping_ || encoded_ - sent_ < kRecordSlots; });
  return stopping_ ? nullptr : &out_[encoded_ % kRecordSlots];
}

void IBClient::WriteImageBlock() {
  encodeThreadId_ = std::this_thread::get_id();
  IMAGE_BLOCK b;
  while (!stopping_ && WaitSendRoom() && queue_.WaitFront(&b)) {
    if (state_ == ShotrPool::kPaused && !b.fullFrame) {
      queue_.PopFront();
      continue;
    }
    SetEncoding(true);
    frameCoded_ = b.fragNum >= b.fragTotal;
    const bool timed = stages_.on();
    const uint64_t taken = timed ? IbStageTimes::NowUs() : 0;
    if (timed) stages_.Note(IbStageTimes::kWait, queue_.frontQueuedAt(), taken);
    OutRecord* slot = FreeSlot();
    if (slot != nullptr && EncodeBlock(b, *slot)) {
      if (timed) {
        slot->codedAt = IbStageTimes::NowUs();
        slot->timeStamp = b.timeStamp;
        stages_.Note(IbStageTimes::kCode, taken, slot->codedAt);
      }
      const bool windowFull = WindowFullAfter(*slot);
      bool sendHere;
      {
        std::lock_guard<std::mutex> lock(outMutex_);
        sendHere = IbSendSide::SendHere(encoded_ == sent_, coding_ == ImageCoding::kH264,
                                        slot->length, windowFull);
        if (!sendHere) ++encoded_;
      }
      if (sendHere) {
        SendOne(*slot);
      } else {
        outCv_.notify_all();
      }
    }
    // The block's pixels are in the record now: its room in the frame buffer is free. A whole
    // picture is let go only once sent, so that the capture is paced by the coder's whole turn.
    queue_.PopFront();
    SetEncoding(false);
  }
  // Blocks left behind are never sent; a callback waiting for them must not wait forever.
  queue_.Clear();
  encodeThreadId_ = std::thread::id();
}

bool IBClient::EncodeBlock(const IMAGE_BLOCK& b, OutRecord& out) {
  ImageHeader::Source s;
  s.x0 = b.left;
  s.y0 = b.top;
  s.x1 = b.right;
  s.y1 = b.bottom;
  s.picture_height = geometry_.outHeight;
  s.offset_x = geometry_.x;
  s.offset_y = geometry_.y;
  s.bits_per_pixel = uint8_t(depth_);
  s.coding = coding_;
  s.time_stamp = b.timeStamp;
  s.bottom_up = b.bottomUp != 0;
  const ImageHeader header = ImageHeader::Build(s);

  uint8_t* record = out.bytes.data();
  uint8_t* payload = record + ImageHeader::kSize + ImageBlock::kPayloadOffset;
  const int width = b.right - b.left + 1;
  const int height = b.bottom - b.top + 1;
  size_t length = 0;
  if (coding_ == ImageCoding::kJpeg) {
    const int quality = JpegQualityFor(AreaOf(b), b.fullFrame, b.refresh, jpegQuality_);
    const int rc =
        encoder_.EncodeJpeg(b.data, width, height, quality, payload, payloadCapacity_, &length);
    if (rc != 0) {
      KV_LOG(LogLevel::kError, "WriteImageBlock JpegEncode error %d", rc);
      pool_->Refresh(this);
      return false;
    }
  } else if (coding_ == ImageCoding::kH264) {
    // The picture's room is written again by the next one as soon as the encoder has read it.
    const auto taken = [](void* queue) { static_cast<IbBlockQueue*>(queue)->FreeFrontRoom(); };
    const int rc = h264I420_ ? encoder_.EncodeH264I420(b.data, payload, payloadCapacity_, &length,
                                                       taken, &queue_)
                             : encoder_.EncodeH264(b.data, payload, payloadCapacity_, &length);
    if (rc != 0) {
      KV_LOG(LogLevel::kError, "WriteImageBlock H264Encode error %d", rc);
      return false;
    }
    if (length == 0) return false;  // the encoder keeps the picture for now
  } else {
    const int rc = encoder_.EncodeRaw(b.data, header.raw_size, payload, payloadCapacity_, &length);
    if (rc != 0) {
      KV_LOG(LogLevel::kError, "WriteImageBlock LzoEncode error %d", rc);
      return false;
    }
  }

  ImageBlock block;
  block.serial = ++serial_;
  block.position = position_;
  block.fragment_number = b.fragNum;
  block.fragment_total = b.fragTotal;
  header.Write(std::span<uint8_t, ImageHeader::kSize>(record, ImageHeader::kSize));
  out.length = ImageHeader::kSize +
               block.WriteAround(std::span<uint8_t>(record + ImageHeader::kSize,
                                                    recordCapacity_ - ImageHeader::kSize),
                                 length);
  out.fragNum = b.fragNum;
  out.fragTotal = b.fragTotal;
  out.serial = block.serial;
  KV_LOG(LogLevel::kDebug,
         "WriteImageBlock %d %d %d %d et:%d cmp:%d sn:%d send:%d fsn:%hu ftot:%hu sock:%d",
         int(header.left), int(header.top), int(header.right), int(header.bottom), int(b.timeStamp),
         int(length), int(block.serial), int(out.length), b.fragNum, b.fragTotal, GetSocket());
  return true;
}

// ---- stage three: send --------------------------------------------------------------------------

void IBClient::SendRecords() {
  sendThreadId_ = std::this_thread::get_id();
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(outMutex_);
      outCv_.wait(lock, [&] { return stopping_ || encoded_ != sent_; });
      if (stopping_) break;
    }
    // The slot stays the encoder's to fill only after it is counted as sent.
    SendOne(out_[sent_ % kRecordSlots]);
    bool idle;
    {
      std::lock_guard<std::mutex> lock(outMutex_);
      ++sent_;
      idle = IdleLocked();
    }
    outCv_.notify_all();
    if (idle) idleCv_.notify_all();
  }
  // Records left behind are never sent.
  {
    std::lock_guard<std::mutex> lock(outMutex_);
    sent_ = encoded_;
  }
  outCv_.notify_all();
  idleCv_.notify_all();
  sendThreadId_ = std::thread::id();
}

bool IBClient::WindowFullAfter(const OutRecord& r) const {
  if (r.fragNum < r.fragTotal) return false;
  const int window = preBufLevel_;
  const uint32_t acked = acks_.LastAcked();
  if (acked == 0 || window == 0) return false;
  if (coding_ == ImageCoding::kRaw && r.length <= kLargeRecordBytes &&
      base::Clock().NowMs() - lastLargeSendMs_ > kRawWaitAfterLargeMs)
    return false;
  return IbFlowWindow::MustWait(acked, r.serial, window);
}

// On the send thread, or on the encode thread for a small record when no record waits: never
// on both at once, since the encode thread only sends while the send thread has nothing.
void IBClient::SendOne(const OutRecord& r) {
  auto& clock = base::Clock();
  const uint64_t sendStart = clock.NowMs();
  if (SendRecord(r.bytes.data(), r.length) != 0) {
    pool_->Refresh(this);  // what was lost is captured again
    return;
  }
  bytesSent_ += r.length;
  if (r.length > kLargeRecordBytes) lastLargeSendMs_ = clock.NowMs();
  if (r.fragNum < r.fragTotal) return;
  const int window = preBufLevel_;
  const uint64_t lastLarge = lastLargeSendMs_;
  if (acks_.LastAcked() != 0 && window != 0 &&
      (coding_ != ImageCoding::kRaw || clock.NowMs() - lastLarge <= kRawWaitAfterLargeMs)) {
    acks_.Wait(r.serial, window, [&] { return state_ == ShotrPool::kPlaying && !stopping_; });
  }
  score_.OnFrame(sendStart, clock.NowMs());
  quality_ = score_.Score();
  if (r.codedAt != 0) {
    const uint64_t now = IbStageTimes::NowUs();
    stages_.Note(IbStageTimes::kSend, r.codedAt, now);
    // The capture's stamp is in whole milliseconds of the same clock.
    stages_.Note(IbStageTimes::kAge, uint64_t(r.timeStamp) * 1000,
                 uint64_t(uint32_t(now / 1000)) * 1000 + now % 1000);
  }
}

int IBClient::SendRecord(const uint8_t* data, size_t length) {
  // The channel waits while the socket is full, for as long as the receiver keeps taking bytes,
  // and gives up once sendGoing_ clears (Stop) or nothing moved for its retry window. A socket
  // error is reported as it is, at once; a send ended by a stop or a lost connection is
  // -6528203.
  const int n = channel().SendAll(data, int(length), 0, sendGoing_);
  if (n == int(length)) return 0;
  const int error = channel().LastError();
  const int code = !sendGoing_ || !IsConnected() || error == 0 ? kErrSendRetries : error;
  SetError(code, nullptr, nullptr, __LINE__, __FILE__);
  // A record cut short leaves the receiver's reader out of step: the channel is over.
  if (n > 0) channel().Shutdown();
  return code;
}
