/*
 * End-to-end tests of PulseConnection against a PulseServer started by the test itself. The first
 * two tests seed that server with named sinks, open a connection, and check that listing, default
 * switching, muting and volume agree with what the server then reports. They also check the error
 * code returned for an unknown name. The third test points PULSE_SERVER at a socket in an empty
 * folder and expects Open to fail, with readable error text.
 */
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

// Two sinks share the description "Speakers", so muting "twin" by name must leave "speakers"
// untouched.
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
  // The indexes below rely on sinks listing in the order the server was given them.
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

  // An unknown name gives PA_ERR_NOENTITY for mute, while setting the default is only required to
  // fail.
  EXPECT_EQ(pulse->SetSinkMute("nonexistent", true), PA_ERR_NOENTITY);
  EXPECT_NE(pulse->SetDefaultSink("nonexistent"), 0);
}

TEST(PulseSinksTest, ListsSwitchesMutesAndTurnsSourcesDown) {
  PulseServer server;
  BEAMORA_REQUIRE_PULSE(server, {{"speakers", "Speakers"}});
  server.UseFromThisProcess();
  bool loaded = false;
  server.Pactl({"load-module", "module-null-source", "source_name=line", "description='Line In'"},
               &loaded);
  ASSERT_TRUE(loaded);
  int error = -1;
  auto pulse = PulseConnection::Open("test", &error);
  ASSERT_TRUE(pulse) << PulseConnection::ErrorText(error);
  std::vector<PulseSource> sources;
  ASSERT_EQ(pulse->ListSources(&sources), 0);
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].name, "speakers.monitor");
  // Each sink brings a monitor source listed first; it names sink index 0, whereas the loaded null
  // source names no sink.
  EXPECT_EQ(sources[0].monitor_of_sink, 0u);
  EXPECT_EQ(sources[1].name, "line");
  EXPECT_EQ(sources[1].description, "Line In");
  EXPECT_EQ(sources[1].monitor_of_sink, PulseSource::kNoSink);

  ASSERT_EQ(pulse->SetDefaultSource("line"), 0);
  std::string name;
  ASSERT_EQ(pulse->DefaultSourceName(&name), 0);
  EXPECT_EQ(name, "line");
  ASSERT_EQ(pulse->SetSourceMute("line", true), 0);
  ASSERT_EQ(pulse->SetSourceVolume("line", 0.5), 0);
  // Mute and volume are read back by listing again, and volume is compared within 0.001 rather
  // than exactly.
  ASSERT_EQ(pulse->ListSources(&sources), 0);
  EXPECT_TRUE(sources[1].mute);
  EXPECT_NEAR(sources[1].volume, 0.5, 0.001);
  EXPECT_EQ(pulse->SetSourceMute("nonexistent", true), PA_ERR_NOENTITY);
  EXPECT_NE(pulse->SetDefaultSource("nonexistent"), 0);
}

TEST(PulseSinksTest, NoServerIsAnErrorNotAHang) {
  test::TempDir dir;
  // Nothing listens at this path inside a fresh temporary folder, so Open must return an error
  // instead of waiting.
  setenv("PULSE_SERVER", ("unix:" + (dir.path() / "none").string()).c_str(), 1);
  int error = 0;
  EXPECT_FALSE(PulseConnection::Open("test", &error));
  EXPECT_NE(error, 0);
  EXPECT_FALSE(PulseConnection::ErrorText(error).empty());
}

}  // namespace
}  // namespace beamora::audio
