/*
 * Keeps each distinct mode that is wider than tall; square and portrait modes are dropped.
 */
#include "DisplayModes.h"

std::set<DisplaySize> LandscapeModes(const std::vector<DisplaySize>& modes) {
  std::set<DisplaySize> landscape;
  for (const DisplaySize& m : modes) {
    if (m.second < m.first) landscape.insert(m);
  }
  return landscape;
}
