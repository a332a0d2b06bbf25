#pragma once
// The libraries the system loads by their Windows file names ("libintl.dll", "dwmapi.dll", ...)
// and what stands for each here: a library of the operating system (by soname), one of the
// program's own libraries (from its lib folder, see SharedLibrary), or nothing at all. A name
// that is absent, or not in the table, loads as a missing library would: the caller's fallback
// answers, as the system's code expects of an optional library.

#include <span>
#include <string>
#include <string_view>

#include "beamora/base/SharedLibrary.h"

namespace beamora::base {

enum class LibraryHome {
  kSystem,   // SharedLibrary::LoadSystem(linux_name)
  kProgram,  // SharedLibrary::Load(linux_name), the program's lib folder
  kAbsent,   // no counterpart here
};

struct LibraryNameRow {
  std::string_view windows_name;
  LibraryHome home;
  std::string_view linux_name;  // empty for kAbsent
};

std::span<const LibraryNameRow> LibraryNameTable();

// The row of a Windows library name, compared without regard to ASCII letter case (as Windows
// compares file names); null when the table has no such name.
const LibraryNameRow* FindLibraryName(std::string_view windows_name);

// Opens what stands for windows_name. An absent or unknown name gives a library that is not
// loaded, with the reason in error(). Any thread.
SharedLibrary LoadLibraryByName(std::string_view windows_name);

// Test seam: while an object lives, windows_name loads differently in the whole process: as
// missing, or from the given folder's lib<bare_name>.so (a test double of the library). The
// newest override of a name wins; each ends with its object. Any thread.
class ScopedLibraryOverride {
 public:
  // windows_name loads as missing.
  explicit ScopedLibraryOverride(std::string_view windows_name);
  // windows_name loads <folder>/lib<bare_name>.so.
  ScopedLibraryOverride(std::string_view windows_name, std::string folder, std::string bare_name);
  ~ScopedLibraryOverride();
  ScopedLibraryOverride(const ScopedLibraryOverride&) = delete;
  ScopedLibraryOverride& operator=(const ScopedLibraryOverride&) = delete;

 private:
  int id_;
};

}  // namespace beamora::base
