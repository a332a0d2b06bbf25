// Records written by the SDK travel over loopback to the simulated receiver, which validates,
// acknowledges (as each is taken in), decodes (raw + LZO, JPEG, H.264) and paints them.
#include <gtest/gtest.h>
#include <lzo/lzo1x.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include "IbAckReader.h"
#include "IbHandshake.h"
#include "ImageChannel.h"
#include "ImageRecord.h"
#include "PngWriter.h"
#include "TestEnv.h"
#include "Watchdog.h"
#include "beamora/net/Socket.h"

namespace {

using namespace std::chrono_literals;
using beamora::sim::ImageAckMode;
using beamora::sim::ImageChannel;
using beamora::sim::ImageChannelOptions;

// A picture of four solid quadrants, 32-bit B,G,R,X: easy to check after lossy codings.
constexpr uint32_t kQuadrant[4] = {0xFFC03020u, 0xFF20C040u, 0xFF3040C0u, 0xFFE0E0E0u};
uint32_t PictureAt(int x, int y, int w, int h) {
  return kQuadrant[(x >= w / 2 ? 1 : 0) + (y >= h / 2 ? 2 : 0)];
}
std::vector<uint8_t> Picture(int w, int h) {
  std::vector<uint8_t> p(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint32_t c = PictureAt(x, y, w, h);
      std::memcpy(&p[(size_t(y) * w + x) * 4], &c, 4);  // little-endian: B, G, R, A
    }
  return p;
}

bool Near(uint32_t got, uint32_t want, int tolerance) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int a = int((got >> shift) & 0xFF), b = int((want >> shift) & 0xFF);
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

std::vector<uint8_t> Lzo(const std::vector<uint8_t>& raw) {
  EXPECT_EQ(lzo_init(), LZO_E_OK);
  std::vector<uint8_t> out(raw.size() + raw.size() / 16 + 64 + 3);
  std::vector<uint8_t> work(LZO1X_1_MEM_COMPRESS);
  lzo_uint len = out.size();
  EXPECT_EQ(lzo1x_1_compress(raw.data(), raw.size(), out.data(), &len, work.data()), LZO_E_OK);
  out.resize(len);
  return out;
}

std::vector<uint8_t> Jpeg(const std::vector<uint8_t>& bgrx, int w, int h) {
  tjhandle tj = tjInitCompress();
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  EXPECT_EQ(tjCompress2(tj, bgrx.data(), w, w * 4, h, TJPF_BGRX, &buf, &size, TJSAMP_420, 95, 0),
            0);
  std::vector<uint8_t> out(buf, buf + size);
  tjFree(buf);
  tjDestroy(tj);
  return out;
}

// One H.264 picture (Annex B, SPS/PPS in band) through libavcodec's libx264 encoder.
std::vector<uint8_t> H264(const std::vector<uint8_t>& bgrx, int w, int h) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) return {};
  av_log_set_level(AV_LOG_ERROR);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  c->width = w;
  c->height = h;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->time_base = {1, 30};
  av_opt_set(c->priv_data, "preset", "ultrafast", 0);
  av_opt_set(c->priv_data, "tune", "zerolatency", 0);
  av_opt_set(c->priv_data, "crf", "4", 0);
  std::vector<uint8_t> out;
  if (avcodec_open2(c, codec, nullptr) == 0) {
    AVFrame* f = av_frame_alloc();
    f->format = c->pix_fmt;
    f->width = w;
    f->height = h;
    av_frame_get_buffer(f, 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* p = &bgrx[(size_t(y) * w + x) * 4];
        const int b = p[0], g = p[1], r = p[2];
        f->data[0][y * f->linesize[0] + x] = uint8_t(16 + (66 * r + 129 * g + 25 * b + 128) / 256);
        if (y % 2 == 0 && x % 2 == 0) {
          f->data[1][y / 2 * f->linesize[1] + x / 2] =
              uint8_t(128 + (-38 * r - 74 * g + 112 * b + 128) / 256);
          f->data[2][y / 2 * f->linesize[2] + x / 2] =
              uint8_t(128 + (112 * r - 94 * g - 18 * b + 128) / 256);
        }
      }
    AVPacket* pkt = av_packet_alloc();
    avcodec_send_frame(c, f);
    avcodec_send_frame(c, nullptr);
    while (avcodec_receive_packet(c, pkt) == 0) {
      out.insert(out.end(), pkt->data, pkt->data + pkt->size);
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
  }
  avcodec_free_context(&c);
  return out;
}

