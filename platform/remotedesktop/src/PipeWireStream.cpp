#include "beamora/remotedesktop/PipeWireStream.h"

#include <linux/dma-buf.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>

namespace beamora::remotedesktop {
namespace {

void InitPipeWire() {
  static std::once_flag once;
  std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

// The only DMA-BUF layout a CPU reads row by row: no tiling, no compression.
constexpr int64_t kModifierLinear = 0;

// The formats we take, most wanted first: with DMA-BUF allowed, a linear DMA-BUF per pixel
// format (a compositor with a GPU hands its buffers over without a copy), then shared memory in
// either format (what a compositor without one, or a driver that lets nothing be mapped, gives).
int BuildFormats(spa_pod_builder* b, bool dmabuf, const spa_pod** params) {
  spa_rectangle size_default{1280, 720}, size_min{1, 1}, size_max{16384, 16384};
  spa_fraction rate_default{0, 1}, rate_min{0, 1}, rate_max{1000, 1};
  int n = 0;
  if (dmabuf) {
    for (const spa_video_format format : {SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA}) {
      spa_pod_frame object, choice;
      spa_pod_builder_push_object(b, &object, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
      spa_pod_builder_add(b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                          SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                          SPA_FORMAT_VIDEO_format, SPA_POD_Id(format), 0);
      spa_pod_builder_prop(b, SPA_FORMAT_VIDEO_modifier,
                           SPA_POD_PROP_FLAG_MANDATORY | SPA_POD_PROP_FLAG_DONT_FIXATE);
      spa_pod_builder_push_choice(b, &choice, SPA_CHOICE_Enum, 0);
      spa_pod_builder_long(b, kModifierLinear);  // the default, then the one value
      spa_pod_builder_long(b, kModifierLinear);
      spa_pod_builder_pop(b, &choice);
      spa_pod_builder_add(b, SPA_FORMAT_VIDEO_size,
                          SPA_POD_CHOICE_RANGE_Rectangle(&size_default, &size_min, &size_max),
                          SPA_FORMAT_VIDEO_framerate,
                          SPA_POD_CHOICE_RANGE_Fraction(&rate_default, &rate_min, &rate_max), 0);
      params[n++] = static_cast<const spa_pod*>(spa_pod_builder_pop(b, &object));
    }
  }
  params[n++] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format,
      SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                             SPA_VIDEO_FORMAT_BGRA),
      SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size_default, &size_min, &size_max),
      SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&rate_default, &rate_min, &rate_max)));
  return n;
}

// A DMA-BUF mapped by us (PipeWire maps shared memory only).
struct Mapping {
  void* address = MAP_FAILED;
  size_t length = 0;
};

// A mapped DMA-BUF is read between these, so the CPU sees what the GPU wrote.
void SyncDmaBuf(int fd, uint64_t flags) {
  dma_buf_sync sync{};
  sync.flags = flags | DMA_BUF_SYNC_READ;
  while (::ioctl(fd, DMA_BUF_IOCTL_SYNC, &sync) < 0 && errno == EINTR) {
  }
}

}  // namespace

struct PipeWireStream::State {
  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  FrameHandler handler;

  // Set on the loop thread, read by any.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  uint64_t frames = 0;
  bool alive = false;
  Memory memory = Memory::kNone;
  // The latest frame's buffer, dequeued and not given back yet (with keep_latest), and the
  // frame read from it.
  pw_buffer* latest = nullptr;
  Frame latest_frame;
  uint64_t latest_number = 0;
  bool keep_latest = false;  // set before the stream connects

  // Loop thread only.
  int width = 0, height = 0;
  bool has_alpha = false;
  bool dmabuf = false;         // the format agreed on is a DMA-BUF's
  bool dmabuf_allowed = true;  // false once one could not be mapped: shared memory from then on

  void SetMemory(Memory value) {
    std::lock_guard<std::mutex> lock(mutex);
    memory = value;
  }

  // Offers the formats again; shared memory only once DMA-BUF failed us.
  void Announce() {
    uint8_t buffer[2048];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[3];
    const int n = BuildFormats(&b, dmabuf_allowed, params);
    pw_stream_update_params(stream, params, static_cast<uint32_t>(n));
  }

  void SetAlive(bool value) {
    std::lock_guard<std::mutex> lock(mutex);
    alive = value;
    changed.notify_all();
  }

