#pragma once
// The exchange sort every list column of the popup dialog uses: equal entries are never swapped,
// so they keep their order in either direction.

#include <utility>
#include <vector>

namespace beamora::sender::ui {

template <typename T, typename Compare>
void ExchangeSort(std::vector<T>& v, bool descending, Compare compare) {
  for (size_t n = v.size(); n-- > 1;)
    for (size_t i = 0; i < n; ++i) {
      const int c = compare(v[i], v[i + 1]);
      if (descending ? c < 0 : c > 0) std::swap(v[i], v[i + 1]);
    }
}

}  // namespace beamora::sender::ui
