#include "beamora/remotedesktop/CastSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace beamora::remotedesktop {
namespace {

// The streams a portal gives, in the order of the monitors they show: top to bottom, then left to
// right, whatever order the portal listed them in.
TEST(InLayoutOrder, NumbersMonitorsTopToBottomThenLeftToRight) {
  const struct {
    const char* name;
    std::vector<CastStream> streams;
    std::vector<uint32_t> nodes;  // in the order expected
  } cases[] = {
      {"none", {}, {}},
      {"one", {{"", 7, 0, 0, 1920, 1080}}, {7}},
      {"side by side, listed right first",
       {{"", 2, 1920, 0, 1280, 1024}, {"", 1, 0, 0, 1920, 1080}},
       {1, 2}},
      {"left of the origin", {{"", 1, 0, 0, 1920, 1080}, {"", 2, -1280, 0, 1280, 1024}}, {2, 1}},
      {"one above the other", {{"", 1, 0, 1080, 1920, 1080}, {"", 2, 0, 0, 1920, 1080}}, {2, 1}},
      {"a size unknown goes last, in its place",
       {{"", 3, 0, 0, 0, 0},
        {"", 1, 1920, 0, 800, 600},
        {"", 4, 0, 0, 0, 0},
        {"", 2, 0, 0, 1920, 1080}},
       {2, 1, 3, 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> nodes;
    for (const CastStream& s : InLayoutOrder(c.streams)) nodes.push_back(s.node);
    EXPECT_EQ(nodes, c.nodes);
  }
}

}  // namespace
}  // namespace beamora::remotedesktop