// The sender's end of the image channel, written with the SDK's record code.
class Sender {
 public:
  explicit Sender(uint16_t port) {
    socket_ = beamora::net::Socket::Create(beamora::net::SocketType::kTcp);
    EXPECT_EQ(socket_.Connect({beamora::net::kLoopbackAddress, port}), 0);
    socket_.SetReceiveTimeout(5000);
  }
  bool Handshake() {
    IbHandshake hs;
    while (hs.Wanted() > 0) {
      uint8_t buf[12];
      const int n = socket_.Receive(buf, hs.Wanted());
      if (n <= 0) return false;
      if (hs.Accept(std::span<const uint8_t>(buf, size_t(n)))) return true;
    }
    return false;
  }
  void SendBytes(const std::vector<uint8_t>& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const int n = socket_.Send(bytes.data() + sent, bytes.size() - sent);
      ASSERT_GT(n, 0);
      sent += size_t(n);
    }
  }
  void SendRecord(const ImageHeader& h, const std::vector<uint8_t>& payload, uint32_t serial,
                  uint16_t frag = 1, uint16_t total = 1) {
    ImageBlock b;
    b.payload = payload;
    b.serial = serial;
    b.position = 0;
    b.fragment_number = frag;
    b.fragment_total = total;
    std::vector<uint8_t> bytes;
    ImageRecord::Write(h, b, bytes);
    SendBytes(bytes);
  }
  // Reads acknowledgements until `count` arrived; false on time-out or a foreign frame.
  bool ReadAcks(size_t count, std::vector<uint32_t>* acks) {
    while (acks->size() < count) {
      uint8_t buf[64];
      const int n = socket_.Receive(buf, sizeof buf);
      if (n <= 0) return false;
      if (!reader_.Feed(std::span<const uint8_t>(buf, size_t(n)),
                        [&](uint32_t s) { acks->push_back(s); }))
        return false;
    }
    return true;
  }
  // True when the receiver closed the connection (end of stream or reset).
  bool ClosedByPeer() {
    uint8_t buf[64];
    for (;;) {
      const int n = socket_.Receive(buf, sizeof buf);
      if (n == 0 || n == -10054 || n == -10053) return true;
      if (n < 0) return false;
    }
  }
  beamora::net::Socket& socket() { return socket_; }

 private:
  beamora::net::Socket socket_;
  IbAckReader reader_;
};

ImageHeader::Source At(int x0, int y0, int x1, int y1, ImageCoding coding, int ox, int oy,
                       uint8_t bpp = 32) {
  ImageHeader::Source s;
  s.x0 = x0, s.y0 = y0, s.x1 = x1, s.y1 = y1;
  s.picture_height = 240;
  s.offset_x = ox, s.offset_y = oy;
  s.coding = coding;
  s.bits_per_pixel = bpp;
  s.time_stamp = 4242;
  return s;
}

ImageChannelOptions Options() {
  ImageChannelOptions o;
  o.frame_width = 640;
  o.frame_height = 480;
  o.handshake = true;
  return o;
}