  static void OnStateChanged(void* data, pw_stream_state, pw_stream_state state, const char*) {
    auto* s = static_cast<State*>(data);
    if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) s->SetAlive(false);
  }

  static void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
    auto* s = static_cast<State*>(data);
    if (param == nullptr || id != SPA_PARAM_Format) return;
    uint32_t media_type = 0, media_subtype = 0;
    if (spa_format_parse(param, &media_type, &media_subtype) < 0 ||
        media_type != SPA_MEDIA_TYPE_video || media_subtype != SPA_MEDIA_SUBTYPE_raw)
      return;
    uint32_t format = 0;
    spa_rectangle size{};
    if (spa_pod_parse_object(param, SPA_TYPE_OBJECT_Format, nullptr, SPA_FORMAT_VIDEO_format,
                             SPA_POD_Id(&format), SPA_FORMAT_VIDEO_size,
                             SPA_POD_Rectangle(&size)) < 0)
      return;
    s->width = static_cast<int>(size.width);
    s->height = static_cast<int>(size.height);
    s->has_alpha = format == SPA_VIDEO_FORMAT_BGRA;
    // A DMA-BUF format names its modifier, fixed or (left to us, as we asked) a choice whose
    // first value is the one to take: only the linear one was offered.
    const spa_pod_prop* modifier = spa_pod_find_prop(param, nullptr, SPA_FORMAT_VIDEO_modifier);
    s->dmabuf = modifier != nullptr;
    if (s->dmabuf) {
      uint32_t n = 0, choice = 0;
      const spa_pod* values = spa_pod_get_values(&modifier->value, &n, &choice);
      int64_t value = -1;
      if (n < 1 || spa_pod_get_long(values, &value) < 0 || value != kModifierLinear) {
        // A layout we cannot read row by row: ask for shared memory instead.
        s->dmabuf_allowed = false;
        s->Announce();
        return;
      }
    }

    uint8_t buffer[512];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[1];
    const int types =
        s->dmabuf ? (1 << SPA_DATA_DmaBuf) : (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd);
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(types)));
    pw_stream_update_params(s->stream, params, 1);
  }

  // PipeWire maps shared memory itself; a DMA-BUF we map here, where its driver lets us.
  static void OnAddBuffer(void* data, pw_buffer* b) {
    auto* s = static_cast<State*>(data);
    spa_buffer* buf = b->buffer;
    if (buf->n_datas < 1) return;
    spa_data& d = buf->datas[0];
    if (d.type != SPA_DATA_DmaBuf) {
      s->SetMemory(Memory::kShared);
      return;
    }
    if (d.data != nullptr) {
      s->SetMemory(Memory::kDmaBuf);
      return;
    }
    auto* mapping = new Mapping;
    mapping->length = static_cast<size_t>(d.mapoffset) + d.maxsize;
    mapping->address =
        mmap(nullptr, mapping->length, PROT_READ, MAP_SHARED, static_cast<int>(d.fd), 0);
    if (mapping->address == MAP_FAILED) {
      delete mapping;
      // This driver keeps its buffers to itself: shared memory from now on.
      if (s->dmabuf_allowed) {
        s->dmabuf_allowed = false;
        s->Announce();
      }
      return;
    }
    b->user_data = mapping;
    s->SetMemory(Memory::kDmaBuf);
  }

  // Takes the kept buffer (on PipeWire's thread, or after it stopped); the caller gives it back
  // or lets PipeWire take it with the others.
  pw_buffer* TakeLatest() {
    std::lock_guard<std::mutex> lock(mutex);
    pw_buffer* b = latest;
    latest = nullptr;
    return b;
  }

  static bool IsDmaBuf(const pw_buffer* b) {
    return b->buffer->n_datas > 0 && b->buffer->datas[0].type == SPA_DATA_DmaBuf;
  }

  static void OnRemoveBuffer(void* data, pw_buffer* b) {
    auto* s = static_cast<State*>(data);
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      if (s->latest == b) {
        if (IsDmaBuf(b)) SyncDmaBuf(static_cast<int>(b->buffer->datas[0].fd), DMA_BUF_SYNC_END);
        s->latest = nullptr;
      }
    }
    auto* mapping = static_cast<Mapping*>(b->user_data);
    if (mapping == nullptr) return;
    munmap(mapping->address, mapping->length);
    delete mapping;
    b->user_data = nullptr;
  }

  static void OnProcess(void* data) {
    auto* s = static_cast<State*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(s->stream);
    if (b == nullptr) return;
    spa_buffer* buf = b->buffer;
    const auto* mapping = static_cast<const Mapping*>(b->user_data);
    const uint8_t* base = buf->n_datas < 1     ? nullptr
                          : mapping != nullptr ? static_cast<const uint8_t*>(mapping->address) +
                                                     buf->datas[0].mapoffset
                                               : static_cast<const uint8_t*>(buf->datas[0].data);
    if (base != nullptr && buf->datas[0].chunk != nullptr) {
      const spa_data& d = buf->datas[0];
      const spa_chunk& c = *d.chunk;
      const int stride = c.stride > 0 ? c.stride : s->width * 4;
      const bool fits = s->width > 0 && s->height > 0 && stride >= s->width * 4 &&
                        uint64_t(c.offset) + uint64_t(stride) * uint64_t(s->height) <= d.maxsize;
      // An empty chunk carries only metadata (a cursor move); a corrupted one no picture.
      if (fits && c.size > 0 && (c.flags & SPA_CHUNK_FLAG_CORRUPTED) == 0) {
        const bool dmabuf = d.type == SPA_DATA_DmaBuf;
        if (dmabuf) SyncDmaBuf(static_cast<int>(d.fd), DMA_BUF_SYNC_START);
        Frame frame{base + c.offset, s->width, s->height, stride, s->has_alpha};
        if (s->handler) s->handler(frame);
        pw_buffer* release = b;
        {
          std::lock_guard<std::mutex> lock(s->mutex);
          ++s->frames;
          if (s->keep_latest) {
            // Kept instead of the one kept so far, which goes back now.
            release = s->latest;
            s->latest = b;
            s->latest_frame = frame;
            s->latest_number = s->frames;
          }
          s->changed.notify_all();
        }
        if (release != nullptr) {
          if (IsDmaBuf(release))
            SyncDmaBuf(static_cast<int>(release->buffer->datas[0].fd), DMA_BUF_SYNC_END);
          pw_stream_queue_buffer(s->stream, release);
        }
        return;
      }
    }
    pw_stream_queue_buffer(s->stream, b);
  }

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
};

