// The receiving end of the buffer negotiation against a video producer of our own on the
// private desktop's PipeWire. With no GPU (and no udmabuf) here, the producer's "DMA-BUF" is
// shared memory that it announces as one: what is tested is the negotiation and our own mapping
// of a buffer that PipeWire does not map, not a driver's.

#include <gtest/gtest.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "WaylandDesktop.h"
#include "beamora/remotedesktop/PipeWireStream.h"

namespace beamora::remotedesktop {
namespace {

using namespace std::chrono_literals;
using test::WaylandDesktop;

// The frame is 64 by 32 BGRx pixels at 4 bytes each, so the stride is 256 bytes and kSize is 256 *
// 32 = 8192 bytes.
constexpr int kWidth = 64;
constexpr int kHeight = 32;
constexpr int kStride = kWidth * 4;
constexpr size_t kSize = size_t(kStride) * kHeight;

// A video source driving its own stream, buffers in memory of its own typed as DMA-BUF (with a
// linear modifier) or as shared memory.
class Producer {
 public:
  // dmabuf_ decides two things: whether the offered format carries a modifier, and whether the
  // buffers are typed DmaBuf or MemFd.
  explicit Producer(bool dmabuf) : dmabuf_(dmabuf) {}
  // Start may never have run, so this returns early. The stream and the core are torn down under
  // the loop lock because the loop thread may be running their callbacks. The loop is stopped
  // before the context it serves is destroyed.
  ~Producer() {
    if (loop_ == nullptr) return;
    pw_thread_loop_lock(loop_);
    if (stream_ != nullptr) pw_stream_destroy(stream_);
    if (core_ != nullptr) pw_core_disconnect(core_);
    pw_thread_loop_unlock(loop_);
    pw_thread_loop_stop(loop_);
    if (context_ != nullptr) pw_context_destroy(context_);
    pw_thread_loop_destroy(loop_);
  }

