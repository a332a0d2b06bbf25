#include <gtest/gtest.h>
#include <pulse/def.h>
#include <pulse/error.h>
#include <stdlib.h>

#include "LibrarySuppressions.h"  // the one file of this program that holds them
#include "PulseServer.h"
#include "beamora/audio/PulseSinks.h"

namespace beamora::audio {
namespace {

using test::PulseServer;

TEST(PulseSinksTest, ListsSwitchesAndMutesSinksByName) {
  PulseServer server;
  BEAMORA_REQUIRE_PULSE(
      server,
      {{"speakers", "Speakers"}, {"twin", "Speakers"}, {"vad", "Line 1 (Virtual Audio Driver)"}});
  server.UseFromThisProcess();
  int error = -1;
  auto pulse = PulseConnection::Open("test", &error);
  ASSERT_TRUE(pulse) << PulseConnection::ErrorText(error);
  std::vector<PulseSink> sinks;
  ASSERT_EQ(pulse->ListSinks(&sinks), 0);
  ASSERT_EQ(sinks.size(), 3u);
  EXPECT_EQ(sinks[0].name, "speakers");
  EXPECT_EQ(sinks[1].description, "Speakers");
  EXPECT_EQ(sinks[2].description, "Line 1 (Virtual Audio Driver)");
  EXPECT_DOUBLE_EQ(sinks[0].volume, 1.0);
  EXPECT_TRUE(sinks[0].alsa_card.empty());

  std::string name;
  ASSERT_EQ(pulse->DefaultSinkName(&name), 0);
  EXPECT_EQ(name, "speakers");
  ASSERT_EQ(pulse->SetDefaultSink("vad"), 0);
  EXPECT_EQ(server.DefaultSink(), "vad");
  ASSERT_EQ(pulse->SetSinkMute("twin", true), 0);
  EXPECT_TRUE(server.Muted("twin"));
  EXPECT_FALSE(server.Muted("speakers"));

  EXPECT_EQ(pulse->SetSinkMute("nonexistent", true), PA_ERR_NOENTITY);
  EXPECT_NE(pulse->SetDefaultSink("nonexistent"), 0);
}

TEST(PulseSinksTest, NoServerIsAnErrorNotAHang) {
  test::TempDir dir;
  setenv("PULSE_SERVER", ("unix:" + (dir.path() / "none").string()).c_str(), 1);
  int error = 0;
  EXPECT_FALSE(PulseConnection::Open("test", &error));
  EXPECT_NE(error, 0);
  EXPECT_FALSE(PulseConnection::ErrorText(error).empty());
}

}  // namespace
}  // namespace beamora::audio
