#pragma once
// Loading a library by name, the way the system loads its optional engines: "lib<name>.so" from
// the program's lib folder (ProgramLibFolder) and nowhere else, never the current folder or a
// search path, so a file planted next to the user's documents is never run.

#include <string>
#include <string_view>

namespace beamora::base {

// An open library, closed by the destructor. Move-only. A failed Load gives an object that is
// not loaded (handle() is null) and whose error() says why; a missing symbol gives null and
// records its reason in error() too. Not for use from two threads at once.
class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary();
  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Opens <ProgramLibFolder()>/lib<name>.so. name is a bare name (letters, digits, '_', '-',
  // '.', '+'; no '/', not starting with '.').
  static SharedLibrary Load(std::string_view name);
  // The same from a given folder (an absolute path); for tests and tools.
  static SharedLibrary LoadFrom(const std::string& folder, std::string_view name);
  // A library the operating system provides, by its full soname ("libmediainfo.so.0"), found by
  // the dynamic loader in the system's folders only: a bare name, so neither the current folder
  // nor a path from outside input can choose the file.
  static SharedLibrary LoadSystem(std::string_view soname);
  // A library that is not loaded, whose error() says "cannot load <name>: <why>".
  static SharedLibrary Missing(std::string_view name, std::string_view why);

  bool IsLoaded() const { return handle_ != nullptr; }
  explicit operator bool() const { return IsLoaded(); }
  void* handle() const { return handle_; }
  // The file that was opened (or tried).
  const std::string& path() const { return path_; }
  // Why the last Load or Symbol failed; empty after success.
  const std::string& error() const { return error_; }

  // The address of an exported symbol, or null (with the reason in error()).
  void* Symbol(const char* symbol);
  template <typename F>
  F* Function(const char* symbol) {
    return reinterpret_cast<F*>(Symbol(symbol));
  }

 private:
  void Close();

  void* handle_ = nullptr;
  std::string path_;
  std::string error_;
};

}  // namespace beamora::base