  // The node id once the stream is ready to stream; 0 when it never got there.
  uint32_t Start() {
    pw_init(nullptr, nullptr);
    loop_ = pw_thread_loop_new("test-producer", nullptr);
    context_ = pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0);
    pw_thread_loop_start(loop_);
    pw_thread_loop_lock(loop_);
    core_ = pw_context_connect(context_, nullptr, 0);
    if (core_ == nullptr) {
      pw_thread_loop_unlock(loop_);
      return 0;
    }
    stream_ = pw_stream_new(core_, "test-producer",
                            pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
    // kEvents receives this Producer as its data, so listener_ and the Producer must outlive the
    // stream; the destructor destroys the stream first.
    pw_stream_add_listener(stream_, &listener_, &kEvents, this);
    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    spa_rectangle size{kWidth, kHeight};
    spa_fraction rate{30, 1};
    spa_pod_frame object;
    spa_pod_builder_push_object(&b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                        SPA_FORMAT_VIDEO_format, SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx),
                        SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate,
                        SPA_POD_Fraction(&rate), 0);
    if (dmabuf_) {
      // The modifier is a mandatory property, so a consumer can only take this format if it
      // accepts the modifier. Only the DMA-BUF variant offers it.
      spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY);
      spa_pod_builder_long(&b, 0);  // linear
    }
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &object))};
    // As a driver, this stream runs its own graph cycles, and Send starts each one through
    // pw_stream_trigger_process. ALLOC_BUFFERS has PipeWire leave the buffer memory to
    // OnAddBuffer.
    pw_stream_connect(
        stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_ALLOC_BUFFERS), params,
        1);
    const auto end = std::chrono::steady_clock::now() + 10s;
    // OnStateChanged signals the loop on every change, so the wait ends early; each wait lasts at
    // most one second, and the state is checked again after it.
    while (pw_stream_get_state(stream_, nullptr) != PW_STREAM_STATE_PAUSED &&
           std::chrono::steady_clock::now() < end)
      pw_thread_loop_timed_wait(loop_, 1);
    const uint32_t node = pw_stream_get_node_id(stream_);
    pw_thread_loop_unlock(loop_);
    // SPA_ID_INVALID comes back as 0, which is the value the tests assert against.
    return node == SPA_ID_INVALID ? 0 : node;
  }

  // Sends one frame of a colour once the stream runs.
  bool Send(uint32_t bgrx) {
    // colour_ is written under the loop lock because OnProcess reads it on the loop thread during
    // the cycle this call triggers.
    pw_thread_loop_lock(loop_);
    colour_ = bgrx;
    // The trigger is only attempted when the stream is STREAMING; otherwise Send returns false and
    // nothing is sent.
    const bool ok = pw_stream_get_state(stream_, nullptr) == PW_STREAM_STATE_STREAMING &&
                    pw_stream_trigger_process(stream_) >= 0;
    pw_thread_loop_unlock(loop_);
    return ok;
  }
  // This blocks for up to 10 seconds until a consumer has linked and the stream is STREAMING.
  bool WaitStreaming() {
    pw_thread_loop_lock(loop_);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (pw_stream_get_state(stream_, nullptr) != PW_STREAM_STATE_STREAMING &&
           std::chrono::steady_clock::now() < end)
      pw_thread_loop_timed_wait(loop_, 1);
    const bool ok = pw_stream_get_state(stream_, nullptr) == PW_STREAM_STATE_STREAMING;
    pw_thread_loop_unlock(loop_);
    return ok;
  }

 private:
  static void OnStateChanged(void* data, pw_stream_state, pw_stream_state, const char*) {
    pw_thread_loop_signal(static_cast<Producer*>(data)->loop_, false);
  }
  // Once the format is fixed, this answers with the buffer layout: 2 buffers, each with one block
  // of kSize bytes and kStride stride. The data type is a flags choice holding a single bit,
  // either DmaBuf or MemFd.
  static void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* p = static_cast<Producer*>(data);
    if (param == nullptr || id != SPA_PARAM_Format) return;
    uint8_t buffer[256];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_Int(2), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(int(kSize)), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(kStride),
        SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int(1 << (p->dmabuf_ ? SPA_DATA_DmaBuf : SPA_DATA_MemFd))))};
    pw_stream_update_params(p->stream_, params, 1);
  }
  static void OnAddBuffer(void* data, pw_buffer* b) {
    auto* p = static_cast<Producer*>(data);
    spa_data& d = b->buffer->datas[0];
    // Each buffer gets a memfd of exactly kSize bytes. In the DMA-BUF variant the same fd is only
    // labelled DmaBuf. If creation or ftruncate fails, the data is left as PipeWire gave it and
    // OnProcess skips filling it.
    const int fd = memfd_create("test-producer", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, kSize) != 0) return;
    d.type = p->dmabuf_ ? SPA_DATA_DmaBuf : SPA_DATA_MemFd;
    d.fd = fd;
    d.flags = SPA_DATA_FLAG_READWRITE;
    d.mapoffset = 0;
    d.maxsize = kSize;
    // mmap can return MAP_FAILED, which is why both OnProcess and OnRemoveBuffer check for it as
    // well as for null.
    d.data = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  static void OnRemoveBuffer(void*, pw_buffer* b) {
    spa_data& d = b->buffer->datas[0];
    // Every buffer is mapped with size kSize, so it is unmapped with the same size before its fd
    // is closed.
    if (d.data != nullptr && d.data != MAP_FAILED) munmap(d.data, kSize);
    if (d.fd >= 0) close(static_cast<int>(d.fd));
  }
  static void OnProcess(void* data) {
    auto* p = static_cast<Producer*>(data);
    // The result is null when both buffers are still held by the consumer. That cycle then sends
    // nothing, and the test loops cope with it by sending again.
    pw_buffer* b = pw_stream_dequeue_buffer(p->stream_);
    if (b == nullptr) return;
    spa_data& d = b->buffer->datas[0];
    if (d.data != nullptr && d.data != MAP_FAILED) {
      auto* px = static_cast<uint32_t*>(d.data);
      // This writes kSize / 4 = 2048 pixels, so every pixel, including the last one the tests
      // read, has the requested colour.
      for (size_t i = 0; i < kSize / 4; ++i) px[i] = p->colour_;
      d.chunk->offset = 0;
      d.chunk->size = kSize;
      d.chunk->stride = kStride;
      d.chunk->flags = 0;
    }
    // The buffer is queued back even when unmapped, so the producer never loses one of its two
    // buffers.
    pw_stream_queue_buffer(p->stream_, b);
  }

  // The slots follow the field order of pw_stream_events; only state_changed, param_changed,
  // add_buffer, remove_buffer and process are handled.
  static constexpr pw_stream_events kEvents = {PW_VERSION_STREAM_EVENTS,
                                               nullptr,
                                               OnStateChanged,
                                               nullptr,
                                               nullptr,
                                               OnParamChanged,
                                               OnAddBuffer,
                                               OnRemoveBuffer,
                                               OnProcess,
                                               nullptr,
                                               nullptr,
                                               nullptr};

  bool dmabuf_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_stream* stream_ = nullptr;
  // listener_ ties kEvents to the stream and must not move while the stream exists.
  spa_hook listener_{};
  uint32_t colour_ = 0;
};

// The parameter is the producer's dmabuf flag.
class PipeWireStreamTest : public ::testing::TestWithParam<bool> {};

