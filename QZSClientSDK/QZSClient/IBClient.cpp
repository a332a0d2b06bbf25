// Construction, settings, the connection hooks and the Start / Stop / Pause control of the
// image client. The two pipeline stages are in IBClientPipeline.cpp.

#include "IBClient.h"

#include <algorithm>

#include "ErrorMessageTable.h"
#include "LogPrint.h"
#include "WireBytes.h"
#include "beamora/base/HeapRelease.h"
#include "beamora/base/SystemError.h"
#include "beamora/base/Text.h"
#include "beamora/base/TickClock.h"
#include "beamora/net/Ipv4Address.h"

namespace base = beamora::base;

namespace {
constexpr char kPrefix[7] = {'q', 'z', 'p', 'i', 'b', 0, 0};
constexpr int kConnectTimeoutSeconds = 10;
// Stop(true) lets the receiver show the last large record this long before it is told to stop.
constexpr uint64_t kLastBlockGraceMs = 1000;
// Pause waits at most this long for the encode thread to finish the block it is in.
constexpr uint64_t kPauseWaitMs = 10000;
// Slack over the frame buffer for JPEG and H.264 output: a tiny picture's JPEG headers and
// tables are larger than its pixels.
constexpr size_t kCodedSlack = 4096;
}  // namespace

uint32_t IBClient::MaxBlockSizeFor(bool largeBlocks, bool largerBlocks) {
  if (!largeBlocks) return kDefaultMaxBlockSize;
  return largerBlocks ? 5242880u : 3145728u;
}

IBClient::IBClient() : pool_(ShotrPool::Acquire()) {
  SetCmdPrefix(kPrefix, sizeof kPrefix);
  SetReader(kAckCode, &IBClient::RecvIbAck);
  SetHandler(kAckCode, &IBClient::OnRecvIbAck);
}

IBClient::~IBClient() {
  // Stopped first, so no callback of ours is left waiting when the pool forgets the client.
  KV_LOG(LogLevel::kDebug, "CloseConnect sock:%d", GetSocket());
  Stop(false);
  pool_->Close(this);
  StopThreads();
}

// ---- connection ---------------------------------------------------------------------------------

void IBClient::SetHandshake(bool on) { handshake_ = on; }

int IBClient::OpenConnect(uint32_t ipv4, const std::vector<uint16_t>& ports) {
  const std::string address = beamora::net::Ipv4ToText(ipv4);
  KV_LOG(LogLevel::kDebug, "OpenConnect %s %d", address.c_str(), int(ports.size()));
  ResetHandshakes();
  const int rc = ProtocolBase::OpenConnect(address.c_str(), ports, false, kConnectTimeoutSeconds);
  if (rc != 0) return rc;
  SetError(0, nullptr, nullptr, __LINE__, __FILE__);
  return 0;
}

void IBClient::ResetHandshakes() {
  std::lock_guard<std::mutex> lock(handshakeMutex_);
  handshakes_.clear();
}

int IBClient::Handshake(beamora::net::Socket& socket) {
  if (handshake_) {
    std::lock_guard<std::mutex> lock(handshakeMutex_);
    IbHandshake& hs = handshakes_[socket.fd()];
    if (hs.Refused()) return -1;
    uint8_t buffer[IbAck::kSize];
    const int got = socket.Receive(buffer, hs.Wanted());
    if (got <= 0) return -1;
    if (!hs.Accept(std::span<const uint8_t>(buffer, size_t(got)))) return -1;
    KV_LOG(LogLevel::kInfo, "IB connection handshake OK!");
  }
  // Records are large: a deep send buffer lets a whole frame leave without waiting on the
  // receiver's reads.
  if (int e = socket.SetSendBufferSize(kSendBufferBytes); e < 0)
    KV_LOG(LogLevel::kWarn, "OpenConnect setsockopt(SO_SNDBUF) failed %d", -e);
  return 0;
}

int IBClient::RecvIbAck(Bytes& payload) {
  payload.resize(4);
  const int got = channel().Recv(payload.data(), 4);
  if (got == 4) return 1;
  return got == 0 ? 0 : -1;
}