TEST(ImageChannelLoopback, DecodesEveryCodingIntoTheRightPixels) {
  beamora::test::Watchdog watchdog(60s, "image channel codings");
  ImageChannel receiver(Options());
  ASSERT_EQ(receiver.Start(), 0);
  Sender sender(receiver.Port());
  ASSERT_TRUE(sender.Handshake());
  std::vector<uint8_t> sender_id = {'S', 'e', 'n', 'd', 'e', 'r', 'I', 'd', 1, 2, 3, 4};
  sender_id.resize(32, 0);
  sender.SendBytes(sender_id);

  constexpr int kW = 64, kH = 48;
  const std::vector<uint8_t> picture = Picture(kW, kH);
  // Raw 32-bit at (10, 20).
  sender.SendRecord(ImageHeader::Build(At(0, 0, kW - 1, kH - 1, ImageCoding::kRaw, 10, 20)),
                    Lzo(picture), 1);
  // Raw 16-bit (r5g6b5) at (100, 20).
  std::vector<uint8_t> p565;
  for (size_t i = 0; i < picture.size(); i += 4) {
    const unsigned v =
        ((picture[i + 2] >> 3) << 11) | ((picture[i + 1] >> 2) << 5) | (picture[i] >> 3);
    p565.push_back(uint8_t(v));
    p565.push_back(uint8_t(v >> 8));
  }
  sender.SendRecord(ImageHeader::Build(At(0, 0, kW - 1, kH - 1, ImageCoding::kRaw, 100, 20, 16)),
                    Lzo(p565), 2);
  // JPEG at (200, 20): 48 rows are three whole macroblock rows.
  sender.SendRecord(ImageHeader::Build(At(0, 0, kW - 1, kH - 1, ImageCoding::kJpeg, 200, 20)),
                    Jpeg(picture, kW, kH), 3);
  // H.264 of the whole 64 x 48 picture at (300, 20).
  const std::vector<uint8_t> h264 = H264(picture, kW, kH);
  ASSERT_FALSE(h264.empty()) << "libavcodec has no libx264 encoder";
  sender.SendRecord(ImageHeader::Build(At(0, 0, kW - 1, kH - 1, ImageCoding::kH264, 300, 20)), h264,
                    4);

  std::vector<uint32_t> acks;
  ASSERT_TRUE(sender.ReadAcks(4, &acks));
  EXPECT_EQ(acks, (std::vector<uint32_t>{1, 2, 3, 4}));
  // Acknowledged as they came in; the pictures are there once the records are counted.
  ASSERT_TRUE(receiver.WaitForRecords(4, 10s));
  const auto stats = receiver.Stats();
  EXPECT_TRUE(stats.errors.empty()) << stats.errors.front();
  EXPECT_EQ(stats.painted, 4);
  EXPECT_EQ(stats.by_coding[2], 2);
  EXPECT_EQ(stats.by_coding[4], 1);
  EXPECT_EQ(stats.by_coding[7], 1);
  EXPECT_TRUE(stats.has_sender_id);
  EXPECT_EQ(stats.sender_id, (std::array<uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(stats.last_time_stamp, 4242u);

  struct Check {
    int ox, oy, tolerance;
    const char* what;
  } checks[] = {
      {10, 20, 0, "raw 32"}, {100, 20, 7, "raw 16"}, {200, 20, 6, "JPEG"}, {300, 20, 12, "H.264"}};
  for (const Check& c : checks) {
    for (int y = 0; y < kH; y += 5)
      for (int x = 0; x < kW; x += 5) {
        // Colour edges blur in lossy codings; look at pixels away from the quadrant borders.
        if (c.tolerance > 0 && (std::abs(x - kW / 2) < 4 || std::abs(y - kH / 2) < 4)) continue;
        ASSERT_TRUE(
            Near(receiver.frame().Pixel(c.ox + x, c.oy + y), PictureAt(x, y, kW, kH), c.tolerance))
            << c.what << " at " << x << "," << y << ": " << std::hex
            << receiver.frame().Pixel(c.ox + x, c.oy + y);
      }
    // Nothing painted next to the block.
    EXPECT_EQ(receiver.frame().Pixel(c.ox + kW, c.oy), 0xFF000000u) << c.what;
    EXPECT_EQ(receiver.frame().Pixel(c.ox, c.oy + kH), 0xFF000000u) << c.what;
  }

  // The PNG dump holds the same pixels.
  beamora::test::TempDir dir;
  const std::string png = (dir.path() / "frame.png").string();
  std::string error;
  ASSERT_TRUE(receiver.WritePng(png, &error)) << error;
  int w = 0, h = 0;
  std::vector<uint8_t> back;
  ASSERT_TRUE(beamora::sim::ReadPngFile(png, &w, &h, &back, &error)) << error;
  ASSERT_EQ(w, 640);
  ASSERT_EQ(h, 480);
  uint32_t px;
  std::memcpy(&px, &back[(size_t(25) * 640 + 15) * 4], 4);
  EXPECT_EQ(px, receiver.frame().Pixel(15, 25));
}

TEST(ImageChannelLoopback, FaultyRecordsCloseTheConnectionWithAReason) {
  beamora::test::Watchdog watchdog(60s, "image channel faults");
  const std::vector<uint8_t> picture = Picture(16, 16);
  const std::vector<uint8_t> good = Lzo(picture);
  struct Case {
    const char* what;
    const char* reason;  // part of the recorded error
    void (*send)(Sender&, const std::vector<uint8_t>&);
  } cases[] = {
      {"serial going back", "serial 2 after 3",
       [](Sender& s, const std::vector<uint8_t>& p) {
         const ImageHeader h = ImageHeader::Build(At(0, 0, 15, 15, ImageCoding::kRaw, 0, 0));
         s.SendRecord(h, p, 3);
         s.SendRecord(h, p, 2);
       }},
      {"payload does not expand", "LZO",
       [](Sender& s, const std::vector<uint8_t>& p) {
         std::vector<uint8_t> cut(p.begin(), p.end() - 3);
         s.SendRecord(ImageHeader::Build(At(0, 0, 15, 15, ImageCoding::kRaw, 0, 0)), cut, 1);
       }},
      {"outside the frame", "outside",
       [](Sender& s, const std::vector<uint8_t>& p) {
         s.SendRecord(ImageHeader::Build(At(0, 0, 15, 15, ImageCoding::kRaw, 630, 0)), p, 1);
       }},
      {"wrong tail", "IBTAIL",
       [](Sender& s, const std::vector<uint8_t>& p) {
         ImageBlock b;
         b.payload = p;
         b.serial = 1;
         std::vector<uint8_t> bytes;
         ImageRecord::Write(ImageHeader::Build(At(0, 0, 15, 15, ImageCoding::kRaw, 0, 0)), b,
                            bytes);
         bytes.back() = 'X';
         s.SendBytes(bytes);
       }},
      {"huge length", "over the cap",
       [](Sender& s, const std::vector<uint8_t>&) {
         ImageBlock b;
         b.serial = 1;
         std::vector<uint8_t> bytes;
         ImageRecord::Write(ImageHeader::Build(At(0, 0, 0, 0, ImageCoding::kRaw, 0, 0)), b, bytes);
         bytes[34] = 0x7F;  // length 0x7F000000, without the bytes
         s.SendBytes(bytes);
       }},
      {"garbage", "KORVAIB",
       [](Sender& s, const std::vector<uint8_t>&) {
         s.SendBytes({'G', 'E', 'T', ' ', '/'});
       }},
      {"JPEG that is no JPEG", "JPEG",
       [](Sender& s, const std::vector<uint8_t>& p) {
         s.SendRecord(ImageHeader::Build(At(0, 0, 15, 15, ImageCoding::kJpeg, 0, 0)), p, 1);
       }},
  };
  for (const Case& c : cases) {
    ImageChannelOptions o = Options();
    o.handshake = false;
    ImageChannel receiver(o);
    ASSERT_EQ(receiver.Start(), 0);
    Sender sender(receiver.Port());
    c.send(sender, good);
    ASSERT_TRUE(receiver.WaitForErrors(1, 10s)) << c.what;
    const auto stats = receiver.Stats();
    EXPECT_NE(stats.errors[0].find(c.reason), std::string::npos)
        << c.what << ": " << stats.errors[0];
    EXPECT_TRUE(sender.ClosedByPeer()) << c.what;
  }
}

// A sender drops blocks it could not encode or send: the serials jump and a frame may lack its
// first fragments. Such records are painted and the gaps are in the record log.
TEST(ImageChannelLoopback, GapsAreToleratedAndLogged) {
  beamora::test::Watchdog watchdog(60s, "image channel gaps");
  ImageChannelOptions o = Options();
  o.handshake = false;
  ImageChannel receiver(o);
  ASSERT_EQ(receiver.Start(), 0);
  Sender sender(receiver.Port());
  const std::vector<uint8_t> payload = Lzo(Picture(8, 8));
  const ImageHeader h = ImageHeader::Build(At(0, 0, 7, 7, ImageCoding::kRaw, 0, 0));
  sender.SendRecord(h, payload, 1, 1, 1);
  sender.SendRecord(h, payload, 4, 3, 5);  // serials 2 and 3, fragments 1 and 2 skipped
  sender.SendRecord(h, payload, 5, 4, 5);
  sender.SendRecord(h, payload, 6, 1, 2);  // fragment 5 of 5 skipped: a new frame begins
  ASSERT_TRUE(receiver.WaitForRecords(4, 10s));
  const auto stats = receiver.Stats();
  EXPECT_TRUE(stats.errors.empty()) << stats.errors.front();
  EXPECT_EQ(stats.painted, 4);
  EXPECT_EQ(stats.serial_gaps, 1);
  EXPECT_EQ(stats.fragment_gaps, 1);
  const auto seen = receiver.Records();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(seen[1].serial_gap && seen[1].fragment_gap);
  EXPECT_FALSE(seen[2].serial_gap || seen[2].fragment_gap);
  EXPECT_FALSE(seen[3].serial_gap || seen[3].fragment_gap);
}

TEST(ImageChannelLoopback, AcknowledgementModesAndDrop) {
  beamora::test::Watchdog watchdog(60s, "image channel acks");
  const std::vector<uint8_t> payload = Lzo(Picture(8, 8));
  const ImageHeader h = ImageHeader::Build(At(0, 0, 7, 7, ImageCoding::kRaw, 0, 0));

  ImageChannelOptions o = Options();
  o.handshake = false;
  o.ack_mode = ImageAckMode::kLastFragment;
  ImageChannel receiver(o);
  ASSERT_EQ(receiver.Start(), 0);
  {
    Sender sender(receiver.Port());
    sender.SendRecord(h, payload, 1, 1, 3);
    sender.SendRecord(h, payload, 2, 2, 3);
    sender.SendRecord(h, payload, 3, 3, 3);
    std::vector<uint32_t> acks;
    ASSERT_TRUE(sender.ReadAcks(1, &acks));
    EXPECT_EQ(acks, std::vector<uint32_t>{3});  // only the frame's last fragment

    // Late acknowledgements: the record is in at once, its acknowledgement comes later.
    receiver.SetAckMode(ImageAckMode::kEveryRecord, 300ms);
    const auto sent = std::chrono::steady_clock::now();
    sender.SendRecord(h, payload, 4);
    ASSERT_TRUE(receiver.WaitForRecords(4, 10s));
    EXPECT_TRUE(receiver.Stats().acks_sent.size() == 1u);
    acks.clear();
    ASSERT_TRUE(sender.ReadAcks(1, &acks));
    EXPECT_EQ(acks, std::vector<uint32_t>{4});
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 290ms);

    // Never: records are taken in, nothing comes back.
    receiver.SetAckMode(ImageAckMode::kNever);
    sender.SendRecord(h, payload, 5);
    sender.SendRecord(h, payload, 1);  // a restarted sender numbers from 1 again
    ASSERT_TRUE(receiver.WaitForRecords(6, 10s));
    EXPECT_EQ(receiver.Stats().acks_sent.size(), 2u);
    EXPECT_TRUE(receiver.Stats().errors.empty());

    receiver.DropConnections();
    EXPECT_TRUE(sender.ClosedByPeer());
  }
  // The receiver takes the sender back on a new connection; its serials go on.
  receiver.SetAckMode(ImageAckMode::kEveryRecord);
  Sender again(receiver.Port());
  again.SendRecord(h, payload, 2);
  std::vector<uint32_t> acks;
  ASSERT_TRUE(again.ReadAcks(1, &acks));
  EXPECT_EQ(acks, std::vector<uint32_t>{2});
  EXPECT_EQ(receiver.Stats().accepted, 2);
}

// The acknowledgement tells the sender a record was taken in, not that it was shown: it leaves
// before the picture is decoded, so a record whose picture turns out not to decode has been
// acknowledged when the connection closes for it.
TEST(ImageChannelLoopback, RecordIsAcknowledgedOnceTakenInBeforeItsDecoding) {
  beamora::test::Watchdog watchdog(60s, "image channel ack on receipt");
  ImageChannelOptions o = Options();
  o.handshake = false;
  ImageChannel receiver(o);
  ASSERT_EQ(receiver.Start(), 0);
  Sender sender(receiver.Port());
  const std::vector<uint8_t> not_jpeg = Lzo(Picture(16, 16));
  sender.SendRecord(ImageHeader::Build(At(0, 0, 15, 15, ImageCoding::kJpeg, 0, 0)), not_jpeg, 7);
  std::vector<uint32_t> acks;
  ASSERT_TRUE(sender.ReadAcks(1, &acks));
  EXPECT_EQ(acks, std::vector<uint32_t>{7});
  EXPECT_TRUE(sender.ClosedByPeer());
  ASSERT_TRUE(receiver.WaitForErrors(1, 10s));
  EXPECT_NE(receiver.Stats().errors[0].find("JPEG"), std::string::npos);
}

// Records are decoded behind their reading: a receiver stopped right after acknowledging a run
// of records still shows every one of them, in order, the last picture on top.
TEST(ImageChannelLoopback, StopShowsEveryRecordAlreadyAcknowledged) {
  beamora::test::Watchdog watchdog(60s, "image channel stop after acks");
  ImageChannelOptions o = Options();
  o.handshake = false;
  ImageChannel receiver(o);
  ASSERT_EQ(receiver.Start(), 0);
  Sender sender(receiver.Port());
  constexpr int kRecords = 40, kW = 64, kH = 48;
  const ImageHeader h = ImageHeader::Build(At(0, 0, kW - 1, kH - 1, ImageCoding::kRaw, 0, 0));
  for (uint32_t serial = 1; serial <= kRecords; ++serial) {
    // Each picture a flat colour of its own.
    std::vector<uint8_t> picture(size_t(kW) * kH * 4, uint8_t(serial * 5));
    sender.SendRecord(h, Lzo(picture), serial);
  }
  std::vector<uint32_t> acks;
  ASSERT_TRUE(sender.ReadAcks(kRecords, &acks));
  receiver.Stop();
  const auto stats = receiver.Stats();
  EXPECT_TRUE(stats.errors.empty()) << stats.errors.front();
  EXPECT_EQ(stats.painted, kRecords);
  EXPECT_EQ(stats.last_serial, uint32_t(kRecords));
  const uint8_t last = uint8_t(kRecords * 5);
  EXPECT_EQ(receiver.frame().Pixel(kW - 1, kH - 1),
            0xFF000000u | uint32_t(last) << 16 | uint32_t(last) << 8 | last);
}

// A benchmark runs sender after sender against one receiver: once a sender has gone, the wait
// for an idle receiver ends only when every record it sent is shown, not merely read.
TEST(ImageChannelLoopback, IdleOnlyOnceAGoneSendersRecordsAreShown) {
  beamora::test::Watchdog watchdog(60s, "image channel idle");
  ImageChannelOptions o = Options();
  o.handshake = false;
  // Whole 1920 x 1080 pictures: their decoding trails their reading by several of them.
  o.frame_width = 1920;
  o.frame_height = 1080;
  ImageChannel receiver(o);
  ASSERT_EQ(receiver.Start(), 0);
  constexpr int kRecords = 24, kW = 1920, kH = 1080;
  const ImageHeader h = ImageHeader::Build(At(0, 0, kW - 1, kH - 1, ImageCoding::kRaw, 0, 0));
  {
    Sender sender(receiver.Port());
    ASSERT_TRUE(receiver.WaitForAccepted(1, 10s));
    EXPECT_FALSE(receiver.WaitIdle(50ms)) << "a sender is still connected";
    for (uint32_t serial = 1; serial <= kRecords; ++serial) {
      std::vector<uint8_t> picture(size_t(kW) * kH * 4, uint8_t(serial * 5));
      sender.SendRecord(h, Lzo(picture), serial);
    }
    // Acknowledged as read: most of them still wait for their decoding.
    std::vector<uint32_t> acks;
    ASSERT_TRUE(sender.ReadAcks(kRecords, &acks));
  }
  ASSERT_TRUE(receiver.WaitIdle(10s));
  EXPECT_EQ(receiver.Records().size(), size_t(kRecords));
  EXPECT_EQ(receiver.Stats().painted, kRecords);
}

}  // namespace