TEST_P(PipeWireStreamTest, TakesTheProducersBuffersAndReadsThem) {
  WaylandDesktop desktop;
  BEAMORA_REQUIRE_WAYLAND(desktop, 320, 200);
  const bool dmabuf = GetParam();
  Producer producer(dmabuf);
  const uint32_t node = producer.Start();
  ASSERT_NE(node, 0u);

  std::mutex mutex;
  uint32_t seen = 0;
  int width = 0;
  PipeWireStream stream;
  // The callback runs on the stream's thread, hence the mutex. It reads the frame's last pixel at
  // stride * (height - 1) + (width - 1) * 4 = 256 * 31 + 63 * 4 = 8188, which is the final 4 bytes
  // of the 8192-byte frame.
  ASSERT_EQ(stream.Open(node,
                        [&](const Frame& f) {
                          std::lock_guard<std::mutex> lock(mutex);
                          std::memcpy(
                              &seen,
                              f.data + size_t(f.stride) * (f.height - 1) + size_t(f.width - 1) * 4,
                              4);
                          width = f.width;
                        }),
            0);
  ASSERT_TRUE(producer.WaitStreaming());
  // A cycle the consumer is not ready for yet carries nothing, and frames of the last colour
  // may still be on their way: send until a frame of this colour arrives.
  const auto deliver = [&](uint32_t colour) {
    // Each of the up to 100 rounds waits at most 100 ms, giving about 10 seconds per colour.
    for (int i = 0; i < 100; ++i) {
      // The count is taken before Send, so WaitFrames measures against the frames seen up to the
      // moment of sending.
      const uint64_t frames = stream.Frames();
      if (!producer.Send(colour)) return false;
      if (!stream.WaitFrames(frames, 100ms)) continue;
      std::lock_guard<std::mutex> lock(mutex);
      if (seen == colour) return true;
    }
    return false;
  };
  ASSERT_TRUE(deliver(0xFF336699));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(seen, 0xFF336699u) << "the last pixel of the frame";
  }
  // The memory kind the stream settled on has to match what the producer offered.
  EXPECT_EQ(stream.BufferMemory(),
            dmabuf ? PipeWireStream::Memory::kDmaBuf : PipeWireStream::Memory::kShared);
  // A second colour shows that the buffers are still being cycled and read after the first frame.
  ASSERT_TRUE(deliver(0xFF00FF00));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(seen, 0xFF00FF00u);
}

// With the latest frame kept, the last pixel read through ReadLatest is the last colour sent;
// the producer has two buffers only, so it would run dry if the kept one never went back.
TEST_P(PipeWireStreamTest, KeepsTheLatestFrameAndGivesTheOneBeforeBack) {
  WaylandDesktop desktop;
  BEAMORA_REQUIRE_WAYLAND(desktop, 320, 200);
  Producer producer(GetParam());
  const uint32_t node = producer.Start();
  ASSERT_NE(node, 0u);
  PipeWireStream stream;
  // With no callback, frames are only reachable through ReadLatest.
  ASSERT_EQ(stream.Open(node, nullptr, -1, /*keep_latest=*/true), 0);
  EXPECT_FALSE(stream.ReadLatest([](const Frame&, uint64_t) {})) << "no frame yet";
  ASSERT_TRUE(producer.WaitStreaming());
  const auto last_pixel = [&](uint32_t* pixel, uint64_t* number) {
    return stream.ReadLatest([&](const Frame& f, uint64_t n) {
      std::memcpy(pixel, f.data + size_t(f.stride) * (f.height - 1) + size_t(f.width - 1) * 4, 4);
      *number = n;
    });
  };
  // There are more colours than the producer has buffers, so the later colours only arrive if the
  // stream hands back each buffer it stops keeping.
  for (const uint32_t colour : {0xFF336699u, 0xFF00FF00u, 0xFFFF0000u, 0xFF0000FFu, 0xFF808080u}) {
    bool arrived = false;
    for (int i = 0; i < 100 && !arrived; ++i) {
      const uint64_t frames = stream.Frames();
      ASSERT_TRUE(producer.Send(colour));
      if (!stream.WaitFrames(frames, 100ms)) continue;
      uint32_t pixel = 0;
      uint64_t number = 0;
      ASSERT_TRUE(last_pixel(&pixel, &number));
      // The kept frame's number can never be ahead of the stream's frame count.
      EXPECT_LE(number, stream.Frames());
      arrived = pixel == colour;
    }
    EXPECT_TRUE(arrived) << std::hex << colour;
  }
  stream.Close();
  EXPECT_FALSE(stream.ReadLatest([](const Frame&, uint64_t) {})) << "nothing kept after Close";
}

INSTANTIATE_TEST_SUITE_P(Memory, PipeWireStreamTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // The parameter becomes the test name suffix: DmaBuf or SharedMemory.
                           return info.param ? "DmaBuf" : "SharedMemory";
                         });

}  // namespace
}  // namespace beamora::remotedesktop