PipeWireStream::PipeWireStream() : state_(std::make_unique<State>()) {}

PipeWireStream::~PipeWireStream() { Close(); }

int PipeWireStream::Open(uint32_t node, FrameHandler handler, int remote_fd, bool keep_latest) {
  Close();
  InitPipeWire();
  State& s = *state_;
  s.handler = std::move(handler);
  s.keep_latest = keep_latest;
  s.frames = 0;
  s.SetMemory(Memory::kNone);
  s.loop = pw_thread_loop_new("beamora-capture", nullptr);
  if (s.loop == nullptr) {
    if (remote_fd >= 0) ::close(remote_fd);
    return -ENOMEM;
  }
  s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
  if (s.context == nullptr || pw_thread_loop_start(s.loop) < 0) {
    if (remote_fd >= 0) ::close(remote_fd);
    Close();
    return -ENOMEM;
  }
  pw_thread_loop_lock(s.loop);
  s.core = remote_fd >= 0 ? pw_context_connect_fd(s.context, remote_fd, nullptr, 0)
                          : pw_context_connect(s.context, nullptr, 0);
  int result = 0;
  if (s.core == nullptr) {
    result = errno != 0 ? -errno : -ECONNREFUSED;
  } else {
    s.stream = pw_stream_new(s.core, "beamora-capture",
                             pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                               "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (s.stream == nullptr) {
      result = -ENOMEM;
    } else {
      pw_stream_add_listener(s.stream, &s.listener, &State::kEvents, &s);
      uint8_t buffer[2048];
      spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
      const spa_pod* params[3];
      s.dmabuf_allowed = true;
      const int n = BuildFormats(&b, true, params);
      s.alive = true;
      result = pw_stream_connect(
          s.stream, PW_DIRECTION_INPUT, node,
          static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
          params, static_cast<uint32_t>(n));
    }
  }
  pw_thread_loop_unlock(s.loop);
  if (result < 0) Close();
  return result;
}

void PipeWireStream::Close() {
  State& s = *state_;
  if (s.loop == nullptr) return;
  pw_thread_loop_lock(s.loop);
  if (s.stream != nullptr) {
    // Disconnecting hands every buffer back through remove_buffer (the kept one too, which it
    // lets go of), which unmaps our DMA-BUFs.
    pw_stream_disconnect(s.stream);
    spa_hook_remove(&s.listener);
    pw_stream_destroy(s.stream);
    s.stream = nullptr;
  }
  if (s.core != nullptr) {
    pw_core_disconnect(s.core);
    s.core = nullptr;
  }
  pw_thread_loop_unlock(s.loop);
  pw_thread_loop_stop(s.loop);
  if (s.context != nullptr) pw_context_destroy(s.context);
  s.context = nullptr;
  pw_thread_loop_destroy(s.loop);
  s.loop = nullptr;
  s.TakeLatest();  // gone with its stream, if remove_buffer did not come
  s.handler = nullptr;
  s.SetAlive(false);
}

bool PipeWireStream::Alive() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->alive;
}

uint64_t PipeWireStream::Frames() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->frames;
}

PipeWireStream::Memory PipeWireStream::BufferMemory() const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->memory;
}

bool PipeWireStream::WaitFrames(uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout, [this, seen] {
    return state_->frames > seen || !state_->alive;
  }) && state_->frames > seen;
}

bool PipeWireStream::ReadLatest(
    const std::function<void(const Frame&, uint64_t number)>& reader) const {
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->latest == nullptr) return false;
  reader(state_->latest_frame, state_->latest_number);
  return true;
}

}  // namespace beamora::remotedesktop
