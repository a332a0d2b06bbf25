// The popup dialogs' layout tables by dialog kind. The rows are the skin's data
// (sender/ui/layout/popup-dialogs.tsv), which the build turns into layout/popup-dialogs.h.

#include <algorithm>
#include <cstring>

#include "SkinLayoutRecord.h"
#include "layout/popup-dialogs.h"

namespace beamora::sender::ui {
namespace {

static_assert(std::ranges::all_of(layout::kKindTables,
                                  [](const NumberedLayoutTable& t) {
                                    return t.table.size() <= static_cast<size_t>(kLayoutCapacity);
                                  }),
              "a popup table holds at most 31 controls");

std::string Narrow(const char16_t* s) {
  std::string out;
  for (; *s; ++s) out.push_back(*s < 0x80 ? static_cast<char>(*s) : '?');
  return out;
}

}  // namespace

std::string SkinLayoutRecord::Name() const { return Narrow(szName); }

std::wstring SkinLayoutRecord::Caption() const {
  std::wstring out;
  for (const char16_t* s = szCaption; *s; ++s) out.push_back(static_cast<wchar_t>(*s));
  return out;
}

std::span<const SkinLayoutRecord> PopupLayoutTable(DialogKind kind) {
  // The layout data numbers its tables by the kinds' values.
  for (const NumberedLayoutTable& entry : layout::kKindTables)
    if (entry.number == static_cast<int>(kind)) return entry.table;
  return {};
}

bool SelectLayoutTable(DialogKind kind, LayoutArray& destination) {
  const auto table = PopupLayoutTable(kind);
  if (table.empty()) return false;
  std::memcpy(destination, table.data(), table.size_bytes());
  return true;
}

}  // namespace beamora::sender::ui