int IBClient::OnRecvIbAck(const Bytes& payload) {
  const uint32_t serial = wire_bytes::GetU32Be(payload.data());
  acks_.OnAck(serial);
  KV_LOG(LogLevel::kDebug, "OnRecvIbAck %d sock:%d", int(serial), GetSocket());
  return -1;  // the image channel answers nothing
}

void IBClient::CloseConnect() {
  KV_LOG(LogLevel::kDebug, "CloseConnect sock:%d", GetSocket());
  if (InStaleCloseNotice()) return;
  Stop(false);
  ProtocolBase::CloseConnect();
}

void IBClient::OnConnectClose() {
  std::lock_guard<std::mutex> lock(closeMutex_);
  if (InStaleCloseNotice()) return;
  KV_LOG(LogLevel::kError, "IB socket disconnected! sock:%d", GetSocket());
  CloseConnect();
}

void IBClient::SetLogger(Logger* logger) {
  ProtocolBase::SetLogger(logger);
  pool_->SetLogger(logger);
}

// ---- settings -----------------------------------------------------------------------------------

IBClient::Settings IBClient::SettingsSnapshot() const {
  std::lock_guard<std::mutex> lock(settingsMutex_);
  return settings_;
}

int IBClient::SetCursorMode(uint8_t mode) {
  EditSettings([&](Settings& s) { s.cursorMode = mode; });
  if (state_ == ShotrPool::kPlaying) {
    pool_->SetCursorMode(this, mode != 0);
    return 0;
  }
  return state_;
}

void IBClient::SetImageFile(const wchar_t* path) {
  const std::wstring file = path ? path : L"";
  EditSettings([&](Settings& s) { s.imageFile = file; });
  pool_->SetImageFile(this, file);
}

void IBClient::SetWindowCapture(HWND window, bool flag) {
  EditSettings([&](Settings& s) {
    s.window = window;
    s.windowFlag = flag;
  });
}
void IBClient::SetScreenCapture(int monitor) {
  EditSettings([&](Settings& s) { s.monitor = monitor; });
}
void IBClient::SetRotation(int rotation) {
  EditSettings([&](Settings& s) { s.rotation = rotation; });
}
void IBClient::Set16BitRGB(bool rgb565) {
  KV_LOG(LogLevel::kDebug, "Set16BitRGB %d", rgb565 ? 1 : 0);
  pool_->Set16BitRGB(this, rgb565);
}
void IBClient::SetPreBufLevel(int level) { preBufLevel_ = level; }
void IBClient::SetCapLayer(bool on) {
  EditSettings([&](Settings& s) { s.capLayer = on; });
}
void IBClient::SetRectDist(int distance) { pool_->SetRectDist(this, distance); }
void IBClient::SetMaxFrameTime(int ms) { pool_->SetMaxFrameTime(this, ms); }
void IBClient::SetMaxFPS(int fps) { pool_->SetMaxFPS(this, fps); }
void IBClient::SetMaxMouseFPS(int fps) { pool_->SetMaxMouseFPS(this, fps); }
void IBClient::SetJpegQuality(int quality) { jpegQuality_ = quality; }
void IBClient::SetMaxBlockSize(uint32_t bytes) {
  EditSettings([&](Settings& s) { s.maxBlockSize = bytes; });
}
void IBClient::SetRefreshBands(bool on) {
  EditSettings([&](Settings& s) { s.refreshBands = on; });
}
void IBClient::SetFullscreenJPEG(bool on) {
  KV_LOG(LogLevel::kDebug, "SetFullscreenJPEG %d", on ? 1 : 0);
  EditSettings([&](Settings& s) { s.fullscreenJpeg = on; });
}

void IBClient::RefreshScreenImage() {
  KV_LOG(LogLevel::kDebug, "RefreshScreenImage sock:%d", GetSocket());
  pool_->Refresh(this);
}

void IBClient::SetCursorPosition(POINT* point) {
  if (point == nullptr) return;
  KV_LOG(LogLevel::kDebug, "SetCursorPosition (%d,%d) sock:%d", int(point->x), int(point->y),
         GetSocket());
  pool_->SetCursorPosition(this, *point);
}

