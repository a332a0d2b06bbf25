/*
 * Fetches a media address over HTTP with FFmpeg and decodes its video on a thread of its own. Play
 * converts the address with FetchUrl, stops any earlier play, clears the shared state and starts
 * Run. Run opens the input, picks the best video stream and decodes each packet. It converts every
 * frame to RGB24 at its own size, storing it as the last picture and counting it under mutex_.
 * Every way Run ends goes through Finish, which marks the play ended and wakes WaitFrames. Stop
 * sets stop_, which ends the loop and also aborts blocking reads through the interrupt callback.
 */
#include "StreamPlayer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <charconv>
#include <memory>

namespace beamora::sim {
namespace {

// A stalled stream ends the play instead of hanging the test that waits on it.
constexpr char kReadTimeoutMicros[] = "5000000";
// Pictures beyond this are not a receiver's screen.
constexpr int kMaxSide = 8192;

// Deleters that let unique_ptr release each FFmpeg object on every early return of Run.
struct FormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameCloser {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketCloser {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleCloser {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// FFmpeg calls this during blocking I/O; a nonzero return aborts the operation, so Stop need not
// wait for the 5 s time-out.
int Interrupt(void* opaque) { return static_cast<std::atomic<bool>*>(opaque)->load() ? 1 : 0; }

bool ParseDecimal(std::string_view text, int min, int max, int* out) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects empty text, trailing characters and values outside [min, max]; e.g. "080" gives 80,
  // while "80/" fails.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < min ||
      value > max) {
    return false;
  }
  *out = value;
  return true;
}

}  // namespace

std::optional<std::string> StreamPlayer::FetchUrl(const std::string& address) {
  constexpr std::string_view kMmsh = "mmsh://";
  constexpr std::string_view kHttp = "http://";
  if (address.compare(0, kHttp.size(), kHttp) == 0) return address;
  if (address.compare(0, kMmsh.size(), kMmsh) != 0) return std::nullopt;
  std::string_view rest = std::string_view(address).substr(kMmsh.size());
  const size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, colon);
  std::string_view port = rest.substr(colon + 1);
  const size_t slash = port.find('/');
  const std::string_view path = slash == std::string_view::npos ? "/" : port.substr(slash);
  port = port.substr(0, slash);
  int portValue = 0;
  if (!ParseDecimal(port, 1, 65535, &portValue)) return std::nullopt;
  // "%03d" pads each byte with zeros, which an address parser may read as octal.
  std::string url(kHttp);
  for (int i = 0; i < 4; ++i) {
    const size_t dot = host.find('.');
    if ((i < 3) == (dot == std::string_view::npos)) return std::nullopt;
    int byte = 0;
    if (!ParseDecimal(host.substr(0, dot), 0, 255, &byte)) return std::nullopt;
    url += std::to_string(byte) + (i < 3 ? "." : "");
    host = dot == std::string_view::npos ? std::string_view() : host.substr(dot + 1);
  }
  return url + ":" + std::to_string(portValue) + std::string(path);
}

StreamPlayer::~StreamPlayer() { Stop(); }

bool StreamPlayer::Play(const std::string& mediaAddress) {
  std::optional<std::string> url = FetchUrl(mediaAddress);
  if (!url) return false;
  // Joining the earlier thread before resetting stop_ keeps that thread from reading the cleared
  // flag and running on.
  Stop();
  stop_ = false;
  // frames_ is atomic, so it is reset outside the lock; the other fields are read by WaitFrames
  // and the getters under mutex_.
  frames_ = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = false;
    error_.clear();
    last_.reset();
  }
  thread_ = std::thread([this, u = *url] { Run(u); });
  return true;
}

void StreamPlayer::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool StreamPlayer::WaitFrames(int count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate also stops waiting when the stream ended. The count is checked again so that an
  // ended stream with too few frames gives false.
  return changed_.wait_for(lock, timeout, [&] { return frames_.load() >= count || ended_; }) &&
         frames_.load() >= count;
}

std::optional<StreamPlayer::Picture> StreamPlayer::LastPicture() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

std::string StreamPlayer::Error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

void StreamPlayer::Finish(std::string error) {
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  // An end caused by Stop, including a read aborted by the interrupt, leaves no error.
  error_ = stop_ ? std::string() : std::move(error);
  changed_.notify_all();
}

void StreamPlayer::Run(std::string url) {
  AVFormatContext* raw = avformat_alloc_context();
  if (raw == nullptr) return Finish("no memory");
  raw->interrupt_callback.callback = Interrupt;
  raw->interrupt_callback.opaque = &stop_;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "rw_timeout", kReadTimeoutMicros, 0);
  const int opened = avformat_open_input(&raw, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  // avformat_open_input frees the context itself when it fails, so format takes ownership only
  // after success.
  if (opened < 0) return Finish("cannot open " + url);
  std::unique_ptr<AVFormatContext, FormatCloser> format(raw);
  if (avformat_find_stream_info(format.get(), nullptr) < 0) return Finish("no stream info");
  const int video = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) return Finish("no video stream");
  const AVCodecParameters* par = format->streams[video]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(par->codec_id);
  if (codec == nullptr) return Finish("no decoder");
  std::unique_ptr<AVCodecContext, CodecCloser> decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), par) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0) {
    return Finish("decoder refused the stream");
  }
  std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
  std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
  std::unique_ptr<SwsContext, ScaleCloser> scale;
  while (!stop_) {
    // Any read failure, including the rw_timeout and an interrupted read, ends the play here;
    // Finish discards the text when stop_ was set.
    if (av_read_frame(format.get(), packet.get()) < 0) return Finish("stream ended");
    if (packet->stream_index == video && avcodec_send_packet(decoder.get(), packet.get()) >= 0) {
      while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
        const int w = frame->width, h = frame->height;
        // Sizes beyond 8192 on a side are refused before a buffer of width * height * 3 bytes is
        // allocated.
        if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return Finish("picture too large");
        // sws_getCachedContext reuses the context while size and format stay the same, and
        // otherwise frees it and returns a new one; that is why the old one is released into the
        // call.
        scale.reset(sws_getCachedContext(scale.release(), w, h,
                                         static_cast<AVPixelFormat>(frame->format), w, h,
                                         AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr));
        if (!scale) return Finish("no colour conversion");
        Picture picture;
        picture.width = w;
        picture.height = h;
        picture.rgb.resize(static_cast<size_t>(w) * h * 3);
        uint8_t* planes[1] = {picture.rgb.data()};
        // One packed plane with no row padding, matching Picture's rows of width * 3 bytes.
        const int strides[1] = {w * 3};
        sws_scale(scale.get(), frame->data, frame->linesize, 0, h, planes, strides);
        std::lock_guard<std::mutex> lock(mutex_);
        last_ = std::move(picture);
        // The count rises only after last_ holds the new picture, so a waiter woken by it sees
        // that picture.
        ++frames_;
        changed_.notify_all();
      }
    }
    av_packet_unref(packet.get());
  }
  // Reached only when stop_ ended the loop.
  Finish({});
}

}  // namespace beamora::sim
