// Reading the muxer's track listing, choosing tracks by the rules, and refusing paths that
// cannot be handed to the muxer. The runs with real programs are in TSMuxer_e2e_test.cpp.
#include "TSMuxer.h"

#include <gtest/gtest.h>

#include <string>

namespace mediahost {
namespace {

constexpr char kListing[] =
    "tsMuxeR-like header line\n"
    "Track ID:    1\n"
    "Stream type: H.264\n"
    "Stream ID:   V_MPEG4/ISO/AVC\n"
    "Stream info: Profile: High@4.1 Resolution: 1920:1080p\n"
    "Stream lang: und\n"
    "\n"
    "Track ID:    2\r\n"
    "Stream type: AAC\r\n"
    "Stream ID:   A_AAC\r\n"
    "Stream info: Bitrate: 128Kbps\r\n"
    "Stream lang: jpn\r\n"
    "Track ID:    3\n"
    "Stream type: AC3\n"
    "Stream ID:   A_AC3\n"
    "Stream info: Bitrate: 448Kbps\n"
    "Stream lang: eng\n";

TSMuxer::Track track(std::string id, std::string type, std::string lang,
                     std::string streamId = "A_X") {
  return {std::move(id), std::move(type), std::move(streamId), "info", std::move(lang)};
}

TEST(TSMuxerListingTest, ReadsEveryTrackBlock) {
  const auto tracks = TSMuxer::parseListing(kListing);
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[0].id, "1");
  EXPECT_EQ(tracks[0].type, "H.264");
  EXPECT_EQ(tracks[0].streamId, "V_MPEG4/ISO/AVC");
  EXPECT_EQ(tracks[0].info, "Profile:");  // the first blank-free word
  EXPECT_EQ(tracks[1].lang, "jpn");       // CR LF lines read the same
  EXPECT_EQ(tracks[2].type, "AC3");
  EXPECT_TRUE(TSMuxer::parseListing("").empty());
  EXPECT_TRUE(TSMuxer::parseListing("garbage\nmore garbage").empty());
  // A block cut short keeps what it has.
  const auto cut = TSMuxer::parseListing("Track ID:    7\nStream type: H.264\n");
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(cut[0].streamId, "");
}

TEST(TSMuxerListingTest, ChoosesTracksByTheRules) {
  struct Case {
    const char* what;
    std::vector<TSMuxer::Track> tracks;
    const char* video;  // id or "" for none
    const char* audio;
  } cases[] = {
      {"AAC jpn then AC3 eng takes the AC3",
       {track("1", "H.264", "und"), track("2", "AAC", "jpn"), track("3", "AC3", "eng")},
       "1",
       "3"},
      {"two audio tracks not in eng keep the first",
       {track("1", "H.264", "und"), track("2", "AAC", "jpn"), track("3", "AC3", "fre")},
       "1",
       "2"},
      {"a later H.264 track replaces an earlier one",
       {track("1", "H.264", "und"), track("2", "H.264", "und")},
       "2",
       ""},
      {"a later eng replaces an eng",
       {track("1", "DTS", "eng"), track("2", "MPEG-Audio", "eng")},
       "",
       "2"},
      {"other types are not audio",
       {track("1", "H.264", "und"), track("2", "FLAC", "eng")},
       "1",
       ""},
      {"unsafe values are skipped",
       {track("1", "H.264", "und", "V,x"), track("2", "H.264", "und"), track("3", "AAC", "eng,x=1"),
        track("1234", "AAC", "eng"), track("4", "AAC", "jpn")},
       "2",
       "4"},
  };
  for (const Case& c : cases) {
    const TSMuxer::Choice choice = TSMuxer::chooseTracks(c.tracks);
    EXPECT_EQ(choice.video ? choice.video->id : "", c.video) << c.what;
    EXPECT_EQ(choice.audio ? choice.audio->id : "", c.audio) << c.what;
  }
}

TEST(TSMuxerListingTest, WritesTheProfileText) {
  const TSMuxer::Choice both = TSMuxer::chooseTracks(TSMuxer::parseListing(kListing));
  EXPECT_EQ(*TSMuxer::buildProfile(both, "/m/a b.mkv"),
            "MUXOPT --no-pcr-on-video-pid --new-audio-pes --vbr  --vbv-len=500\n"
            "V_MPEG4/ISO/AVC, \"/m/a b.mkv\", insertSEI, contSPS, track=1, lang=und\n"
            "A_AC3, \"/m/a b.mkv\", track=3, lang=eng\n");
  TSMuxer::Choice videoOnly = both;
  videoOnly.audio.reset();
  EXPECT_EQ(*TSMuxer::buildProfile(videoOnly, "/m/v.mkv"),
            "MUXOPT --no-pcr-on-video-pid --new-audio-pes --vbr  --vbv-len=500\n"
            "V_MPEG4/ISO/AVC, \"/m/v.mkv\", insertSEI, contSPS, track=1, lang=und\n");
  TSMuxer::Choice audioOnly = both;
  audioOnly.video.reset();
  EXPECT_FALSE(TSMuxer::buildProfile(audioOnly, "/m/v.mkv"));
}

TEST(TSMuxerListingTest, RefusesPathsThatCannotBeHandedOver) {
  struct Case {
    const char* muxer;
    std::string mkv;
    const char* output;
    bool ok;
  } cases[] = {
      {"/usr/bin/mux", "/m/a.mkv", "/o/a.ts", true},
      {"/usr/bin/mux", "/m/it's $(here) & `there`.mkv", "/o/a.ts", true},  // no shell: fine
      {"/usr/bin/mux", "/m/a\".mkv", "/o/a.ts", false},
      {"/usr/bin/mux", "/m/a\n.mkv", "/o/a.ts", false},
      {"/usr/bin/mux", "/m/a\r.mkv", "/o/a.ts", false},
      {"/usr/bin/mux", std::string("/m/a\0b.mkv", 10), "/o/a.ts", false},
      {"mux", "/m/a.mkv", "/o/a.ts", false},
      {"./mux", "/m/a.mkv", "/o/a.ts", false},
      {"/usr/bin/mux", "", "/o/a.ts", false},
      {"/usr/bin/mux", "/m/a.mkv", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TSMuxer::checkPaths(c.muxer, c.mkv, c.output).empty(), c.ok) << c.mkv;
  }
}

}  // namespace
}  // namespace mediahost
