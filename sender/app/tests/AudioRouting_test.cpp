// The audio routing's choices: the recording source, its multiplexer item, the repeater's
// output device and the preferred-device check.

#include "AudioRouting.h"

#include <gtest/gtest.h>

namespace {

// The cases fix the search order: a "Stereo Mix" name wins over any "Mono" name, which wins over
// index 0. Matching ignores case, so "mono mix" counts. An empty list gives -1. Only the first
// eight names are scanned, so a "Stereo Mix" at index 8 falls back to 0, while one at index 7
// still beats a later "Mono".
TEST(AudioRouting, StereoBeatsMonoBeatsTheFirstWithinEightSources) {
  struct Case {
    std::vector<std::wstring> names;
    int want;
  } const cases[] = {
      {{L"Line In", L"Mono Mix", L"Stereo Mix"}, 2},
      {{L"Line In", L"mono mix"}, 1},
      {{L"Line In", L"CD"}, 0},
      {{}, -1},
      // A ninth source is never looked at.
      {{L"a", L"b", L"c", L"d", L"e", L"f", L"g", L"h", L"Stereo Mix"}, 0},
      {{L"a", L"b", L"c", L"d", L"e", L"f", L"g", L"Stereo Mix", L"Mono"}, 7},
  };
  // The streamed list size tells a failing case apart, since the cases have no names of their own.
  for (const Case& c : cases) EXPECT_EQ(ChooseAnalogSource(c.names), c.want) << c.names.size();
}

// The item index counts from the end, count - 1 - index: with 4 items, source 0 gives item 3 and
// source 3 gives item 0. An index outside 0..count-1 gives -1, and so does any index when the list
// is empty.
TEST(AudioRouting, MultiplexerItemCountsFromTheEndAndNeverLeavesTheList) {
  EXPECT_EQ(MuxItemFor(0, 4), 3);
  EXPECT_EQ(MuxItemFor(3, 4), 0);
  EXPECT_EQ(MuxItemFor(4, 4), -1);
  EXPECT_EQ(MuxItemFor(-1, 4), -1);
  EXPECT_EQ(MuxItemFor(0, 0), -1);
}

// With 12 or 10 as the second argument, names holding "Virtual Cable" in any case are passed over.
// With 14 a virtual cable may be chosen, but a "Virtual Audio Driver" line is still skipped. When
// no device qualifies, the result is an empty name.
TEST(AudioRouting, RepeaterPlaysToTheFirstRealDevice) {
  EXPECT_EQ(ChooseRepeaterOutput({L"Virtual Cable 1", L"Speakers"}, 12), L"Speakers");
  EXPECT_EQ(ChooseRepeaterOutput({L"VIRTUAL CABLE 2", L"Headphones"}, 10), L"Headphones");
  EXPECT_EQ(ChooseRepeaterOutput({L"Virtual Cable 1", L"Speakers"}, 14), L"Virtual Cable 1");
  EXPECT_EQ(ChooseRepeaterOutput({L"Line 1 (Virtual Audio Driver)", L"Speakers"}, 14), L"Speakers");
  EXPECT_EQ(ChooseRepeaterOutput({L"Virtual Cable 1"}, 12), L"");
}

// Unlike the repeater's match, this check is case-sensitive: a lower-case "virtual cable 1" makes
// the pair count as not virtual.
TEST(AudioRouting, PreferredDevicesAreVirtualOnlyInPairs) {
  EXPECT_TRUE(ArePreferredDevicesVirtual(L"Virtual Cable 1", L"Virtual Cable 2"));
  EXPECT_FALSE(ArePreferredDevicesVirtual(L"Virtual Cable 1", L"Speakers"));
  EXPECT_FALSE(ArePreferredDevicesVirtual(L"virtual cable 1", L"Virtual Cable 2"));
}

}  // namespace
