#pragma once
// The per-user registry (what the system reads and writes under HKEY_CURRENT_USER), kept in one
// file with the rules the system relies on: key paths ("SOFTWARE\Korva", '\' between names) and
// value names compare without regard to letter case and keep the spelling of their first
// writer; opening a key fails when it does not exist while creating makes it and its parents;
// a value holds a type and raw bytes (strings as UTF-16LE with their terminator, as written),
// and a query names its byte capacity.
//
// The file is <LocalAppDataFolder>/beamora/HKCU.reg, UTF-8 text, replaced atomically on every
// change (mode 0600 in a 0700 folder) under an advisory lock, so writers in several processes
// never lose each other's values. A file that cannot be parsed is never read in part nor
// overwritten: the first call that meets it renames it to "HKCU.reg.corrupt-<UTC date and
// time>" beside it (never over another file), says so on the standard error, and goes on with an
// empty store, so one stray line does not leave the program without its registry.
//
// Names are text: a key path or value name that is not valid Unicode (a lone surrogate, a value
// above U+10FFFF) is refused; a surrogate pair in two wchar_t (text taken from UTF-16 unit by
// unit) counts as the one character it encodes.
//
// Results are 0 or a Win32 number (beamora/base/SystemError.h): kErrorFileNotFound for a
// missing key or value, kErrorMoreData when the capacity is too small, kErrorInvalidParameter
// for a malformed name, kErrorNoMoreItems past the end of an enumeration, file-system numbers
// for I/O failures.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace beamora::base {

inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;

// Largest value the store keeps; the file is read whole on every call.
inline constexpr uint32_t kMaxRegistryValueBytes = 1024 * 1024;

// The store's file under the current XDG data folder (read afresh on every call).
std::string RegistryStoreFile();

// An open key of the per-user registry: a checked path, no open file. Copyable; any thread.
class RegistryKey {
 public:
  RegistryKey() = default;

  // Opens an existing key (a key exists when it or a key below it was created). A path is
  // names separated by single '\' (a leading or trailing '\' or an empty name is malformed).
  static int Open(std::wstring_view path, RegistryKey* key);
  // Opens the key, creating it first when needed; *created (when given) tells which.
  static int Create(std::wstring_view path, RegistryKey* key, bool* created = nullptr);

  bool IsOpen() const { return !path_.empty(); }
  const std::wstring& path() const { return path_; }

  // RegQueryValueEx: *type (when given) receives the type; with data null *size receives the
  // length; else *size is the capacity in bytes and receives the length, and a value longer
  // than the capacity gives kErrorMoreData (data untouched). An empty name is the default value.
  int QueryValue(std::wstring_view name, uint32_t* type, void* data, uint32_t* size) const;
  // Stores the bytes as given (no terminator is added). kErrorInvalidParameter beyond
  // kMaxRegistryValueBytes.
  int SetValue(std::wstring_view name, uint32_t type, const void* data, uint32_t size);
  int DeleteValue(std::wstring_view name);

  // The names of the key's direct subkeys and of its values, in the order they were created
  // (RegEnumKeyEx / RegEnumValue read them by index: kErrorNoMoreItems past the last).
  int SubkeyNames(std::vector<std::wstring>* names) const;
  int ValueNames(std::vector<std::wstring>* names) const;
  int EnumKey(uint32_t index, std::wstring* name) const;
  int EnumValue(uint32_t index, std::wstring* name, uint32_t* type = nullptr) const;

  // Deletes the direct subkey `name` (a path below this key) and its values. Like RegDeleteKey,
  // a key that still has subkeys is not deleted (kErrorAccessDenied); DeleteTree deletes it with
  // everything below it. This key stays, also when the subkey was all that made it exist.
  int DeleteKey(std::wstring_view name);
  int DeleteTree(std::wstring_view name);

  // Text as UTF-16LE with its terminating NUL (2 x (characters + 1) bytes).
  int SetString(std::wstring_view name, std::wstring_view text, uint32_t type = kRegSz);
  int SetDword(std::wstring_view name, uint32_t value);

 private:
  explicit RegistryKey(std::wstring path) : path_(std::move(path)) {}
  std::wstring path_;
};

}  // namespace beamora::base
