/*
 * Wraps a dlopen handle with move-only ownership and a last-error string. Libraries are loaded
 * either as lib<name>.so from the program folder or a given folder, or as a system soname found by
 * the loader's own search. A failed load still returns an object, with a null handle and error_
 * saying why, so callers check the result rather than catch. Symbol lookups go through the same
 * handle and overwrite error_.
 */
#include "beamora/base/SharedLibrary.h"

#include <dlfcn.h>

#include <utility>

#include "beamora/base/Paths.h"

namespace beamora::base {
namespace {

// Allows only letters, digits and _-.+ with no leading '.', so a '/' can never appear and the name
// stays one file name inside the folder.
bool IsBareName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-' || c == '.' || c == '+';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

SharedLibrary::~SharedLibrary() { Close(); }

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)),
      error_(std::move(other.error_)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    path_ = std::move(other.path_);
    error_ = std::move(other.error_);
  }
  return *this;
}

void SharedLibrary::Close() {
  // Clearing the pointer makes Close repeatable, so a later destructor or move-assignment does not
  // close the same handle twice.
  if (handle_) dlclose(handle_);
  handle_ = nullptr;
}

SharedLibrary SharedLibrary::Load(std::string_view name) {
  const std::string folder = ProgramLibFolder();
  if (folder.empty()) {
    SharedLibrary lib;
    lib.error_ = "cannot load \"" + std::string(name) + "\": the program folder is unknown";
    return lib;
  }
  return LoadFrom(folder, name);
}

// For example, folder "/opt/app" and name "codec" try exactly "/opt/app/libcodec.so"; a relative
// or empty folder is refused before any load.
SharedLibrary SharedLibrary::LoadFrom(const std::string& folder, std::string_view name) {
  SharedLibrary lib;
  if (!IsBareName(name)) {
    lib.error_ = "cannot load \"" + std::string(name) + "\": not a bare library name";
    return lib;
  }
  if (folder.empty() || folder.front() != '/') {
    lib.error_ = "cannot load \"" + std::string(name) + "\": folder \"" + folder +
                 "\" is not an absolute path";
    return lib;
  }
  // A path with a '/' makes dlopen take exactly this file: no search path, no current folder.
  lib.path_ = folder + "/lib" + std::string(name) + ".so";
  // Clears any earlier loader error so that the dlerror below reports this dlopen only.
  dlerror();
  // RTLD_NOW makes unresolved symbols fail here instead of at the first call; RTLD_LOCAL keeps
  // this library's symbols out of lookups made for libraries loaded later.
  lib.handle_ = dlopen(lib.path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib.handle_) {
    const char* why = dlerror();
    lib.error_ = "cannot load " + lib.path_ + ": " + (why ? why : "unknown reason");
  }
  return lib;
}

SharedLibrary SharedLibrary::LoadSystem(std::string_view soname) {
  SharedLibrary lib;
  if (!IsBareName(soname) || soname.substr(0, 3) != "lib") {
    lib.error_ = "cannot load \"" + std::string(soname) + "\": not a library soname";
    return lib;
  }
  // A soname without '/' makes dlopen use the loader's normal search path.
  lib.path_ = std::string(soname);
  dlerror();
  lib.handle_ = dlopen(lib.path_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!lib.handle_) {
    const char* why = dlerror();
    lib.error_ = "cannot load " + lib.path_ + ": " + (why ? why : "unknown reason");
  }
  return lib;
}

SharedLibrary SharedLibrary::Missing(std::string_view name, std::string_view why) {
  SharedLibrary lib;
  lib.path_ = std::string(name);
  lib.error_ = "cannot load " + std::string(name) + ": " + std::string(why);
  return lib;
}

void* SharedLibrary::Symbol(const char* symbol) {
  if (!handle_) {
    error_ = std::string("no symbol ") + symbol + ": library not loaded";
    return nullptr;
  }
  dlerror();
  void* address = dlsym(handle_, symbol);
  // dlsym may return null for a symbol whose value is null, and dlerror then stays null; that case
  // gets the "symbol is null" text.
  if (!address) {
    const char* why = dlerror();
    error_ =
        std::string("no symbol ") + symbol + " in " + path_ + ": " + (why ? why : "symbol is null");
    return nullptr;
  }
  error_.clear();
  return address;
}

}  // namespace beamora::base
