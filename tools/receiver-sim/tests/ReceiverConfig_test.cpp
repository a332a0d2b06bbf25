/*
 * Feeds ReceiverConfig::Parse small config texts and checks what lands in its command, discovery,
 * image and sound settings, including values Parse derives from other sections. The record takes
 * the command address and the first command port. The image and sound channels take the command
 * address, and the record announces the first image port. Leaving out the image or sound section
 * leaves that channel off, and each refused text makes Parse return false with an error that
 * starts with its line number.
 */
#include "ReceiverConfig.h"

#include <gtest/gtest.h>

namespace beamora::sim {
namespace {

TEST(ReceiverConfigTest, ParsesEverySection) {
  ReceiverConfig c;
  std::string error;
  // Spaces around a value are dropped and lines starting with # are skipped. A comma list gives
  // several ports, and a range such as 2000-2002 gives each port from first to last, three here.
  ASSERT_TRUE(
      c.Parse("# comment\n"
              "[command]\n address = 127.0.0.2 \nports = 4000,4001\nhandshake = split\n"
              "keepalive = no\nvideo_position = -5\n"
              "[discovery]\nports = 2000-2002\nreply_from = 10.0.0.9\n"
              "[record]\nvendor = ACME\nversion = 0x0127\nbuilt_in_code = 1\n"
              "[caps]\nflags1 = 0x81\ncodings = 0204\n"
              "[answer 0xA0]\nbyte = 2\ndelay = 150\n"
              "[answer 0x84]\nsilent = yes\n",
              &error))
      << error;
  EXPECT_EQ(c.command.address, "127.0.0.2");
  EXPECT_EQ(c.command.ports, (std::vector<uint16_t>{4000, 4001}));
  EXPECT_EQ(c.command.handshake, HandshakeMode::kSplit);
  EXPECT_FALSE(c.command.answer_keepalive);
  EXPECT_EQ(c.command.video_position, -5);
  EXPECT_EQ(c.discovery.ports, (std::vector<uint16_t>{2000, 2001, 2002}));
  EXPECT_EQ(c.discovery.reply_from, 0x0A000009u);
  // The version is read as hex: 0x0127 is 1*256 + 2*16 + 7 = 295.
  EXPECT_EQ(c.command.record.protocol_version, 295);
  EXPECT_EQ(c.command.record.address, 0x7F000002u);  // follows the command address
  EXPECT_EQ(c.command.record.command_port, 4000);
  EXPECT_EQ(c.command.caps.flags1, 0x81);
  // An [answer CODE] section sets the rule kept under that request code, given in hex.
  EXPECT_EQ(c.command.rules[0xA0].byte, 2);
  EXPECT_EQ(c.command.rules[0xA0].delay, Millis{150});
  EXPECT_TRUE(c.command.rules[0x84].silent);
  // Parse also fills in the discovery reply, 128 bytes long.
  ASSERT_EQ(c.discovery.reply.size(), 128u);
  EXPECT_EQ(c.discovery.reply[97], 1);
}

TEST(ReceiverConfigTest, LoginCodeStatusAndName) {
  ReceiverConfig c;
  std::string error;
  ASSERT_TRUE(
      c.Parse("[command]\nlogin_code = 4821\nstatus = 0001\n"
              "[record]\nname = Salle \xC3\xA9t\xC3\xA9\n",
              &error))
      << error;
  EXPECT_EQ(c.command.login_code, "4821");
  // status is hex text read two digits to a byte, so 0001 gives two bytes.
  EXPECT_EQ(c.command.status, (Bytes{0x00, 0x01}));
  const Bytes record = c.command.record.ToBytes();
  // The name is copied as UTF-8 bytes: six for "Salle ", two for each é and one for t, 11 in all.
  // It fills record bytes 16 to 26, and byte 27 holds a zero after it.
  EXPECT_EQ(std::string(record.begin() + 16, record.begin() + 27), "Salle \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(record[27], 0);
}

TEST(ReceiverConfigTest, ImageSection) {
  ReceiverConfig c;
  std::string error;
  ASSERT_TRUE(
      c.Parse("[command]\naddress = 127.0.0.3\n"
              "[image]\nenabled = yes\nports = 5150,5151\nhandshake = yes\nack = last\n"
              "ack_delay = 40\nframe = 800x600\npixel16 = 555\ndrop_after = 9\n"
              "png = /tmp/x.png\n",
              &error))
      << error;
  EXPECT_TRUE(c.image_enabled);
  EXPECT_EQ(c.image.address, "127.0.0.3");  // the command channel's address
  EXPECT_EQ(c.image.ports, (std::vector<uint16_t>{5150, 5151}));
  EXPECT_TRUE(c.image.handshake);
  EXPECT_EQ(c.image.ack_mode, ImageAckMode::kLastFragment);
  EXPECT_EQ(c.image.ack_delay, Millis{40});
  EXPECT_EQ(c.image.frame_width, 800);
  EXPECT_EQ(c.image.frame_height, 600);
  EXPECT_FALSE(c.image.rgb565);
  EXPECT_EQ(c.image.drop_after_records, 9);
  EXPECT_EQ(c.image_png, "/tmp/x.png");
  EXPECT_EQ(c.command.record.image_port, 5150);  // the record announces where images go

  ReceiverConfig off;
  ASSERT_TRUE(off.Parse("[command]\nports = 4000\n", &error)) << error;
  EXPECT_FALSE(off.image_enabled);
}

TEST(ReceiverConfigTest, SoundSection) {
  ReceiverConfig off;
  std::string error;
  ASSERT_TRUE(off.Parse("[command]\naddress = 127.0.0.4\n", &error)) << error;
  // Without a [sound] section, sound stays off with port 1688 and no WAV path.
  EXPECT_FALSE(off.sound_enabled);
  EXPECT_EQ(off.sound.port, 1688);  // where a sender projects its sound
  EXPECT_EQ(off.sound_wav, "");

  ReceiverConfig on;
  ASSERT_TRUE(
      on.Parse("[command]\naddress = 127.0.0.4\n"
               "[sound]\nenabled = yes\nport = 0\nwav = /tmp/s.wav\n",
               &error))
      << error;
  EXPECT_TRUE(on.sound_enabled);
  EXPECT_EQ(on.sound.address, "127.0.0.4");  // the command channel's address
  EXPECT_EQ(on.sound.port, 0);
  EXPECT_EQ(on.sound_wav, "/tmp/s.wav");
}

TEST(ReceiverConfigTest, ErrorsNameTheirLine) {
  struct Row {
    const char* text;
    const char* error;
  };
  for (Row r :
       {Row{"[command]\nports = 70000\n", "line 2: bad setting ports = 70000"},
        Row{"ports = 1\n", "line 1: setting outside a section"},
        Row{"[nothing]\n", "line 1: unknown section nothing"},
        Row{"[answer 0x1FF]\n", "line 1: bad request code in answer 0x1FF"},
        Row{"[record]\nversion\n", "line 2: expected key = value"},
        Row{"[record]\nvendorx = a\n", "line 2: bad setting vendorx = a"},
        Row{"[image]\nframe = 0x600\n", "line 2: bad setting frame = 0x600"},
        Row{"[image]\nack = sometimes\n", "line 2: bad setting ack = sometimes"},
        Row{"[sound]\nport = -1\n", "line 2: bad setting port = -1"},
        Row{"[sound]\n\nwav =\n", "line 3: bad setting wav = "},
        Row{"[command]\nstatus = 01\n", "line 2: bad setting status = 01"},
        Row{"[command]\nlogin_code = 12345678\n", "line 2: bad setting login_code = 12345678"}}) {
    ReceiverConfig c;
    std::string error;
    EXPECT_FALSE(c.Parse(r.text, &error));
    EXPECT_EQ(error, r.error);
  }
}

}  // namespace
}  // namespace beamora::sim
