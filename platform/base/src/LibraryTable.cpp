/*
 * Maps Windows library names, compared with ASCII case ignored, to a Linux library and where it
 * lives, and loads it. LoadLibraryByName first walks the process-wide override list from newest to
 * oldest under its mutex. A matching override either loads from its own folder and bare name or
 * reports the library missing. Otherwise the fixed table decides: system rows load by soname,
 * program rows by bare name, and absent rows or unlisted names come back missing. Each override
 * carries an id, so its destructor removes only its own entry, even when several cover one name.
 */
#include "beamora/base/LibraryTable.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace beamora::base {
namespace {

// glibc carries the whole gettext interface itself, so the translation library is libc.
// The adapter facts of iphlpapi come from the kernel's interface list, not from a library.
constexpr LibraryNameRow kRows[] = {
    {"libintl.dll", LibraryHome::kSystem, "libc.so.6"},
    {"MediaInfo.dll", LibraryHome::kSystem, "libmediainfo.so.0"},
    {"Encbridge.dll", LibraryHome::kProgram, "encbridge"},
    {"Spanview.dll", LibraryHome::kProgram, "spanview"},
    {"Wlanjoin.dll", LibraryHome::kProgram, "wlanjoin"},
    {"KVZC.dll", LibraryHome::kProgram, "wlanjoin"},
    {"dwmapi.dll", LibraryHome::kAbsent, ""},
    {"powrprof.dll", LibraryHome::kAbsent, ""},
    {"ddraw.dll", LibraryHome::kAbsent, ""},
    {"Propsys.dll", LibraryHome::kAbsent, ""},
    {"iphlpapi.dll", LibraryHome::kAbsent, ""},
};

// Only ASCII A–Z are folded; every other byte, including UTF-8 ones, must match exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

// An entry pushed by a ScopedLibraryOverride; an empty from makes the name load as missing.
struct Override {
  int id;
  std::string windows_name;
  std::optional<std::pair<std::string, std::string>> from;  // folder, bare name; none = missing
};

std::mutex& OverrideMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<Override>& Overrides() {
  static std::vector<Override> overrides;
  return overrides;
}

int AddOverride(std::string_view windows_name,
                std::optional<std::pair<std::string, std::string>> from) {
  static int next_id = 0;
  std::lock_guard<std::mutex> lock(OverrideMutex());
  // The counter is bumped under the lock, so two overrides made at once still get different ids.
  const int id = ++next_id;
  Overrides().push_back({id, std::string(windows_name), std::move(from)});
  return id;
}

}  // namespace

// The span covers static rows, so it stays valid for the whole program.
std::span<const LibraryNameRow> LibraryNameTable() { return kRows; }

// A linear scan that returns the first match; several Windows names may share one Linux library,
// as KVZC.dll and Wlanjoin.dll do.
const LibraryNameRow* FindLibraryName(std::string_view windows_name) {
  for (const LibraryNameRow& row : kRows) {
    if (SameName(row.windows_name, windows_name)) return &row;
  }
  return nullptr;
}

SharedLibrary LoadLibraryByName(std::string_view windows_name) {
  {
    std::lock_guard<std::mutex> lock(OverrideMutex());
    const std::vector<Override>& overrides = Overrides();
    // Newest first: with overrides A then B on one name, B decides until it is destroyed, then A
    // applies again.
    for (auto it = overrides.rbegin(); it != overrides.rend(); ++it) {
      if (!SameName(it->windows_name, windows_name)) continue;
      if (!it->from) return SharedLibrary::Missing(windows_name, "made missing by a test");
      return SharedLibrary::LoadFrom(it->from->first, it->from->second);
    }
  }
  // The table is constant, so it is consulted after the lock is released.
  const LibraryNameRow* row = FindLibraryName(windows_name);
  if (!row) return SharedLibrary::Missing(windows_name, "no library stands for it here");
  switch (row->home) {
    case LibraryHome::kSystem:
      return SharedLibrary::LoadSystem(row->linux_name);
    case LibraryHome::kProgram:
      return SharedLibrary::Load(row->linux_name);
    case LibraryHome::kAbsent:
      break;
  }
  // Reached for kAbsent rows and for any home value outside the three listed cases.
  return SharedLibrary::Missing(windows_name, "it has no counterpart on this system");
}

ScopedLibraryOverride::ScopedLibraryOverride(std::string_view windows_name)
    : id_(AddOverride(windows_name, std::nullopt)) {}

ScopedLibraryOverride::ScopedLibraryOverride(std::string_view windows_name, std::string folder,
                                             std::string bare_name)
    : id_(AddOverride(windows_name, std::pair{std::move(folder), std::move(bare_name)})) {}

ScopedLibraryOverride::~ScopedLibraryOverride() {
  std::lock_guard<std::mutex> lock(OverrideMutex());
  std::erase_if(Overrides(), [this](const Override& o) { return o.id == id_; });
}

}  // namespace beamora::base