void IBClient::SetCursorScale(double scale) {
  KV_LOG(LogLevel::kInfo, "SetCursorScale %0.2f sock:%d", scale, GetSocket());
  pool_->SetCursorScale(this, scale);
}

int IBClient::GetState() {
  if (!IsConnected()) return kStateNotConnected;
  const int state = pool_->GetState(this);
  SetError(state, nullptr, nullptr, __LINE__, __FILE__);
  return state;
}

long IBClient::GetFirstCapTime() { return pool_->GetFirstCapTime(this); }

// ---- Start / Stop / Pause -----------------------------------------------------------------------

int IBClient::FailStart(int code) {
  StopEncodeThread();
  pool_->Stop(this);
  state_ = ShotrPool::kStopped;
  encoder_.Close();
  ReleaseBuffers();
  return code;
}

void IBClient::ReleaseBuffers() {
  queue_.Release();
  for (OutRecord& r : out_) r.bytes.reset();
  recordCapacity_ = 0;
  zero_.clear();
  zero_.shrink_to_fit();
  // The coder and the capture source freed theirs on the threads that ran them.
  beamora::base::ReturnFreeMemory();
}

int IBClient::Start(uint16_t width, uint16_t height, uint8_t bpp, uint8_t position, uint8_t format,
                    bool alpha, float enlarge, int aspect, int overscanX, int overscanY) {
  boost::recursive_mutex::scoped_lock control(controlLock_);
  overscanX &= ~1;
  KV_LOG(LogLevel::kInfo,
         "Start devw:%d devh:%d bpp:%d split:0x%02X fmt:%d 32alpha:%d dow:%d doh:%d sock:%d",
         int(width), int(height), int(bpp), int(position), int(format), alpha ? 1 : 0, overscanX,
         overscanY, GetSocket());
  Stop(false);
  // The presentation's pictures (the capture's, the coder's) are then freed for good at its end.
  beamora::base::KeepLargeBlocksReturnable();
  const Settings set = SettingsSnapshot();

  coding_ = format == 4 ? ImageCoding::kJpeg : format == 7 ? ImageCoding::kH264 : ImageCoding::kRaw;
  int depth = bpp;
  if (coding_ == ImageCoding::kJpeg) {
    pool_->SetRectDist(this, set.fullscreenJpeg ? 10000 : 128);
    if (int rc = encoder_.Bind(coding_, *this); rc != 0) return rc;
    depth = 32;
  } else if (coding_ == ImageCoding::kH264) {
    pool_->SetRectDist(this, 10000);
    if (int rc = encoder_.Bind(coding_, *this); rc != 0) return rc;
    depth = 32;
  } else {
    pool_->SetRectDist(this, 32);
  }

  history_.Clear();
  pool_->SetWindowCapture(this, set.window, set.windowFlag);
  pool_->SetScreenCapture(this, set.monitor);
  pool_->SetRotation(this, set.rotation);
  pool_->SetCursorMode(this, set.cursorMode != 0);
  pool_->SetCapLayer(this, set.capLayer);

  IbGeometryInput in;
  if (!set.imageFile.empty()) {
    in.captureWidth = width;
    in.captureHeight = height;
  } else {
    pool_->GetWindowSize(this, in.captureWidth, in.captureHeight);
  }
  in.enlarge = enlarge;
  in.frameWidth = width;
  in.frameHeight = height;
  in.position = position;
  in.aspect = aspect;
  in.overscanX = overscanX;
  in.overscanY = overscanY;
  in.coding = coding_;
  in.maxBlockSize = set.maxBlockSize;
  const IbGeometry g = ComputeIbGeometry(in);
  KV_LOG(LogLevel::kInfo, "Start CalcSize x:%d y:%d wndw:%d wndh:%d outw:%d outh:%d sock:%d", g.x,
         g.y, in.captureWidth, in.captureHeight, g.outWidth, g.outHeight, GetSocket());
  if (g.outWidth <= 0 || g.outHeight <= 0) {
    SetError(kErrOpenCapture, L"empty picture", nullptr, __LINE__, __FILE__);
    return FailStart(kErrOpenCapture);
  }

  if (set.window != nullptr && !set.windowFlag) {
    zero_.assign(size_t(depth) * g.outWidth * g.outHeight / 8, 0);
  } else {
    zero_.clear();
  }

  pool_->SetBitCount(this, uint16_t(depth));
  const int opened = pool_->Open(this, &IBClient::CaptureCallback, this, g.outWidth, g.outHeight);
  if (opened < 0) {
    const int code = set.imageFile.empty() ? kErrOpenCapture : kErrOpenImageFile;
    SetError(code, std::wstring(pool_->GetErrorText()), std::wstring(), __LINE__, __FILE__);
    return FailStart(code);
  }

  pool_->GetFrameBufSize(this, fbWidth_, fbHeight_);
  if (fbWidth_ <= 0) fbWidth_ = g.outWidth;
  serial_ = 0;
  framesDelivered_ = 0;
  bytesSent_ = 0;
  quality_ = IbQualityScore::kBest;
  score_.Reset();
  acks_.Reset();
  lastLargeSendMs_ = 0;
  geometry_ = g;
  run_ = set;
  position_ = position;
  depth_ = depth;
  alpha_ = alpha;

  if (coding_ == ImageCoding::kH264) {
    if (int rc = encoder_.InitH264(g.outWidth, g.outHeight, jpegQuality_, *this); rc != 0)
      return FailStart(rc);
  }

  // Buffers: every block the callback may queue fits the frame buffer, and every encoder's
  // worst case fits the record around it.
  const size_t rowBytes = size_t(depth) * fbWidth_ / 8;
  size_t frameBuffer;
  if (coding_ == ImageCoding::kRaw) {
    const size_t whole = rowBytes * g.outHeight;
    const size_t n = std::min<size_t>(std::max<uint32_t>(g.maxBlockBytes, 1), whole);
    // Bands of a cut block share the rows left over by the integer division with the last one.
    const size_t parts = (whole + n - 1) / n;
    const size_t largestBlock = std::min(whole, n + (parts - 1) * rowBytes);
    payloadCapacity_ = LzoBlockCompressor::WorstCaseSize(largestBlock);
    // Each half of the frame buffer takes every band of a whole picture, so the next picture
    // is grabbed and copied while this one's bands are still being compressed.
    frameBuffer = whole;
  } else {
    frameBuffer = size_t((g.outHeight + 15) / 16 * 16) * rowBytes;
    payloadCapacity_ = frameBuffer + kCodedSlack;
  }
  // H.264 pictures in 4:2:0, 1.5 bytes a pixel: the coder takes them as they lie, and neither
  // the frame buffer nor the coder holds them at 32 bits. The record keeps the 32-bit picture's
  // room for the worst case of the coded picture; only what is written of it costs memory.
  const auto convertI420 = coding_ == ImageCoding::kH264 ? encoder_.I420Converter() : nullptr;
  h264I420_ = convertI420 != nullptr;
  if (h264I420_) frameBuffer = size_t(g.outWidth) * size_t(g.outHeight) * 3 / 2;
  pictures_.UseI420(convertI420, g.outWidth, g.outHeight);
  queue_.Allocate(frameBuffer);
  // Not cleared: a record's pages are only touched as far as its encoder writes, so a JPEG
  // slot sized for the worst case costs what JPEG takes.
  const size_t recordCapacity = ImageHeader::kSize + ImageBlock::kOverhead + payloadCapacity_;
  for (OutRecord& r : out_) {
    if (recordCapacity_ != recordCapacity || !r.bytes)
      r.bytes = beamora::base::PageBuffer(recordCapacity);
  }
  recordCapacity_ = recordCapacity;
  KV_LOG(LogLevel::kInfo, "Start vars fbw:%d fbh:%d maxfb:%d sock:%d", fbWidth_, fbHeight_,
         int(frameBuffer), GetSocket());

  // The queue is reset and its reader running before the source starts: a still image is
  // delivered inside the source's Start, and must neither be discarded nor wait for a reader.
  queue_.SetNewestWins(coding_ != ImageCoding::kRaw);
  // The encoder copies a 4:2:0 picture in before coding it and says so: the next picture may be
  // written into the same room meanwhile, and the second half is never paid for.
  queue_.SetOneHalf(h264I420_);
  queue_.Reset();
  pictures_.Reset();
  stages_.Begin();
  frameCoded_ = true;
  pacedAt_ = 0;
  onTime_ = false;
  {
    std::lock_guard<std::mutex> lock(outMutex_);
    encoded_ = sent_ = 0;
    encoding_ = false;
  }
  stopping_ = false;
  sendGoing_ = true;
  state_ = ShotrPool::kPlaying;
  try {
    sendThread_ = std::make_unique<boost::thread>([this] { SendRecords(); });
  } catch (const std::exception&) {
    SetError(kErrCreateObject, L"m_pSendThread", nullptr, __LINE__, __FILE__);
    return FailStart(kErrCreateObject);
  }
  try {
    encodeThread_ = std::make_unique<boost::thread>([this] { WriteImageBlock(); });
  } catch (const std::exception&) {
    SetError(kErrCreateObject, L"m_pEncodeThread", nullptr, __LINE__, __FILE__);
    return FailStart(kErrCreateObject);
  }
  if (!pool_->Start(this)) {
    SetError(kErrStartCapture, nullptr, nullptr, __LINE__, __FILE__);
    return FailStart(kErrStartCapture);
  }
  SetError(0, nullptr, nullptr, __LINE__, __FILE__);
  return 0;
}

void IBClient::StopEncodeThread() {
  {
    // Under the slots' lock, so neither thread can miss it between its check and its wait.
    std::lock_guard<std::mutex> lock(outMutex_);
    stopping_ = true;
    sendGoing_ = false;
  }
  outCv_.notify_all();
  queue_.Stop();
  acks_.Wake();
  if (encodeThread_) {
    encodeThread_->join();
    encodeThread_.reset();
  }
  if (sendThread_) {
    sendThread_->join();
    sendThread_.reset();
  }
}

int IBClient::Stop(bool waitForLastBlock) {
  boost::recursive_mutex::scoped_lock control(controlLock_);
  KV_LOG(LogLevel::kDebug, "Stop %d sock:%d", state_.load(), GetSocket());
  // First the flag: a callback waiting for the queue and the encode thread waiting for an
  // acknowledgement both end on it, so the pool's Stop below (which waits for callbacks) and
  // the join return without the receiver's help.
  stopping_ = true;
  sendGoing_ = false;
  queue_.Stop();
  acks_.Wake();
  if (state_ != ShotrPool::kStopped) {
    pool_->Stop(this);
    if (waitForLastBlock) {
      const uint64_t last = lastLargeSendMs_;
      const uint64_t now = base::Clock().NowMs();
      if (last != 0 && now - last < kLastBlockGraceMs)
        base::Clock().SleepMs(uint32_t(kLastBlockGraceMs - (now - last)));
    }
  }
  StopEncodeThread();
  if (state_ != ShotrPool::kStopped) {
    const int error = stages_.Write("stage times, us: " + std::to_string(geometry_.outWidth) + "x" +
                                    std::to_string(geometry_.outHeight) + ", " +
                                    std::to_string(queue_.replaced()) + " frames replaced");
    if (error != 0)
      KV_LOG(LogLevel::kWarn, "Stage times were not written: %s",
             base::SystemErrorLine(error).c_str());
  }
  state_ = ShotrPool::kStopped;
  encoder_.Close();
  ReleaseBuffers();
  SetError(0, nullptr, nullptr, __LINE__, __FILE__);
  return 0;
}

int IBClient::Pause() {
  boost::recursive_mutex::scoped_lock control(controlLock_);
  KV_LOG(LogLevel::kDebug, "Pause %d sock:%d", state_.load(), GetSocket());
  if (state_ == ShotrPool::kPlaying) {
    pool_->Pause(this);
    state_ = ShotrPool::kPaused;
    std::unique_lock<std::mutex> lock(outMutex_);
    idleCv_.wait_for(lock, std::chrono::milliseconds(kPauseWaitMs), [&] { return IdleLocked(); });
  }
  SetError(0, nullptr, nullptr, __LINE__, __FILE__);
  return 0;
}
